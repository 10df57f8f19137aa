pylarix_fuzzer(fuzz_records JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_records.cpp
  ${src}/modules/color_lut/records.cpp ${src}/modules/visual_capture/records.cpp ${src}/modules/system_metrics/records.cpp
  ${src}/modules/screenfit/records.cpp ${src}/modules/cloud/records.cpp ${src}/modules/optimizer/records.cpp ${src}/modules/changelog/records.cpp)
