// A small program on the headless host, driven over the real loopback transport.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "client.h"
#include "fixture.h"
#include "platform/clock.h"
#include "shell/app.h"
#include "shell/transport.h"

namespace {

using shell_test::Channel;

// The count is atomic because a test writes it from its own thread through the app handle, while
// the `counter` command and the `count` control operation use it inside the running app.
struct Counter {
  std::atomic<int> value{0};
};

// The server's clock: its time moves only when a test moves it, and every sleep begun on it is
// kept, so that a test sees the server wait and can end the wait.
// Its sleeps and the test's waits on them run while the process may have no descriptor left:
// there the undefined behaviour checker's type check cannot open the pipe it probes memory
// through, and reports a sound object as one of another type, so that check is off in them.
#define PYLARIX_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))

// Each sleep goes through two steps: its length is written down under the mutex, then the manual
// clock blocks the caller until advance() has moved time far enough or a stop is asked for. A test
// pairs sleeps_when(), to learn that the server is waiting, with advance(), to let it go on.
class ServerClock final : public platform::Clock {
 public:
  ServerClock() { manual_.set_auto_advance(false); }
  Monotonic now() override { return manual_.now(); }
  Wall wall_now() override { return manual_.wall_now(); }
  platform::LocalTime local_time() override { return manual_.local_time(); }
  // An empty stop token can never ask for a stop, so this overload ends only when the time has
  // passed. Going through the other overload also puts it in the record.
  void sleep_for(std::chrono::nanoseconds duration) override { sleep_for(duration, std::stop_token{}); }
  PYLARIX_NO_VPTR_CHECK bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    {
      // The lock ends before the sleep begins. Held any longer, it would keep sleeps_when() out
      // for as long as the server waits, and the test could never reach the advance() that ends
      // the wait.
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
    }
    return manual_.sleep_for(duration, stop);
  }
  PYLARIX_NO_VPTR_CHECK void advance(std::chrono::nanoseconds duration) { manual_.advance(duration); }
  // The sleeps begun so far once there are `count` and the last is waiting for the time to move;
  // nothing when the server has not got there within a patience that a loaded machine keeps.
  PYLARIX_NO_VPTR_CHECK std::optional<std::vector<std::chrono::nanoseconds>> sleeps_when(std::size_t count) {
    // The patience is measured on the real steady clock, because the manual time stands still
    // while the test polls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (true) {
      {
        std::lock_guard lock(mutex_);
        // The record alone is not enough, since a sleep is written down a moment before it starts
        // waiting. An advance() in that gap would move the time too early for it. The test is for
        // exactly one sleeper, so a second sleep waiting on this clock at the same moment would
        // keep this from succeeding.
        if (sleeps_.size() >= count && manual_.sleepers() == 1) return sleeps_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  platform::ManualClock manual_;
  std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// Builds the app in the constructor, runs it on a thread of its own, and returns only once setup
// is done, so a test can use windows, tray and port at once. The hooks capture `this`, so the
// object has to stay where it was built until the thread is joined, which the destructor sees to.
class TestApp {
 public:
  // A given setup_override replaces the whole default hook. There is then no shortcut, no tray
  // icon and no visible main window unless the override makes them.
  explicit TestApp(bool control = true, shell::SetupHook setup_override = {}) {
    shell::Builder builder;
    builder.manage<Counter>();
    builder.global_shortcut([this](shell::AppHandle, const shell::Shortcut& s, shell::ShortcutState state) {
      std::lock_guard lock(mutex);
      presses.push_back(s.text() + (state == shell::ShortcutState::Pressed ? " down" : " up"));
    });
    builder.on_window_event([this](const shell::Window& w, shell::WindowEvent& e) {
      if (e.kind != shell::WindowEvent::Kind::CloseRequested) return;
      std::lock_guard lock(mutex);
      close_requests.push_back(w.label());
      // Only main refuses to close and is hidden instead; a request for another window is noted
      // and then takes its course. That is why closing main over the control channel answers
      // `closed: false` and closing effects-overlay answers `closed: true`.
      if (w.label() == "main") {
        e.prevent_close();
        (void)w.hide();
      }
    });
    builder.invoke_handler([this](shell::CommandRequest& r) { return dispatch(r); });
    // Names the event whose unchanged repeats are held back. "settings-changed" is left out on
    // purpose for the tests: it is the ordinary event they compare with, and each emit of it
    // arrives.
    builder.state_events({"hud-state"});
    builder.control_operation("count", [](shell::AppHandle app, const json::Value& request) -> shell::Result<json::Value> {
      // The mere presence of the key selects the failure, so `"fail": false` would fail too. The
      // text comes back to the caller as the JSON body of a 400.
      if (request.find("fail")) return shell::Failure{"the count fails as asked"};
      return json::Value(json::Object{{"value", app.state<Counter>().value.load()}});
    });
    builder.setup(setup_override ? setup_override : [this](shell::AppHandle app) -> shell::Result<void> {
      (void)app.shortcuts().register_shortcut("Ctrl+Shift+X");
      shell::TrayIconOptions tray;
      tray.id = "pylar-main";
      tray.tooltip = "Pylarix — нажмите, чтобы открыть";
      tray.menu = {{"velk-open", "Открыть Pylarix", true, std::nullopt}, {"velk-quit", "Выйти", true, std::nullopt}};
      // With the menu kept off the left button, a left click only reaches the icon handler below.
      // The control test relies on it: one right and one left click open the menu once.
      tray.show_menu_on_left_click = false;
      tray.on_icon_event = [this, app](const shell::TrayIconEvent& e) {
        // A click can report both a press and a release, so only the left button's release shows
        // the window. A right-button release falls through to the count below and leaves the
        // window as it was.
        if (e.kind == shell::TrayIconEvent::Kind::DoubleClick ||
            (e.button == shell::MouseButton::Left && e.button_state == shell::MouseButtonState::Up)) {
          if (auto main = app.window("main")) (void)main->show();
        }
        // Taken after show(), so that the window call does not run under the mutex the other hooks
        // need. The count covers every icon event, whether or not it showed the window.
        std::lock_guard lock(mutex);
        tray_events++;
      };
      tray.on_menu_event = [this](const std::string& id) {
        std::lock_guard lock(mutex);
        menu_items.push_back(id);
      };
      // A tray that cannot be created fails the setup with its own error, before main is shown.
      if (auto created = app.tray().create(std::move(tray)); !created) return created;
      if (auto main = app.window("main")) (void)main->show();
      return {};
    });
    shell::HostOptions options;
    // The app gets a plain pointer, so the clock has to outlive it. The order of the members below
    // provides for that.
    options.clock = &clock;
    options.control_enabled = control;
    options.control_token = "control-secret";
    auto context = shell::build_app_context(fixture.set());
    auto built = builder.build(std::move(context), options);
    // gtest's fatal assertions cannot be used in a constructor, so a failed build is thrown. It
    // happens before the thread starts, which matters because the destructor does not run for a
    // half-built object and nothing would join the thread.
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(built).value());
    handle = app->handle();
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    // The promise moves into the thread's own closure because the callback refers to it for the
    // whole run, long after the constructor has returned. A promise can be set only once, so this
    // counts on a single Ready event.
    thread = std::thread([this, ready = std::move(ready)]() mutable {
      exit_code = app->run([&ready, this](shell::AppHandle, shell::RunEvent e) {
        if (e == shell::RunEvent::Exit) ++exit_events;
        if (e == shell::RunEvent::Ready) ready.set_value();
      });
    });
    ready_future.wait();
    // the setup hook runs right after the Ready event on the same turn
    std::promise<void> turn;
    // The posted call is queued behind the turn that delivers Ready and runs the setup hook. Once
    // it has run, the setup is over and the constructor may return. Waiting for Ready alone would
    // let a test look for the tray or the visible main window too early.
    handle.post([&] { turn.set_value(); });
    turn.get_future().wait();
  }
  ~TestApp() { stop(); }

  // May be called again, or after a test has joined the thread itself: there is then nothing to
  // end and the code is simply returned. exit_code needs no lock because it is read after the
  // join.
  int stop() {
    if (thread.joinable()) {
      handle.exit(0);
      thread.join();
    }
    return exit_code;
  }

  std::uint16_t port() const { return handle.port(); }
  // The window must exist, since the lookup is dereferenced unchecked. A test that needs the token
  // of a window it is going to close has to copy it beforehand.
  std::string token(const std::string& label) const { return handle.window(label)->token(); }
  std::string path(const std::string& label) const { return shell_test::path_of(handle.window(label)->url()); }
  bool open(Channel& c, const std::string& label) { return c.open(port(), token(label)); }
  // The token here is the control token, which travels in the path, and not a window's token.
  // Tests pass another one to see the request refused.
  shell_test::HttpAnswer control(const json::Value& request, std::string token = "control-secret") {
    return shell_test::http_request(port(), shell_test::http::verb::post, "/__control/" + token,
                                    {{"Content-Type", "application/json"}}, json::write(request));
  }

  // Returns true once a name is recognised, even when its arguments were bad; false makes the app
  // answer that the command was not found. When args.failed() is true the reader has already sent
  // the "invalid args" reply, so the branches must not reply a second time.
  bool dispatch(shell::CommandRequest& r) {
    shell::Arguments args(r);
    if (r.command == "ping") return r.reply.resolve_null(), true;
    if (r.command == "echo") {
      auto value = args.any("value");
      if (!args.failed()) r.reply.resolve(*value);
      return true;
    }
    // Quotes, a line break and letters outside ASCII in one text show that an error message is
    // escaped on the way out and arrives unchanged.
    if (r.command == "fail_text") return r.reply.reject("Не удалось \"сохранить\"\nвторая строка"), true;
    if (r.command == "caller") {
      auto window = args.window();
      if (!args.failed()) r.reply.resolve(window->label());
      return true;
    }
    if (r.command == "counter") {
      auto* counter = args.state<Counter>();
      // The increment yields the new value, so the first call answers 1 and the second 2. The
      // pointer is followed only when the state was found.
      if (!args.failed()) r.reply.resolve(++counter->value);
      return true;
    }
    if (r.command == "worker_task") {
      // The coroutine takes the request by value because it outlives dispatch(). Parameters are
      // kept in the coroutine's frame but the captures of a lambda are not, so the lambda has
      // none; anything it needs should come in through the request.
      shell::spawn_command(r, [](shell::CommandRequest req) -> shell::Task<void> {
        shell::Arguments task_args(req);
        auto ms = task_args.u32("ms");
        if (task_args.failed()) co_return;
        auto app = req.app;
        auto sleep = [ms = *ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        co_await app.runtime().blocking(sleep);
        // The two flags are read after the wait, so they tell where the coroutine was resumed, not
        // where it was started.
        req.reply.resolve(json::Object{{"onWorker", app.runtime().on_worker_thread()}, {"onUi", app.on_ui_thread()}});
      });
      return true;
    }
    if (r.command == "emit_to") {
      auto label = args.string("label");
      auto event = args.string("event");
      if (args.failed()) return true;
      // The payload repeats the label, so a listener's event shows which emit it came from.
      auto done = r.app.emit_to(*label, *event, json::Object{{"to", *label}});
      done ? r.reply.resolve_null() : r.reply.reject(done.error());
      return true;
    }
    if (r.command == "emit_all") {
      auto event = args.string("event");
      if (args.failed()) return true;
      auto done = r.app.emit(*event, json::Value());
      done ? r.reply.resolve_null() : r.reply.reject(done.error());
      return true;
    }
    if (r.command == "emit_big") {
      auto count = args.u32("count");
      auto bytes = args.u32("bytes");
      if (args.failed()) return true;
      // One value is built once and used for every emit. With bytes = 1,048,576 and count = 96
      // that makes 96 MiB of text for each listening page. The reply follows the loop, so when the
      // caller has it, all the emits have been made.
      const json::Value payload(std::string(*bytes, 'x'));
      for (std::uint32_t i = 0; i < *count; ++i) (void)r.app.emit("big", payload);
      r.reply.resolve_null();
      return true;
    }
    if (r.command == "big") {
      json::Array points;
      for (int i = 0; i < 33; ++i) points.push_back(json::Object{{"x", i * 0.5}, {"y", i * 1.25}});
      json::Array records;
      // The filler alone makes the reply large: 1100 records of 900 characters are 990,000 bytes,
      // before the 33 points in each record are added.
      std::string filler(900, 'z');
      for (int i = 0; i < 1100; ++i) records.push_back(json::Object{{"name", filler}, {"table", points}});
      r.reply.resolve(records);
      return true;
    }
    return false;
  }

  // Members are destroyed from the last to the first, so the app goes before the clock it points
  // to and before the fixture its context was built from. Keep both above it.
  shell_test::Fixture fixture;
  ServerClock clock;
  std::optional<shell::App> app;
  shell::AppHandle handle;
  std::thread thread;
  // Written by the run thread when run() returns; -1 stands until then.
  int exit_code = -1;
  std::atomic<int> exit_events{0};
  // Guards the lists and the count below, which the app's hooks fill while the test's thread reads
  // them. Do not hold it across a control request: the hook that request sets off may need it
  // before the answer can come.
  std::mutex mutex;
  std::vector<std::string> presses, close_requests, menu_items;
  int tray_events = 0;
};

std::string decompress(const std::string& br) {
  std::string out;
  // A body that is not valid Brotli is recorded as a failure but does not stop the test; the
  // caller then goes on with whatever was decoded.
  EXPECT_TRUE(shell::brotli_decompress(br, 0, out));
  return out;
}

TEST(Serving, DocumentsWithTheirTypesBrotliAndThePolicy) {
  TestApp t;
  const std::string base = "/w/" + t.token("main") + "/";
  auto page = shell_test::get(t.port(), t.path("overlay"), {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("Content-Type"), "text/html");
  EXPECT_EQ(page.header("Content-Encoding"), "br");
  // The port is known only once the server listens, so the expected policy is put together here
  // with the running server's WebSocket address.
  EXPECT_EQ(page.header("Content-Security-Policy"),
            t.handle.context().content_security_policy("ws://127.0.0.1:" + std::to_string(t.port())));
  EXPECT_NE(page.header("Content-Security-Policy").find(shell::sha256_hash_source(shell_test::kScript)), std::string::npos);
  std::string html = decompress(page.body);
  // The order of the two tags matters: a plain script runs as soon as it is parsed and a module
  // script waits for the end of parsing, so the bridge is in place before the page's own code
  // runs.
  EXPECT_NE(html.find("<script src=\"__bridge.js\"></script><script type=\"module\""), std::string::npos);

  auto plain = shell_test::get(t.port(), base + "index.html", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(plain.header("Content-Encoding"), "");
  // The same text came compressed through the overlay's address and plain through main's, so
  // neither the encoding nor the window changes the document.
  EXPECT_EQ(plain.body, html);
  // A quality of zero means the encoding is not acceptable. A server that only looked for the
  // letters "br" in the header would get this wrong.
  auto refused_br = shell_test::get(t.port(), base + "index.html", {{"Accept-Encoding", "br;q=0, gzip"}});
  EXPECT_EQ(refused_br.header("Content-Encoding"), "");

  // A path that names no file gets the index document with status 200 rather than a 404, and the
  // query string does not get in the way.
  auto fallback = shell_test::get(t.port(), base + "no/such/document?x=1", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(fallback.status, 200u);
  EXPECT_EQ(decompress(fallback.body), html);

  auto script = shell_test::get(t.port(), base + "assets/index-test.js", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(script.header("Content-Type"), "text/javascript");
  // The policy is sent with documents only, so a script must come without it.
  EXPECT_EQ(script.header("Content-Security-Policy"), "");
  EXPECT_EQ(script.body, t.fixture.script);

  auto bridge = shell_test::get(t.port(), base + "__bridge.js");
  EXPECT_EQ(bridge.status, 200u);
  EXPECT_EQ(bridge.header("Content-Type"), "text/javascript");
  EXPECT_EQ(bridge.body, std::string(shell::bridge_script()));

  // Files named from the root, asked for by one of our pages.
  auto rooted = shell_test::get(t.port(), "/assets/index-test.css",
                                {{"Referer", "http://127.0.0.1:" + std::to_string(t.port()) + base + "index.html"}});
  EXPECT_EQ(rooted.status, 200u);
  EXPECT_EQ(rooted.body, shell_test::kStyle);
}

// Each case departs from a good request in one respect and must get a 403. What differs is the
// body: a caller on our own host and origin is told that the address is stale, and a foreign one
// gets an empty answer.
TEST(Serving, RefusedRequestsGetNothingButWhatToDo) {
  TestApp t;
  const std::string port = std::to_string(t.port());
  const std::string page = t.path("main");
  struct Case {
    const char* name;
    std::string target;
    std::map<std::string, std::string> headers;
    bool told_what_to_do;  // our own host and origin: one sentence, else nothing
  };
  // The referer case carries main's real token on a foreign host, so a token in that header does
  // not suffice. "localhost" reaches the same server, yet the Host header must hold the numeric
  // address, and a different port makes a different origin.
  const Case cases[] = {
      {"unknown token", "/w/0123456789abcdef0123456789abcdef/index.html", {}, true},
      {"malformed token", "/w/xyz/index.html", {}, true},
      {"no token", "/index.html", {}, true},
      {"bare port", "/", {}, true},
      {"root path without our page as referer", "/assets/index-test.js", {{"Referer", "http://evil.example/w/" + t.token("main") + "/"}}, true},
      {"foreign host", page, {{"Host", "evil.example"}}, false},
      {"host by another name", page, {{"Host", "localhost:" + port}}, false},
      {"foreign origin", page, {{"Origin", "http://evil.example"}}, false},
      {"origin on another port", page, {{"Origin", "http://127.0.0.1:1"}}, false},
  };
  for (const Case& c : cases) {
    auto answer = shell_test::get(t.port(), c.target, c.headers);
    EXPECT_EQ(answer.status, 403u) << c.name;
    EXPECT_EQ(answer.body, c.told_what_to_do ? std::string(shell::kStaleAddressText) : std::string()) << c.name;
    // No refusal may give away a live token, whatever the request looked like.
    EXPECT_EQ(answer.body.find(t.token("main")), std::string::npos) << c.name;
    EXPECT_EQ(answer.header("Content-Security-Policy"), "") << c.name;
  }
  // The WebSocket handshake is held to the same rules. A valid token does not help a wrong origin,
  // and the usual origin does not help an unknown token.
  Channel foreign, none, unknown;
  EXPECT_FALSE(foreign.open(t.port(), t.token("main"), "http://evil.example"));
  EXPECT_FALSE(none.open(t.port(), t.token("main"), ""));
  EXPECT_FALSE(unknown.open(t.port(), "0123456789abcdef0123456789abcdef"));
  // A control request with a wrong token does nothing.
  EXPECT_EQ(t.control(json::Object{{"op", "close"}, {"label", "overlay"}}, "wrong").status, 403u);
  // The status says only that the request was refused; the window still being there shows that the
  // close did not run.
  EXPECT_TRUE(t.handle.window("overlay"));
}

TEST(Invoke, RepliesAndErrorTexts) {
  TestApp t;
  Channel c;
  ASSERT_TRUE(t.open(c, "main"));
  auto ping = c.call("ping");
  EXPECT_TRUE(ping.ok);
  EXPECT_TRUE(ping.value.is_null());
  // The record mixes an integer, a fraction, non-ASCII text, null and nesting, so that an equal
  // echo covers the reader and the writer in both directions.
  json::Value record = json::Object{{"a", json::Array{1, 2.5, "три"}}, {"b", nullptr}};
  auto echo = c.call("echo", json::Object{{"value", record}});
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.value, record);
  auto failed = c.call("fail_text");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, json::Value("Не удалось \"сохранить\"\nвторая строка"));
  auto missing = c.call("echo");
  EXPECT_EQ(missing.value, json::Value("invalid args `value` for command `echo`: command echo missing required key value"));
  // Names are matched exactly: a longer name, another case or a space at either end is another
  // command, and the error repeats the name as it was sent.
  for (const char* name : {"pingx", "Ping", " ping", "ping ", ""}) {
    auto r = c.call(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json::Value("Command " + std::string(name) + " not found"));
  }
  EXPECT_EQ(c.call("counter").value, json::Value(1));
  EXPECT_EQ(c.call("counter").value, json::Value(2));
  // A frame that names no request is dropped; the channel goes on.
  for (const char* unnamed : {"not json", R"({"id":5,"cmd":"ping","args":{}})", "5 ping{}", "5 9 ping{}", "x 4 ping{}"}) {
    // A text frame is the id, a space, the length of the name, a space, the name, and then the
    // arguments. "1 4 ping{}" would be good. Above, one frame has no length, one claims 9 bytes
    // where only the 6 of `ping{}` follow, and one has an id that is no number.
    c.send_text(unnamed);
  }
  EXPECT_TRUE(c.call("ping").ok);
  // Arguments the JSON reader refuses are answered with its text, to the request that sent them,
  // and the command does not run.
  struct Refused {
    std::string arguments;
    std::string error;
  };
  // Columns count from 1. In `{"value":1e400}` the number starts at column 10 and its last digit
  // is column 14, where it proves too large for a double. Of the 130 opening brackets the 129th is
  // the one refused, so 128 levels are allowed. In `{} {}` the second object starts at column 4.
  const Refused refused[] = {
      {R"({"value":"\ud83d"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({"value":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"value":1e400})", "number out of range at line 1 column 14"},
      {std::string(130, '[') + std::string(130, ']'), "recursion limit exceeded at line 1 column 129"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} {}", "trailing characters at line 1 column 4"},
  };
  std::uint64_t id = 700;
  for (const auto& r : refused) {
    // The 7 is the length of "counter". These frames carry ids from 701 upwards, so each reply is
    // looked up by the id that was written into its frame.
    c.send_text(std::to_string(++id) + " 7 counter" + r.arguments);
    auto reply = c.reply(id);
    EXPECT_FALSE(reply.ok) << r.arguments;
    EXPECT_EQ(reply.value, json::Value("invalid args for command `counter`: " + r.error)) << r.arguments;
  }
  // Two calls came before the refused frames and this is the third, so none of the six ran the
  // command.
  EXPECT_EQ(c.call("counter").value, json::Value(3));
  // Command names are taken by their length: any byte may stand in them.
  c.send_text("800 5 a{ b}{}");
  // The length 5 covers `a{ b}` and leaves `{}` as the arguments. A reader that looked for the
  // first brace would have taken the name to be `a`.
  EXPECT_EQ(c.reply(800).value, json::Value("Command a{ b} not found"));
  // A raw body reaches the readers as a bytes payload.
  std::string header = "99 echo";
  // A binary frame starts with the header's length in four bytes, highest first, here 0, 0, 0, 7
  // for "99 echo"; the header and then the raw body follow. The list of characters keeps the zero
  // bytes, at the first of which a string literal would end.
  std::string frame = {0, 0, 0, static_cast<char>(header.size())};
  c.send_binary(frame + header + "\x01\x02");
  auto raw = c.reply(99);
  EXPECT_EQ(raw.value, json::Value("invalid args `value` for command `echo`: command echo expected a value for key value "
                                   "but the IPC call used a bytes payload"));
  // A binary frame's name that is not UTF-8 is refused in UTF-8: the reply is a text frame, which
  // the page's socket fails on otherwise.
  std::string unnamed_header = "98 a\xff\xfe" "b";
  // The literal above is split before its last letter because a hex escape takes in every hex
  // digit that follows, and `b` is one. The header is again 7 bytes: "98 ", `a`, the two stray
  // bytes and `b`.
  std::string unnamed = {0, 0, 0, static_cast<char>(unnamed_header.size())};
  c.send_binary(unnamed + unnamed_header + "\x01");
  auto refused_name = c.reply(98);
  EXPECT_FALSE(refused_name.ok);
  // Each of the two stray bytes becomes one replacement character, while the letters around them
  // stay.
  EXPECT_EQ(refused_name.value, json::Value("Command a\uFFFD\uFFFDb not found"));
  EXPECT_TRUE(c.call("ping").ok) << "the channel stays open";
}

// ---- the server under pressure, from bounded clients

std::size_t resident_bytes() {
  // The file counts in pages: the first number is the whole address space and the second the part
  // held in memory. Both start at zero, so a file that cannot be read gives 0.
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// One request as raw bytes; everything the server sends until it closes.
std::string raw_exchange(shell_test::tcp::socket& socket, const std::string& request) {
  shell_test::asio::write(socket, shell_test::asio::buffer(request));
  std::string answer;
  char chunk[4096];
  boost::system::error_code ec;
  // The end of the stream arrives as an error code too, so the loop stops on a close as well as on
  // a failure, and keeps what came before. It returns only when the server closes, so the request
  // must be one that ends the connection.
  while (!ec) {
    std::size_t n = socket.read_some(shell_test::asio::buffer(chunk), ec);
    answer.append(chunk, n);
  }
  return answer;
}

TEST(Pressure, TwoHostHeadersAreABadRequest) {
  TestApp t;
  const std::string ours = "Host: 127.0.0.1:" + std::to_string(t.port()) + "\r\n";
  // Both orders are tried, so that neither taking the first header nor taking the last lets the
  // request through. Two equal headers are refused as well: the repetition itself is the error.
  for (const std::string& hosts : {ours + "Host: evil.example\r\n", "Host: evil.example\r\n" + ours, ours + ours}) {
    shell_test::asio::io_context io;
    shell_test::tcp::socket socket(io);
    socket.connect({shell_test::asio::ip::make_address("127.0.0.1"), t.port()});
    std::string answer = raw_exchange(socket, "GET " + t.path("main") + " HTTP/1.1\r\n" + hosts + "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << hosts << answer.substr(0, 60);
    EXPECT_EQ(answer.find("<!doctype"), std::string::npos);
  }
}

// Takes every descriptor, lets the clients connect, and returns the server's sleeps once it has
// waited after a failed accept, and again once it has tried at the end of that pause and failed.
using Sleeps = std::optional<std::vector<std::chrono::nanoseconds>>;
// The sockets must be open already, since none can be opened once the descriptors are gone. Both
// results are empty when a limit cannot be read or set or when the first wait never comes; only
// the second is empty when the retry never comes.
PYLARIX_NO_VPTR_CHECK std::pair<Sleeps, Sleeps> wait_out_of_descriptors(TestApp& t,
                                                                        std::vector<shell_test::tcp::socket>& clients) {
  // Every descriptor taken until the end of the scope, whatever the checks in it find.
  struct DescriptorsTaken {
    rlimit saved{};
    std::vector<int> fillers;
    ~DescriptorsTaken() {
      // The destructor runs on every way out, and only after the returned value has been made, so
      // the second wait is still observed with no descriptor free.
      for (int fd : fillers) ::close(fd);
      ::setrlimit(RLIMIT_NOFILE, &saved);
    }
  };
  DescriptorsTaken taken;
  if (::getrlimit(RLIMIT_NOFILE, &taken.saved) != 0) return {};
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit tight = taken.saved;
  // The limit is one above the highest number allowed. If the highest open descriptor is 11, a
  // limit of 12 permits 0 to 11, so only the gaps below it are left to fill, instead of everything
  // up to the usual limit.
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return {};
  // dup() hands out the lowest free number each time, so it fills the gaps and then fails, which
  // ends the loop.
  for (int fd; (fd = ::dup(0)) >= 0;) taken.fillers.push_back(fd);

  // The kernel completes a connection in the listening socket's backlog without the server
  // accepting it, so these calls succeed although the server has no descriptor to give them.
  for (auto& c : clients) c.connect({shell_test::asio::ip::make_address("127.0.0.1"), t.port()});
  // The accept fails and the server waits on its clock; at the end of the pause it tries once
  // more, fails again and waits again.
  auto waits = t.clock.sleeps_when(1);
  if (!waits) return {};
  // Moves the time by exactly one pause, so the sleep just seen ends and the server makes a single
  // new attempt. The second wait must be the one after that attempt.
  t.clock.advance(shell::kAcceptBackoff);
  return {waits, t.clock.sleeps_when(2)};
}

// Out of descriptors, a connection waits in the backlog; the server tries again after a pause on
// its clock instead of at once, and serves it when descriptors are free again.
TEST(Pressure, AtTheDescriptorLimitAcceptWaitsInsteadOfSpinning) {
  TestApp t;
  shell_test::asio::io_context io;
  std::vector<shell_test::tcp::socket> clients;
  // The sockets are opened here, while descriptors are to be had; connecting them later takes no
  // new one.
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(io);
    clients.back().open(shell_test::tcp::v4());
  }
  const auto [waits, again] = wait_out_of_descriptors(t, clients);
  ASSERT_TRUE(waits) << "the server did not wait after a failed accept";
  ASSERT_TRUE(again) << "the server did not try again at the end of its pause";
  // Three clients are waiting, yet there is one sleep: the server pauses after the first failed
  // accept and does not try once for each client.
  EXPECT_EQ(*waits, std::vector<std::chrono::nanoseconds>{shell::kAcceptBackoff});
  EXPECT_EQ(*again, (std::vector<std::chrono::nanoseconds>{shell::kAcceptBackoff, shell::kAcceptBackoff}));

  // With descriptors free, the end of the next pause serves the waiting connections.
  t.clock.advance(shell::kAcceptBackoff);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(t.port()) + "\r\n";
  // "Connection: close" makes the server end the connection after its answer; without it
  // raw_exchange() would go on reading from a connection kept open.
  std::string answer = raw_exchange(clients[0], "GET " + t.path("main") + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 60);
}

// GCC names the address sanitizer with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

// Four channels each send one 40 MiB message and then stay open: the server keeps none of it.
TEST(Pressure, AChannelGivesBackTheMemoryOfALargeMessage) {
  if (address_sanitizer) GTEST_SKIP() << "the address sanitizer's allocator holds freed memory in its quarantine";
  TestApp t;
  const std::size_t message = 40u << 20;
  std::vector<std::unique_ptr<Channel>> channels;
  // Client and server share this process, so the figure holds the memory of both. It is taken
  // before the first channel exists, so whatever the channels keep shows up in the difference.
  const std::size_t before = resident_bytes();
  for (int i = 0; i < 4; ++i) {
    auto c = std::make_unique<Channel>();
    ASSERT_TRUE(t.open(*c, "main"));
    c->send_text("1 4 ping{\"pad\":\"" + std::string(message, 'x') + "\"}");
    // The reply means that the server has read the message to its end, so its buffer has been at
    // full size by now.
    ASSERT_TRUE(c->reply(1).ok);
    channels.push_back(std::move(c));
  }
  // A reply can go out before its reader has shrunk the buffer; one more small message each
  // makes sure every reader has come round again.
  for (auto& c : channels) ASSERT_TRUE(c->call("ping").ok);
  const std::size_t after = resident_bytes();
  // The four messages come to 160 MiB, and the growth allowed is less than one of them, so a
  // single channel that kept its buffer fails the test. The subtraction in the text is evaluated
  // only on failure, when `after` is the larger, so it cannot wrap.
  EXPECT_LT(after, before + message) << (after - before) / (1 << 20) << " MiB more held by idle channels";
}

// A page that reads nothing while 96 MiB of events pile up is closed once its unsent data passes
// the cap, instead of the server queueing without end.
TEST(Pressure, APageThatStopsReadingIsClosedAtTheCap) {
  TestApp t;
  Channel sender, idle;
  // The reader that stops and the sender are on different channels, so the sender can still get
  // its reply while the other one's data piles up.
  ASSERT_TRUE(t.open(sender, "main") && t.open(idle, "overlay"));
  ASSERT_NE(idle.listen("big", 7), 0u);
  ASSERT_TRUE(sender.call("emit_big", json::Object{{"count", 96}, {"bytes", 1u << 20}}).ok);
  // Starts to read only now that all the emits are done. It counts the frames that had got out
  // before the close; fewer than 96 shows that the rest was given up.
  int heard = 0;
  while (idle.read_raw()) ++heard;
  EXPECT_LT(heard, 96) << "every event was kept for the page";
  // the server goes on for the other pages
  EXPECT_TRUE(sender.call("ping").ok);
}

// An oversized message closes the channel as "message too big", which tells the bridge to open
// it again; the server keeps serving the window's token.
TEST(Pressure, AnOversizedMessageClosesTheChannelAsTooBig) {
  TestApp t;
  Channel c;
  ASSERT_TRUE(t.open(c, "main"));
  // The filler alone is 16 bytes over 64 MiB, and the id, name and JSON around it come on top.
  c.send_text("1 4 ping{\"pad\":\"" + std::string((64u << 20) + 16, 'x') + "\"}");
  EXPECT_FALSE(c.read_raw());
  // 1009 is the WebSocket protocol's code for a message too big to process.
  EXPECT_EQ(c.close_code(), 1009u);
  Channel again;
  ASSERT_TRUE(t.open(again, "main"));
  EXPECT_TRUE(again.call("ping").ok);
}

TEST(Invoke, TheTokenSaysWhichWindowCalls) {
  TestApp t;
  // The call carries no label, so the answer can come only from the token with which the channel
  // was opened; a page has no say in which window it is.
  for (const char* label : {"main", "overlay", "fps-overlay", "clock-overlay", "effects-overlay"}) {
    Channel c;
    ASSERT_TRUE(t.open(c, label));
    EXPECT_EQ(c.call("caller").value, json::Value(label));
  }
}

TEST(Invoke, TaskCommandAnswersFromAWorkerWithoutHoldingTheUiThread) {
  TestApp t;
  Channel c;
  ASSERT_TRUE(t.open(c, "main"));
  // The slow call goes out first. If it held the UI thread for its 150 ms, its reply would come
  // first as well, so the order of the replies is what is tested.
  auto slow = c.invoke("worker_task", json::Object{{"ms", 150}});
  auto fast = c.invoke("ping");
  auto first = c.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->find("id"), json::Value(fast));  // the UI thread answered while the task waited
  auto task = c.reply(slow);
  ASSERT_TRUE(task.ok);
  EXPECT_EQ(*task.value.find("onWorker"), json::Value(true));
  EXPECT_EQ(*task.value.find("onUi"), json::Value(false));
  // The arguments are read inside the coroutine, so this also shows that an error found there
  // reaches the caller although dispatch() returned long before.
  auto bad = c.call("worker_task", json::Object{{"ms", -5}});
  EXPECT_EQ(bad.value, json::Value("invalid args `ms` for command `worker_task`: invalid value: integer `-5`, expected u32"));
}

TEST(Invoke, ALargeReplyArrivesWhole) {
  TestApp t;
  Channel c;
  ASSERT_TRUE(t.open(c, "main"));
  auto big = c.call("big");
  ASSERT_TRUE(big.ok);
  ASSERT_EQ(big.value.as_array()->size(), 1100u);
  // The last record still has all its 33 points, so the reply was not cut short at its end.
  EXPECT_EQ(big.value.as_array()->back().find("table")->as_array()->size(), 33u);
}

std::uint64_t handler_of(const json::Value& event, std::size_t i = 0) {
  // An event's "to" is a list of pairs, each holding the page's handler and the listener's id, so
  // [[11, id]] gives 11. Nothing is checked here: the event must have at least i + 1 pairs.
  return *(*event.find("to")->as_array())[i].as_array()->at(0).as_unsigned();
}

TEST(Events, ToOneWindowToAllAndToAnyListener) {
  TestApp t;
  Channel main, overlay, hud;
  ASSERT_TRUE(t.open(main, "main") && t.open(overlay, "overlay") && t.open(hud, "fps-overlay"));
  auto main_id = main.listen("settings-changed", 11);
  // The overlay listens to the same event name under its own label, so anything it hears from the
  // first two emits would be a misdelivery.
  overlay.listen("settings-changed", 22);
  ASSERT_NE(main_id, 0u);
  // a listener for its own window only
  auto own = hud.call("plugin:event|listen", json::Object{{"event", "settings-changed"},
                                                           {"target", json::Object{{"kind", "Window"}, {"label", "fps-overlay"}}},
                                                           {"handler", 33}});
  ASSERT_TRUE(own.ok) << json::write(own.value);

  ASSERT_TRUE(main.call("emit_to", json::Object{{"label", "main"}, {"event", "settings-changed"}}).ok);
  auto e = main.event();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e->find("event"), json::Value("settings-changed"));
  EXPECT_EQ(handler_of(*e), 11u);
  EXPECT_EQ(*(*e->find("to")->as_array())[0].as_array()->at(1).as_unsigned(), main_id);
  EXPECT_EQ(*e->find("payload"), (json::Value(json::Object{{"to", "main"}})));

  // The listener in this page was registered for a target of kind Window with its own label, and
  // an emit to that label has to find it.
  ASSERT_TRUE(main.call("emit_to", json::Object{{"label", "fps-overlay"}, {"event", "settings-changed"}}).ok);
  auto hud_event = hud.event();
  ASSERT_TRUE(hud_event);
  EXPECT_EQ(handler_of(*hud_event), 33u);

  ASSERT_TRUE(main.call("emit_all", json::Object{{"event", "settings-changed"}}).ok);
  // main and fps-overlay have taken their earlier events already, so for each of the three the
  // next event must be the one sent to all, known by its null payload.
  for (Channel* c : {&main, &overlay, &hud}) {
    auto all = c->event();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->find("payload")->is_null());
  }
  // The overlay heard nothing of the events to other windows: its first event was the one to all.
  EXPECT_TRUE(overlay.events.empty());
  // An event to a label without a window reaches nobody and is no error.
  EXPECT_TRUE(main.call("emit_to", json::Object{{"label", "game-panel"}, {"event", "metrics-update"}}).ok);
}

TEST(Events, UnlistenEndsTheDelivery) {
  TestApp t;
  Channel c;
  ASSERT_TRUE(t.open(c, "clock-overlay"));
  auto id = c.listen("clock-update", 5);
  auto second = c.listen("clock-update", 6);
  auto r = c.call("plugin:event|unlisten", json::Object{{"event", "clock-update"}, {"eventId", id}});
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(c.call("emit_to", json::Object{{"label", "clock-overlay"}, {"event", "clock-update"}}).ok);
  auto e = c.event();
  ASSERT_TRUE(e);
  // Listeners of one document share one event frame, so a listener that was still registered would
  // show as a second pair in it, not as a second event.
  ASSERT_EQ(e->find("to")->as_array()->size(), 1u);
  EXPECT_EQ(handler_of(*e), 6u);
  (void)second;
}

// The payloads of the events a channel has heard so far of this name, in order.
std::vector<std::string> payloads_heard(shell_test::Channel& c, const std::string& event) {
  std::vector<std::string> out;
  // Events that arrive while a call waits for its reply are kept in this list, and that is why the
  // tests make a call before they look here.
  for (const json::Value& e : c.events) {
    if (*e.find("event") == json::Value(event)) out.push_back(json::write(*e.find("payload")));
  }
  return out;
}

// What a document hears of a state event ("hud-state") and of another event; every check ends
// with a reply to a call made after the emits, so that whatever they sent has arrived.
TEST(Events, AStateEventIsNotSentAgainUnchangedToTheSameListeners) {
  TestApp t;
  // Two documents of the same window: what was sent last is remembered for each of them, and the
  // steps below tell them apart.
  Channel hud, second;
  ASSERT_TRUE(t.open(hud, "fps-overlay") && t.open(second, "fps-overlay"));
  hud.listen("hud-state", 1);
  hud.listen("settings-changed", 2);
  // An ASSERT inside these lambdas leaves only the lambda, so a failed emit is reported while the
  // test goes on.
  auto state = [&](const std::string& payload) { ASSERT_TRUE(t.handle.emit_to_json("fps-overlay", "hud-state", payload)); };
  auto other = [&](const std::string& payload) { ASSERT_TRUE(t.handle.emit_to_json("fps-overlay", "settings-changed", payload)); };
  auto settle = [&](Channel& c) { ASSERT_TRUE(c.call("ping").ok); };

  // The five states true, true, false, false, true are heard as true, false, true. A state is
  // compared with the one sent last, not with all earlier ones, so going back to an old state is
  // sent.
  state(R"({"hud":true})");
  state(R"({"hud":true})");
  state(R"({"hud":false})");
  state(R"({"hud":false})");
  state(R"({"hud":true})");
  other(R"({"n":1})");
  other(R"({"n":1})");
  settle(hud);
  EXPECT_EQ(payloads_heard(hud, "hud-state"), (std::vector<std::string>{R"({"hud":true})", R"({"hud":false})", R"({"hud":true})"}));
  EXPECT_EQ(payloads_heard(hud, "settings-changed"), (std::vector<std::string>{R"({"n":1})", R"({"n":1})"}));

  // A document of its own, and a listener of its own, hear the state that the others heard last.
  hud.events.clear();
  second.listen("hud-state", 3);
  state(R"({"hud":true})");
  settle(second);
  settle(hud);
  EXPECT_EQ(payloads_heard(second, "hud-state"), (std::vector<std::string>{R"({"hud":true})"}));
  // The same emit that reached the new document was held back here, since this one had neither a
  // new state nor a new listener.
  EXPECT_TRUE(hud.events.empty());
  hud.listen("hud-state", 4);
  state(R"({"hud":true})");
  settle(hud);
  ASSERT_EQ(payloads_heard(hud, "hud-state"), (std::vector<std::string>{R"({"hud":true})"}));
  // The new listener makes the unchanged state go out again, in one frame for both handlers, 1 and
  // 4, and not for the new one alone.
  EXPECT_EQ(hud.events[0].find("to")->as_array()->size(), 2u);

  // An emit to every window reaches a listener that the emits to this window's label do not.
  hud.events.clear();
  auto main_only = hud.call("plugin:event|listen", json::Object{{"event", "hud-state"},
                                                                {"target", json::Object{{"kind", "Window"}, {"label", "main"}}},
                                                                {"handler", 5}});
  ASSERT_TRUE(main_only.ok);
  // This emit does not reach the listener for main, so for this document neither state nor
  // listeners have changed and nothing is sent. The emit to every window then reaches handlers 1,
  // 4 and 5, a different set, and is the one event heard.
  state(R"({"hud":true})");
  ASSERT_TRUE(t.handle.emit_json("hud-state", R"({"hud":true})"));
  settle(hud);
  ASSERT_EQ(payloads_heard(hud, "hud-state"), (std::vector<std::string>{R"({"hud":true})"}));
  EXPECT_EQ(hud.events[0].find("to")->as_array()->size(), 3u);
}

// Emits of two states on two threads at once: the state a document heard last is the one it was
// held back for, so the last emit's state is what it keeps.
TEST(Events, StatesEmittedOnTwoThreadsArriveInTheOrderTheyWereRecorded) {
  TestApp t;
  Channel hud;
  ASSERT_TRUE(t.open(hud, "fps-overlay"));
  hud.listen("hud-state", 1);
  {
    // The threads are joined at the end of this block, so all 600 emits are over before the last
    // one below is made.
    std::vector<std::jthread> emitters;
    for (const char* payload : {R"({"hud":true})", R"({"hud":false})"}) {
      emitters.emplace_back([&t, payload] {
        for (int i = 0; i < 300; ++i) (void)t.handle.emit_to_json("fps-overlay", "hud-state", payload);
      });
    }
  }
  // This one is either sent or held back because true was heard last. Both ways the last state
  // heard has to be true, unless sending and recording ran in different orders.
  ASSERT_TRUE(t.handle.emit_to_json("fps-overlay", "hud-state", R"({"hud":true})"));
  ASSERT_TRUE(hud.call("ping").ok);
  auto heard = payloads_heard(hud, "hud-state");
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), R"({"hud":true})");
  // Two equal neighbours would mean that a state was sent twice in a row, or that the one between
  // them was overtaken.
  for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_NE(heard[i], heard[i - 1]) << "at " << i;
}

TEST(Events, BadEventNameOrTargetIsRefusedWithTheWrappedText) {
  TestApp t;
  Channel c;
  ASSERT_TRUE(t.open(c, "main"));
  auto bad_name = c.call("plugin:event|listen", json::Object{{"event", "has space"}, {"target", json::Object{{"kind", "Any"}}}, {"handler", 1}});
  // The text names the command `listen`, without the plugin prefix that the call was made with.
  EXPECT_EQ(bad_name.value, json::Value("invalid args `event` for command `listen`: Event name must include only "
                                        "alphanumeric characters, `-`, `/`, `:` and `_`."));
  auto bad_target = c.call("plugin:event|listen", json::Object{{"event", "x"}, {"target", json::Object{{"kind", "Everyone"}}}, {"handler", 1}});
  EXPECT_EQ(bad_target.value, json::Value("invalid args `target` for command `listen`: unknown variant `Everyone`, expected one "
                                          "of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"));
}

TEST(Events, TwoDocumentsOfOneWindowEachHearAndCall) {
  TestApp t;
  Channel first, second;
  ASSERT_TRUE(t.open(first, "main") && t.open(second, "main"));
  first.listen("experience-changed", 1);
  second.listen("experience-changed", 2);
  // One emit to the label must reach both documents, each through the handler it registered
  // itself.
  ASSERT_TRUE(first.call("emit_to", json::Object{{"label", "main"}, {"event", "experience-changed"}}).ok);
  auto a = first.event();
  auto b = second.event();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(handler_of(*a), 1u);
  EXPECT_EQ(handler_of(*b), 2u);
  EXPECT_EQ(second.call("caller").value, json::Value("main"));
  // One document going away leaves the other subscribed.
  first.close();
  ASSERT_TRUE(second.call("emit_to", json::Object{{"label", "main"}, {"event", "experience-changed"}}).ok);
  EXPECT_TRUE(second.event());
}

TEST(Grants, FrameworkCommandsCheckedAgainstTheCallingWindow) {
  TestApp t;
  shell::WindowConfig panel;
  panel.label = "game-panel";
  panel.url = "index.html?gamePanel";
  panel.visible = false;
  // A copy that differs in its label only, so that what one window may do and the other may not
  // comes from the label.
  shell::WindowConfig tool = panel;
  tool.label = "tool";
  ASSERT_TRUE(t.handle.create_window(panel));
  ASSERT_TRUE(t.handle.create_window(tool));
  Channel main, game, other;
  ASSERT_TRUE(t.open(main, "main") && t.open(game, "game-panel") && t.open(other, "tool"));

  // A listener id other than zero means that game-panel was let through; the same command from the
  // window "tool" is refused below.
  EXPECT_NE(game.listen("panel-opened", 3), 0u);
  auto refused = other.call("plugin:event|listen", json::Object{{"event", "x"}, {"target", json::Object{{"kind", "Any"}}}, {"handler", 1}});
  EXPECT_EQ(refused.value, json::Value("Command plugin:event|listen not allowed by ACL"));
  EXPECT_TRUE(other.call("ping").ok);  // application commands are open to every window
  EXPECT_EQ(game.call("plugin:dialog|open").value, json::Value("Command plugin:dialog|open not allowed by ACL"));
  EXPECT_EQ(main.call("plugin:updater|check").value, json::Value("Command plugin:updater|check not allowed by ACL"));
  // A framework command that does not exist is reported as not found, unlike the existing ones
  // above, which are refused.
  EXPECT_EQ(main.call("plugin:menu|new").value, json::Value("Command plugin:menu|new not found"));

  EXPECT_EQ(main.call("plugin:app|version").value, json::Value("1.4.1"));
  EXPECT_EQ(main.call("plugin:app|name").value, json::Value("Pylarix"));
  EXPECT_EQ(main.call("plugin:window|inner_size").value, (json::Value(json::Object{{"width", 1120}, {"height", 720}})));
  EXPECT_EQ(main.call("plugin:window|title", json::Object{{"label", "overlay"}}).value, json::Value(""));
  EXPECT_EQ(main.call("plugin:window|is_visible").value, json::Value(true));
  EXPECT_EQ(main.call("plugin:window|is_visible", json::Object{{"label", "nope"}}).value, json::Value("window not found"));
  auto monitor = main.call("plugin:window|current_monitor");
  ASSERT_TRUE(monitor.ok);
  EXPECT_EQ(*monitor.value.find("scaleFactor"), json::Value(1.0));
  auto windows = main.call("plugin:window|get_all_windows");
  // The five windows from the configuration and the two made above.
  EXPECT_EQ(windows.value.as_array()->size(), 7u);
}

TEST(Windows, ConfiguredWindowsExistHiddenAndAClosedWindowLosesItsDocuments) {
  TestApp t;
  auto states = t.control(json::Object{{"op", "windows"}});
  ASSERT_EQ(states.status, 200u);
  auto list = json::parse(states.body);
  ASSERT_EQ(list->as_array()->size(), 5u);
  for (const json::Value& w : *list->as_array()) {
    // Starting hidden is the configured state; main alone differs, because the setup hook has
    // shown it.
    bool is_main = *w.find("label") == json::Value("main");
    EXPECT_EQ(*w.find("visible"), json::Value(is_main)) << json::write(w);  // setup showed main only
  }
  Channel c;
  ASSERT_TRUE(t.open(c, "effects-overlay"));
  // Kept before the close, since token() needs the window to exist.
  std::string token = t.token("effects-overlay");
  auto closed = t.control(json::Object{{"op", "close"}, {"label", "effects-overlay"}});
  EXPECT_EQ(json::parse(closed.body).value(), (json::Value(json::Object{{"closed", true}})));
  EXPECT_FALSE(c.read());  // its channel is closed
  Channel again;
  // The token dies with its window, for a new channel as well as for the page itself.
  EXPECT_FALSE(again.open(t.port(), token));
  EXPECT_EQ(shell_test::get(t.port(), "/w/" + token + "/index.html").status, 403u);
}

TEST(Control, ShortcutsTrayCloseAndState) {
  TestApp t;
  // Written in another order and case than it was registered; the handler still gets it as
  // "Ctrl+Shift+X". With no state named, the press counts as a key going down.
  auto press = t.control(json::Object{{"op", "press"}, {"shortcut", "shift+ctrl+x"}});
  EXPECT_EQ(json::parse(press.body).value(), (json::Value(json::Object{{"delivered", true}})));
  t.control(json::Object{{"op", "press"}, {"shortcut", "Ctrl+Shift+X"}, {"state", "Released"}});
  auto unregistered = t.control(json::Object{{"op", "press"}, {"shortcut", "Ctrl+Shift+C"}});
  EXPECT_EQ(json::parse(unregistered.body).value(), (json::Value(json::Object{{"delivered", false}})));
  // A well-formed shortcut that nobody registered is answered with `delivered: false`, but one
  // without a key cannot be read and is a bad request.
  EXPECT_EQ(t.control(json::Object{{"op", "press"}, {"shortcut", "Ctrl+"}}).status, 400u);
  {
    // In a block of its own so that the mutex is free again before the close request, whose
    // handler takes it too.
    std::lock_guard lock(t.mutex);
    EXPECT_EQ(t.presses, (std::vector<std::string>{"Ctrl+Shift+X down", "Ctrl+Shift+X up"}));
  }

  // Closing main is prevented by the handler, which hides it; the tray's left click shows it again.
  auto close = t.control(json::Object{{"op", "close"}, {"label", "main"}});
  EXPECT_EQ(json::parse(close.body).value(), (json::Value(json::Object{{"closed", false}})));
  auto main = json::parse(t.control(json::Object{{"op", "window"}, {"label", "main"}}).body).value();
  EXPECT_EQ(*main.find("visible"), json::Value(false));
  // The right button is for the menu: main must still be hidden after it, and the menu count
  // checked below comes from this click.
  t.control(json::Object{{"op", "tray_click"}, {"id", "pylar-main"}, {"button", "Right"}, {"state", "Up"}});
  main = json::parse(t.control(json::Object{{"op", "window"}, {"label", "main"}}).body).value();
  EXPECT_EQ(*main.find("visible"), json::Value(false));
  t.control(json::Object{{"op", "tray_click"}, {"id", "pylar-main"}, {"button", "Left"}, {"state", "Up"}});
  main = json::parse(t.control(json::Object{{"op", "window"}, {"label", "main"}}).body).value();
  EXPECT_EQ(*main.find("visible"), json::Value(true));
  EXPECT_EQ(*main.find("focused"), json::Value(true));

  auto tray = json::parse(t.control(json::Object{{"op", "tray"}, {"id", "pylar-main"}}).body).value();
  EXPECT_EQ(*tray.find("menuOpened"), json::Value(1));
  EXPECT_EQ(*tray.find("tooltip"), json::Value("Pylarix — нажмите, чтобы открыть"));
  t.control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-quit"}});
  std::lock_guard lock(t.mutex);
  EXPECT_EQ(t.menu_items, std::vector<std::string>{"velk-quit"});
  // The right and the left click; the menu choice goes to its own handler and is not counted here.
  EXPECT_EQ(t.tray_events, 2);
  EXPECT_EQ(t.close_requests, std::vector<std::string>{"main"});
}

TEST(Control, TheApplicationsOperationsAnswerOnTheChannelOnly) {
  TestApp t;
  // Set from the test's thread through the handle, which shows that the control operation reads
  // the same managed object.
  t.handle.state<Counter>().value = 7;
  auto answer = t.control(json::Object{{"op", "count"}});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(json::parse(answer.body).value(), json::Value(json::Object{{"value", 7}}));
  auto refused = t.control(json::Object{{"op", "count"}, {"fail", true}});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(json::parse(refused.body).value(), json::Value("the count fails as asked"));
  auto unknown = t.control(json::Object{{"op", "counts"}});
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_EQ(json::parse(unknown.body).value(), json::Value("unknown op counts"));
  auto wrong_token = t.control(json::Object{{"op", "count"}}, "wrong");
  EXPECT_EQ(wrong_token.status, 403u);
  EXPECT_TRUE(wrong_token.body.empty());
  // A page cannot reach it: it is no command.
  Channel main;
  ASSERT_TRUE(t.open(main, "main"));
  auto from_page = main.call("count");
  EXPECT_FALSE(from_page.ok);
  EXPECT_EQ(from_page.value, json::Value("Command count not found"));
}

TEST(Control, OffUnlessEnabled) {
  // The token sent is the right one, so the refusal comes from the switch alone. It looks just
  // like the answer to a wrong token, with a 403 and no body.
  TestApp t(false);
  auto r = t.control(json::Object{{"op", "windows"}});
  EXPECT_EQ(r.status, 403u);
  EXPECT_TRUE(r.body.empty());
}

TEST(Lifecycle, ExitRunsTheExitEventOnceAndReturnsTheCode) {
  TestApp t;
  t.handle.exit(3);
  // Joined here instead of through stop(), which would ask for an exit with code 0. The destructor
  // then finds nothing left to join.
  t.thread.join();
  EXPECT_EQ(t.exit_code, 3);
  EXPECT_EQ(t.exit_events.load(), 1);
}

TEST(Lifecycle, ASetupFailureEndsTheRunWith101) {
  shell_test::Fixture fixture;
  shell::Builder builder;
  bool exit_event = false;
  builder.setup([](shell::AppHandle) -> shell::Result<void> { return shell::Failure{"tray icon failed"}; });
  auto app = builder.build(shell::build_app_context(fixture.set()), shell::HostOptions{});
  ASSERT_TRUE(app);
  // run() is called on the test's own thread because a failed setup makes it return by itself. The
  // flag is gathered with |= since the callback runs for other events too, and a later one would
  // otherwise wipe it out.
  int code = app->run([&](shell::AppHandle, shell::RunEvent e) { exit_event |= e == shell::RunEvent::Exit; });
  EXPECT_EQ(code, 101);
  EXPECT_FALSE(exit_event);
}

TEST(Lifecycle, TheHostIsChosenByName) {
  EXPECT_EQ(shell::parse_host_kind("gtk"), shell::HostKind::Gtk);
  EXPECT_EQ(shell::parse_host_kind("headless"), shell::HostKind::Headless);
  // Host names are taken exactly as written, in lower case.
  EXPECT_EQ(shell::parse_host_kind("GTK"), std::nullopt);
  EXPECT_EQ(shell::parse_host_kind(""), std::nullopt);
  struct Case {
    const char* value;  // nullptr: unset
    bool ok;
    shell::HostKind kind;
  };
  // An unset variable picks the headless host, but a name that is not known is an error and does
  // not fall back to it. For such a case `kind` is not looked at.
  const Case cases[] = {{nullptr, true, shell::HostKind::Headless}, {"", true, shell::HostKind::Headless},
                        {"gtk", true, shell::HostKind::Gtk},       {"headless", true, shell::HostKind::Headless},
                        {"qt", false, shell::HostKind::Headless}};
  const char* before = std::getenv("PYLARIX_HOST");
  // Copied at once, because the pointer from getenv() may no longer hold after the variable is
  // changed.
  std::string kept = before ? before : "";
  for (const Case& c : cases) {
    c.value ? setenv("PYLARIX_HOST", c.value, 1) : unsetenv("PYLARIX_HOST");
    auto kind = shell::host_kind_from_environment();
    ASSERT_EQ(kind.ok(), c.ok) << (c.value ? c.value : "unset");
    if (c.ok) {
      EXPECT_EQ(*kind, c.kind);
    }
  }
  // Relies on the last case having left `qt` in the variable, so a case added to the table belongs
  // before it.
  EXPECT_EQ(shell::host_kind_from_environment().error(), "PYLARIX_HOST must be `gtk` or `headless`, not `qt`");
  before ? setenv("PYLARIX_HOST", kept.c_str(), 1) : unsetenv("PYLARIX_HOST");
}

TEST(Lifecycle, TheGtkHostWithoutADisplayFailsTheBuild) {
  const char* before = std::getenv("DISPLAY");
  std::string kept = before ? before : "";
  setenv("DISPLAY", ":9999", 1);
  shell_test::Fixture fixture;
  shell::HostOptions options;
  options.host = shell::HostKind::Gtk;
  auto app = shell::Builder().build(shell::build_app_context(fixture.set()), options);
  // Put back before the first check, so that a failed one cannot leave the changed display to the
  // tests that follow.
  before ? setenv("DISPLAY", kept.c_str(), 1) : unsetenv("DISPLAY");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "cannot open the display :9999");
}

TEST(Lifecycle, APortInUseFailsTheBuild) {
  TestApp t;
  shell_test::Fixture fixture;
  shell::HostOptions options;
  // The first app is still running and holds this port, so it has to stay alive until the second
  // build has been tried.
  options.port = t.port();
  auto second = shell::Builder().build(shell::build_app_context(fixture.set()), options);
  ASSERT_FALSE(second);
  // Only the address is looked for, so the rest of the message may change, but it must tell which
  // port was taken.
  EXPECT_NE(second.error().find("127.0.0.1:" + std::to_string(t.port())), std::string::npos) << second.error();
}

}  // namespace
