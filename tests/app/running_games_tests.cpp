// Which watched games run: the name rule, the shared listing with its 2200 ms reuse, and the
// command over this machine's real process list.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "app/launcher.h"
#include "modules/running_games/running_games.h"
#include "platform/host/processes.h"
#include "platform/host/scripting.h"
#include "shell/client.h"
#include "core/unicode/unicode.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A process list the test sets, counting how often it is taken.
class ListedProcesses final : public platform::Processes {
 public:
  Names names;
  int listings = 0;

  std::uint32_t current_process_id() override { return 1; }
  // Every entry gets an id of its own, so two "game.exe" names become processes 100 and 101 and
  // stay separate entries. Ids restart at 100 with each listing.
  std::vector<platform::ProcessInfo> list() override {
    ++listings;
    std::vector<platform::ProcessInfo> out;
    std::uint32_t pid = 100;
    for (const std::string& name : names) out.push_back({pid++, 1, name});
    return out;
  }
  // The remaining answers are fixed and only complete the interface; the tests steer this class
  // through names and listings.
  std::optional<platform::ProcessInfo> process(std::uint32_t) override { return std::nullopt; }
  bool is_running(std::uint32_t) override { return false; }
  platform::Result<std::string> executable_path() override { return std::string("C:\\pylarix.exe"); }
  platform::Result<std::string> image_path(std::uint32_t) override { return std::string(); }
  platform::Result<std::filesystem::path> executable_file() override { return std::filesystem::path("/pylarix"); }
  platform::Result<std::string> user_sid(std::uint32_t) override { return std::string(); }
  platform::Result<void> random_bytes(std::span<std::uint8_t>) override { return {}; }
};

// One cache, process list and hand-moved clock per test. Time stands still between calls to
// advance, so the age of a listing is exact and no test has to sleep.
struct Rig {
  ListedProcesses processes;
  platform::ManualClock clock;
  running_games::ProcessNameCache cache;
  Names ask(Names candidates) { return running_games::running_games(cache, processes, clock, std::move(candidates)); }
};

struct MatchCase {
  // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
  const char* name;
  Names running;
  Names candidates;
  // Expected names in lower case, in the order of the listing rather than of the candidates.
  Names found;
};

// GoogleTest finds this by argument lookup and shows the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

class RunningGamesMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(RunningGamesMatch, Answers) {
  // A new rig for each case, so no listing stored by one case can answer another.
  Rig rig;
  rig.processes.names = GetParam().running;
  EXPECT_EQ(rig.ask(GetParam().candidates), GetParam().found);
}

