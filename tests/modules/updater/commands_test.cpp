// The three updater commands in the assembled application, against the loopback HTTPS test
// service reached under the shipped update host, with a signing key made for this run.
#include <gtest/gtest.h>

#include "app/page.h"
#include "app/running.h"
#include "app/window_rules.h"
#include "modules/updater/minisign.h"
#include "modules/updater/updater.h"
#include "web_service/web_service.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using web_service_test::WebService;

const std::string kPackageUrl = "https://updates.pylarix.app/pylarix/updates/Pylarix_1.5.0_x64-setup.exe";
// The path part of kPackageUrl as the service logs and serves it. The two must change together, or
// the manifest would point at a package that is not served.
const std::string kPackagePath = "/pylarix/updates/Pylarix_1.5.0_x64-setup.exe";

// Each test gets its own running application, while the HTTPS service and the signing key are
// shared by the suite because they hold nothing of a single test after a reset. The helpers
// publish a package and its manifest, call the commands as the main window's page does, and read
// the stored state directly. Publishing comes first, then the check, then the download, then the
// install, since each command depends on what the one before it stored.
struct UpdaterCommands : ::testing::Test {
  static inline std::unique_ptr<WebService> service;
  static inline std::unique_ptr<updater_test::SigningKey> key;
  static inline fs::path keys;
  // Must run before any fixture object is built, because the initialiser of `r` reads the public
  // key. The process id in the folder name keeps parallel runs apart.
  static void SetUpTestSuite() {
    service = std::make_unique<WebService>(std::vector<std::string>{"updates.pylarix.app"});
    keys = fs::temp_directory_path() / ("pylarix-update-keys-" + std::to_string(::getpid()));
    key = std::make_unique<updater_test::SigningKey>(keys);
  }
  static void TearDownTestSuite() {
    service.reset();
    key.reset();
    fs::remove_all(keys);
  }

  app_test::Running r{{{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0}},
                      [](shell::AppContext& context) { context.updater.pubkey = key->public_key(); }};
  std::unique_ptr<app_test::Page> main;
  // Uses the folder of `r`, so it has to stay declared after it.
  fs::path package = r.state.folder() / "package.exe";

  // The service outlives the tests, so its rules and log are reset first. The page subscribes to
  // updater-progress before any command runs, so events() misses none of the progress.
  void SetUp() override {
    service->reset();
    service->serve(r.state.state(), "updates.pylarix.app");
    main = std::make_unique<app_test::Page>(r.app.port(), r.app.window("main")->token(),
                                            std::vector<std::string>{"updater-progress"});
    // Bytes that are no program of this system: an install of them fails before anything stops.
    publish_package(std::string(300000, 'p'));
  }

