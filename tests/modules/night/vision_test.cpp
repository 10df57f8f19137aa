// The Vision filter: its matrix and ramp, the range checks and the recovery marker's life cycle
// across restarts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "modules/night/fixture.h"

namespace night_test {
namespace {

using night::VisionSettings;

// The matrix is a flat array of five rows of five. Rows stand for the input channels and columns
// for the output, and row 4 holds the constant offsets.
float cell(const platform::ColorMatrix& m, int row, int column) { return m[row * 5 + column]; }

// The comparison is exact, without a tolerance, so neutral settings must not pick up rounding
// errors on the way. The factor 257 stretches 0 to 255 over the full 16 bits: 255 * 257 = 65535.
TEST(ColorMatrix, NeutralSettingsAreExactlyTheIdentity) {
  EXPECT_EQ(night::color_matrix(VisionSettings{}), night::identity_matrix());
  EXPECT_EQ(night::gamma_ramp(1), night::linear_ramp());
  for (int i : {0, 1, 128, 254, 255}) EXPECT_EQ(night::linear_ramp()[i], i * 257);
}

// Each output column gets the same three weights, so red, green and blue come out equal. The
// weights add up to 0.213 + 0.715 + 0.072 = 1, which leaves white as bright as before.
TEST(ColorMatrix, SaturationZeroIsGrey) {
  const auto m = night::color_matrix(VisionSettings{100, 100, 1, 0, 0, 0});
  for (int column = 0; column < 3; ++column) {
    EXPECT_EQ(cell(m, 0, column), 0.213f);
    EXPECT_EQ(cell(m, 1, column), 0.715f);
    EXPECT_EQ(cell(m, 2, column), 0.072f);
  }
  EXPECT_EQ(cell(m, 3, 3), 1.0f);
  EXPECT_EQ(cell(m, 4, 4), 1.0f);
  EXPECT_EQ(cell(m, 4, 0), 0.0f);
}

// At 100 the red gain rises by 0.28 and the green by 0.03, while blue falls by 0.28; at -100 the
// signs turn round. Temperature only scales the channels, so cells off the diagonal and the
// offsets stay 0.
TEST(ColorMatrix, TemperatureWarmsAndCools) {
  const auto warm = night::color_matrix(VisionSettings{100, 100, 1, 100, 0, 100});
  const auto cool = night::color_matrix(VisionSettings{100, 100, 1, 100, 0, -100});
  EXPECT_FLOAT_EQ(cell(warm, 0, 0), 1.28f);
  EXPECT_FLOAT_EQ(cell(warm, 1, 1), 1.03f);
  EXPECT_FLOAT_EQ(cell(warm, 2, 2), 0.72f);
  EXPECT_FLOAT_EQ(cell(cool, 0, 0), 0.72f);
  EXPECT_FLOAT_EQ(cell(cool, 1, 1), 0.97f);
  EXPECT_FLOAT_EQ(cell(cool, 2, 2), 1.28f);
  EXPECT_EQ(cell(warm, 0, 1), 0.0f);
  EXPECT_EQ(cell(warm, 4, 0), 0.0f);
}

// Contrast 150 scales by 1.5 around the middle grey, which needs an offset of (1 - 1.5) / 2 =
// -0.25. Brightness 130 then adds 0.3, leaving 0.05. The last column must not be touched.
TEST(ColorMatrix, ContrastAndBrightnessComeLast) {
  const auto m = night::color_matrix(VisionSettings{130, 150, 1, 100, 0, 0});
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(cell(m, c, c), 1.5f);
    EXPECT_NEAR(cell(m, 4, c), 0.05f, 1e-7) << "−0.25 + 0.3";
  }
  EXPECT_EQ(cell(m, 4, 3), 0.0f);
  EXPECT_EQ(cell(m, 4, 4), 1.0f);
  // Order matters: warmth is scaled by the contrast, not the other way round.
  const auto both = night::color_matrix(VisionSettings{100, 150, 1, 100, 0, 100});
  EXPECT_FLOAT_EQ(cell(both, 0, 0), 1.28f * 1.5f);
  // The offset shows the order. Were the warmth applied after the contrast, red's offset would be
  // scaled as well, to -0.25 * 1.28 = -0.32.
  EXPECT_NEAR(cell(both, 4, 0), -0.25f, 1e-7);
}

// At half a turn the cosine is -1 and the sine is 0, so a diagonal cell is w - (1 - w), for red
// 0.213 - 0.787 = -0.574. The value 500 is held to 180 here, although an apply with it would be
// refused. The tolerance covers the sine of a rounded pi.
TEST(ColorMatrix, HueOfBothEndsIsHalfATurn) {
  for (float hue : {180.0f, -180.0f, 500.0f}) {
    const auto m = night::color_matrix(VisionSettings{100, 100, 1, 100, hue, 0});
    EXPECT_NEAR(cell(m, 0, 0), 0.213f - 0.787f, 1e-5) << hue;
    EXPECT_NEAR(cell(m, 0, 1), 0.213f + 0.213f, 1e-5) << hue;
    EXPECT_NEAR(cell(m, 1, 1), 0.715f - 0.285f, 1e-5) << hue;
    EXPECT_NEAR(cell(m, 2, 2), 0.072f - 0.928f, 1e-5) << hue;
  }
}

// An entry is 65535 * (i / 255) ^ (1 / gamma), rounded. For gamma 2 and i = 64 that is 65535 *
// 0.50098, or 32832; for gamma 0.5 the fraction is squared, which gives 4128.
TEST(GammaRamp, GoldenEntries) {
  const auto two = night::gamma_ramp(2);
  EXPECT_EQ(two[1], 4104);
  EXPECT_EQ(two[64], 32832);
  EXPECT_EQ(two[128], 46431);
  const auto half = night::gamma_ramp(0.5f);
  EXPECT_EQ(half[1], 1);
  EXPECT_EQ(half[64], 4128);
  // The ends stay at 0 and 65535 whatever the gamma, so black and white do not move. The ramp
  // holds 256 entries for each of three channels, one channel after the other, and all three must
  // be alike.
  for (const auto& ramp : {two, half, night::gamma_ramp(0.1f), night::gamma_ramp(9)}) {
    EXPECT_EQ(ramp[0], 0);
    EXPECT_EQ(ramp[255], 65535);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(ramp[i], ramp[256 + i]) << "green";
      ASSERT_EQ(ramp[i], ramp[512 + i]) << "blue";
    }
  }
  EXPECT_EQ(night::gamma_ramp(9), two) << "held within 0.5 to 2";
}

