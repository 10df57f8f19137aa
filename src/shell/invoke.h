#pragma once
// Command invocation: the request the framework hands to the dispatcher, the reply handle that
// answers it exactly once from any thread, and the argument readers with their texts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "shell/app_handle.h"
#include "shell/windows.h"

namespace shell {

// Answers one request. Copies share the one answer: the first resolve or reject is sent, later
// ones are dropped (false). A request whose every handle goes away unanswered (a task that ended
// abnormally) is answered with "command <name> ended without a reply", so a page never waits
// forever.
class ReplyHandle {
 public:
  // ok: the success value as JSON text; otherwise the failure as JSON text.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  ReplyHandle() = default;
  ReplyHandle(std::string command, Sink sink);

  bool resolve_json(std::string json_text) const;  // the JSON text of the success value
  bool resolve(const json::Value& value) const;
  bool resolve_null() const { return resolve_json("null"); }
  bool reject(std::string_view text) const;  // a failure text, sent as a JSON string
  bool reject_json(const json::Value& value) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Where a request comes from: the web view and the window that holds it (absent for a web view
// that is not a window's).
struct Webview {
  std::string label;
  std::optional<Window> window;
  std::uint64_t document = 0;
};

struct CommandRequest {
  std::string command;
  // The page's JSON arguments, or a raw byte body.
  std::variant<json::Value, std::string> payload = json::Value(json::Object{});
  Webview webview;
  ReplyHandle reply;
  AppHandle app;

  bool raw() const { return payload.index() == 1; }
  const json::Value* json() const { return std::get_if<0>(&payload); }
};

// "Command " + name + " not found"
std::string command_not_found(std::string_view command);

// Reads a command's arguments in table order. The first failure answers the request with its
// text; from then on every reader gives nothing without reading, so a request with several faults
// reports only the first.
//
//   shell::Arguments args(request);
//   auto window = args.window();
//   auto enabled = args.boolean("enabled");
//   if (args.failed()) return;
class Arguments {
 public:
  explicit Arguments(const CommandRequest& request) : request_(request), command_(request.command) {}
  // command: the name the texts give (a framework command's own name, "listen")
  Arguments(const CommandRequest& request, std::string_view command) : request_(request), command_(command) {}

  bool failed() const { return failed_; }

  AppHandle app() const { return request_.app; }
  // "current webview is not a WebviewWindow", not wrapped
  std::optional<Window> window();
  // "state not managed for field `<key>` on command `<command>`. You must call `.manage()` before
  // using this command", not wrapped
  template <class T>
  T* state(std::string_view key = "state") {
    if (failed_) return nullptr;
    T* state = request_.app ? request_.app.try_state<T>() : nullptr;
    if (!state) {
      fail("state not managed for field `" + std::string(key) + "` on command `" + std::string(command_) +
           "`. You must call `.manage()` before using this command");
    }
    return state;
  }

  std::optional<bool> boolean(std::string_view key);
  std::optional<std::string> string(std::string_view key);
  // Absent or null: an engaged optional holding nothing.
  std::optional<std::optional<std::string>> optional_string(std::string_view key);
  std::optional<std::uint8_t> u8(std::string_view key);
  std::optional<std::uint16_t> u16(std::string_view key);
  std::optional<std::uint32_t> u32(std::string_view key);
  std::optional<std::uint64_t> u64(std::string_view key);
  std::optional<std::vector<std::string>> strings(std::string_view key);
  std::optional<json::Value> any(std::string_view key);
  std::optional<json::Object> object(std::string_view key);
  // A record through its JSON reader: read(const json::Value&) -> json::Result<T>.
  template <class T, class Reader>
  std::optional<T> record(std::string_view key, Reader read) {
    const json::Value* value = lookup(key, false);
    if (!value) return std::nullopt;
    json::Result<T> result = read(*value);
    if (!result) {
      fail(json::argument_error(command_, key, result.error()));
      return std::nullopt;
    }
    return std::move(result).value();
  }

  // A declared record (or any type json::from_value reads) through its JSON reader.
  template <class T>
  std::optional<T> record(std::string_view key) {
    return record<T>(key, [](const json::Value& v) { return json::from_value<T>(v); });
  }

  // The reader of the type: bool, text, optional text, unsigned integers, lists of text, untyped
  // JSON and objects by the readers above, every other type as a record through json::from_value
  // (its declared reader).
  template <class T>
  std::optional<T> argument(std::string_view key) {
    if constexpr (std::is_same_v<T, bool>) return boolean(key);
    else if constexpr (std::is_same_v<T, std::string>) return string(key);
    else if constexpr (takes_absent<T>) return optional_string(key);
    else if constexpr (std::is_same_v<T, std::uint8_t>) return u8(key);
    else if constexpr (std::is_same_v<T, std::uint16_t>) return u16(key);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return u32(key);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return u64(key);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return strings(key);
    else if constexpr (std::is_same_v<T, json::Value>) return any(key);
    else if constexpr (std::is_same_v<T, json::Object>) return object(key);
    else return record<T>(key);
  }

  // Whether argument<T> takes a missing key (as nothing) rather than refusing it: the optional text.
  template <class T>
  static constexpr bool takes_absent = std::is_same_v<T, std::optional<std::string>>;

  // Step 1 and 2 of every payload reader: the value under the key, or nullptr after answering
  // (or, with optional, nullptr without answering when the key is absent).
  const json::Value* lookup(std::string_view key, bool optional);
  void fail(std::string text);

 private:
  template <class T, class Convert>
  std::optional<T> typed(std::string_view key, Convert convert);
  template <class T>
  std::optional<T> unsigned_number(std::string_view key, std::string_view name);

  const CommandRequest& request_;
  std::string_view command_;
  bool failed_ = false;
};

// Runs a task row: the request moves into a task on the runtime's workers and the dispatcher
// returns at once. body: Task<void>(CommandRequest).
template <class Body>
void spawn_command(CommandRequest& request, Body body) {
  AppHandle app = request.app;
  app.runtime().spawn([request = std::move(request), body = std::move(body)]() mutable -> Task<void> {
    co_await body(std::move(request));
  });
}

}  // namespace shell
