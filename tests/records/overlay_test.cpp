// The write-only payloads of the HUD, clock and game-panel pages.
#include <gtest/gtest.h>

#include <limits>

#include "modules/activity/records.h"
#include "modules/game_overlay/records.h"

namespace {

// Fixes the exact text of three payloads that are only written here, with nothing read back. The
// tests build a record, serialize it and compare the whole string, and the flags alternate between
// paired cases so that swapped members are noticed.
TEST(OverlayPayloads, ActivityUpdate) {
  EXPECT_EQ(activity::serialize_activity_update({true, false, true}), R"({"hud":true,"competitive":false,"editMode":true})");
  EXPECT_EQ(activity::serialize_activity_update({false, true, false}), R"({"hud":false,"competitive":true,"editMode":false})");
}

TEST(OverlayPayloads, ClockUpdateCarriesTheNumbersAsStored) {
  EXPECT_EQ(activity::serialize_clock_update({true, false, true, 3.5f, 86}),
            R"({"visible":true,"seconds":false,"date":true,"scale":3.5,"backgroundOpacity":86.0})");
  // The float 0.1 keeps its short form, and NaN becomes null because JSON has no such number.
  EXPECT_EQ(activity::serialize_clock_update({false, true, false, 0.1f, std::numeric_limits<float>::quiet_NaN()}),
            R"({"visible":false,"seconds":true,"date":false,"scale":0.1,"backgroundOpacity":null})");
}

TEST(OverlayPayloads, GamePanelStatusNestsTheFocusSettings) {
  game_overlay::GamePanelStatus status;
  status.full = true;
  status.hud = true;
  // Only these two focus members are set; the other values in the nested object are the
  // configuration's defaults.
  status.focus.focus = true;
  status.focus.shape = "circle";
  EXPECT_EQ(game_overlay::serialize_panel_status(status),
            R"({"full":true,"crosshair":false,"hud":true,)"
            R"("focus":{"focus":true,"focusRadius":55.0,"dim":35.0,"shape":"circle","x":50.0,"y":50.0,"softness":15.0}})");
}

}  // namespace
