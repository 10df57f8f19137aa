// The online requests of the running program against the loopback HTTPS test service made slow:
// - OptimizerStatus/N: one optimizer_status round trip in the real executable while the service
//   holds N community library requests unanswered (0, 8 and 16; the command layer has 8 blocking
//   threads);
// - ExitWithEightInFlight: from the quit to the process's end while the service holds an upload
//   and seven library requests;
// - Download64MiB: updater_download of a 64 MiB package in this process (its time: the whole
//   command, the signature check included), with its memory above the program at rest (peak
//   resident set, sampled every 2 ms) and the body's rate (up to the "verifying" event) beside
//   curl's from the same service in the same run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/launcher.h"
#include "app/page.h"
#include "app/running.h"
#include "core/data_files/data_files.h"
#include "modules/cloud/connection.h"
#include "modules/updater/minisign.h"
#include "modules/updater/updater.h"
#include "platform/host/host_platform.h"
#include "smoke.h"
#include "web_service/web_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::host::TestState;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The real executable with a stored service connection, the test service reached by its name.
struct Program {
  // Members are destroyed in reverse order, so the executable goes first, then the service, then
  // the state folder that both were given. data is built from state.folder() and has to stay below
  // state.
  TestState state;
  web_service_test::WebService service{{"api.pylarix.app"}};
  fs::path data = state.folder() / "data";
  std::unique_ptr<app_test::Pylarix> app;

  Program() {
    service.serve(state.state(), "api.pylarix.app");
    fs::create_directories(data);
    // The connection is protected through a platform over the same state folder that the
    // executable is started with, and must be on disk before that start.
    platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
    const std::string text = json::write(cloud::StoredConnection{std::nullopt, "acc-bench", "tok-bench"});
    auto blob = data_files::dpapi_transform(host.platform().data_protection,
                                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                            data_files::Transform::protect);
    if (!blob) throw std::runtime_error("cannot protect the connection");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the program is launched.
    std::ofstream(data / std::string(cloud::kConnectionFileName), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
    app = std::make_unique<app_test::Pylarix>(state, std::vector<std::string>{"--tray"},
                                              std::vector<std::string>{"PYLARIX_DATA_DIR=" + data.string()});
    if (!app->wait_ready()) throw std::runtime_error("the program did not start: " + app->standard_error());
  }
  std::string token() { return app_test::token_of(*app, "main"); }
  // Blocks until the service reports count requests held under name. The callers first install the
  // hold rule, then invoke the commands, then wait here. Any reply without a true ok throws, so no
  // timing begins with fewer requests in flight than the benchmark claims.
  void hold(const std::string& name, int count) {
    const json::Value reply = service.command(
        json::write(json::Object{{"op", "wait_held"}, {"name", name}, {"count", count}, {"timeout", 60}}));
    if (!reply.find("ok") || *reply.find("ok") != json::Value(true)) throw std::runtime_error("not held");
  }
};

void OptimizerStatus(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  Program program;
  // The timed calls go through this page, while the requests to be held are sent on a separate
  // channel whose answers are not read.
  app_test::Page main(program.app->port(), program.token(), {});
  shell_test::Channel channel;
  channel.open(program.app->port(), program.token());
  program.service.respond(R"({"method":"GET","path":"/api/community/presets","hold":"slow","times":-1})");
  for (int i = 0; i < held; ++i) {
    (void)channel.invoke("community_list", json::Object{{"sort", "top"}, {"offset", 0}});
  }
  // With the argument 0 nothing was invoked, so there is nothing to wait for.
  if (held > 0) program.hold("slow", held);
  // The release comes after the loop, so the same N requests stay unanswered through all the
  // iterations.
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = main.call("optimizer_status");
    state.SetIterationTime(seconds_since(start));
    if (!reply.ok) state.SkipWithError("optimizer_status failed");
  }
  (void)program.service.command(R"({"op":"release","name":"slow"})");
  channel.close();
  (void)program.app->quit();
}
BENCHMARK(OptimizerStatus)->Arg(0)->Arg(8)->Arg(16)->UseManualTime()->Iterations(bench::iterations(30))
    ->Unit(benchmark::kMillisecond);

void ExitWithEightInFlight(benchmark::State& state) {
  for (auto _ : state) {
    // The quit ends the process, so each iteration needs a new program and service. Their start is
    // not part of the manual time.
    Program program;
    // Both rules hold under the name "exit", so a single wait can count the upload and the seven
    // list requests together: 1 + 7 = 8.
    program.service.respond(R"({"method":"PUT","hold":"exit"})");
    program.service.respond(R"({"method":"GET","path":"/api/community/presets","hold":"exit","times":-1})");
    shell_test::Channel channel;
    channel.open(program.app->port(), program.token());
    (void)channel.invoke("cloud_backup", json::Object{{"storage", json::Object{}}});
    for (int i = 0; i < 7; ++i) (void)channel.invoke("community_list", json::Object{{"sort", "new"}, {"offset", 0}});
    program.hold("exit", 8);
    // The clock starts once all eight are known to be held. The release comes after the time is
    // taken, so no answer can help the program to its end.
    const auto start = Clock::now();
    const auto code = program.app->quit();
    state.SetIterationTime(seconds_since(start));
    if (code != 0) state.SkipWithError("the quit did not end with 0");
    channel.close();
    (void)program.service.command(R"({"op":"release","name":"exit"})");
  }
}
BENCHMARK(ExitWithEightInFlight)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);

