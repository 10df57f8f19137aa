// PresentMon's CSV lines into the store: splitting, header and rows, sample checks, the window
// limits and the automatic path's process table.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "modules/frames/intake.h"

namespace frames {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::string>;

// A fixed base time: the tests hand it to the store themselves, so idle spans and last-seen times
// come out the same on each run, whatever the machine's clock says.
const Instant t0 = Instant() + 1000s;

TEST(CsvSplit, Table) {
  struct Case {
    std::string line;
    Fields fields;
  };
  // A line gives one field more than it has commas outside quotes, so the empty line gives one
  // empty field and not an empty list. In the last case the outer two quotes open and close, and
  // the doubled pair between them stands for one quote.
  const std::vector<Case> cases = {
      {"", {""}},
      {"a,b,c", {"a", "b", "c"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"ab\"c,d,e", {"abc,d,e"}},           // a lone quote quotes the rest of the line
      {"a\"b\"c,d", {"abc", "d"}},          // quotes toggle inside a field too
      {"\"a\"", {"a"}},                     // a closing quote at the very end
      {" a , b ", {" a ", " b "}},          // spaces are kept
      {"a\tb,\r", {"a\tb", "\r"}},          // control characters too
      {"\"\"\"\"", {"\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_csv_line(c.line), c.fields) << c.line;
}

// The two-argument form writes into a list the caller keeps between lines. If "c" and "d" stayed
// behind, a short row would seem to have columns that belong to an earlier line.
TEST(CsvSplit, ReusedListHoldsOnlyTheNewFields) {
  Fields fields;
  split_csv_line("a,b,c,d", fields);
  split_csv_line("x,y", fields);
  EXPECT_EQ(fields, (Fields{"x", "y"}));
}

TEST(CsvHeader, Table) {
  EXPECT_TRUE(is_header_field("MsBetweenPresents"));
  EXPECT_TRUE(is_header_field("msbetweenpresents"));
  EXPECT_TRUE(is_header_field("MSBETWEENPRESENTS"));
  // Letter case is ignored but nothing is trimmed, so one stray space or CR hides the column. That
  // is why the line end has to go before the split: msBetweenPresents can be the last name of the
  // header.
  EXPECT_FALSE(is_header_field("MsBetweenPresents "));
  EXPECT_FALSE(is_header_field("MsBetweenPresents\r"));
  EXPECT_FALSE(is_header_field("msBetweenPresent"));

  const Fields v1 = {"Application",   "ProcessID",     "SwapChainAddress", "Runtime",
                     "SyncInterval",  "PresentFlags",  "Dropped",          "TimeInSeconds",
                     "msInPresentAPI", "msBetweenPresents"};
  // The order in CsvColumns is application, process id, address, time, milliseconds. In v1 these
  // stand at 0, 1, 2, 7 and 9; the columns between them are skipped.
  EXPECT_EQ(parse_csv_header(v1), (CsvColumns{0, 1, 2, 7, 9}));
  // Any case, any order, the first match counts, no Application.
  EXPECT_EQ(parse_csv_header({"timeinseconds", "MSBETWEENPRESENTS", "swapchainaddress", "processid", "ProcessID"}),
            (CsvColumns{std::nullopt, 3, 2, 0, 1}));
  // TimeInSeconds, ProcessID, SwapChainAddress are required.
  EXPECT_EQ(parse_csv_header({"Application", "ProcessID", "SwapChainAddress", "MsBetweenPresents"}), std::nullopt);
  // Here ProcessID is missing. A missing required name gives no map at all, not a partly filled
  // one.
  EXPECT_EQ(parse_csv_header({"Application", "TimeInSeconds", "SwapChainAddress", "MsBetweenPresents"}),
            std::nullopt);
  // And here SwapChainAddress is missing.
  EXPECT_EQ(parse_csv_header({"Application", "TimeInSeconds", "ProcessID", "MsBetweenPresents"}), std::nullopt);
}

TEST(CsvFields, ProcessIds) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> pid;
  };
  // One leading plus is accepted, and the rest must be decimal digits. 4294967295 is the largest
  // 32-bit value; one more must give no value, because wrapping would turn it into process 0.
  const std::vector<Case> cases = {
      {"1234", 1234u},  {"+1234", 1234u},       {"0", 0u},         {"4294967295", 4294967295u},
      {"4294967296", {}}, {"-1", {}},           {"1 234", {}},     {" 1234", {}},
      {"", {}},         {"+", {}},              {"++1", {}},       {"0x10", {}},
      {"99999999999999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pid_field(c.text), c.pid) << c.text;
}

TEST(CsvFields, Numbers) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The whole field must be a number, so a space or CR on either side rejects it. Overflow does
  // not: 1e999 reads as infinity, and it is left to valid_sample to refuse it.
  const std::vector<Case> cases = {
      {"16.6", 16.6}, {"+16.6", 16.6}, {"-0.5", -0.5}, {"1e3", 1000.0}, {"10000", 10000.0}, {"inf", inf},
      {"-Infinity", -inf}, {"INF", inf}, {"1e999", inf}, {"", {}}, {" 1", {}}, {"1 ", {}}, {"1,5", {}},
      {"+-1", {}}, {"--1", {}}, {"0x1p3", {}}, {"abc", {}}, {"16.6\r", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number_field(c.text), c.value) << c.text;
  // NaN does not compare equal to itself, so these texts cannot sit in the table above, where
  // EXPECT_EQ would fail even on a right result.
  for (std::string text : {"nan", "NaN", "-nan"}) {
    auto v = parse_number_field(text);
    ASSERT_TRUE(v) << text;
    EXPECT_TRUE(std::isnan(*v)) << text;
  }
  // The form with a payload in brackets, which the C library's number syntax knows, is not
  // accepted.
  EXPECT_EQ(parse_number_field("nan(1)"), std::nullopt);
}

TEST(CsvRows, DirectAndAutomatic) {
  const CsvColumns columns{0, 1, 2, 3, 4};
  // The process id is compared as a number, not as text: "+42" reads as 42 and matches the target.
  auto direct = parse_direct_row(columns, {"game.exe", "+42", "0x1", "1.5", "16.6"}, 42);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->address, "0x1");
  EXPECT_EQ(direct->time, 1.5);
  EXPECT_EQ(direct->ms, 16.6);
  EXPECT_FALSE(parse_direct_row(columns, {"other.exe", "43", "0x1", "1.5", "16.6"}, 42)) << "another process";
  // The milliseconds are mapped to index 4, but this row ends at index 3. It must be refused
  // before that index is read.
  EXPECT_FALSE(parse_direct_row(columns, {"game.exe", "42", "0x1", "1.5"}, 42)) << "short row";
  EXPECT_FALSE(parse_direct_row(columns, {"game.exe", "42", "0x1", "x", "16.6"}, 42));

  auto automatic = parse_auto_row(columns, {"game.exe", "7", "0x2", "0", "8"});
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->application, "game.exe");
  EXPECT_EQ(automatic->pid, 7u);
  // This process id is one past the 32-bit range, and a row with one unreadable field is dropped
  // whole.
  EXPECT_FALSE(parse_auto_row(columns, {"game.exe", "4294967296", "0x2", "0", "8"}));
  // Without an Application column the name is empty.
  auto nameless = parse_auto_row(CsvColumns{std::nullopt, 0, 1, 2, 3}, {"7", "0x2", "0", "8"});
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->application, "");
}

TEST(Intake, CrLfOutputIsRead) {
  // PresentMon ends every line with CR LF; the last column is msBetweenPresents.
  LineIntake intake;
  // msBetweenPresents is the last name here, so it can be found only if CR LF is cut off before
  // the names are compared.
  EXPECT_EQ(intake.take("Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,"
                        "TimeInSeconds,msInPresentAPI,msBetweenPresents\r\n"),
            LineIntake::Kind::header);
  ASSERT_TRUE(intake.columns());
  EXPECT_EQ(intake.take("game.exe,42,0x00000000DEADBEEF,DXGI,1,0,0,1.000000,0.1,16.666667\r\n"), LineIntake::Kind::row);
  // The row is read through the map the header left in the intake: the process id from index 1,
  // the milliseconds from index 9.
  auto row = parse_direct_row(*intake.columns(), intake.fields(), 42);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ms, 16.666667);
  // Only one CR goes: the one before the LF, or the last one of a line without LF.
  EXPECT_EQ(without_line_end("a\r\r\n"), "a\r");
  EXPECT_EQ(without_line_end("a\r\r"), "a\r");
  EXPECT_EQ(without_line_end("a\n"), "a");
  EXPECT_EQ(without_line_end("\r"), "");
  // A CR inside the line is data and stays.
  EXPECT_EQ(without_line_end("a\rb"), "a\rb");
  // The stream ended right after a row's CR: the row still counts.
  EXPECT_EQ(intake.take("game.exe,42,0x00000000DEADBEEF,DXGI,1,0,0,1.016667,0.1,16.5\r"), LineIntake::Kind::row);
  auto cut = parse_direct_row(*intake.columns(), intake.fields(), 42);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->ms, 16.5);
}

