pylarix_fuzzer(fuzz_hotkey SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_hotkey.cpp
  ${CMAKE_SOURCE_DIR}/src/modules/visual_capture/hotkey.cpp)