  // The package's bytes at kPackagePath, and a manifest for version 1.5.0 with its signature.
  std::string publish_package(const std::string& bytes, std::string extra = "") {
    // The file has to be written before it is signed, as the signature is made from the bytes on
    // disk. `extra` is pasted into the JSON command just before the closing brace, so it must
    // begin with a comma, as in `,"length":"absent"`.
    updater_test::write_bytes(package, bytes);
    service->command(R"({"op":"update_package","path":")" + kPackagePath + R"(","file":")" + package.string() + "\"" +
                     extra + "}");
    const std::string signature = key->sign(package);
    manifest(json::Object{{"version", "1.5.0"}, {"notes", "Новое"}, {"url", kPackageUrl}, {"signature", signature}});
    return signature;
  }
  // A package as a download leaves it, in a folder of its own.
  std::unique_ptr<shell::updater::PackageFile> stand_in_package(const std::string& name) {
    // The returned object owns its folder: destroying it removes the folder with the file. A test
    // can therefore watch the folder to see whether a package was dropped.
    auto file = std::make_unique<shell::updater::PackageFile>(r.state.folder() / name);
    fs::create_directories(file->folder());
    updater_test::write_bytes(file->path(), "\x01\x02\x03");
    return file;
  }
  void manifest(const json::Value& value, int status = 200) {
    service->command(json::write(json::Object{{"op", "update_manifest"}, {"status", status}, {"manifest", value}}));
  }
  // Sends the body as it stands, for replies that are not valid JSON or are empty, which
  // manifest() cannot produce.
  void manifest_text(const std::string& body, int status) {
    service->command(json::write(json::Object{{"op", "update_manifest"}, {"status", status}, {"body", body}}));
  }

  // The reply's value as text, or its error.
  std::string call(const std::string& command, const json::Value& args = json::Object{}) {
    // A success comes back as JSON text and an error as its bare text, so one string comparison
    // covers both. A command that succeeds without a value reads "null".
    auto reply = main->call(command, args);
    return reply.ok ? json::write(reply.value) : *reply.value.as_string();
  }
  std::string check() { return call("updater_check"); }
  std::string download(const std::string& version = "1.5.0") { return call("updater_download", json::Object{{"version", version}}); }
  std::string install(const std::string& version = "1.5.0") { return call("updater_install", json::Object{{"version", version}}); }
  // Drains the queue until the page answers "none", so a second call returns only what arrived
  // since the first. Tests also call it just to drop earlier events.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (std::string e = main->next_event(); e != "none"; e = main->next_event()) out.push_back(e);
    return out;
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    // Kept in a named variable because the loop walks an array inside it; a temporary could be
    // gone before the first step.
    const json::Value log = service->requests();
    for (const json::Value& request : *log.as_array()) n += *request.find("path")->as_string() == path;
    return n;
  }
  UpdateState& state() { return r.app.state<UpdateState>(); }
  std::optional<std::string> found_version() {
    // The first star opens the lock's result and the second the guard, which leaves the stored
    // optional. The version is copied out, so nothing refers to the state once the guard is gone.
    auto held = state().found_update.lock();
    return **held ? std::optional<std::string>((**held)->version) : std::nullopt;
  }
  std::optional<std::string> package_version() {
    auto held = state().downloaded_package.lock();
    return **held ? std::optional<std::string>((**held)->version) : std::nullopt;
  }
};

// A reply as the tests read it back (members by key); a text that is no JSON as it is.
std::string norm(const std::string& text) {
  // Parsing and writing again gives literals the same spacing and member order as a reply passed
  // through json::write, so an expected reply can be written in any order.
  auto value = json::parse(text);
  return value ? json::write(*value) : text;
}

// 1.4.1 is the version the application reports for itself. It also stands in the request path and
// in the "same version" case below, so these have to move together.
const std::string kOffered = norm(R"({"available":true,"currentVersion":"1.4.1","version":"1.5.0","notes":"Новое"})");
const std::string kNone = norm(R"({"available":false,"currentVersion":"1.4.1","version":null,"notes":""})");

TEST_F(UpdaterCommands, CheckAsksForThisPlatformAndVersionAndKeepsWhatItFound) {
  EXPECT_EQ(check(), kOffered);
  const json::Value request = (*service->requests().as_array())[0];
  EXPECT_EQ(*request.find("path")->as_string(), "/pylarix/api/updates/windows/x86_64/1.4.1");
  EXPECT_EQ(WebService::header(request, "Host"), "updates.pylarix.app");
  EXPECT_EQ(found_version(), "1.5.0");
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(call("updater_check", json::Object{}), kOffered);

  // From any other window: refused before anything is asked.
  service->clear_log();
  // The token decides which window a call comes from. The arguments are the ones the main window
  // would send, so only the caller can be the cause of the refusal.
  app_test::Page overlay(r.app.port(), r.app.window("overlay")->token(), {});
  const std::string main_only(app::kUpdateOnlyInPylarixMainWindowText);
  EXPECT_EQ(*overlay.call("updater_check").value.as_string(), main_only);
  EXPECT_EQ(*overlay.call("updater_download", json::Object{{"version", "1.5.0"}}).value.as_string(), main_only);
  EXPECT_EQ(*overlay.call("updater_install", json::Object{{"version", "1.5.0"}}).value.as_string(), main_only);
  EXPECT_EQ(service->requests().as_array()->size(), 0u);
}

