pylarix_fuzzer(fuzz_records JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_records.cpp
  ${src}/color_lut/records.cpp ${src}/visual_capture/records.cpp ${src}/system_metrics/records.cpp
  ${src}/screenfit/records.cpp ${src}/cloud/records.cpp ${src}/optimizer/records.cpp ${src}/changelog/records.cpp)
