// The updater's own rules: which download addresses it accepts, how release notes are cut and
// how often a download reports its progress.
#include <gtest/gtest.h>

#include "core/url/url.h"
#include "modules/updater/updater.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

TEST(UpdateUrl, OnlyTheUpdateHostsInstallersOverHttps) {
  const std::string host = "updates.pylarix.app";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://updates.pylarix.app/pylarix/updates/Pylarix_1.5.0_x64-setup.exe", true},
      {"https://updates.pylarix.app:443/pylarix/updates/Pylarix_1.5.0_x64-setup.exe", true},
      {"HTTPS://UPDATES.pylarix.app/pylarix/updates/setup.exe", true},
      {"https://updates.pylarix.app/pylarix/updates/1.5.0/setup.exe", true},
      {"https://updates.pylarix.app/pylarix/updates/.exe", true},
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
      {"https://:@updates.pylarix.app/pylarix/updates/setup.exe", true},  // both empty
      {"https://updates.pylarix.app/pylarix/other/setup.exe", false},
      {"https://updates.pylarix.app/Pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app/pylarix/updates", false},
      {"https://updates.pylarix.app/setup.exe", false},
      {"ftp://updates.pylarix.app/pylarix/updates/setup.exe", false},
      {"updates.pylarix.app/pylarix/updates/setup.exe", false},
      {"//updates.pylarix.app/pylarix/updates/setup.exe", false},
  };
  for (const auto& [text, accepted] : cases) {
    const auto parts = url::parse(text);
    EXPECT_EQ(parts && is_allowed_update_url(*parts, host), accepted) << text;
  }
  EXPECT_FALSE(is_allowed_update_url(*url::parse(cases[0].first), ""));
}

// The rule holds for the address as the URL standard resolves it, which is what the download
// requests: dot segments (percent-encoded too, in any case) and back-slashes cannot lead out of
// the folder, nor white space or a written-out form of the host or port around the rule.
TEST(UpdateUrl, CheckedAsTheStandardResolvesIt) {
  const std::string host = "updates.pylarix.app";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://updates.pylarix.app/pylarix/updates/../evil/setup.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/%2e%2e/%2e%2e/evil/x.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/%2E%2E/x.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/.%2e/x.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/%2e./x.exe", false},
      {"https://updates.pylarix.app/pylarix/updates\\..\\..\\evil\\x.exe", false},
      {"https://updates.pylarix.app/pylarix/updates/x.exe/..", false},
      {"https://updates.pylarix.app/pylarix/updates/x%2Eexe", false},
      {"https://updates.pylarix.app/pylarix/updates/sub/../setup.exe", true},
      {"https://updates.pylarix.app/pylarix/updates/./%2e/setup.exe", true},
      {"https://updates.pylarix.app/pylarix/elsewhere/../updates/setup.exe", true},
      {"https://updates.pylarix.app\\pylarix\\updates\\setup.exe", true},
      {"https:updates.pylarix.app/pylarix/updates/setup.exe", true},
      {"https:////updates.pylarix.app/pylarix/updates/setup.exe", true},
      {" \t https://updates.pylarix.app/pylarix/up\ndates/setup.exe\t ", true},
      {"https://updates.pylarix.app/pylarix/updates/setup.exe\n?", false},
      {"https://updates.pylarix.app:0443/pylarix/updates/setup.exe", true},
      {"https://updates.pylarix.app:/pylarix/updates/setup.exe", true},
      {"https://updates%2Epylarix.app/pylarix/updates/setup.exe", true},
      {"https://updates.pylarix.app./pylarix/updates/setup.exe", false},
      {"https://evil.example\\@updates.pylarix.app/pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app@evil.example/pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app%2F@evil.example/pylarix/updates/setup.exe", false},
      {"https://updates.pylarix.app:443@evil.example/pylarix/updates/setup.exe", false},
  };
  for (const auto& [text, accepted] : cases) {
    const auto parts = url::parse(text);
    EXPECT_EQ(parts && is_allowed_update_url(*parts, host), accepted) << text;
  }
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