// Resident set of this process in bytes, or 0 when the line is not found. The kernel writes the
// figure in kB after padding; stoull skips the padding and stops at the unit, so "VmRSS:   2048
// kB" gives 2048 * 1024 = 2097152.
std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

const std::string kPackagePath = "/pylarix/updates/Pylarix_1.5.0_x64-setup.exe";

void Download64MiB(benchmark::State& state) {
  const std::size_t size = bench::smoke() ? (1u << 20) : (64u << 20);
  // The process id keeps the key folders of two simultaneous runs apart.
  const fs::path keys = fs::temp_directory_path() / ("pylarix-bench-keys-" + std::to_string(::getpid()));
  updater_test::SigningKey key(keys);
  web_service_test::WebService service{{"updates.pylarix.app"}};
  // The callback puts this run's public key into the updater's context, and the manifest below is
  // signed with the same key. The key therefore has to exist before the program is built.
  app_test::Running r{{{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0}},
                      [&key](shell::AppContext& context) { context.updater.pubkey = key.public_key(); }};
  service.serve(r.state.state(), "updates.pylarix.app");
  const fs::path package = r.state.folder() / "package.exe";
  {
    // The inner scope closes the file, so the package is complete on disk before the service is
    // told of it and the signature is made.
    std::ofstream out(package, std::ios::binary);
    std::string block(1u << 20, '\0');
    for (std::size_t at = 0; at < size; at += block.size()) {
      // The byte is bits 13 to 20 of its position times a constant, which gives varied yet
      // repeatable content. Position 0 gives 0; position 1 gives 2654435761 >> 13 = 324027, whose
      // low byte is 187.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((at + i) * 2654435761u >> 13);
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - at)));
    }
  }
  service.command(R"({"op":"update_package","path":")" + kPackagePath + R"(","file":")" + package.string() + "\"}");
  const std::string url = "https://updates.pylarix.app" + kPackagePath;
  service.command(json::write(json::Object{
      {"op", "update_manifest"},
      {"manifest", json::Object{{"version", "1.5.0"}, {"url", url}, {"signature", key.sign(package)}}}}));
  app_test::Page main(r.app.port(), r.app.window("main")->token(), {});
  if (!main.call("updater_check").ok) state.SkipWithError("no update found");
  const fs::path ca = r.state.folder() / "ca.pem";
  std::ofstream(ca) << service.ca_pem();

  double program_seconds = 0, curl_seconds = 0, extra_peak = 0;
  for (auto _ : state) {
    (*r.app.state<updater::UpdateState>().downloaded_package.lock().value()).reset();
    // Read after the package of the previous iteration has been let go, and before the sampler and
    // the download begin.
    const std::uint64_t rest = resident_bytes();
    std::atomic<bool> done{false};
    // A plain integer is enough: after this line only the sampler touches it until the join, and
    // the main thread reads it afterwards.
    std::uint64_t peak = rest;
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak, resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // The body's end is the "verifying" event, sent before the signature is checked.
    shell_test::Channel progress;
    // The channel listens before the download is called, so that the "verifying" event cannot pass
    // unheard.
    progress.open(r.app.port(), r.app.window("main")->token());
    progress.listen("updater-progress", 1);
    double transfer = 0;
    // One start serves both figures: the watcher's transfer ends with the body, while took runs on
    // through the signature check.
    const auto start = Clock::now();
    std::thread watcher([&] {
      while (auto event = progress.event()) {
        if (json::write(*event).find("verifying") != std::string::npos) {
          transfer = seconds_since(start);
          return;
        }
      }
    });
    auto reply = main.call("updater_download", json::Object{{"version", "1.5.0"}});
    const double took = seconds_since(start);
    // The join makes transfer readable without a race, and it has to precede the close because the
    // watcher is still reading from this channel. The sampler is stopped last, so its samples span
    // the whole command.
    watcher.join();
    progress.close();
    done = true;
    sampler.join();
    if (!reply.ok) state.SkipWithError("the download failed");
    state.SetIterationTime(took);
    program_seconds += transfer;
    // peak began at rest and can only grow, so the unsigned difference cannot wrap. The largest of
    // the iterations is kept, not their mean.
    extra_peak = std::max(extra_peak, static_cast<double>(peak - rest));

    // --connect-to leads the connection to the loopback port while the URL keeps its host name, so
    // the certificate is still checked against that name with the service's own authority.
    // --noproxy keeps proxy settings in the environment from diverting the request.
    const std::string command = "curl -s -o /dev/null --noproxy '*' --cacert " + ca.string() +
                                " --connect-to updates.pylarix.app:443:127.0.0.1:" + std::to_string(service.port()) +
                                " " + url;
    // This time covers the whole curl command, its process start and TLS handshake included.
    const auto curl_start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    curl_seconds += seconds_since(curl_start);
  }
  // Rates are the total volume over the total time. Five runs of 64 MiB in 2 s for the program and
  // 1.6 s for curl give 160 and 200 MiB/s and a rate_vs_curl of 1.6 / 2 = 0.8; above 1 the program
  // is the faster.
  const double mib = static_cast<double>(size) / (1u << 20);
  const double runs = static_cast<double>(state.iterations());
  state.counters["program_MiB_per_s"] = mib * runs / program_seconds;
  state.counters["curl_MiB_per_s"] = mib * runs / curl_seconds;
  state.counters["rate_vs_curl"] = curl_seconds / program_seconds;
  state.counters["peak_above_rest_MiB"] = extra_peak / (1u << 20);
  fs::remove_all(keys);
}
BENCHMARK(Download64MiB)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