TEST(Intake, RowsBeforeTheHeaderAndBrokenHeaders) {
  LineIntake intake;
  // Without a map nobody knows which column is which, so the line is not offered as a row.
  EXPECT_EQ(intake.take("game.exe,42,0x1,1,16\n"), LineIntake::Kind::ignored);
  EXPECT_EQ(intake.take("ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents\n"), LineIntake::Kind::header);
  EXPECT_EQ(intake.columns(), (CsvColumns{std::nullopt, 0, 1, 2, 3}));
  // A later header maps again, even with the columns moved.
  EXPECT_EQ(intake.take("MsBetweenPresents,TimeInSeconds,SwapChainAddress,ProcessID\n"), LineIntake::Kind::header);
  EXPECT_EQ(intake.columns(), (CsvColumns{std::nullopt, 3, 2, 1, 0}));
  // One without TimeInSeconds removes the map until a whole one comes.
  EXPECT_EQ(intake.take("Application,ProcessID,SwapChainAddress,MsBetweenPresents\n"), LineIntake::Kind::header);
  // The broken header still reports Kind::header, so callers must look at columns() as well.
  // Keeping the older map would be worse than having none: the next rows could be read from the
  // wrong columns.
  EXPECT_EQ(intake.columns(), std::nullopt);
  EXPECT_EQ(intake.take("game.exe,42,0x1,16\n"), LineIntake::Kind::ignored);
}