TEST_F(UpdaterCommands, CheckOutcomes) {
  const std::string signature = key->sign(package);
  // No check outcome depends on the signature matching the served bytes, so one signature serves
  // every offer here. The match is judged by the download.
  auto offer = [&](std::string version, std::string url = kPackageUrl) {
    return json::Value(json::Object{{"version", version}, {"url", url}, {"signature", signature}});
  };
  struct Case {
    std::string name;
    std::function<void()> publish;
    std::string reply;
    bool stored;  // the found update replaced
  };
  const std::string failed(kCheckFailedText), refused(kBadUrlFromServerText);
  // Two kinds of outcome: a check that succeeds, even when it finds nothing newer, replaces the
  // found update and discards the package, while a failed or refused one leaves both as they were.
  // The pre-release counts as newer because 1.5.0-beta.1 still comes after 1.4.1.
  const std::vector<Case> cases = {
      {"no notes", [&] { manifest(offer("1.5.0")); },
       R"({"available":true,"currentVersion":"1.4.1","version":"1.5.0","notes":""})", true},
      {"a pre-release of a newer version", [&] { manifest(offer("1.5.0-beta.1")); },
       R"({"available":true,"currentVersion":"1.4.1","version":"1.5.0-beta.1","notes":""})", true},
      {"204", [&] { manifest_text("", 204); }, kNone, true},
      {"the same version", [&] { manifest(offer("1.4.1")); }, kNone, true},
      {"an older version", [&] { manifest(offer("1.3.9")); }, kNone, true},
      {"unparsable", [&] { manifest_text("{\"version\":", 200); }, failed, false},
      {"no signature", [&] { manifest(json::Object{{"version", "1.5.0"}, {"url", kPackageUrl}}); }, failed, false},
      {"not a version", [&] { manifest(offer("1.5")); }, failed, false},
      {"500", [&] { manifest(offer("1.5.0"), 500); }, failed, false},
      {"302", [&] {
         service->respond(R"({"path":"/1.4.1","status":302,"headers":{"Location":"https://updates.pylarix.app/x"}})");
       }, failed, false},
      {"port 8443", [&] { manifest(offer("1.5.0", "https://updates.pylarix.app:8443/pylarix/updates/a.exe")); }, refused, false},
      {"http", [&] { manifest(offer("1.5.0", "http://updates.pylarix.app/pylarix/updates/a.exe")); }, refused, false},
      {"another host", [&] { manifest(offer("1.5.0", "https://api.pylarix.app/pylarix/updates/a.exe")); }, refused, false},
      {"an empty query", [&] { manifest(offer("1.5.0", kPackageUrl + "?")); }, refused, false},
  };
  for (const Case& test : cases) {
    // Something found and downloaded before, which a successful check discards.
    shell::updater::FoundUpdate earlier;
    // No case offers 1.4.5, so finding it afterwards means the old entry was kept. An empty
    // optional also differs from it, which is how "nothing newer" counts as replaced.
    earlier.version = "1.4.5";
    earlier.download_url = kPackageUrl;
    *state().found_update.lock().value() = earlier;
    *state().downloaded_package.lock().value() = DownloadedPackage{"1.4.5", stand_in_package("earlier")};
    test.publish();
    EXPECT_EQ(check(), norm(test.reply)) << test.name;
    EXPECT_EQ(found_version() != "1.4.5", test.stored) << test.name;
    EXPECT_EQ(package_version().has_value(), !test.stored) << test.name;
    EXPECT_FALSE(state().busy) << test.name;
  }
  EXPECT_EQ(requests_to("/x"), 0u) << "no redirect followed";
}

TEST_F(UpdaterCommands, NotesAreCutToTwelveThousandCharacters) {
  const std::string signature = key->sign(package);
  // One character over the limit: 12001 go in and 12000 come out, with no mark added for the cut.
  manifest(json::Object{{"version", "1.5.0"}, {"notes", std::string(12001, 'n')}, {"url", kPackageUrl}, {"signature", signature}});
  auto reply = json::parse(check());
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply->find("notes")->as_string(), std::string(12000, 'n'));
}

