# The readers of the boost and ScreenFit: powercfg's output, the profiles file and the watchdog's
# command line.
set(src ${CMAKE_SOURCE_DIR}/src)
pylarix_fuzzer(fuzz_powercfg SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_powercfg.cpp ${src}/modules/optimizer/power_plans.cpp)
pylarix_fuzzer(fuzz_screenfit_profiles JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_screenfit_profiles.cpp
  ${src}/modules/screenfit/profiles.cpp ${src}/modules/screenfit/records.cpp)
pylarix_fuzzer(fuzz_watchdog_command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_watchdog_command_line.cpp
  ${src}/app/roles.cpp ${src}/platform/utf16.cpp ${CMAKE_SOURCE_DIR}/native/display_switcher/display_switcher.cpp
  ${CMAKE_SOURCE_DIR}/native/display_switcher/switcher.cpp ${CMAKE_SOURCE_DIR}/native/display_switcher/watchdog.cpp)
target_include_directories(fuzz_watchdog_command_line PRIVATE ${CMAKE_SOURCE_DIR}/tests)
foreach(target fuzz_powercfg fuzz_screenfit_profiles fuzz_watchdog_command_line)
  target_compile_definitions(${target} PRIVATE BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endforeach()