TEST(Intake, InvalidUtf8IsReplaced) {
  LineIntake intake;
  (void)intake.take("Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents\n");
  // The byte FF cannot occur in UTF-8. It becomes U+FFFD, whose three bytes are EF BF BD, while
  // the bytes around it stay as they are.
  EXPECT_EQ(intake.take("g\xFFme.exe,1,0x1,0,16\n"), LineIntake::Kind::row);
  EXPECT_EQ(intake.fields()[0], "g\xEF\xBF\xBDme.exe");
}

TEST(CsvSplit, LongLinesTable) {
  // Lines longer than a machine word, with commas and quotes on either side of each eight bytes.
  struct Case {
    std::string line;
    Fields fields;
  };
  // The lengths matter here: in "1234567," the comma is the eighth byte, in "12345678," the ninth.
  // A quote opened in one group of eight must still hide a comma in the next, as in the case with
  // "k,l".
  const std::vector<Case> cases = {
      {"game.exe,1234,0x0000000000001000,DXGI,1,0,0,12.5,0.1,16.6",
       {"game.exe", "1234", "0x0000000000001000", "DXGI", "1", "0", "0", "12.5", "0.1", "16.6"}},
      {"1234567,", {"1234567", ""}},
      {"12345678,", {"12345678", ""}},
      {",,,,,,,,,", Fields(10, "")},
      {"abcdefghij\"k,l\",m", {"abcdefghijk,l", "m"}},
      {"abcdefg\"h,i", {"abcdefgh,i"}},   // the quote is the eighth byte
      {"abcdefgh\"i,j", {"abcdefghi,j"}},  // the ninth
      {"a,b,c,d,e,\"f\"\"g\",h,\"i,j\"", {"a", "b", "c", "d", "e", "f\"g", "h", "i,j"}},
      {"\"C:\\Games\\My, Game\\game.exe\",42,0x1", {"C:\\Games\\My, Game\\game.exe", "42", "0x1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_csv_line(c.line), c.fields) << c.line;
}

TEST(CsvSplit, AgreesWithTheCharacterRulesOnManyLines) {
  // The rules one character at a time, as they read; the split must give the same on any line.
  auto by_characters = [](std::string_view line) {
    // Starting with one field makes the empty line give one empty field.
    Fields fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"' && !quoted) {
        quoted = true;
      } else if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        // Steps over the second quote of the pair, which would otherwise be read again as a
        // closing one.
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else if (c == ',' && !quoted) {
        fields.emplace_back();
      } else {
        fields.back().push_back(c);
      }
    }
    // A quote left open needs no special step: the commas after it were simply kept as text, up to
    // the end of the line.
    return fields;
  };
  // Three of the 14 characters are commas and two are quotes, so they meet often. The last two
  // bytes form one UTF-8 letter but are drawn singly, which also brings in broken sequences and
  // bytes above 7F.
  const std::string alphabet = "ab,,\",\"  x\r\t\xC3\xA9";
  // The fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 random(45);
  std::string line;
  for (int n = 0; n < 20000; ++n) {
    // Lengths run from 0 to 39, from the empty line to several groups of eight bytes.
    line.resize(random() % 40);
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(split_csv_line(line), by_characters(line)) << line;
  }
}

TEST(Intake, FieldsStayWithTheirLineUntilTheNext) {
  LineIntake intake;
  (void)intake.take("Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents\r\n");
  {
    std::string line = "\"a \"\"quoted\"\" game.exe\",42,0x00000000DEADBEEF,1.5,16.5\r\n";
    EXPECT_EQ(intake.take(line), LineIntake::Kind::row);
    // Views into the caller's text would now show x's, and after the block they would dangle. The
    // fields must therefore lie in memory the intake keeps.
    line.assign(line.size(), 'x');  // the reader reuses its line
  }
  EXPECT_EQ(intake.field_views(), (FieldViews{"a \"quoted\" game.exe", "42", "0x00000000DEADBEEF", "1.5", "16.5"}));
  auto row = read_auto_row(*intake.columns(), intake.field_views());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->application, "a \"quoted\" game.exe");
  EXPECT_EQ(row->address, "0x00000000DEADBEEF");
  EXPECT_EQ(row->pid, 42u);
  // The next take replaces the fields, so whatever is needed from a row has to be used or copied
  // before it.
  EXPECT_EQ(intake.take("b.exe,7,0x2,2,8\n"), LineIntake::Kind::row);
  EXPECT_EQ(intake.fields(), (Fields{"b.exe", "7", "0x2", "2", "8"}));
}

