pylarix_fuzzer(fuzz_json_reader JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json_reader.cpp)
target_include_directories(fuzz_json_reader PRIVATE ${CMAKE_SOURCE_DIR}/tests)