TEST_F(VisionTest, TheRangeTableRefusesBeforeAnythingChanges) {
  p().start();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each row puts one value just past a limit, or makes it NaN or infinite, and leaves the rest
  // neutral, so a missing check shows up by itself. NaN needs care because it fails every ordered
  // comparison.
  const VisionSettings refused[] = {
      {69.9f, 100, 1, 100, 0, 0}, {130.1f, 100, 1, 100, 0, 0}, {100, 49.9f, 1, 100, 0, 0},
      {100, 150.1f, 1, 100, 0, 0}, {100, 100, 0.49f, 100, 0, 0}, {100, 100, 2.01f, 100, 0, 0},
      {100, 100, 1, -1, 0, 0},     {100, 100, 1, 200.5f, 0, 0},  {100, 100, 1, 100, 180.5f, 0},
      {100, 100, 1, 100, -181, 0}, {100, 100, 1, 100, 0, 101},   {100, 100, 1, 100, 0, -100.5f},
      {nan, 100, 1, 100, 0, 0},    {100, 100, nan, 100, 0, 0},   {100, 100, 1, 100, 0, inf}};
  // The call count, the marker and the record together show that the check comes before any side
  // effect. A refused apply must not leave a marker that would start a recovery next time.
  const std::size_t before = calls();
  for (const VisionSettings& s : refused) {
    auto r = night::apply_display_filter(p().vision, p().system, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), night::kBadSettingsText);
  }
  EXPECT_EQ(calls(), before) << "no Windows call";
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(p().record().filter_active);

  // Both ends of each range belong to it. Negative zero compares equal to 0, so it must pass the
  // lower limit of the saturation.
  const VisionSettings edges[] = {{70, 50, 0.5f, 0, -180, -100}, {130, 150, 2, 200, 180, 100}, {100, 100, 1, -0.0f, 0, 0}};
  for (const VisionSettings& s : edges) {
    auto r = night::apply_display_filter(p().vision, p().system, s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (night::FilterResult{true, true}));
  }
}

