#pragma once
// The dispatcher and the one command table: the only place that maps a command name of the page
// to a module operation.
//
// A row names the command, says where it runs, names the operation and lists the page's argument
// keys in the operation's parameter order. Where the command takes the calling window, the row
// says which windows it accepts and in which words it refuses the others (window_rules.h):
//
//   ui("frame_stop", frames::frame_stop, only(kControlWindows, kControlWindowRequiredText)),
//   task("frame_start", frames::frame_start, only(kControlWindows, kControlWindowRequiredText), "pid"),
//
// only(…) reads the window in its place and passes nothing; caller_only(…) also passes the
// window's label where the operation takes it (`caller` passes the label without a rule). The
// rule is checked once every argument is read, before the operation runs.
//
// The parameter types say what is read, in their order (the first failure answers the request
// with the framework's text):
//   shell::AppHandle (by value or const&)   the application
//   shell::Window                           the calling window
//   T& (non-const)                          the module state T (platform::Platform included)
//   std::string_view, std::string           a text argument, or the window's label for `caller`
//   bool, std::optional<std::string>, std::uint8_t … std::uint64_t, std::vector<std::string>,
//   json::Value, json::Object               the argument of that type
//   any other T (by value or const&)        a record, through json::from_value (its declared reader)
// The result type says what is answered: void or Result<void> → null; Result<T> or T → T's JSON
// text; Result<JsonText> → the text as it is; a failure → its text. Both shell::Result and
// platform::Result answer so.
//
// An operation that needs helpers of other modules, or an overloaded one, gets a small lambda in
// its row; a command whose reading is special (a byte body, a reply built in place) keeps a
// handler of its own: {"name", [](shell::CommandRequest& request) { … }}.
//
// Each row also keeps its page keys (whether each is required, the JSON form of its value) and
// the JSON form of its reply, so that a test can hold the page's calls against the table.
//
// UI rows run inside the dispatcher call on the UI thread, so they have answered when it
// returns; task rows move the request into a task of the runtime and the dispatcher returns at
// once, and read their arguments there.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/window_rules.h"
#include "core/json/json.h"
#include "core/result.h"
#include "platform/error.h"
#include "shell/invoke.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace app {

enum class Runs { ui, task };

// One argument the page sends, as its row reads it.
struct ArgumentKey {
  std::string_view key;
  bool required;           // a missing key is refused
  json::Value (*shape)();  // its JSON form (json::Codec<T>::shape)
};

struct CommandRow {
  using UiHandler = void (*)(shell::CommandRequest& request);
  using TaskHandler = shell::Task<void> (*)(shell::CommandRequest request);
  using UiFunction = std::function<void(shell::CommandRequest& request)>;
  using TaskFunction = std::function<shell::Task<void>(shell::CommandRequest request)>;

  CommandRow(std::string_view row_name, UiHandler handler) : name(row_name), runs(Runs::ui), on_ui(handler) {}
  CommandRow(std::string_view row_name, TaskHandler handler) : name(row_name), runs(Runs::task), as_task(handler) {}
  CommandRow(std::string_view row_name, UiFunction ui_handler, TaskFunction task_handler)
      : name(row_name),
        runs(task_handler ? Runs::task : Runs::ui),
        on_ui(std::move(ui_handler)),
        as_task(std::move(task_handler)) {}

  std::string_view name;
  Runs runs;
  UiFunction on_ui;
  TaskFunction as_task;
  // The windows the command accepts and the refusal of the others; none: every window.
  std::optional<WindowRule> windows;
  // The page's argument keys in parameter order and the reply's JSON form, for the checks that
  // hold the page's calls against the table. A row with a handler of its own lists neither
  // (reply stays nullptr).
  std::vector<ArgumentKey> arguments;
  json::Value (*reply)() = nullptr;
};

// Command names are lower-case words joined by underscores, this long in bytes.
inline constexpr std::size_t kShortestCommandName = 10;
inline constexpr std::size_t kLongestCommandName = 26;

// The row of the name by exact, case-sensitive byte equality; nullptr when the name is not in the
// table. A name of the wrong length is not compared at all.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

// Hands the request to its row's handler and returns true, whatever the command's outcome; for a
// name not in the table returns false with the request unanswered (the framework then answers
// "Command <name> not found").
bool dispatch(std::span<const CommandRow> table, shell::CommandRequest& request);

