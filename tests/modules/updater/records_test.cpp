// The updater's replies: every field written, absent versions and totals as null.
#include <gtest/gtest.h>

#include "modules/updater/records.h"

namespace updater {
namespace {

TEST(UpdaterReplies, Check) {
  EXPECT_EQ(serialize_update_check(UpdateCheck{false, "1.4.1", std::nullopt, ""}),
            R"({"available":false,"currentVersion":"1.4.1","version":null,"notes":""})");
  EXPECT_EQ(serialize_update_check(UpdateCheck{true, "1.4.1", "1.5.0", "Новое:\n- зум"}),
            R"({"available":true,"currentVersion":"1.4.1","version":"1.5.0","notes":"Новое:\n- зум"})");
}

TEST(UpdaterReplies, Progress) {
  EXPECT_EQ(serialize_progress(UpdateProgress{"1.5.0", "downloading", 1048576, 73400320}),
            R"({"version":"1.5.0","phase":"downloading","downloaded":1048576,"total":73400320})");
  EXPECT_EQ(serialize_progress(UpdateProgress{"1.5.0", "downloading", 18446744073709551615u, std::nullopt}),
            R"({"version":"1.5.0","phase":"downloading","downloaded":18446744073709551615,"total":null})");
  EXPECT_EQ(serialize_progress(UpdateProgress{"1.5.0", "verifying", 0, std::nullopt}),
            R"({"version":"1.5.0","phase":"verifying","downloaded":0,"total":null})");
}

}  // namespace
}  // namespace updater