// Both sides are compared in lower case with trailing ".exe" endings removed, while the answer
// keeps the listed name's endings: "GAME" and "game.exe.exe" both reduce to "game", and the result
// is "game.exe.exe". What remains must be equal, so "gam" and "game.ex" find nothing. Two
// candidates naming the same game do not double its entry; two processes of that name do give two.
INSTANTIATE_TEST_SUITE_P(
    Names, RunningGamesMatch,
    testing::Values(
        MatchCase{"CandidateInCapitals", {"explorer.exe", "game.exe"}, {"Game.EXE"}, {"game.exe"}},
        MatchCase{"ListedNameInCapitals", {"CS2.exe"}, {"cs2.exe"}, {"cs2.exe"}},
        MatchCase{"WithoutExtension", {"game.exe"}, {"game"}, {"game.exe"}},
        MatchCase{"ExtensionTwice", {"game.exe"}, {"game.exe.exe"}, {"game.exe"}},
        MatchCase{"ListedWithExtensionTwice", {"game.exe.exe"}, {"GAME"}, {"game.exe.exe"}},
        MatchCase{"CutExtension", {"game.exe"}, {"game.ex"}, {}},
        MatchCase{"LongerName", {"game.exe"}, {"gam"}, {}},
        MatchCase{"NotTrimmed", {"game.exe"}, {" game.exe"}, {}},
        MatchCase{"ListingOrderOncePerProcess", {"b.exe", "game.exe", "a.exe", "game.exe"}, {"game.exe", "GAME", "a"},
                  {"game.exe", "a.exe", "game.exe"}},
        // only Latin capitals fold: "ИГРА.exe" is not "игра.exe"
        MatchCase{"CyrillicNotFolded", {"игра.exe"}, {"ИГРА.exe"}, {}},
        MatchCase{"CyrillicSameLetters", {"Игра.EXE"}, {"Игра"}, {"Игра.exe"}},
        MatchCase{"NothingRuns", {}, {"game.exe"}, {}}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(RunningGamesCache, NoCandidatesTakeNoListingAndLeaveTheCache) {
  Rig rig;
  rig.processes.names = {"game.exe"};
  EXPECT_EQ(rig.ask({}), Names{});
  EXPECT_EQ(rig.processes.listings, 0);
  // The lock's result and its guard are both dereferenced to reach the optional listing, which is
  // still empty.
  EXPECT_FALSE(**rig.cache.listing.lock());

  EXPECT_EQ(rig.ask({"game"}), Names{"game.exe"});
  const auto stored = (*rig.cache.listing.lock())->value().stored;
  // Five seconds is past the reuse time, so a call with candidates would replace the listing here;
  // the empty one must leave both the stored time and the count as they were.
  rig.clock.advance(5s);
  EXPECT_EQ(rig.ask({}), Names{});
  EXPECT_EQ((*rig.cache.listing.lock())->value().stored, stored);
  EXPECT_EQ(rig.processes.listings, 1);
}

TEST(RunningGamesCache, ListingServesUnder2200Milliseconds) {
  Rig rig;
  rig.processes.names = {"game.exe"};
  EXPECT_EQ(rig.ask({"game.exe"}), Names{"game.exe"});
  EXPECT_EQ(rig.processes.listings, 1);

  // a game that ends is still reported, one that starts still missing, until the listing ages out
  rig.processes.names = {"other.exe"};
  rig.clock.advance(1s);
  EXPECT_EQ(rig.ask({"game.exe", "other.exe"}), Names{"game.exe"});
  rig.clock.advance(1199ms + 999us);  // 2199.999 ms: 2199 whole milliseconds
  EXPECT_EQ(rig.ask({"game.exe", "other.exe"}), Names{"game.exe"});
  EXPECT_EQ(rig.processes.listings, 1);

  rig.clock.advance(1us);  // 2200 ms
  // The age must be below 2200 ms for reuse, so at exactly 2200 the list is taken again.
  EXPECT_EQ(rig.ask({"game.exe", "other.exe"}), Names{"other.exe"});
  EXPECT_EQ(rig.processes.listings, 2);

  // the replaced listing counts from when it was stored
  rig.clock.advance(2300ms);
  EXPECT_EQ(rig.ask({"other"}), Names{"other.exe"});
  EXPECT_EQ(rig.processes.listings, 3);
  // The age is now 1000 ms from the third listing. Counted from the second it would be 3300 ms,
  // and a fourth would be taken.
  rig.clock.advance(1s);
  EXPECT_EQ(rig.ask({"other"}), Names{"other.exe"});
  EXPECT_EQ(rig.processes.listings, 3);
}

TEST(RunningGamesCache, PoisonedLockListsEveryCallAndStoresNothing) {
  Rig rig;
  rig.processes.names = {"game.exe"};
  // The exception unwinds through the guard while the lock is held, which is what marks the lock
  // as poisoned.
  try {
    auto held = rig.cache.listing.lock();
    throw std::runtime_error("failed while holding the listing");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(rig.cache.listing.poisoned());
  EXPECT_EQ(rig.ask({"game"}), Names{"game.exe"});
  // The clock has not moved, so had the first listing been stored, the next call would still
  // report the game.
  rig.processes.names = {};
  EXPECT_EQ(rig.ask({"game"}), Names{});
  EXPECT_EQ(rig.processes.listings, 2);
}

// A real process of this machine under a game's executable name: a copy of sleep(1).
class RealGame {
 public:
  explicit RealGame(const std::string& exe_name) {
    std::string pattern = (fs::temp_directory_path() / "pylarix-game-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the pattern is kept as the
    // folder only afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    const fs::path exe = folder_ / exe_name;
    // Running a copy, not sleep itself, is what gives the process the wanted executable name.
    fs::copy_file("/bin/sleep", exe);
    pid_ = ::fork();
    // The child leaves this branch only through execl or _exit, so it never goes on to run the
    // tests or their cleanup. The argument of 60 seconds limits how long a game can outlive its
    // test.
    if (pid_ == 0) {
      ::execl(exe.c_str(), exe_name.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RealGame() {
    end();
    fs::remove_all(folder_);
  }
  // Waiting after the kill reaps the child, so it does not linger in the process list as a zombie.
  void end() {
    // Also covers a failed fork: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second call do nothing, as when the destructor follows an explicit end; the old id
    // may belong to another process by then.
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
};

// A name no other process of the machine has.
std::string unique_game_name() { return "Pylarix-Test-Game-" + std::to_string(::getpid()) + ".exe"; }

TEST(RunningGamesOnThisMachine, FindsARealProcessByItsExecutableName) {
  platform::host::TestState state;
  platform::host::HostProcesses processes(state.state());
  platform::ManualClock clock;
  running_games::ProcessNameCache cache;
  const std::string name = unique_game_name();
  const std::string lower = unicode::ascii_lower(name);
  // Drops the four characters of ".exe".
  const std::string stem = name.substr(0, name.size() - 4);

  RealGame game(name);
  // Until exec takes effect the child still carries the test program's name. A listing taken that
  // early would be stored and, with the clock standing still, reused without the game.
  ASSERT_TRUE(eventually([&] { return processes.process(static_cast<std::uint32_t>(game.pid()))->name == name; }));
  EXPECT_EQ(running_games::running_games(cache, processes, clock, {stem}), Names{lower});

  game.end();
  EXPECT_EQ(running_games::running_games(cache, processes, clock, {name}), Names{lower}) << "the listing is reused";
  clock.advance(2200ms);
  EXPECT_EQ(running_games::running_games(cache, processes, clock, {name}), Names{});
}

TEST(RunningGamesOnThisMachine, TheCommandInTheProgram) {
  platform::host::TestState state;
  // Here the program runs on its own clock, so the checks below retry until an old listing has
  // aged out.
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  shell_test::Channel page;
  ASSERT_TRUE(page.open(app.port(), shell_test::token_of(*member(app.window("overlay"), "url").as_string())));

  const std::string name = unique_game_name();
  RealGame game(name);
  ASSERT_TRUE(eventually([&] {
    auto found = page.call("get_running_games", json::Object{{"candidates", json::Array{name, "nothing.exe"}}});
    return found.ok && found.value == json::Value(json::Array{unicode::ascii_lower(name)});
  }));
  game.end();
  ASSERT_TRUE(eventually([&] {
    return page.call("get_running_games", json::Object{{"candidates", json::Array{name}}}).value == json::Value(json::Array{});
  })) << "gone once the listing is replaced";

  EXPECT_EQ(page.call("get_running_games", json::Object{{"candidates", json::Array{}}}).value, json::Value(json::Array{}));
  // One element of the wrong type fails the whole command, valid names included, and the reply's
  // value is the message.
  auto bad = page.call("get_running_games", json::Object{{"candidates", json::Array{"a.exe", 5}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, json::Value("invalid args `candidates` for command `get_running_games`: invalid type: integer `5`, "
                                   "expected a string"));
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace app_test
