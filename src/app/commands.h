#pragma once
// The dispatcher and the one command table: the only place that maps a command name of the page
// to a module operation.
//
// A row names the command, says where it runs and holds its handler. The handler reads the
// arguments in the table's order with shell::Arguments (the first failure answers the request),
// calls the operation and answers with answer():
//
//   {"frame_stop", [](shell::CommandRequest& request) {            // a UI row
//      shell::Arguments args(request);
//      auto app = args.app();
//      auto window = args.window();
//      if (args.failed()) return;
//      answer(request.reply, frames::frame_stop(app, *window));
//    }},
//   {"frame_start", [](shell::CommandRequest request) -> shell::Task<void> {   // a task row
//      shell::Arguments args(request);
//      …
//      if (args.failed()) co_return;
//      answer(request.reply, co_await frames::frame_start(app, *window, *pid));
//    }},
//
// UI rows run inside the dispatcher call on the UI thread, so they have answered when it
// returns; task rows move the request into a task of the runtime and the dispatcher returns at
// once.

#include <cstddef>
#include <span>
#include <string_view>

#include "json/json.h"
#include "platform/error.h"
#include "shell/invoke.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace app {

enum class Runs { ui, task };

struct CommandRow {
  using UiHandler = void (*)(shell::CommandRequest& request);
  using TaskHandler = shell::Task<void> (*)(shell::CommandRequest request);

  CommandRow(std::string_view row_name, UiHandler handler) : name(row_name), runs(Runs::ui), on_ui(handler) {}
  CommandRow(std::string_view row_name, TaskHandler handler) : name(row_name), runs(Runs::task), as_task(handler) {}

  std::string_view name;
  Runs runs;
  UiHandler on_ui = nullptr;
  TaskHandler as_task = nullptr;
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

// Answers with an operation's outcome: the value's JSON text (null for an operation without a
// result), or the failure text as a JSON string.
inline void answer(const shell::ReplyHandle& reply, const shell::Result<void>& outcome) {
  if (outcome) {
    reply.resolve_null();
  } else {
    reply.reject(outcome.error());
  }
}

template <class T>
void answer(const shell::ReplyHandle& reply, const shell::Result<T>& outcome) {
  if (outcome) {
    reply.resolve_json(json::write(outcome.value()));
  } else {
    reply.reject(outcome.error());
  }
}

// The same for an operation on the platform's facilities: the failure is the error's user text.
inline void answer(const shell::ReplyHandle& reply, const platform::Result<void>& outcome) {
  if (outcome) {
    reply.resolve_null();
  } else {
    reply.reject(outcome.error().message);
  }
}

template <class T>
void answer(const shell::ReplyHandle& reply, const platform::Result<T>& outcome) {
  if (outcome) {
    reply.resolve_json(json::write(outcome.value()));
  } else {
    reply.reject(outcome.error().message);
  }
}

}  // namespace app