TEST_F(UpdaterCommands, DownloadReportsProgressVerifiesAndKeepsThePackage) {
  EXPECT_EQ(download(), kCheckFirstText);  // before any check
  EXPECT_EQ(requests_to(kPackagePath), 0u);
  ASSERT_EQ(check(), kOffered);
  // A version other than the found one gets the same answer as no check at all. The single package
  // request counted below shows that neither refusal reached the service.
  EXPECT_EQ(download("1.6.0"), kCheckFirstText);
  EXPECT_EQ(download(), "null");
  EXPECT_EQ(requests_to(kPackagePath), 1u);
  const json::Value request = (*service->requests().as_array()).back();
  EXPECT_EQ(WebService::header(request, "Accept"), "application/octet-stream");
  auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  // Payloads read back with their members by key.
  EXPECT_NE(seen.front().find(R"("phase":"downloading","total":300000,"version":"1.5.0"})"), std::string::npos)
      << seen.front();
  EXPECT_EQ(seen.back(), R"(updater-progress {"downloaded":0,"phase":"verifying","total":null,"version":"1.5.0"})");
  // Everything before the last event must be a download step. The bound is written as i + 1 < size
  // so that it cannot wrap for an empty list.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_NE(seen[i].find("downloading"), std::string::npos);
  {
    // The block ends the guard before the next download(), which needs the same state and could
    // not go on while the test held it.
    auto held = state().downloaded_package.lock();
    ASSERT_TRUE(**held);
    // In its file under the temporary folder, in a folder of its own that only this user enters.
    const fs::path file = (**held)->file->path();
    EXPECT_EQ(updater_test::read_bytes(file), std::string(300000, 'p'));
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file);
  }
  // The same version again: nothing asked, nothing sent.
  EXPECT_EQ(download(), "null");
  EXPECT_EQ(requests_to(kPackagePath), 1u);
  EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(UpdaterCommands, AFailedDownloadStoresNothing) {
  // Made with the right key but over other bytes, so it is well formed and fails only when
  // compared with the package.
  const std::string other_bytes = key->sign_bytes("other bytes");
  const std::string failed(kDownloadFailedText);
  struct Case {
    std::string name;
    std::function<void()> publish;
    bool verifying;  // the body arrived whole
  };
  const std::vector<Case> cases = {
      {"a signature of other bytes",
       [&] {
         manifest(json::Object{{"version", "1.5.0"}, {"url", kPackageUrl}, {"signature", other_bytes}});
       },
       true},
      {"a signature of another key",
       [&] {
         // The second key lives under the suite's key folder, so the suite's teardown removes it
         // too.
         updater_test::SigningKey other(keys / "other");
         manifest(json::Object{{"version", "1.5.0"}, {"url", kPackageUrl}, {"signature", other.sign(package)}});
       },
       true},
      {"a truncated signature",
       [&] {
         const std::string good = key->sign(package);
         manifest(json::Object{{"version", "1.5.0"}, {"url", kPackageUrl}, {"signature", good.substr(0, 60)}});
       },
       true},
      {"a declared length over the cap",
       [&] { service->respond(R"({"path":")" + kPackagePath + R"(","body":"x","length":268435457})"); }, false},
      {"a 302", [&] { service->respond(R"({"path":")" + kPackagePath + R"(","status":302,"headers":{"Location":"/"}})"); },
       false},
      {"a broken connection",
       [&] { service->respond(R"({"path":")" + kPackagePath + R"(","body_size":100000,"reset_after":5000})"); }, false},
  };
  // Each round starts from a good package and manifest, and the case then overrides one of them.
  // The check succeeds every time, even with a bad signature, so the failure asserted is the
  // download's own.
  for (const Case& test : cases) {
    publish_package(std::string(300000, 'p'));
    test.publish();
    const std::string checked = check();
    ASSERT_NE(checked.find(R"("available":true)"), std::string::npos) << test.name << ": " << checked;
    (void)events();
    EXPECT_EQ(download(), failed) << test.name;
    auto seen = events();
    // "verifying" is sent only once the whole body is in. Signature failures therefore end with
    // it, while an excessive length, a redirect and a broken connection never reach it.
    const bool verified = !seen.empty() && seen.back().find("verifying") != std::string::npos;
    EXPECT_EQ(verified, test.verifying) << test.name;
    EXPECT_FALSE(package_version()) << test.name;
    // The found update survives a failed download, so the user can try again without another
    // check.
    EXPECT_EQ(found_version(), "1.5.0") << test.name;
  }
}

