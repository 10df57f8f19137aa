// The documents' Brotli streams, decoded and encoded with the Brotli library.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <stdexcept>

#include "shell/documents.h"

namespace shell {

// The extern declaration in documents.h gives this constant external linkage; without that header
// a const at namespace scope would be private to this file and the other users would not link.
const bool brotli_decoder = true;

std::string brotli_compress(std::string_view data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  // The library returns 0 when the bound does not fit a size_t, so a size of our own stands in.
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  // out_size goes in as the room in the buffer and comes back as the bytes written, which the
  // resize below relies on.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

bool brotli_decompress(std::string_view compressed, std::size_t size_hint, std::string& out) {
  out.clear();
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return false;
  out.reserve(size_hint);
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // Each round empties one buffer: a document of 40000 bytes arrives as 16384, 16384 and 7232. A
  // stream that is cut short asks for more input, which also ends the loop.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after the end of the stream count as a failure too.
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
}

// The stored size only reserves room; it is not compared with the decoded length.
std::string stored_plain(const Document& doc) {
  std::string plain;
  if (!brotli_decompress(doc.brotli, doc.size, plain)) {
    throw std::runtime_error("embedded document " + std::string(doc.path) + " is not a Brotli stream");
  }
  return plain;
}

std::shared_ptr<const std::string> compressed_page(std::string_view plain) {
  return std::make_shared<const std::string>(brotli_compress(plain));
}

}  // namespace shell