// The program's command table, fixed at build time.
std::span<const CommandRow> command_table();

// The framework's command handler: dispatch over the program's table.
bool invoke_handler(shell::CommandRequest& request);

// A reply that is already JSON text, sent as it is.
struct JsonText {
  std::string text;
};

inline shell::Result<JsonText> as_json_text(shell::Result<std::string> text) {
  if (!text) return shell::Failure{text.error()};
  return JsonText{std::move(*text)};
}

// Answers with an operation's outcome, a shell::Result or a platform::Result: the value's JSON
// text (null for an operation without a result, the text itself for JsonText), or the failure's
// text (a platform error's user text) as a JSON string.
template <class T, class E>
void answer(const shell::ReplyHandle& reply, const core::Result<T, E>& outcome) {
  if (!outcome) {
    if constexpr (std::is_same_v<E, platform::Error>) reply.reject(outcome.error().message);
    else reply.reject(outcome.error());
  } else if constexpr (std::is_void_v<T>) {
    reply.resolve_null();
  } else if constexpr (std::is_same_v<T, JsonText>) {
    reply.resolve_json(outcome->text);
  } else {
    reply.resolve_json(json::write(outcome.value()));
  }
}

// An operation that cannot fail.
template <json::Writable T>
void answer(const shell::ReplyHandle& reply, const T& value) {
  reply.resolve_json(json::write(value));
}

// In a row's keys: the calling window's label goes here.
struct CallerLabel {};
inline constexpr CallerLabel caller{};

// In a row's keys, where the command's `window` argument stands: the calling window is read here
// and must be one the rule accepts; the operation does not take it.
struct CallingWindow {
  WindowRule rule;
};
constexpr CallingWindow only(std::span<const std::string_view> windows, std::string_view refusal) {
  return CallingWindow{WindowRule{windows, refusal}};
}

// The same, for an operation that takes the accepted window's label here.
struct CheckedCaller {
  WindowRule rule;
};
constexpr CheckedCaller caller_only(std::span<const std::string_view> windows, std::string_view refusal) {
  return CheckedCaller{WindowRule{windows, refusal}};
}

// One overload of an overloaded operation, by its parameter types:
//   overload<night::NightState&, platform::Platform&>(night::reset_display_filter)
template <class... Params, class R>
constexpr auto overload(R (*operation)(Params...)) {
  return operation;
}

namespace rows {

// What a parameter of type P reads and what holds it until the call.
template <class P>
struct Param {
  using Value = std::remove_cvref_t<P>;
  static constexpr bool app = std::is_same_v<Value, shell::AppHandle>;
  static constexpr bool window = std::is_same_v<Value, shell::Window>;
  static constexpr bool state = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>> &&
                                !app && !window;
  static constexpr bool keyed = !app && !window && !state;
  using Text = std::conditional_t<std::is_same_v<Value, std::string_view>, std::string, Value>;
  using Held = std::conditional_t<state, Value*, Text>;