// A store behind a lock that can be found poisoned, as the readers hold it.
struct LockedStore {
  FramesStore store;
  bool poisoned = false;
  // An empty result stands for the poisoned lock. Nothing is really locked, as the tests use one
  // thread; the pointer is good as long as this object lives.
  std::optional<FramesStore*> lock() {
    if (poisoned) return std::nullopt;
    return &store;
  }
};

// Each call gives a time one second later, the first t0 + 1s, so a stored time tells which call it
// came from.
struct CountingClock {
  int asked = 0;
  Instant operator()() { return t0 + std::chrono::seconds(++asked); }
};

TEST(ReaderLines, DirectPathTakesTheTargetsRows) {
  LineIntake intake;
  LockedStore held;
  CountingClock clock;
  // 42 is the wanted process and 1 the reader's own. std::ref makes the calls count in the clock
  // above; a copy would leave its count at 0.
  auto take = [&](std::string_view line) { take_line(intake, held, 42u, 1, line, std::ref(clock)); };
  take("game.exe,42,0x1,0.5,16\r\n");  // before any header
  take("Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents\r\n");
  take("game.exe,42,0x1,0.5,16\r\n");
  take("other.exe,43,0x1,0.6,16\r\n");
  take("game.exe,42,0x1,bad,16\r\n");
  take("game.exe,42,0x2,0.7,8\r\n");
  // The two are the rows of process 42 with times 0.5 and 0.7. The early row, the header, the row
  // of process 43 and the one with "bad" end before the clock is asked.
  EXPECT_EQ(clock.asked, 2) << "only rows that read ask for the time";
  ASSERT_EQ(held.store.chains.size(), 2u);
  EXPECT_EQ(held.store.chains.at("0x1").pairs, (std::deque<std::pair<double, double>>{{0.5, 16}}));
  EXPECT_EQ(held.store.chains.at("0x1").lastSample, t0 + 1s);
  EXPECT_EQ(held.store.chains.at("0x2").pairs, (std::deque<std::pair<double, double>>{{0.7, 8}}));
  // The direct path keeps its windows in chains, the automatic path in processes; neither test
  // finds anything in the other's table.
  EXPECT_TRUE(held.store.processes.empty());

  held.poisoned = true;
  take("game.exe,42,0x1,0.8,16\r\n");
  held.poisoned = false;
  EXPECT_EQ(held.store.chains.at("0x1").pairs.size(), 1u) << "a poisoned lock drops the row";
}

