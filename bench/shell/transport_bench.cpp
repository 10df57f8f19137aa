// Loopback transport from a client on the same machine: invoke round trip of a trivial command
// (p50, p99), a 1 MB reply, and one event fanned out to five windows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "smoke.h"
#include "shell/app.h"
#include "shell/client.h"
#include "shell/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A zoom-like record with a 33-point table, repeated to about 1 MB of JSON.
std::string large_reply() {
  // The table has 33 rows of three numbers; the last one, i = 32, is 1.0, 0.82, 0.5.
  json::Array table;
  for (int i = 0; i < 33; ++i) table.push_back(json::Array{i / 32.0, 0.5 + i * 0.01, 1.0 - i / 64.0});
  json::Object record{{"enabled", true}, {"zoom", 2.5}, {"lensSize", 320}, {"table", table}, {"name", std::string(200, 'x')}};
  json::Array out;
  std::string text;
  // Writing the whole array costs more as it grows, so the size is measured only after every 64th
  // record. The loop can therefore end only on a multiple of 64, with the text at 1,048,576 bytes
  // or more.
  while (text.size() < (1u << 20)) {
    out.push_back(record);
    if (out.size() % 64 == 0) text = json::write(out);
  }
  return json::write(out);
}

// One running application shared by the benchmarks. Its handler and its thread hold `this`, so the
// object must stay at one address.
struct Program {
  Program() {
    // Built before the loop thread starts, since the handler reads it from then on and nothing
    // changes it later.
    reply_1mb = large_reply();
    shell::Builder builder;
    builder.invoke_handler([this](shell::CommandRequest& r) {
      // The comma expression resolves the reply first and then yields true for a command handled
      // here; other names fall through to false.
      if (r.command == "ping") return r.reply.resolve_null(), true;
      if (r.command == "large") return r.reply.resolve_json(reply_1mb), true;
      return false;
    });
    auto app = builder.build(shell::build_app_context(fixture.set()), shell::HostOptions{});
    if (!app) throw std::runtime_error(app.error());
    this->app.emplace(std::move(app).value());
    handle = this->app->handle();
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    // The thread refers to `ready` on this constructor's stack, so the constructor has to wait for
    // the Ready event before it returns. That wait also keeps start-up out of the timings.
    thread = std::thread([this, &ready] {
      this->app->run([&ready](shell::AppHandle, shell::RunEvent e) {
        if (e == shell::RunEvent::Ready) ready.set_value();
      });
    });
    ready_future.wait();
  }
  ~Program() {
    // The exit request must come before the join, which waits for run() to return.
    handle.exit(0);
    thread.join();
  }
  std::string token(const char* label) { return handle.window(label)->token(); }

  // Members are destroyed in reverse order, so the fixture the application was built on outlives
  // it.
  shell_test::Fixture fixture;
  std::string reply_1mb;
  std::optional<shell::App> app;
  shell::AppHandle handle;
  std::thread thread;
};

// Built on the first call, which each benchmark makes ahead of its timed loop, and kept until the
// process exits.
Program& program() {
  static Program p;
  return p;
}

// Sorts the caller's samples in place. With 20000 samples p50 is element 10000 and p99 element
// 19800; with the 3 of smoke mode p99 is element 2, the same as the maximum.
void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
}

void BM_InvokeRoundTrip(benchmark::State& state) {
  Program& p = program();
  shell_test::Channel channel;
  // Opened once outside the loop, so connecting is not part of a sample.
  if (!channel.open(p.handle.port(), p.token("main"))) return state.SkipWithError("no channel");
  const json::Value args = json::Object{{"small", "payload"}};
  std::vector<double> us;
  for (auto _ : state) {
    auto start = Clock::now();
    channel.invoke("ping", args);
    auto reply = channel.read_raw();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply) return state.SkipWithError("closed");
  }
  report_percentiles(state, us);
}
// The fixed count bounds the sample vector, and real time is used because the reply is produced on
// another thread.
BENCHMARK(BM_InvokeRoundTrip)->Iterations(bench::iterations(20000))->UseRealTime();

void BM_InvokeLargeReply(benchmark::State& state) {
  Program& p = program();
  shell_test::Channel channel;
  if (!channel.open(p.handle.port(), p.token("main"))) return state.SkipWithError("no channel");
  std::vector<double> us;
  for (auto _ : state) {
    auto start = Clock::now();
    channel.invoke("large");
    auto reply = channel.read_raw();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // A reply smaller than the body alone cannot be the full answer, so its timing must not count.
    if (!reply || reply->size() < p.reply_1mb.size()) return state.SkipWithError("short reply");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.reply_1mb.size()));
  report_percentiles(state, us);
}
BENCHMARK(BM_InvokeLargeReply)->Iterations(bench::iterations(300))->UseRealTime();

void BM_EventFanOutToFiveWindows(benchmark::State& state) {
  Program& p = program();
  const char* labels[] = {"main", "overlay", "fps-overlay", "clock-overlay", "effects-overlay"};
  std::vector<std::unique_ptr<shell_test::Channel>> channels;
  for (const char* label : labels) {
    auto c = std::make_unique<shell_test::Channel>();
    if (!c->open(p.handle.port(), p.token(label))) return state.SkipWithError("no channel");
    c->listen("metrics-update", 7);
    channels.push_back(std::move(c));
  }
  const json::Value payload = json::Object{{"cpu", 12.5}, {"memory", 48.25}, {"gpu", 61.0}, {"fps", 144}};
  std::vector<double> us;
  for (auto _ : state) {
    auto start = Clock::now();
    (void)p.handle.emit("metrics-update", payload);
    // The channels are read in turn, so a sample ends once the last of the five windows has its
    // event.
    for (auto& c : channels) {
      if (!c->read_raw()) return state.SkipWithError("closed");
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_EventFanOutToFiveWindows)->Iterations(bench::iterations(10000))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