  // A state as its reference, a value parameter moved into the call, the rest as they are.
  static decltype(auto) pass(Held& held) {
    if constexpr (state) return *held;
    else if constexpr (std::is_reference_v<P>) return static_cast<const Held&>(held);
    else return std::move(held);
  }
};

template <class P, class Key>
std::optional<typename Param<P>::Held> read(shell::Arguments& args, const Key& key) {
  using Of = Param<P>;
  if constexpr (Of::app) {
    return args.app();
  } else if constexpr (Of::window) {
    return args.window();
  } else if constexpr (Of::state) {
    auto* state = args.state<typename Of::Value>();
    if (!state) return std::nullopt;
    return state;
  } else if constexpr (std::is_same_v<Key, CallerLabel>) {
    static_assert(std::is_same_v<typename Of::Held, std::string>, "caller stands for a text parameter");
    auto window = args.window();
    if (!window) return std::nullopt;
    return window->label();
  } else {
    return args.argument<typename Of::Held>(key);
  }
}

struct NoKey {};

template <class K>
inline constexpr bool is_rule = std::is_same_v<K, CallingWindow> || std::is_same_v<K, CheckedCaller>;

// A row's key as the operation's parameters take it: a rule that passes the label stands as
// `caller`, one that does not takes no parameter.
template <class K>
auto parameter_key(const K& key) {
  if constexpr (std::is_same_v<K, CallingWindow>) return std::tuple<>{};
  else if constexpr (std::is_same_v<K, CheckedCaller>) return std::tuple<CallerLabel>{};
  else if constexpr (std::is_same_v<K, CallerLabel>) return std::tuple<CallerLabel>{};
  else return std::tuple<std::string_view>{key};
}

// A row's calling-window rule and where its window is read: before the parameter of the key that
// follows the rule (its own for caller_only), after every other argument when none follows.
struct WindowCheck {
  std::optional<WindowRule> rule;
  std::size_t before_key = 0;
};

template <class... Keys>
WindowCheck window_check([[maybe_unused]] const Keys&... keys) {
  static_assert((std::size_t{0} + ... + (is_rule<Keys> ? 1 : 0)) <= 1, "one calling-window rule per row");
  WindowCheck check;
  [[maybe_unused]] std::size_t keys_before = 0;
  [[maybe_unused]] auto visit = [&](const auto& key) {
    using K = std::remove_cvref_t<decltype(key)>;
    if constexpr (is_rule<K>) check = WindowCheck{key.rule, keys_before};
    if constexpr (!std::is_same_v<K, CallingWindow>) ++keys_before;
  };
  (visit(keys), ...);
  return check;
}

// One request's pass of the check: the label read in its place, then the verdict.
class WindowGate {
 public:
  explicit WindowGate(const WindowCheck& check) : check_(check) {}

  void read_before(std::size_t key, shell::Arguments& args) {
    if (!check_.rule || read_ || key != check_.before_key) return;
    read_ = true;
    if (auto window = args.window()) label_ = window->label();
  }
  // After every argument is read: true when the request was refused (and answered).
  bool refused(const shell::ReplyHandle& reply) const {
    if (!check_.rule || check_.rule->accepts(label_)) return false;
    reply.reject(check_.rule->refusal);
    return true;
  }

 private:
  const WindowCheck& check_;
  bool read_ = false;
  std::string label_;
};

template <class P, class Key>
void add_argument(std::vector<ArgumentKey>& out, const Key& key) {
  if constexpr (std::is_same_v<Key, std::string_view>) {
    using Held = typename Param<P>::Held;
    out.push_back({key, !shell::Arguments::takes_absent<Held>, &json::Codec<Held>::shape});
  }
}

// The JSON form of what answer() sends for an operation's result.
template <class R>
struct Reply {
  static json::Value shape() { return json::Codec<R>::shape(); }
};
template <>
struct Reply<void> {
  static json::Value shape() { return json::shape_of("null"); }
};
template <>
struct Reply<JsonText> {
  static json::Value shape() { return json::shape_of("any"); }
};
template <class T, class E>
struct Reply<core::Result<T, E>> : Reply<T> {};
template <class T>
struct Reply<shell::Task<T>> : Reply<T> {};

template <class R, class... P>
struct Operation {
  using Result = R;
  using Held = std::tuple<std::optional<typename Param<P>::Held>...>;
  static constexpr std::size_t kKeys = (std::size_t{0} + ... + (Param<P>::keyed ? 1 : 0));

  // Each parameter's place in the row's keys; kKeys for one read without a key.
  static constexpr std::array<std::size_t, sizeof...(P)> kSlots = [] {
    std::array<std::size_t, sizeof...(P)> slots{};
    [[maybe_unused]] std::size_t next = 0, index = 0;
    ((slots[index++] = Param<P>::keyed ? next++ : kKeys), ...);
    return slots;
  }();

  template <std::size_t Slot, class Keys>
  static auto key(const Keys& keys) {
    if constexpr (Slot == kKeys) return NoKey{};
    else return std::get<Slot>(keys);
  }

  // The parameter at I, with the calling window read first when the row's rule stands there.
  template <std::size_t I, class Keys>
  static auto read_one(shell::Arguments& args, const Keys& keys, WindowGate& gate) {
    using Pi = std::tuple_element_t<I, std::tuple<P...>>;
    if constexpr (Param<Pi>::keyed) gate.read_before(kSlots[I], args);
    return rows::read<Pi>(args, key<kSlots[I]>(keys));
  }