TEST(ReaderLines, AutomaticPathGroupsByProcessAndLeavesOutItsOwn) {
  LineIntake intake;
  LockedStore held;
  CountingClock clock;
  // No wanted process selects the automatic path, and 500 is the reader's own id.
  auto take = [&](std::string_view line) { take_line(intake, held, std::nullopt, 500, line, std::ref(clock)); };
  take("Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents\n");
  take("\"C:\\Games\\game.exe\",42,0x0000000000001000,0.5,16\n");
  // Left out for its name, although 77 is not the own id; the next row is left out for its id,
  // whatever its name.
  take("pylarix.exe,77,0x1,0.5,16\n");
  take("anything.exe,500,0x1,0.5,16\n");
  take("second.exe,43,0x1,0.5,16\n");
  ASSERT_EQ(held.store.processes.size(), 2u);
  // The split removes the quotes, and the folders are cut off before the name is stored.
  EXPECT_EQ(held.store.processes.at(42).name, "game.exe");
  EXPECT_EQ(held.store.processes.at(42).chains.at("0x0000000000001000").pairs.size(), 1u);
  EXPECT_EQ(held.store.processes.at(43).name, "second.exe");
  EXPECT_TRUE(held.store.chains.empty());
}

TEST(Samples, Validity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limits: a finite time from 0 up, and a duration above 0 and up to 10000 ms, that value
  // included.
  EXPECT_TRUE(valid_sample(0, 10000));
  EXPECT_TRUE(valid_sample(-0.0, 1));
  EXPECT_FALSE(valid_sample(0, 10000.5));
  EXPECT_FALSE(valid_sample(0, 0));
  EXPECT_FALSE(valid_sample(0, -3));
  EXPECT_FALSE(valid_sample(0, nan));
  // Infinity can really arrive here, since parse_number_field accepts "inf" and numbers that
  // overflow.
  EXPECT_FALSE(valid_sample(0, inf));
  EXPECT_FALSE(valid_sample(-0.5, 16));
  EXPECT_FALSE(valid_sample(inf, 16));
}

TEST(Windows, AtMost4096PairsAndFiveSeconds) {
  ChainMap windows;
  // 1000 fps for 6 s of PresentMon time: the count bounds first.
  for (int i = 0; i < 6000; ++i) push_frame_time(windows, 16, "0x1", i * 0.001, 1.0, t0);
  const SwapChainWindow& w = windows.at("0x1");
  EXPECT_EQ(w.pairs.size(), 4096u);
  // 4096 pairs have 4095 steps of 1 ms between them, which is 4.095 s and still below the five
  // seconds.
  EXPECT_DOUBLE_EQ(w.pairs.back().first - w.pairs.front().first, 4.095);
  // 10 fps: the span bounds.
  ChainMap slow;
  for (int i = 0; i <= 100; ++i) push_frame_time(slow, 16, "0x1", i * 0.1, 100.0, t0);
  const SwapChainWindow& s = slow.at("0x1");
  EXPECT_LE(s.pairs.back().first - s.pairs.front().first, 5.0);
  // Five seconds are 50 steps of 0.1 s, so 51 pairs fit: one exactly 5.0 s older than the newest
  // is kept.
  EXPECT_EQ(s.pairs.size(), 51u);
  // lastSample is the arrival time passed in, not PresentMon's time; the two are separate clocks.
  EXPECT_EQ(s.lastSample, t0);
}