// The marker says that the display may hold something other than identity colours. It must exist
// for as long as that is possible, so only a reset that both the matrix and the ramp confirm may
// remove it.
TEST_F(VisionTest, AnApplyShowsTheFilterAndKeepsTheMarkerUntilAConfirmedReset) {
  p().start();
  EXPECT_EQ(p().record().marker_path, marker());
  EXPECT_FALSE(fs::exists(marker())) << "no marker before the first apply";

  const VisionSettings warm{110, 120, 1.5f, 80, 10, 40};
  auto applied = night::apply_display_filter(p().vision, p().system, warm);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, (night::FilterResult{true, true}));
  EXPECT_TRUE(fs::exists(marker()));
  // The file is empty: its presence alone carries the information, and there is no content that a
  // kill could leave half written.
  EXPECT_EQ(fs::file_size(marker()), 0u);
  EXPECT_EQ(display().matrix, night::color_matrix(warm));
  EXPECT_EQ(display().ramp, night::gamma_ramp(1.5f));
  const night::Record after = p().record();
  EXPECT_TRUE(after.filter_active);
  EXPECT_EQ(after.base, warm);
  EXPECT_EQ(after.last_applied, warm);
  EXPECT_EQ(after.message, "");

  // A second apply finds the marker and does not create it again.
  state.fail_call("file.create", 28);
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{}));
  state.clear_faults();

  auto reset = night::reset_display_filter(p().vision, p().system);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, (night::FilterResult{true, true}));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(identity_shown(display()));
  EXPECT_FALSE(p().record().filter_active);
  EXPECT_FALSE(p().record().last_applied);
  // The reset also forgets the user's own filter. If the base were kept, the schedule would lay
  // its warmth over a filter that the user has taken off.
  EXPECT_EQ(p().record().base, VisionSettings{});
}

TEST_F(VisionTest, AfterAKillWithAFilterOnTheNextStartRestoresIdentityColours) {
  p().start();
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{80, 140, 0.7f, 150, -30, -60}));
  ASSERT_FALSE(identity_shown(display()));
  // Killed: nothing of the process runs any more, the display and the marker stay.
  restart().start();
  EXPECT_TRUE(identity_shown(display()));
  EXPECT_FALSE(fs::exists(marker()));
  const night::Record record = p().record();
  EXPECT_FALSE(record.recovery_blocked);
  EXPECT_EQ(record.marker_path, marker());
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{90, 100, 1, 100, 0, 0}));
}

