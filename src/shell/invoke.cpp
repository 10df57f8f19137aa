/*
 * Reads a command's JSON arguments into C++ values and delivers its one answer to the sink. The
 * typed readers fetch their value through lookup, convert it, and hand a bad one to fail, which
 * rejects the request and sets failed_; after that lookup returns nothing, so later readers stay
 * silent. Copies of a handle share one State, whose atomic flag lets a single answer through and
 * whose destructor supplies an answer if none was given.
 */
#include "shell/invoke.h"

#include <limits>

namespace shell {

struct ReplyHandle::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  // The exchange settles races: of several threads answering at once, the one that sees false
  // calls the sink, on its own thread. An empty sink still uses up the answer and returns true.
  bool answer(bool ok, std::string text) {
    if (answered.exchange(true)) return false;
    if (sink) sink(ok, std::move(text));
    return true;
  }
  // Runs when the last copy of the handle is gone, so no other handle can still be answering;
  // append_string makes the text a JSON string because the sink expects JSON.
  ~State() {
    if (!answered.load()) {
      std::string text;
      json::append_string(text, "command " + command + " ended without a reply");
      answer(false, std::move(text));
    }
  }
};

ReplyHandle::ReplyHandle(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

// False also for a default-constructed handle, which has no state. The text goes to the sink
// unchecked, so it must already be valid JSON.
bool ReplyHandle::resolve_json(std::string json_text) const { return state_ && state_->answer(true, std::move(json_text)); }

bool ReplyHandle::resolve(const json::Value& value) const { return resolve_json(json::write(value)); }

bool ReplyHandle::reject(std::string_view text) const {
  std::string out;
  json::append_string(out, text);
  return state_ && state_->answer(false, std::move(out));
}

bool ReplyHandle::reject_json(const json::Value& value) const { return state_ && state_->answer(false, json::write(value)); }

bool ReplyHandle::answered() const { return state_ && state_->answered.load(); }

std::string command_not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

void Arguments::fail(std::string text) {
  if (failed_) return;
  // Set even when reject returns false because the request was already answered elsewhere, so
  // reading stops in that case too.
  failed_ = true;
  request_.reply.reject(text);
}

std::optional<Window> Arguments::window() {
  if (failed_) return std::nullopt;
  if (!request_.webview.window) {
    fail("current webview is not a WebviewWindow");
    return std::nullopt;
  }
  return request_.webview.window;
}

const json::Value* Arguments::lookup(std::string_view key, bool optional) {
  if (failed_) return nullptr;
  const std::string command(command_);
  const json::Value* payload = request_.json();
  // A byte body has no keys, so even an optional lookup fails here.
  if (!payload) {
    fail(json::argument_error(command, key,
                              "command " + command + " expected a value for key " + std::string(key) +
                                  " but the IPC call used a bytes payload"));
    return nullptr;
  }
  const json::Value* value = payload->find(key);
  // With optional set, an absent key and a failure both give nullptr; the caller tells them apart
  // by failed_.
  if (!value && !optional) fail(json::missing_argument_error(command, key));
  return value;
}

template <class T, class Convert>
std::optional<T> Arguments::typed(std::string_view key, Convert convert) {
  const json::Value* value = lookup(key, false);
  if (!value) return std::nullopt;
  std::string error;
  // A present null is not a missing key: it reaches convert, which decides whether to take it.
  std::optional<T> out = convert(*value, error);
  if (!out) fail(json::argument_error(command_, key, error));
  return out;
}

namespace {

std::string invalid_type(const json::Value& v, std::string_view wanted) {
  return json::detail::invalid_type(json::detail::found(v), wanted);
}

// Separates a bad value from a bad type. For u8, 300 exceeds 255 and gives invalid_value, as does
// a number that only as_signed accepts; a string gives invalid_type.
template <class T>
std::optional<T> read_unsigned(const json::Value& v, std::string& error, std::string_view name) {
  if (const std::uint64_t* u = v.as_unsigned()) {
    if constexpr (std::is_same_v<T, std::uint64_t>) return *u;
    else if (*u <= std::numeric_limits<T>::max()) return static_cast<T>(*u);
    error = json::detail::invalid_value(json::detail::found(v), name);
    return std::nullopt;
  }
  if (v.as_signed()) {
    error = json::detail::invalid_value(json::detail::found(v), name);
    return std::nullopt;
  }
  error = invalid_type(v, name);
  return std::nullopt;
}

}  // namespace

std::optional<bool> Arguments::boolean(std::string_view key) {
  return typed<bool>(key, [](const json::Value& v, std::string& error) -> std::optional<bool> {
    if (const bool* b = v.as_bool()) return *b;
    error = invalid_type(v, "a boolean");
    return std::nullopt;
  });
}

std::optional<std::string> Arguments::string(std::string_view key) {
  return typed<std::string>(key, [](const json::Value& v, std::string& error) -> std::optional<std::string> {
    if (const std::string* s = v.as_string()) return *s;
    error = invalid_type(v, "a string");
    return std::nullopt;
  });
}

std::optional<std::optional<std::string>> Arguments::optional_string(std::string_view key) {
  if (failed_) return std::nullopt;
  const json::Value* value = lookup(key, true);
  // lookup may just have failed on a byte body; without this second check that would pass as an
  // absent key.
  if (failed_) return std::nullopt;
  if (!value || value->is_null()) return std::optional<std::string>();
  if (const std::string* s = value->as_string()) return std::optional<std::string>(*s);
  fail(json::argument_error(command_, key, invalid_type(*value, "a string")));
  return std::nullopt;
}

template <class T>
std::optional<T> Arguments::unsigned_number(std::string_view key, std::string_view name) {
  return typed<T>(key, [name](const json::Value& v, std::string& error) { return read_unsigned<T>(v, error, name); });
}

std::optional<std::uint8_t> Arguments::u8(std::string_view key) { return unsigned_number<std::uint8_t>(key, "u8"); }
std::optional<std::uint16_t> Arguments::u16(std::string_view key) { return unsigned_number<std::uint16_t>(key, "u16"); }
std::optional<std::uint32_t> Arguments::u32(std::string_view key) { return unsigned_number<std::uint32_t>(key, "u32"); }
std::optional<std::uint64_t> Arguments::u64(std::string_view key) { return unsigned_number<std::uint64_t>(key, "u64"); }

std::optional<std::vector<std::string>> Arguments::strings(std::string_view key) {
  return typed<std::vector<std::string>>(
      key, [](const json::Value& v, std::string& error) -> std::optional<std::vector<std::string>> {
        const json::Array* array = v.as_array();
        if (!array) {
          error = invalid_type(v, "a sequence");
          return std::nullopt;
        }
        std::vector<std::string> out;
        out.reserve(array->size());
        for (const json::Value& element : *array) {
          const std::string* s = element.as_string();
          if (!s) {
            // One wrong element refuses the whole list: ["a", 3] fails on the 3, and the error
            // text is built from that element alone, without its position.
            error = invalid_type(element, "a string");
            return std::nullopt;
          }
          out.push_back(*s);
        }
        return out;
      });
}

std::optional<json::Value> Arguments::any(std::string_view key) {
  const json::Value* value = lookup(key, false);
  if (!value) return std::nullopt;
  // No conversion can fail here, so typed is not needed; a present null is returned as a value.
  return *value;
}

std::optional<json::Object> Arguments::object(std::string_view key) {
  return typed<json::Object>(key, [](const json::Value& v, std::string& error) -> std::optional<json::Object> {
    if (const json::Object* o = v.as_object()) return *o;
    error = invalid_type(v, "a map");
    return std::nullopt;
  });
}

}  // namespace shell
