#pragma once
// Where the page document gets the tag of the bridge script: before the page's first script, so
// that the bridge is defined when the module script runs; a document without a script gets it at
// the end of its head (or, with no head, first). The build puts it into the embedded page; the
// document server into a page handed to it without.

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kBridgeScriptFile = "__bridge.js";

inline std::string with_bridge_tag(std::string html) {
  const std::string tag = "<script src=\"" + std::string(kBridgeScriptFile) + "\"></script>";
  std::string lower = html;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t at = lower.find("<script");
  if (at == std::string::npos) at = lower.find("</head>");
  if (at == std::string::npos) at = 0;
  html.insert(at, tag);
  return html;
}

}  // namespace shell