TEST_F(VisionTest, AnUnconfirmedRecoveryBlocksUntilTheUserResets) {
  p().start();
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{120, 100, 1, 100, 0, 0}));
  state.set_display_color_switch("ramp-refused", true);
  auto unconfirmed = night::reset_display_filter(p().vision, p().system);
  ASSERT_TRUE(unconfirmed) << "a refusal is still a reply";
  // The first flag is for the matrix and the second for the ramp. The matrix was reset and the
  // ramp was not, which is not enough to drop the marker, so the next start still has work to do.
  EXPECT_EQ(*unconfirmed, (night::FilterResult{true, false}));
  EXPECT_EQ(p().record().message, night::kResetUnconfirmedText);
  EXPECT_TRUE(fs::exists(marker()));

  // The refusal is still switched on, so the recovery at this start fails as well. The program
  // then blocks new filters, by hand or by schedule, because it cannot vouch for the colours
  // underneath.
  restart().start();
  night::Record record = p().record();
  EXPECT_TRUE(record.recovery_blocked);
  EXPECT_EQ(record.message, night::kRecoveryIncompleteText);
  auto refused = night::apply_display_filter(p().vision, p().system, VisionSettings{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), night::kRecoveryIncompleteText);
  {
    auto held = p().vision.record.lock();
    auto schedule = night::apply_schedule(**held, p().vision.magnification, p().system, {kMonday, 0});
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error(), night::kRecoveryIncompleteText);
  }

  state.set_display_color_switch("ramp-refused", false);
  // A reset is allowed while blocked, and a confirmed one is the way out without a restart: it
  // clears the block, the message and the marker.
  auto reset = night::reset_display_filter(p().vision, p().system);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, (night::FilterResult{true, true}));
  record = p().record();
  EXPECT_FALSE(record.recovery_blocked);
  EXPECT_EQ(record.message, "");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(identity_shown(display()));
  EXPECT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{}));
}

// Without a usable colour effect the ramp alone changes the display; its reset is the whole
// reset, so the marker goes and the next start is not blocked.
TEST_F(VisionTest, WithoutTheColourEffectTheRampResetIsAFullReset) {
  for (const char* missing : {"no-library", "init-fails"}) {
    SCOPED_TRACE(missing);
    state.set_display_color_switch(missing, true);
    // A fresh program is needed after the switch is set, since one that has already initialised
    // the colour effect keeps it and would not notice.
    restart().start();
    auto applied = night::apply_display_filter(p().vision, p().system, VisionSettings{100, 100, 2, 100, 0, 0});
    ASSERT_TRUE(applied);
    // The apply counts as done though only the ramp took effect; the missing matrix is told
    // through the flag and the message. The marker is still needed, because the ramp has changed
    // the display.
    EXPECT_EQ(*applied, (night::FilterResult{false, true}));
    EXPECT_EQ(p().record().message, night::kApplyUnconfirmedText);
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(display().ramp, night::gamma_ramp(2));

    auto reset = night::reset_display_filter(p().vision, p().system);
    ASSERT_TRUE(reset);
    // The matrix flag is true here although the colour effect is absent: no matrix was ever set,
    // so there is nothing left to undo. The next test shows the opposite case.
    EXPECT_EQ(*reset, (night::FilterResult{true, true}));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(p().record().message, "");

    // Killed with the ramp on: the next start resets it and is not blocked.
    ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{100, 100, 2, 100, 0, 0}));
    restart().start();
    EXPECT_FALSE(p().record().recovery_blocked);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(display().ramp, night::linear_ramp());
    EXPECT_FALSE(night::magnification_ready(p().vision.magnification, p().system.display_color));
    state.set_display_color_switch(missing, false);
  }
}

// In this run a matrix did reach the display, so its reset has to be confirmed by Windows itself.
// A refusal leaves the first flag false and the marker in place, even though the ramp went back.
TEST_F(VisionTest, AMatrixOnceSetMustBeResetByWindows) {
  p().start();
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{100, 100, 1, 50, 0, 0}));
  state.set_display_color_switch("matrix-refused", true);
  auto reset = night::reset_display_filter(p().vision, p().system);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, (night::FilterResult{false, true}));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(p().record().message, night::kResetUnconfirmedText);
}

