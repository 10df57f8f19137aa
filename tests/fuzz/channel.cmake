pylarix_fuzzer(fuzz_channel SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_channel.cpp
  ${CMAKE_SOURCE_DIR}/src/fps_broker/channel.cpp)
