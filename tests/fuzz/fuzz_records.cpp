// The system's own records read from any bytes (files, the web service's copies and changelog)
// never crash, and a record that was read, written and read again is written the same way. A text
// whose numbers overflow an f32 is written with null there and may then fail to read; that is the
// only way a written record may fail to read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modules/changelog/records.h"
#include "modules/cloud/records.h"
#include "modules/optimizer/records.h"
#include "modules/screenfit/records.h"
#include "modules/visual_capture/records.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto read = json::read<T>(text);
  if (!read.ok()) return;
  const std::string written = json::write(*read);
  auto again = json::read<T>(written);
  if (!again.ok()) {
    if (written.find("null") == std::string::npos) std::abort();
    return;
  }
  if (json::write(*again) != written) std::abort();
  if (json::write_indented(*again).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<cloud::Snapshot>(text);
  round_trip<cloud::Pending>(text);
  round_trip<visual_capture::Config>(text);
  round_trip<optimizer::OptimizerConfig>(text);
  round_trip<optimizer::TweaksBackup>(text);
  round_trip<screenfit::Profiles>(text);
  round_trip<std::vector<changelog::Entry>>(text);
  return 0;
}
