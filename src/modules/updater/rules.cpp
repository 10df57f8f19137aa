// The download address rule and the notes' cut: plain functions of their arguments.
#include "modules/updater/updater.h"

namespace updater {

bool is_allowed_update_url(const url::Url& address, std::string_view host) {
  return address.scheme == "https" && !host.empty() && address.host == host &&
         (!address.port || *address.port == 443) && address.username.empty() && address.password.empty() &&
         address.path.starts_with("/pylarix/updates/") && address.path.ends_with(".exe") && !address.query &&
         !address.fragment;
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
