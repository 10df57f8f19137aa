#pragma once
// What the hotkey tests, in the test's process and against the running program alike, expect of
// every start: the shortcuts the program always holds, and the events an emergency hide sends.

#include <set>
#include <string>
#include <vector>

namespace app_test {

inline const std::set<std::string> kFixedShortcuts = {"Ctrl+Shift+C", "Ctrl+Shift+F",     "Ctrl+Shift+O",
                                                      "Ctrl+Shift+X", "Ctrl+Shift+Space", "Ctrl+Shift+Tab"};

// The shortcuts registered with the fixed ones besides.
inline std::set<std::string> with_fixed(std::set<std::string> extra) {
  extra.insert(kFixedShortcuts.begin(), kFixedShortcuts.end());
  return extra;
}

inline const std::vector<std::string> kHideEvents = {"pylar-panic-hide", "overlay-visibility-changed"};

}  // namespace app_test