  // In parameter order; after the first failure nothing more is read.
  template <class Keys, std::size_t... I>
  static Held read_all([[maybe_unused]] shell::Arguments& args, [[maybe_unused]] const Keys& keys,
                       [[maybe_unused]] WindowGate& gate, std::index_sequence<I...>) {
    return Held{read_one<I>(args, keys, gate)...};
  }
  template <class Keys>
  static Held read_all(shell::Arguments& args, const Keys& keys, WindowGate& gate) {
    static_assert(std::tuple_size_v<Keys> == kKeys, "one key for each argument of the page");
    Held held = read_all(args, keys, gate, std::index_sequence_for<P...>());
    gate.read_before(kKeys, args);
    return held;
  }

  // The page's keys, without the calling window's label.
  template <class Keys, std::size_t... I>
  static std::vector<ArgumentKey> arguments([[maybe_unused]] const Keys& keys, std::index_sequence<I...>) {
    std::vector<ArgumentKey> out;
    (add_argument<P>(out, key<kSlots[I]>(keys)), ...);
    return out;
  }
  template <class Keys>
  static std::vector<ArgumentKey> arguments(const Keys& keys) {
    return arguments(keys, std::index_sequence_for<P...>());
  }

  template <class Op, std::size_t... I>
  static R call(const Op& op, [[maybe_unused]] Held& held, std::index_sequence<I...>) {
    return op(Param<P>::pass(*std::get<I>(held))...);
  }
  template <class Op>
  static R call(const Op& op, Held& held) {
    return call(op, held, std::index_sequence_for<P...>());
  }
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Of = Operation<R, P...>;
};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};

template <class Op>
using OperationOf = typename Signature<Op>::Of;

template <class T>
struct TaskResult;
template <class T>
struct TaskResult<shell::Task<T>> {
  using Type = T;
};

template <class Op, class Keys>
shell::Task<void> run_task(Op op, Keys keys, WindowCheck check, shell::CommandRequest request) {
  using Of = OperationOf<Op>;
  using Outcome = typename TaskResult<typename Of::Result>::Type;
  shell::Arguments args(request);
  WindowGate gate(check);
  auto held = Of::read_all(args, keys, gate);
  if (args.failed() || gate.refused(request.reply)) co_return;
  // The task is made before it is awaited: no temporary lives across the suspension.
  auto pending = Of::call(op, held);
  if constexpr (std::is_void_v<Outcome>) {
    co_await std::move(pending);
    request.reply.resolve_null();
  } else {
    Outcome outcome = co_await std::move(pending);
    answer(request.reply, outcome);
  }
}

}  // namespace rows

// A row that runs the operation on the UI thread.
template <class Op, class... Keys>
CommandRow ui(std::string_view name, Op operation, Keys... keys) {
  using Of = rows::OperationOf<Op>;
  auto names = std::tuple_cat(rows::parameter_key(keys)...);
  const rows::WindowCheck check = rows::window_check(keys...);
  CommandRow row(name, [operation, names, check](shell::CommandRequest& request) {
    shell::Arguments args(request);
    rows::WindowGate gate(check);
    auto held = Of::read_all(args, names, gate);
    if (args.failed() || gate.refused(request.reply)) return;
    if constexpr (std::is_void_v<typename Of::Result>) {
      Of::call(operation, held);
      request.reply.resolve_null();
    } else {
      answer(request.reply, Of::call(operation, held));
    }
  }, {});
  row.windows = check.rule;
  row.arguments = Of::arguments(names);
  row.reply = &rows::Reply<typename Of::Result>::shape;
  return row;
}

// A row that runs the operation, a coroutine returning Task<…>, as a task of the runtime.
template <class Op, class... Keys>
CommandRow task(std::string_view name, Op operation, Keys... keys) {
  using Of = rows::OperationOf<Op>;
  auto names = std::tuple_cat(rows::parameter_key(keys)...);
  const rows::WindowCheck check = rows::window_check(keys...);
  CommandRow row(name, {}, [operation, names, check](shell::CommandRequest request) {
    return rows::run_task(operation, names, check, std::move(request));
  });
  row.windows = check.rule;
  row.arguments = Of::arguments(names);
  row.reply = &rows::Reply<typename Of::Result>::shape;
  return row;
}

}  // namespace app