TEST(Windows, TimeGoingBackRestartsAndEqualTimeAppends) {
  ChainMap windows;
  push_frame_time(windows, 16, "0x1", 2.0, 16, t0);
  push_frame_time(windows, 16, "0x1", 2.0, 17, t0);
  EXPECT_EQ(windows.at("0x1").pairs.size(), 2u);
  // 1.0 lies before 2.0, so both older pairs go and the window starts again with this one. That
  // keeps the times in a window from ever falling, which a span taken as last minus first relies
  // on.
  push_frame_time(windows, 16, "0x1", 1.0, 18, t0 + 1s);
  ASSERT_EQ(windows.at("0x1").pairs.size(), 1u);
  EXPECT_EQ(windows.at("0x1").pairs.front(), (std::pair<double, double>{1.0, 18}));
}

TEST(Windows, LimitOfChainsAndInvalidSamplesCreateNothing) {
  ChainMap windows;
  // The sample is checked before a window is made, so bad rows cannot use up places under the
  // limit of 16.
  push_frame_time(windows, 16, "0xbad", 0, 0, t0);
  EXPECT_TRUE(windows.empty());
  // "0x0" to "0x15" take the 16 places, and "0x16" comes too late. No older chain is pushed out
  // for it, unlike in the process table.
  for (int i = 0; i < 17; ++i) push_frame_time(windows, 16, "0x" + std::to_string(i), 0, 16, t0);
  EXPECT_EQ(windows.size(), 16u);
  EXPECT_EQ(windows.count("0x16"), 0u) << "the 17th chain is dropped";
  push_frame_time(windows, 16, "0x3", 1, 16, t0);
  EXPECT_EQ(windows.at("0x3").pairs.size(), 2u) << "known chains go on";
}

TEST(AutomaticPath, OwnRowsAndNames) {
  FramesStore store;
  const std::uint32_t own = 500;
  ingest_row(store, own, own, "game.exe", "0x1", 0, 16, t0);
  // Process id 0 is left out too, whatever the name.
  ingest_row(store, own, 0, "game.exe", "0x1", 0, 16, t0);
  // The name is compared without its outer spaces and without regard to case; the next two rows
  // show that the ending .exe makes no difference either.
  ingest_row(store, own, 7, "  PYLARIX.EXE  ", "0x1", 0, 16, t0);
  ingest_row(store, own, 8, "pylar-velk", "0x1", 0, 16, t0);
  ingest_row(store, own, 9, "Pylar-Velk.exe", "0x1", 0, 16, t0);
  // A row with an invalid sample does not even create its process.
  ingest_row(store, own, 10, "game.exe", "0x1", 0, 0, t0);
  EXPECT_TRUE(store.processes.empty());

  // Outer spaces, quotes and folders are all removed; a few lines on, a path with forward slashes
  // is cut the same way.
  ingest_row(store, own, 11, " \"C:\\Games\\game.exe\" ", "0x1", 0, 16, t0);
  EXPECT_EQ(store.processes.at(11).name, "game.exe");
  ingest_row(store, own, 12, "", "0x1", 0, 16, t0);
  ingest_row(store, own, 12, "D:/x/late.exe", "0x1", 1, 16, t0 + 1s);
  EXPECT_EQ(store.processes.at(12).name, "late.exe") << "an empty name is filled later";
  ingest_row(store, own, 12, "other.exe", "0x1", 2, 16, t0 + 2s);
  EXPECT_EQ(store.processes.at(12).name, "late.exe") << "a known name stays";
  EXPECT_EQ(store.processes.at(12).lastRow, t0 + 2s);
}

