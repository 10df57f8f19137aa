// The memory trim on request and the cache cleanup, over the simulated user profile: what is
// deleted and what must stay (links, their targets, files in use, the folders themselves, any
// folder that is not really a temporary one).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "modules/optimizer/cleanup.h"
#include "modules/optimizer/fixture.h"
#include "platform/host/folders.h"

namespace optimizer_test {
namespace {

using namespace optimizer;
namespace fs = std::filesystem;
using platform::host::HostFolders;

// Cleans real files in a simulated user profile and checks both the bytes reported and what is
// still there. The cases go from emptying one folder, through the guard that refuses dangerous
// ones, to clean_cache, which finds its folders through environment variables, and end with
// trim_now on background processes. clean_cache and trim_now take the shared module state, whose
// lock can fail, and trim_now leaves its time there for the boost to respect. This helper makes
// missing parent folders, so a case needs to name just the file.
void write_bytes(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

struct Cleanup : Simulated {
  // Each path is built from the one above it, so the order of these members matters.
  fs::path profile = HostFolders::default_profile(folder());
  fs::path local = profile / "AppData" / "Local";
  fs::path temp = local / "Temp";
  OptimizerState module;
  void in_use(const fs::path& file) { HostFolders::set_in_use(folder(), file, true); }
  // nullopt removes the variable, while an empty string leaves it set but empty; the cases below
  // use both.
  void env(std::string_view name, std::optional<std::string> value) {
    HostFolders::set_environment(folder(), name, std::move(value));
  }
};

TEST(CleanFolderContents, DeletesOnlyWhatIsReallyInside) {
  Cleanup t;
  const fs::path cache = t.local / "D3DSCache";
  const fs::path outside = t.state.folder() / "elsewhere";
  write_bytes(cache / "a.bin", 1000);
  write_bytes(cache / "sub" / "b.bin", 2000);
  write_bytes(cache / "sub" / "deeper" / "c.bin", 3000);
  // A file in use next to a free one: the free one must still go, and the folder cannot.
  write_bytes(cache / "held" / "in-use.bin", 4000);
  write_bytes(cache / "held" / "free.bin", 500);
  write_bytes(outside / "precious.txt", 5000);
  // Both links lead outside the cache. Following either would delete precious.txt or count its
  // 5000 bytes.
  fs::create_directory_symlink(outside, cache / "junction");
  fs::create_symlink(outside / "precious.txt", cache / "file-link");
  t.in_use(cache / "held" / "in-use.bin");

  // 1000 + 2000 + 3000 + 500; the 4000 bytes in use and the links add nothing.
  EXPECT_EQ(clean_folder_contents(t.system.folders, cache), 6500u);
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_FALSE(fs::exists(cache / "a.bin"));
  // Subfolders go once they are empty, but the folder that was passed in stays.
  EXPECT_FALSE(fs::exists(cache / "sub"));
  EXPECT_TRUE(fs::exists(cache / "held" / "in-use.bin")) << "a file in use and its folder stay";
  EXPECT_FALSE(fs::exists(cache / "held" / "free.bin"));
  EXPECT_TRUE(fs::is_symlink(cache / "junction")) << "links are neither followed nor deleted";
  EXPECT_TRUE(fs::is_symlink(cache / "file-link"));
  EXPECT_EQ(fs::file_size(outside / "precious.txt"), 5000u);

  // What is left is still in use or a link, so a second run counts nothing; a folder that does not
  // exist is no error either.
  EXPECT_EQ(clean_folder_contents(t.system.folders, cache), 0u) << "nothing new";
  EXPECT_EQ(clean_folder_contents(t.system.folders, t.local / "missing"), 0u);
}

TEST(TemporaryFolderGuard, SystemAndProfileFoldersAndTheirAncestorsAreRefused) {
  // Compared as paths only: nothing here is listed or deleted.
  const std::vector<fs::path> kept = {"/", "/sim/users/player", "/sim/windows", "/sim/windows/system32"};
  struct Case {
    fs::path folder;
    bool emptiable;
  };
  const std::vector<Case> cases = {
      {"/sim/users/player/AppData/Local/Temp", true},
      {"/sim/windows/Temp", true},
      {"/sim/other", true},
      {"/", false},
      {"/sim", false},
      {"/sim/users", false},
      {"/sim/users/player", false},
      {"/sim/users/player/", false},
      {"/SIM/Users/Player", false},
      {"/sim/users/player/AppData/..", false},
      {"/sim/windows", false},
      {"/sim/windows/system32", false},
  };
  // The comparison ignores case and a trailing slash and resolves "..", so "AppData/.." under the
  // profile counts as the profile itself.
  for (const Case& c : cases) EXPECT_EQ(is_emptiable_folder(c.folder, kept), c.emptiable) << c.folder;
}

TEST(CleanCache, TheThreeFoldersEmptiedAndKept) {
  Cleanup t;
  write_bytes(t.local / "D3DSCache" / "shader.bin", 1 << 20);
  write_bytes(t.local / "NVIDIA" / "DXCache" / "nv.bin", 1 << 19);
  // 1 + 0.5 + 0.25 + 0.0625 MB makes 1.8125, shown as 1.8.
  write_bytes(t.temp / "setup.log", (1 << 18) + (1 << 16));
  // Lies beside DXCache, not in it: only that one subfolder of NVIDIA is emptied.
  write_bytes(t.local / "NVIDIA" / "keep.txt", 10);
  auto reply = clean_cache(t.module, t.system);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->message, "Кэш DirectX и Temp очищен: освобождено 1.8 МБ на диске.");
  EXPECT_TRUE(reply->hogs.empty());
  for (const fs::path& kept : {t.local / "D3DSCache", t.local / "NVIDIA" / "DXCache", t.temp}) {
    EXPECT_TRUE(fs::is_directory(kept)) << kept;
    EXPECT_TRUE(fs::is_empty(kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(t.local / "NVIDIA" / "keep.txt"));
  EXPECT_EQ(clean_cache(t.module, t.system)->message, "Кэш DirectX и Temp очищен: освобождено 0.0 МБ на диске.");
}

TEST(CleanCache, WithoutLocalAppDataOnlyTheTemporaryFolder) {
  Cleanup t;
  write_bytes(t.local / "D3DSCache" / "shader.bin", 1000);
  write_bytes(t.temp / "x.tmp", 1000);
  // The shader caches are found through this variable; the temporary folder has its own and is
  // still emptied.
  t.env("LOCALAPPDATA", std::nullopt);
  ASSERT_TRUE(clean_cache(t.module, t.system));
  EXPECT_TRUE(fs::exists(t.local / "D3DSCache" / "shader.bin"));
  EXPECT_FALSE(fs::exists(t.temp / "x.tmp"));

  // A value that is not valid Unicode is treated like a missing one: the caches are passed over
  // and the command still succeeds.
  t.env("LOCALAPPDATA", std::string("\xFF") + t.local.string());
  write_bytes(t.temp / "y.tmp", 1000);
  ASSERT_TRUE(clean_cache(t.module, t.system));
  EXPECT_TRUE(fs::exists(t.local / "D3DSCache" / "shader.bin")) << "not valid Unicode";
  EXPECT_FALSE(fs::exists(t.temp / "y.tmp"));
}

TEST(CleanCache, ADangerousTemporaryFolderIsSkippedWithAText) {
  Cleanup t;
  // Would be lost if the profile were ever emptied as the temporary folder.
  write_bytes(t.profile / "Documents" / "save.dat", 100);
  write_bytes(t.temp / "x.tmp", 100);
  struct Case {
    std::string what;
    std::function<void()> script;
    fs::path folder;
    std::string reason;
  };
  // Its own path is neither a kept folder nor above one, so the link has to be noticed as such; it
  // gets a different reason.
  fs::create_directory_symlink(t.profile, t.local / "TempLink");
  // Environment changes carry over from case to case, so the order counts. An empty TMP with no
  // TEMP falls back to the profile; without USERPROFILE it falls further to the Windows folder.
  // The last two cases set TMP again.
  const std::vector<Case> cases = {
      {"the profile", [&] { t.env("TMP", t.profile.string()); }, t.profile,
       "это корень диска, профиль пользователя или папка Windows."},
      {"TMP and TEMP unset: the profile", [&] {
         t.env("TMP", "");
         t.env("TEMP", std::nullopt);
       }, t.profile, "это корень диска, профиль пользователя или папка Windows."},
      {"nothing set: the Windows folder", [&] {
         t.env("TMP", std::nullopt);
         t.env("TEMP", std::nullopt);
         t.env("USERPROFILE", std::nullopt);
       }, t.state.folder(), "это корень диска, профиль пользователя или папка Windows."},
      {"the system folder", [&] { t.env("TMP", t.system.system_info.system_directory().string()); },
       t.system.system_info.system_directory(), "это корень диска, профиль пользователя или папка Windows."},
      {"a link", [&] { t.env("TMP", (t.local / "TempLink").string()); }, t.local / "TempLink", "это ссылка."},
  };
  for (const Case& c : cases) {
    c.script();
    auto reply = clean_cache(t.module, t.system);
    // Skipping the folder is not a failure: the reply succeeds and names the folder and the reason
    // in its text.
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->message, "Кэш DirectX и Temp очищен: освобождено 0.0 МБ на диске. Временная папка " +
                                  c.folder.string() + " пропущена: " + c.reason)
        << c.what;
    EXPECT_TRUE(fs::exists(t.profile / "Documents" / "save.dat")) << c.what;
    EXPECT_TRUE(fs::exists(t.system.system_info.system_directory() / "powercfg.exe")) << c.what;
  }
  // A folder that does not exist has nothing to skip, so the message carries no extra text.
  t.env("TMP", (t.local / "NoSuchFolder").string());
  EXPECT_EQ(clean_cache(t.module, t.system)->message, "Кэш DirectX и Temp очищен: освобождено 0.0 МБ на диске.");
}

struct Trim : Cleanup {
  Trim() {
    // The lock is held only for this block and is free again before a test calls a command that
    // takes it.
    if (auto held = module.data.lock()) {
      (*held)->config.watched_games = {"game.exe"};
      (*held)->config.throttle_apps = {"chrome.exe", "discord.exe"};
    }
  }
  std::uint32_t add_trimmable(const std::string& name, std::uint64_t frees) {
    // The working set of 100 MB is far above the amounts the cases free, so it never limits them.
    const std::uint32_t pid = add(name, 100 << 20);
    platform::host::HostProcessControl::set_trim_frees(folder(), pid, frees);
    return pid;
  }
  // Copies the state under the lock without checking that it was obtained, so it must not be
  // called after poison().
  OptimizerData copy() { return **module.data.lock(); }
};

TEST(TrimNow, FreedAmountsAndTexts) {
  struct Case {
    std::vector<std::uint64_t> frees;
    std::string message;
    double last;
  };
  // 40 KB rounds to 0.0 MB and gets the same text as nothing freed; 1 + 0.25 MB rounds up to 1.3.
  const std::vector<Case> cases = {
      {{40 << 10}, "Фоновые процессы уже максимально сжаты в памяти.", 0.0},
      {{1 << 20, 1 << 18}, "Очищено 1.3 МБ ОЗУ у 2 фоновых процессов.", 1.3},
      {{}, "Фоновые процессы уже максимально сжаты в памяти.", 0.0},
  };
  for (const Case& c : cases) {
    Trim t;
    for (std::uint64_t frees : c.frees) t.add_trimmable("chrome.exe", frees);
    const auto before = t.clock.now();
    // Moves the clock off its starting value, so the time checked below can only come from the
    // trim.
    t.clock.advance(1s);
    auto reply = trim_now(t.module, t.system);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->message, c.message);
    EXPECT_EQ(reply->last_trim_mb, c.last);
    // Each case has a new fixture, so the total equals its single trim.
    EXPECT_EQ(reply->freed_ram_mb, c.last);
    EXPECT_EQ(t.copy().last_trim_at, before + 1s) << "set even when nothing was freed";
  }
}

TEST(TrimNow, OnlyCandidatesAndTheTotalGrows) {
  Trim t;
  const std::uint32_t game = t.add_trimmable("game.exe", 1 << 20);
  const std::uint32_t steam = t.add_trimmable("steam.exe", 1 << 20);
  const std::uint32_t discord = t.add_trimmable("discord.exe", 1 << 20);
  // The watched game and steam.exe are listed on purpose: being listed is not enough to be
  // trimmed.
  if (auto held = t.module.data.lock()) (*held)->config.throttle_apps = {"game.exe", "steam.exe", "discord.exe"};
  ASSERT_EQ(trim_now(t.module, t.system)->message, "Очищено 1.0 МБ ОЗУ у 1 фоновых процессов.");
  ASSERT_EQ(trim_now(t.module, t.system)->freed_ram_mb, 2.0);
  EXPECT_EQ(t.control(game).trims, 0u);
  EXPECT_EQ(t.control(steam).trims, 0u);
  EXPECT_EQ(t.control(discord).trims, 2u);

  if (auto held = t.module.data.lock()) (*held)->config.throttle_apps.clear();
  EXPECT_EQ(trim_now(t.module, t.system)->message, "Фоновые процессы уже максимально сжаты в памяти.");
  // A trim that finds no candidates leaves the earlier total as it was.
  EXPECT_EQ(t.copy().freed_ram_mb, 2.0);

  // After a failure under the lock the state may be half changed, so both commands refuse it with
  // an error. It comes last because the module stays unusable.
  poison(t.module);
  EXPECT_EQ(trim_now(t.module, t.system).error(), "Оптимизатор занят");
  EXPECT_EQ(clean_cache(t.module, t.system).error(), "Оптимизатор занят");
}

TEST(TrimNow, SpacesTheBoostsNextTrim) {
  Trim t;
  const std::uint32_t chrome = t.add_trimmable("chrome.exe", 1 << 20);
  ASSERT_TRUE(trim_now(t.module, t.system));
  // Held to the end of the test: boost_step works on the data it is given and does not take the
  // lock itself.
  auto held = t.module.data.lock();
  (*held)->boost_active = true;
  (*held)->manual_boost = true;
  (*held)->config.high_performance_power = false;
  // The trim on request counts for the boost's spacing: 19 seconds after it the step does not
  // trim, and at exactly 20 it does.
  t.clock.advance(19s);
  boost_step(**held, t.system, t.list(), false);
  EXPECT_EQ(t.control(chrome).trims, 1u);
  t.clock.advance(1s);
  boost_step(**held, t.system, t.list(), false);
  EXPECT_EQ(t.control(chrome).trims, 2u);
}

}  // namespace
}  // namespace optimizer_test
