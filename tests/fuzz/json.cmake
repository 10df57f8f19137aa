set(json_dir ${CMAKE_SOURCE_DIR}/src/json)
pylarix_fuzzer(fuzz_json_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json_reader.cpp
  ${json_dir}/value.cpp ${json_dir}/reader.cpp ${json_dir}/writer.cpp ${json_dir}/json.cpp ${json_dir}/record.cpp
  ${CMAKE_SOURCE_DIR}/src/unicode/unicode.cpp)
target_include_directories(fuzz_json_reader PRIVATE ${CMAKE_SOURCE_DIR}/tests)
