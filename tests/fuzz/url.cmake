pylarix_fuzzer(fuzz_url SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_url.cpp
  ${CMAKE_SOURCE_DIR}/src/core/url/url.cpp)
