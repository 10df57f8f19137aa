# The readers of what the update server sends: the manifest, the version in it, the package's
# signature and the download address.
set(src ${CMAKE_SOURCE_DIR}/src)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
set(update_sources ${src}/shell/update_manifest.cpp ${src}/shell/context.cpp ${src}/core/url/url.cpp)
pylarix_fuzzer(fuzz_update_manifest JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_manifest.cpp ${update_sources}
  ${src}/modules/updater/rules.cpp)
pylarix_fuzzer(fuzz_update_version JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_version.cpp ${update_sources})
pylarix_fuzzer(fuzz_update_signature SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_signature.cpp
  ${src}/shell/update_signature.cpp ${src}/platform/crypto.cpp ${src}/platform/host/crypto.cpp)
pylarix_fuzzer(fuzz_update_address JSON SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_address.cpp
  ${src}/modules/updater/rules.cpp ${src}/core/url/url.cpp)
target_link_libraries(fuzz_update_signature PRIVATE OpenSSL::Crypto)
target_link_libraries(fuzz_update_address PRIVATE CURL::libcurl OpenSSL::Crypto)
foreach(target fuzz_update_manifest fuzz_update_address)
  target_compile_definitions(${target} PRIVATE BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endforeach()
