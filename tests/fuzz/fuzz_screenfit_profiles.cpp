// ScreenFit's profiles on any bytes, as "screenfit.json" at the start and as the profiles of a
// cloud copy: profiles the start takes are written back to a text it takes the same way; profiles
// the copy's stricter check passes are taken at the start too; a game name that normalises is a
// name of the rule, normalised already.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modules/screenfit/screenfit.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace screenfit;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto name = normalize_game_name(text)) check(is_game_name(*name) && normalize_game_name(*name) == name);

  const auto loaded = read_profiles_text(text);
  if (loaded) {
    const std::string written = serialize_profiles(*loaded);
    const auto again = read_profiles_text(written);
    check(again && *again == *loaded && serialize_profiles(*again) == written);
  }
  auto read = deserialize_profiles(text);
  if (read && validate_profiles(*read)) {
    const auto taken = read_profiles_text(serialize_profiles(*read));
    check(taken && *taken == *read);
  }
  return 0;
}
