// The host file facility's scripted failures; what every back end does is in contract/files.cpp.
#include <gtest/gtest.h>

#include "platform/contract/helpers.h"
#include "platform/host/files.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

namespace fs = std::filesystem;
using platform_contract::contents_of;
using platform_contract::put;

// Runs create, write, flush and rename in the order of a replace by temporary file, with one step
// scripted to fail in each round. The target must still read "old" after each failure, since only
// a finished rename may change it.
TEST(HostFiles, ScriptedFailuresStopTheStepTheyName) {
  TestState state;
  HostFiles files{state.state()};
  const fs::path data = state.folder() / "data";
  fs::create_directories(data);
  struct Case {
    const char* call;
    int code;
    const char* message;
  };
  for (const Case& c : {Case{"file.create", 13, "Permission denied (os error 13)"},
                        Case{"file.write", 28, "No space left on device (os error 28)"},
                        Case{"file.flush", 5, "Input/output error (os error 5)"},
                        Case{"file.rename", 16, "Device or resource busy (os error 16)"}}) {
    SCOPED_TRACE(c.call);
    const fs::path target = data / "target.json";
    const fs::path temporary = data / "target.tmp";
    put(target, "old");
    // The failed write and flush rounds leave their temporary behind, so it is removed to start
    // the next round without one. In the first round there is nothing to remove, which fs::remove
    // does not treat as an error.
    fs::remove(temporary);
    state.fail_call(c.call, c.code, 1);

    // Held as a string_view so that the comparisons below compare text; two const char* would
    // compare addresses.
    const std::string_view step = c.call;
    Error error;
    // Each else branch is reached only when the step before it succeeded, so error takes the first
    // failure. If nothing failed, it would keep its default value.
    auto file = files.create_new(temporary, 0);
    if (!file.ok()) {
      error = file.error();
    } else if (auto w = (*file)->write_all(std::string_view("new")); !w.ok()) {
      error = w.error();
    } else if (auto f = (*file)->flush(); !f.ok()) {
      error = f.error();
    } else if (auto r = (*file)->rename_to(target); !r.ok()) {
      error = r.error();
    }
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(contents_of(target), "old");
    EXPECT_EQ(fs::exists(temporary), step != "file.create");
    // A failed create leaves no file and a failed write leaves an empty one, so both expect "".
    // Flush and rename come after the write, so the temporary already holds "new".
    EXPECT_EQ(fs::exists(temporary) ? contents_of(temporary) : "",
              step == "file.flush" || step == "file.rename" ? "new" : "");
  }
}

}  // namespace
}  // namespace platform::host
