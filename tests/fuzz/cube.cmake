pylarix_fuzzer(fuzz_cube SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cube.cpp
  ${CMAKE_SOURCE_DIR}/src/modules/color_lut/color_lut.cpp)
