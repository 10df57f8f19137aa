set(src ${CMAKE_SOURCE_DIR}/src)
pylarix_fuzzer(fuzz_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_records.cpp
  ${src}/json/value.cpp ${src}/json/reader.cpp ${src}/json/writer.cpp ${src}/json/json.cpp ${src}/json/record.cpp ${src}/unicode/unicode.cpp
  ${src}/color_lut/records.cpp ${src}/visual_capture/records.cpp ${src}/system_metrics/records.cpp
  ${src}/screenfit/records.cpp ${src}/cloud/records.cpp ${src}/optimizer/records.cpp ${src}/changelog/records.cpp)
