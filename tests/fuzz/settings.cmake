# The readers of the settings the user keeps: metrics and HUD, the night schedule, the crosshair
# document and the hotkey texts.
set(src ${CMAKE_SOURCE_DIR}/src)
set(json_sources ${src}/core/json/value.cpp ${src}/core/json/reader.cpp ${src}/core/json/writer.cpp ${src}/core/json/json.cpp
  ${src}/core/json/record.cpp ${src}/core/unicode/unicode.cpp)
pylarix_fuzzer(fuzz_metrics_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_metrics_settings.cpp ${json_sources}
  ${src}/modules/frames/records.cpp ${src}/modules/system_metrics/records.cpp ${src}/modules/system_metrics/settings.cpp
  ${src}/modules/visual_capture/hotkey.cpp)
pylarix_fuzzer(fuzz_night_schedule SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_night_schedule.cpp ${json_sources}
  ${src}/modules/night/records.cpp)
pylarix_fuzzer(fuzz_crosshair_document SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_crosshair_document.cpp ${json_sources})
pylarix_fuzzer(fuzz_hotkey_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_hotkey_settings.cpp ${json_sources}
  ${src}/shell/shortcuts.cpp)
foreach(target fuzz_metrics_settings fuzz_night_schedule fuzz_crosshair_document fuzz_hotkey_settings)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endforeach()
# The app headers reach the runtime's coroutine types, which Boost 1.74 enables for clang only
# when told that the standard coroutines are there.
foreach(target fuzz_crosshair_document fuzz_hotkey_settings)
  target_compile_definitions(${target} PRIVATE BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endforeach()