TEST(AutomaticPath, NinthChainIsDroppedButTheProcessIsSeen) {
  FramesStore store;
  // "0x0" to "0x7" fill the eight places of the process, and "0x8" finds none.
  for (int i = 0; i < 9; ++i) ingest_row(store, 1, 42, "game.exe", "0x" + std::to_string(i), 0, 16, t0);
  EXPECT_EQ(store.processes.at(42).chains.size(), 8u);
  ingest_row(store, 1, 42, "game.exe", "0x8", 0, 16, t0 + 3s);
  // The time moves on although the sample was dropped. Otherwise a process presenting only on such
  // a chain would look idle and could be removed.
  EXPECT_EQ(store.processes.at(42).lastRow, t0 + 3s);
}

TEST(AutomaticPath, ThirtyThirdProcessEvictsTheOldestWhenAllAreBusy) {
  FramesStore store;
  for (std::uint32_t pid = 1; pid <= 32; ++pid) {
    // The last rows lie 10 ms apart, from t0 + 10 ms for process 1 to t0 + 320 ms for process 32,
    // so their age order is clear.
    ingest_row(store, 999, pid, "p.exe", "0x1", 0, 16, t0 + std::chrono::milliseconds(pid * 10));
  }
  ingest_row(store, 999, 5, "p.exe", "0x1", 1, 16, t0 + 1s);  // 1 is now the oldest
  // At t0 + 2s the longest silence is 1.99 s, short of the 5 s that count as idle. So just one
  // process, the oldest, makes room.
  ingest_row(store, 999, 33, "new.exe", "0x1", 0, 16, t0 + 2s);
  EXPECT_EQ(store.processes.size(), 32u);
  EXPECT_EQ(store.processes.count(1), 0u);
  EXPECT_EQ(store.processes.count(5), 1u);
  EXPECT_EQ(store.processes.count(33), 1u);
}

TEST(AutomaticPath, IdleProcessesGoFirstAndNothingElse) {
  FramesStore store;
  for (std::uint32_t pid = 1; pid <= 32; ++pid) ingest_row(store, 999, pid, "p.exe", "0x1", 0, 16, t0);
  // 3 and 4 go on presenting; the rest is idle for exactly 5 s when the newcomer arrives.
  ingest_row(store, 999, 3, "p.exe", "0x1", 1, 16, t0 + 1s);
  ingest_row(store, 999, 4, "p.exe", "0x1", 1, 16, t0 + 4900ms);
  // Process 3 has been silent for 4 s and process 4 for 0.1 s; the other 30 reach exactly 5 s,
  // which already counts as idle. They all go at once, leaving two and the newcomer.
  ingest_row(store, 999, 40, "new.exe", "0x1", 0, 16, t0 + 5s);
  EXPECT_EQ(store.processes.size(), 3u);
  EXPECT_EQ(store.processes.count(3), 1u);
  EXPECT_EQ(store.processes.count(4), 1u);
  EXPECT_EQ(store.processes.count(40), 1u);
}

TEST(AutomaticPath, OldestProcessTakesTheFirstOnATie) {
  ProcessMap processes;
  // An empty table gives 0, which cannot be mistaken for a stored process because ingest_row
  // refuses that id.
  EXPECT_EQ(oldest_process(processes), 0u);
  processes[1] = ProcessFrames{1, "", t0, {}};
  processes[2] = ProcessFrames{2, "", t0, {}};
  processes[3] = ProcessFrames{3, "", t0 + 1s, {}};
  std::uint32_t first_oldest = 0;
  // Processes 1 and 2 tie. The test walks the map itself to see which comes first, so it does not
  // depend on the order the map type happens to have.
  for (const auto& [pid, process] : processes) {
    if (process.lastRow == t0) {
      first_oldest = pid;
      break;
    }
  }
  EXPECT_EQ(oldest_process(processes), first_oldest);
}

}  // namespace
}  // namespace frames
