// The download address rule and the notes' cut: plain functions of their arguments.
#include "modules/updater/updater.h"

namespace updater {

bool is_allowed_update_url(const platform::UrlParts& url, std::string_view host) {
  constexpr std::string_view kFolder = "/pylarix/updates/";
  return url.scheme == "https" && !host.empty() && url.host == host && (url.port.empty() || url.port == "443") &&
         url.user.empty() && url.password.empty() && url.path.starts_with(kFolder) &&
         url.path.size() > kFolder.size() + 4 && url.path.ends_with(".exe") && !url.has_query && !url.has_fragment;
}

std::string cut_notes(std::string_view notes) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < notes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(notes[at]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (characters == kNotesLimit) return std::string(notes.substr(0, at));
    ++characters;
  }
  return std::string(notes);
}

}  // namespace updater