// A run killed with a grey matrix on screen: a later start without the colour effect cannot reset
// that matrix, and says so instead of dropping the marker.
TEST_F(VisionTest, AMatrixSetByAKilledRunIsRememberedBesideTheMarker) {
  // This second marker outlives the program and tells a later run that a matrix was set. Without
  // it, a run lacking the colour effect would take the ramp's reset for a full one, as in the test
  // on the ramp alone.
  const fs::path matrix_marker = data / night::kMatrixMarkerFileName;
  for (const char* missing : {"no-library", "init-fails"}) {
    SCOPED_TRACE(missing);
    restart().start();
    ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{100, 100, 1, 0, 0, 0}));
    EXPECT_TRUE(fs::exists(matrix_marker));

    // The switch is set between the two runs, so the matrix was set by a run with the colour
    // effect and is found by one without it.
    state.set_display_color_switch(missing, true);
    restart().start();
    night::Record record = p().record();
    EXPECT_TRUE(record.recovery_blocked);
    EXPECT_EQ(record.message, night::kRecoveryIncompleteText);
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_TRUE(fs::exists(matrix_marker));
    EXPECT_FALSE(identity_shown(display())) << "the grey matrix is still there";
    // A reset by the user cannot help either while the colour effect is missing. It reports the
    // matrix as not reset and keeps the marker, so the knowledge is not lost.
    auto reset = night::reset_display_filter(p().vision, p().system);
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, (night::FilterResult{false, true}));
    EXPECT_EQ(p().record().message, night::kResetUnconfirmedText);
    EXPECT_TRUE(fs::exists(marker()));

    // With the colour effect back, the next start resets the matrix and both markers go.
    state.set_display_color_switch(missing, false);
    restart().start();
    EXPECT_FALSE(p().record().recovery_blocked);
    EXPECT_TRUE(identity_shown(display()));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(matrix_marker));
  }
  // An apply without the colour effect sets no matrix, and leaves no matrix marker.
  state.set_display_color_switch("no-library", true);
  restart().start();
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{100, 100, 2, 100, 0, 0}));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(matrix_marker));
}

// A failed initialisation is not remembered, so each call may try again; a success is, so the
// switch set afterwards makes no difference.
TEST_F(VisionTest, InitialisationIsTriedAgainUntilItSucceedsThenKept) {
  state.set_display_color_switch("init-fails", true);
  p().start();
  EXPECT_FALSE(night::magnification_ready(p().vision.magnification, p().system.display_color));
  state.set_display_color_switch("init-fails", false);
  EXPECT_TRUE(night::magnification_ready(p().vision.magnification, p().system.display_color));
  state.set_display_color_switch("init-fails", true);
  EXPECT_TRUE(night::magnification_ready(p().vision.magnification, p().system.display_color)) << "kept";
  // Of the three calls, the first fails, the second succeeds and the third makes no attempt, which
  // gives two initialisations. It follows that a start without a marker makes none of its own. The
  // library handle survives the failed attempt, hence the single load.
  int loads = 0, initialisations = 0;
  for (const auto& call : state.display_color_calls()) {
    loads += call[0] == "LoadLibraryW";
    initialisations += call[0] == "MagInitialize";
  }
  EXPECT_EQ(loads, 1) << "the library is loaded once";
  EXPECT_EQ(initialisations, 2);
}

// The ramp is set through a device context and the matrix is not, so losing the context costs the
// ramp alone. The simulated display has never received a ramp, and its field stays empty.
TEST_F(VisionTest, NoDeviceContextRefusesTheRampOnly) {
  p().start();
  state.set_display_color_switch("no-dc", true);
  auto applied = night::apply_display_filter(p().vision, p().system, VisionSettings{100, 100, 1.2f, 100, 0, 0});
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, (night::FilterResult{true, false}));
  EXPECT_FALSE(display().ramp);
}

