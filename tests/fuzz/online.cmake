# The readers of the online services' answers and of their files: the changelog, the cloud copy
# and the data protection the cloud files are kept under.
set(src ${CMAKE_SOURCE_DIR}/src)
find_package(OpenSSL REQUIRED)
set(fuzz_builtin_changelog ${CMAKE_CURRENT_BINARY_DIR}/builtin_changelog.cpp)
add_custom_command(OUTPUT ${fuzz_builtin_changelog}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${src}/modules/changelog/builtin_changelog.json -DOUTPUT=${fuzz_builtin_changelog}
          -DNAME=pylarix_builtin_changelog -P ${CMAKE_SOURCE_DIR}/native/gpu/embed_bytes.cmake
  DEPENDS ${src}/modules/changelog/builtin_changelog.json ${CMAKE_SOURCE_DIR}/native/gpu/embed_bytes.cmake VERBATIM)
pylarix_fuzzer(fuzz_changelog JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_changelog.cpp ${fuzz_builtin_changelog}
  ${src}/modules/changelog/changelog.cpp ${src}/modules/changelog/records.cpp ${src}/platform/http.cpp)
pylarix_fuzzer(fuzz_cloud_copy JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cloud_copy.cpp
  ${src}/modules/cloud/copy.cpp ${src}/modules/cloud/records.cpp ${src}/modules/screenfit/profiles.cpp
  ${src}/modules/screenfit/records.cpp ${src}/modules/visual_capture/settings.cpp ${src}/modules/visual_capture/records.cpp
  ${src}/modules/visual_capture/hotkey.cpp ${src}/modules/system_metrics/settings.cpp
  ${src}/modules/system_metrics/records.cpp ${src}/modules/color_lut/records.cpp ${src}/modules/color_lut/color_lut.cpp ${src}/modules/frames/records.cpp
  ${src}/platform/http.cpp)
pylarix_fuzzer(fuzz_data_protection SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_data_protection.cpp
  ${src}/platform/host/data_protection.cpp ${src}/platform/host/state_folder.cpp ${src}/platform/host/state_records.cpp
  ${src}/platform/error.cpp)
target_link_libraries(fuzz_data_protection PRIVATE OpenSSL::Crypto)
foreach(target fuzz_changelog fuzz_cloud_copy)
  target_compile_definitions(${target} PRIVATE BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endforeach()
