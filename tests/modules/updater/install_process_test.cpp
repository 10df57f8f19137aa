// The whole update in the real program, against the loopback HTTPS test service: check,
// download of the stand-in installer signed by minisign, install. The program's exit steps run,
// then the installer starts with the passive argument, and the program ends with code 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/launcher.h"
#include "app/page.h"
#include "modules/updater/minisign.h"
#include "web_service/web_service.h"
#include "build_paths.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using app_test::eventually;
using app_test::Pylarix;

void publish(web_service_test::WebService& service, const updater_test::SigningKey& key, const std::string& version) {
  const std::string path = "/pylarix/updates/Pylarix_" + version + "_x64-setup.exe";
  service.command(json::write(json::Object{{"op", "update_package"}, {"path", path}, {"file", build_paths::update_installer}}));
  service.command(json::write(json::Object{
      {"op", "update_manifest"},
      {"manifest", json::Object{{"version", version},
                                {"notes", "Новая версия"},
                                {"url", "https://updates.pylarix.app" + path},
                                {"signature", key.sign(build_paths::update_installer)}}}}));
}

// The installers' folders in the simulated user's temporary folder.
std::vector<std::string> installer_folders(const platform::host::TestState& state) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(state.folder() / "users" / "player" / "AppData" / "Local" / "Temp", error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with("pylarix-update-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateInstall, ExitStepsThenThePassiveInstallerThenExitCodeZero) {
  platform::host::TestState state;
  web_service_test::WebService service({"updates.pylarix.app"});
  service.serve(state.state(), "updates.pylarix.app");
  updater_test::SigningKey key(state.folder() / "keys");
  publish(service, key, "1.5.0");
  // The installer notes the colour calls as it finds them when it starts.
  state.state().update("update-installer", [](platform::host::Records& records) {
    records.push_back({"snapshot", "display-color-calls"});
    return true;
  });

  Pylarix app(state, {"--tray"}, {"PYLARIX_TEST_UPDATE_KEY=" + key.public_key()});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app.port(), app_test::token_of(app, "main")));
  auto checked = main.call("updater_check");
  ASSERT_TRUE(checked.ok) << json::write(checked.value);
  EXPECT_EQ(app_test::member(checked.value, "version"), json::Value("1.5.0"));
  auto downloaded = main.call("updater_download", json::Object{{"version", "1.5.0"}});
  ASSERT_TRUE(downloaded.ok) << json::write(downloaded.value);
  const std::size_t calls_before = state.display_color_calls().size();
  EXPECT_FALSE(state.state().exists("update-installer-runs"));

  (void)main.invoke("updater_install", json::Object{{"version", "1.5.0"}});
  EXPECT_EQ(app.wait_exit(), 0) << app.standard_error();
  ASSERT_TRUE(eventually([&] { return state.state().exists("update-installer-runs"); }));
  EXPECT_EQ(state.state().read("update-installer-runs"), (platform::host::Records{{"/passive"}}));
  // The exit step's colour reset ran before the installer started, and nothing after.
  const platform::host::Records final_calls = state.display_color_calls();
  EXPECT_GT(final_calls.size(), calls_before);
  EXPECT_EQ(state.state().read("update-installer-saw/display-color-calls"), final_calls);
  EXPECT_EQ(app.standard_error(), "");
}

// An installer that cannot be started is reported while every module still runs.
TEST(UpdateInstall, AnInstallerThatCannotStartLeavesTheProgramRunning) {
  platform::host::TestState state;
  web_service_test::WebService service({"updates.pylarix.app"});
  service.serve(state.state(), "updates.pylarix.app");
  updater_test::SigningKey key(state.folder() / "keys");
  publish(service, key, "1.5.0");

  Pylarix app(state, {"--tray"}, {"PYLARIX_TEST_UPDATE_KEY=" + key.public_key()});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app.port(), app_test::token_of(app, "main")));
  ASSERT_TRUE(main.call("updater_check").ok);
  ASSERT_TRUE(main.call("updater_download", json::Object{{"version", "1.5.0"}}).ok);
  const std::size_t calls_before = state.display_color_calls().size();
  state.fail_call("process.create", 12, 1);  // ENOMEM
  auto refused = main.call("updater_install", json::Object{{"version", "1.5.0"}});
  EXPECT_EQ(refused.value, json::Value("Не удалось запустить установку. Текущая версия сохранена; повторите попытку."));
  EXPECT_EQ(state.display_color_calls().size(), calls_before) << "no exit step ran";
  EXPECT_FALSE(state.state().exists("update-installer-runs"));
  // The package is kept in its own folder for the retry, and nothing else was left beside it.
  EXPECT_EQ(installer_folders(state).size(), 1u);
  // The retry uses the kept package, and this time the installer starts.
  (void)main.invoke("updater_install", json::Object{{"version", "1.5.0"}});
  EXPECT_EQ(app.wait_exit(), 0) << app.standard_error();
  EXPECT_TRUE(eventually([&] { return state.state().exists("update-installer-runs"); }));
}

// The program ends while its installer runs from its folder, and a kill during an install ends
// it the same way, leaving that folder (and perhaps a part of the installer in it) behind: the
// next start removes every such folder, and nothing else of the temporary folder.
TEST(UpdateInstall, TheNextStartRemovesTheFoldersEarlierInstallsLeft) {
  platform::host::TestState state;
  web_service_test::WebService service({"updates.pylarix.app"});
  service.serve(state.state(), "updates.pylarix.app");
  updater_test::SigningKey key(state.folder() / "keys");
  publish(service, key, "1.5.0");
  {
    Pylarix app(state, {"--tray"}, {"PYLARIX_TEST_UPDATE_KEY=" + key.public_key()});
    ASSERT_TRUE(app.wait_ready()) << app.standard_error();
    shell_test::Channel main;
    ASSERT_TRUE(main.open(app.port(), app_test::token_of(app, "main")));
    ASSERT_TRUE(main.call("updater_check").ok);
    ASSERT_TRUE(main.call("updater_download", json::Object{{"version", "1.5.0"}}).ok);
    (void)main.invoke("updater_install", json::Object{{"version", "1.5.0"}});
    ASSERT_EQ(app.wait_exit(), 0) << app.standard_error();
  }
  ASSERT_TRUE(eventually([&] { return state.state().exists("update-installer-runs"); }));
  const std::vector<std::string> left = installer_folders(state);
  ASSERT_EQ(left.size(), 1u);
  const fs::path temporary = state.folder() / "users" / "player" / "AppData" / "Local" / "Temp";
  EXPECT_TRUE(fs::exists(temporary / left[0] / "pylarix-setup.exe"));
  // What a kill while the installer was being written leaves, and names that are not the
  // installer's folders.
  fs::create_directories(temporary / "pylarix-update-00112233445566ff");
  std::ofstream(temporary / "pylarix-update-00112233445566ff" / "pylarix-setup.exe") << "MZ half";
  fs::create_directories(temporary / "pylarix-update-notes");
  std::ofstream(temporary / "pylarix-update-0011223344556677.txt") << "a file";
  std::ofstream(temporary / "other.txt") << "kept";

  Pylarix again(state, {"--tray"}, {"PYLARIX_TEST_UPDATE_KEY=" + key.public_key()});
  ASSERT_TRUE(again.wait_ready()) << again.standard_error();
  EXPECT_EQ(installer_folders(state), (std::vector<std::string>{"pylarix-update-0011223344556677.txt",
                                                                 "pylarix-update-notes"}));
  EXPECT_TRUE(fs::exists(temporary / "other.txt"));
}

}  // namespace
}  // namespace updater