// The marker has to be created and flushed before the first display call. In the other order, a
// kill in between would leave a filter on screen and nothing to tell the next start about it.
TEST_F(VisionTest, MarkerFailures) {
  p().start();
  // The marker cannot be made: nothing is applied.
  for (const char* call : {"file.create", "file.flush"}) {
    state.fail_call(call, 28, 1);
    const std::size_t before = calls();
    auto r = night::apply_display_filter(p().vision, p().system, VisionSettings{120, 100, 1, 100, 0, 0});
    ASSERT_FALSE(r) << call;
    EXPECT_EQ(r.error(), night::kMarkerWriteText);
    EXPECT_EQ(calls(), before) << call;
    EXPECT_FALSE(p().record().filter_active);
    // A failed flush can leave the created file behind. It is removed so that the next apply has
    // to make the marker itself; removing a file that is not there is no error.
    fs::remove(marker());
  }

  // The marker cannot be deleted after a confirmed reset: the text, the rest kept.
  const VisionSettings s{120, 100, 1, 100, 0, 0};
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, s));
  // The display is already back to identity when the removal fails, yet the command returns an
  // error, not the two flags. The record keeps the filter as last applied, in step with the marker
  // that still exists.
  state.fail_call("file.remove", 13, 1);
  auto reset = night::reset_display_filter(p().vision, p().system);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), night::kMarkerRemoveText);
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(p().record().last_applied, s);

  // At start the same failure blocks.
  state.fail_call("file.remove", 13, 1);
  restart().start();
  EXPECT_TRUE(p().record().recovery_blocked);
  EXPECT_EQ(p().record().message, night::kMarkerRemoveText);
}

TEST_F(VisionTest, WithoutADataFolderVisionIsBlockedOrNotReady) {
  // A plain file stands where a folder is needed, so the data folder below it cannot be made. Only
  // the error number is looked for in the message, not the full wording.
  std::ofstream(state.folder() / "file") << "x";
  ::setenv("PYLARIX_DATA_DIR", (state.folder() / "file" / "data").c_str(), 1);
  p().start();
  const night::Record record = p().record();
  EXPECT_TRUE(record.recovery_blocked);
  EXPECT_NE(record.message.find("(os error 20)"), std::string::npos) << record.message;
  EXPECT_FALSE(record.marker_path);
  auto r = night::apply_display_filter(p().vision, p().system, VisionSettings{});
  ASSERT_FALSE(r);
  // While blocked, an apply answers with the message stored at start, so the user sees the cause
  // and not a general refusal.
  EXPECT_EQ(r.error(), record.message);

  // Before any start there is no marker path at all.
  restart();
  auto early = night::apply_display_filter(p().vision, p().system, VisionSettings{});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), night::kNotReadyText);
}

// Stopping closes only the way in. A filter applied during shutdown could outlast the program,
// while a reset must still work so that the colours can be put back on the way out.
TEST_F(VisionTest, OnceStoppingApplyIsRefusedAndResetStillWorks) {
  p().start();
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{120, 100, 1, 100, 0, 0}));
  p().vision.stop = true;
  auto refused = night::apply_display_filter(p().vision, p().system, VisionSettings{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), night::kStoppingText);
  ASSERT_TRUE(night::reset_display_filter(p().vision, p().system));
  EXPECT_TRUE(identity_shown(display()));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(VisionTest, APoisonedStateIsBusy) {
  p().start();
  // The exception leaves the block while the lock is held, and unwinding destroys the guard. That
  // poisons the record: whatever it guards may be half changed, so later attempts to lock it fail.
  try {
    auto held = p().vision.record.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  // Both calls run before the loop body starts, as they build the list. Even the reset is refused,
  // since it cannot read or update a poisoned record, and the status and the pause below answer
  // alike.
  for (auto r : {night::apply_display_filter(p().vision, p().system, VisionSettings{}),
                 night::reset_display_filter(p().vision, p().system)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), night::kBusyText);
  }
  EXPECT_EQ(night::night_status(p().vision, p().system).error(), night::kBusyText);
  EXPECT_EQ(night::night_pause(p().vision, p().system).error(), night::kBusyText);
}

}  // namespace
}  // namespace night_test
