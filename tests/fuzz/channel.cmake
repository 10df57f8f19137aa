# The channel's Base64 is the platform's: its codecs, and the digests beside them, come along.
find_package(OpenSSL REQUIRED)
pylarix_fuzzer(fuzz_channel SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_channel.cpp
  ${CMAKE_SOURCE_DIR}/src/modules/fps_broker/channel.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/crypto.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/host/crypto.cpp)
target_link_libraries(fuzz_channel PRIVATE OpenSSL::Crypto)
