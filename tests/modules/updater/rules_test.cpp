// The updater's own rules: which download addresses it accepts, how release notes are cut and
// how often a download reports its progress.
#include <gtest/gtest.h>

#include "platform/host/http.h"
#include "platform/host/scripting.h"
#include "modules/updater/updater.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

TEST(UpdateUrl, OnlyTheUpdateHostsInstallersOverHttps) {
  platform::host::TestState state;
  platform::host::HostHttp http(state.state());
  const std::string host = "updates.pylarix.app";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://updates.pylarix.app/pylarix/updates/Pylarix_1.5.0_x64-setup.exe", true},
      {"https://updates.pylarix.app:443/pylarix/updates/Pylarix_1.5.0_x64-setup.exe", true},
      {"HTTPS://UPDATES.pylarix.app/pylarix/updates/setup.exe", true},
      {"https://updates.pylarix.app/pylarix/updates/1.5.0/setup.exe", true},
      {"https://updates.pylarix.app:8443/pylarix/updates/setup.exe", false},
      {"http://updates.pylarix.app/pylarix/updates/setup.exe", false},
      {"https://evil.example/pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app.evil.example/pylarix/updates/setup.exe", false},
      {"https://pylarix.app/pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/setup.EXE", false},
      {"https://updates.pylarix.app/pylarix/updates/setup.msi", false},
      {"https://updates.pylarix.app/pylarix/updates/setup.exe?", false},
      {"https://updates.pylarix.app/pylarix/updates/setup.exe?x=1", false},
      {"https://updates.pylarix.app/pylarix/updates/setup.exe#", false},
      {"https://updates.pylarix.app/pylarix/updates/setup.exe#top", false},
      {"https://user@updates.pylarix.app/pylarix/updates/setup.exe", false},
      {"https://user:secret@updates.pylarix.app/pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app/pylarix/other/setup.exe", false},
      {"https://updates.pylarix.app/Pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/../evil/setup.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/.exe", false},
      {"https://updates.pylarix.app/setup.exe", false},
      {"ftp://updates.pylarix.app/pylarix/updates/setup.exe", false},
  };
  for (const auto& [url, accepted] : cases) {
    auto parts = http.parse_url(url);
    ASSERT_TRUE(parts) << url;
    EXPECT_EQ(is_allowed_update_url(*parts, host), accepted) << url;
  }
  EXPECT_FALSE(http.parse_url("updates.pylarix.app/pylarix/updates/setup.exe"));
  auto parts = http.parse_url(cases[0].first);
  EXPECT_FALSE(is_allowed_update_url(*parts, ""));
}

// What the program gives its requests to the update host, whatever the tests set: a check that
// hangs gives up after 15 s, a download after 300 s.
TEST(UpdateRequests, ShippedTimeouts) {
  EXPECT_EQ(kCheckTimeout, 15s);
  EXPECT_EQ(kDownloadTimeout, 300s);
}

TEST(ReleaseNotes, CutAtTwelveThousandCodePoints) {
  const std::string ascii(12001, 'a');
  EXPECT_EQ(cut_notes(ascii), std::string(12000, 'a'));
  EXPECT_EQ(cut_notes(std::string(12000, 'a')), std::string(12000, 'a'));
  std::string cyrillic;
  for (int i = 0; i < 12000; ++i) cyrillic += "ж";
  EXPECT_EQ(cut_notes(cyrillic), cyrillic);  // 24000 bytes, whole
  EXPECT_EQ(cut_notes(cyrillic + "ё"), cyrillic);
  EXPECT_EQ(cut_notes(std::string(11999, 'a') + "😀😀"), std::string(11999, 'a') + "😀");
  EXPECT_EQ(cut_notes(""), "");
}

struct Progress : ::testing::Test {
  platform::ManualClock clock;
  std::vector<std::string> events;
  ProgressReporter reporter{clock, "1.5.0", [this](const UpdateProgress& p) { events.push_back(serialize_progress(p)); }};
};

TEST_F(Progress, PiecesReportedAtMostEveryHundredMillisecondsThenVerifyingOnce) {
  reporter.on_chunk(1000, 5000);  // the first piece always
  clock.advance(99ms);
  reporter.on_chunk(1000, 5000);
  clock.advance(1ms);
  reporter.on_chunk(1000, 5000);  // 100 ms after the first report
  clock.advance(50ms);
  reporter.on_chunk(1000, 5000);
  clock.advance(50ms);
  reporter.on_chunk(1000, 5000);
  reporter.on_finish();
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"version":"1.5.0","phase":"downloading","downloaded":1000,"total":5000})",
                        R"({"version":"1.5.0","phase":"downloading","downloaded":3000,"total":5000})",
                        R"({"version":"1.5.0","phase":"downloading","downloaded":5000,"total":5000})",
                        R"({"version":"1.5.0","phase":"verifying","downloaded":0,"total":null})",
                    }));
}

TEST_F(Progress, NoTotalIsNullAndTheCountSaturates) {
  reporter.on_chunk(std::numeric_limits<std::size_t>::max(), std::nullopt);
  clock.advance(100ms);
  reporter.on_chunk(10, std::nullopt);
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"version":"1.5.0","phase":"downloading","downloaded":18446744073709551615,"total":null})",
                        R"({"version":"1.5.0","phase":"downloading","downloaded":18446744073709551615,"total":null})",
                    }));
}

}  // namespace
}  // namespace updater
