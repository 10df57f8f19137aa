// The cache cleanup in the real executable, against a scripted user profile with shader caches,
// a junction out of a cache and a file in use: what is left of the folder tree afterwards.

#include <gtest/gtest.h>

#include <fstream>

#include "app/launcher.h"
#include "app/page.h"
#include "platform/host/folders.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using platform::host::HostFolders;
using platform::host::TestState;

// An ofstream does not create missing folders, so the parents come first. The temporary stream
// closes at the end of its statement, which puts the whole file on disk before the next step.
void write_bytes(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(CleanupProcess, CachesAndTemporaryFolderEmptiedLinksAndFilesInUseKept) {
  TestState state;
  const fs::path local = HostFolders::default_profile(state.state()) / "AppData" / "Local";
  const fs::path d3d = local / "D3DSCache";
  const fs::path nvidia = local / "NVIDIA" / "DXCache";
  const fs::path temp = local / "Temp";
  // Outside the profile, so the cleanup could reach it only by following the link made below.
  const fs::path saves = state.folder() / "saves";
  write_bytes(d3d / "0a1b" / "shader.idx", 1 << 20);
  write_bytes(d3d / "0a1b" / "shader.val", 1 << 19);
  write_bytes(nvidia / "nv_cache.bin", 1 << 18);
  write_bytes(temp / "installer" / "setup.exe", 1 << 18);
  // As large as the biggest deletable file, so counting it by mistake would show: 3.1 instead of
  // 2.1 in the message.
  write_bytes(temp / "busy" / "open.log", 1 << 20);
  write_bytes(temp / "busy" / "done.log", 1 << 16);
  write_bytes(saves / "slot1.sav", 3000);
  fs::create_directory_symlink(saves, d3d / "link-to-saves");
  HostFolders::set_in_use(state.state(), temp / "busy" / "open.log", true);

  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  auto reply = main.call("optimizer_clean_cache");
  ASSERT_TRUE(reply.ok) << json::write(reply.value);
  // 1 MiB + 0.5 + 0.25 + 0.25 + 1/16 deleted; the file in use is not counted.
  EXPECT_EQ(member(reply.value, "message"), json::Value("Кэш DirectX и Temp очищен: освобождено 2.1 МБ на диске."));
  EXPECT_EQ(member(reply.value, "hogs"), json::Value(json::Array{}));

  // Only the contents go; the cache folders themselves have to stay.
  for (const fs::path& folder : {d3d, nvidia, temp}) EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_FALSE(fs::exists(d3d / "0a1b"));
  EXPECT_FALSE(fs::exists(nvidia / "nv_cache.bin"));
  EXPECT_FALSE(fs::exists(temp / "installer"));
  EXPECT_TRUE(fs::exists(temp / "busy" / "open.log"));
  // The file in use does not stop the cleanup of its neighbours in the same folder.
  EXPECT_FALSE(fs::exists(temp / "busy" / "done.log"));
  EXPECT_TRUE(fs::is_symlink(d3d / "link-to-saves"));
  // The message could not reveal a followed link, as 3000 more bytes still round to 2.1, so the
  // target is checked directly.
  EXPECT_EQ(fs::file_size(saves / "slot1.sav"), 3000u);

  // Only the link and the file in use are left, so a second run frees nothing and still reports
  // success.
  auto again = main.call("optimizer_clean_cache");
  EXPECT_EQ(member(again.value, "message"), json::Value("Кэш DirectX и Temp очищен: освобождено 0.0 МБ на диске."));
  // The same command with another window's token: the caller's window decides, and the refusal
  // text comes back as the reply's value.
  auto refused = Page(app.port(), token_of(app, "fps-overlay"), {}).call("optimizer_clean_cache");
  EXPECT_EQ(refused.value, json::Value("Управление оптимизатором доступно только в главном окне"));
  EXPECT_TRUE(fs::exists(temp / "busy" / "open.log"));
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace app_test