TEST_F(UpdaterCommands, ABodyWithoutLengthHasNoTotalAndOneByteOverTheCapIsRefused) {
  publish_package(std::string(300000, 'p'), R"(,"length":"absent","chunks":[1000,1000],"pause_ms":150)");
  ASSERT_EQ(check(), kOffered);
  EXPECT_EQ(download(), "null");
  auto seen = events();
  // The first piece is always reported, and "verifying" ends the run; on a loaded machine the
  // reader may take both pieces in one read, so no more is certain.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_NE(seen.back().find("verifying"), std::string::npos) << seen.back();
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_NE(seen[i].find(R"("total":null)"), std::string::npos) << seen[i];

  // Streamed without a length, one byte more than 256 MiB.
  service->respond(R"({"path":")" + kPackagePath + R"(","body_size":268435457,"length":"absent"})");
  // This check is needed for more than the reply: it discards the package kept from the first
  // half. Without it, download() would answer "null" for the same version and never request the
  // oversized body.
  ASSERT_EQ(check(), kOffered);
  EXPECT_EQ(download(), kDownloadFailedText);
  EXPECT_FALSE(package_version());
}

TEST_F(UpdaterCommands, AFailedInstallKeepsThePackageForARetry) {
  ASSERT_EQ(check(), kOffered);
  ASSERT_EQ(download(), "null");
  // A version that does not match is turned away without touching the package, so the proper
  // install can still follow.
  EXPECT_EQ(install("1.6.0"), kStaleText);
  EXPECT_EQ(package_version(), "1.5.0");
  // Bytes that are no program here: the install fails before any module stops.
  EXPECT_EQ(install(), kInstallFailedText);
  EXPECT_EQ(package_version(), "1.5.0");
  EXPECT_EQ(install(), kInstallFailedText);
  EXPECT_EQ(requests_to(kPackagePath), 1u) << "the retry used the kept bytes";
  EXPECT_TRUE(r.app.window("main")) << "still running";

  // A check between the download and the install discards the package.
  ASSERT_EQ(check(), kOffered);
  // The second check found the same 1.5.0, yet the package is gone: any successful check discards
  // it, and a new download has to come first.
  EXPECT_EQ(install(), kDownloadFirstText);
}

TEST_F(UpdaterCommands, APackageOfAnotherVersionIsLost) {
  ASSERT_EQ(check(), kOffered);
  *state().downloaded_package.lock().value() = DownloadedPackage{"1.4.9", stand_in_package("other")};
  // The found update is 1.5.0 but the stored package says 1.4.9. The mismatch drops the package,
  // so the second install reports that nothing has been downloaded instead of repeating this text.
  EXPECT_EQ(install(), kOtherVersionText);
  EXPECT_FALSE(fs::exists(r.state.folder() / "other")) << "a package lost takes its folder with it";
  EXPECT_FALSE(package_version());
  EXPECT_EQ(install(), kDownloadFirstText);
}

TEST_F(UpdaterCommands, OneCommandAtATime) {
  // Set by hand to stand for a command still under way. A refused command must leave the flag
  // alone, or it would open the way for a second one while the first is running.
  state().busy = true;
  EXPECT_EQ(check(), kBusyText);
  EXPECT_EQ(download(), kBusyText);
  EXPECT_EQ(install(), kBusyText);
  EXPECT_TRUE(state().busy) << "left to its holder";
  EXPECT_EQ(service->requests().as_array()->size(), 0u);
  state().busy = false;
  EXPECT_EQ(check(), kOffered);
}

}  // namespace
}  // namespace updater
