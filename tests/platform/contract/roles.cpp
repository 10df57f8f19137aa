#include "platform/contract/roles.h"

#include <chrono>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/contract/helpers.h"
#include "platform/crypto.h"

namespace platform_contract {
namespace {

using namespace std::chrono_literals;

// Until the case kills the process, as a crash would end it. Not until the line goes quiet: a role
// also runs as a plain child program, whose standard input is the null device.
[[noreturn]] void hold_until_killed() {
  for (;;) std::this_thread::sleep_for(1h);
}

// Creates the mutex and holds it.
int hold_mutex(std::string_view name, Backend& own, Line& test) {
  auto created = own.platform().kernel_objects.create_mutex(name);
  if (!created || created->already_existed) return 1;
  test.say("held");
  hold_until_killed();
}

// Creates the event set and holds it.
int hold_event(std::string_view name, Backend& own, Line& test) {
  auto created = own.platform().kernel_objects.create_event(name, platform::EventReset::manual, true);
  if (!created) return 1;
  test.say("created");
  hold_until_killed();
}

// Sets the case's event, a little after the case has begun to wait for it.
int set_event(std::string_view name, Backend& own, Line&) {
  auto opened = own.platform().kernel_objects.open_event(name);
  if (!opened) return 1;
  std::this_thread::sleep_for(50ms);
  return (*opened)->set().ok() ? 0 : 2;
}

// Writes the value "Pylarix" into the key, creating it.
int write_registry(std::string_view path, Backend& own, Line&) {
  auto created = own.platform().registry.create_key(path, platform::RegistryAccess::all);
  return created && created->key->set_value("Pylarix", platform::RegistryValue::text("from another process")).ok() ? 0
                                                                                                                   : 1;
}

// Unprotects the blob (Base64) and tells what it held (Base64).
int unprotect(std::string_view blob, Backend& own, Line& test) {
  const auto bytes = platform::from_base64(blob);
  if (!bytes) return 1;
  auto plain = own.platform().data_protection.unprotect(*bytes);
  if (!plain) return 2;
  test.say(platform::base64(*plain));
  return 0;
}

// Starts a program that holds, to end with this process or to outlive it, and tells its id.
int start_grandchild(bool ends_with_this_process, Backend& own, Line& test) {
  const Program program = own.program(Task::hold);
  auto file = own.platform().children.open_program(program.path);
  if (!file) return 1;
  platform::ChildOptions options;
  options.pipe_output = false;
  options.end_with_this_process = ends_with_this_process;
  auto started = own.platform().children.start(**file, program.arguments, options);
  if (!started) return 2;
  test.say(std::to_string((*started)->pid()));
  hold_until_killed();
}

int start_holder(std::string_view, Backend& own, Line& test) { return start_grandchild(true, own, test); }
int start_survivor(std::string_view, Backend& own, Line& test) { return start_grandchild(false, own, test); }

// Creates the file.
int touch(std::string_view path, Backend&, Line&) {
  return std::ofstream(std::filesystem::path(std::string(path))) ? 0 : 1;
}

// A shown top-level window of this process with that title, until killed.
int publish_window(std::string_view title, Backend& own, Line& test) {
  if (!own.platform().desktop.publish_window(shown_window(std::string(title), "PylarixChildWindow"))) return 1;
  test.say("shown");
  hold_until_killed();
}

// What a second instance does to the first one's window with that title.
int restore_window(std::string_view title, Backend& own, Line&) {
  platform::Desktop& desktop = own.platform().desktop;
  const auto found = desktop.find_window(std::nullopt, title);
  if (!found) return 1;
  desktop.show_window(*found, platform::ShowCommand::restore);
  return desktop.set_foreground(*found) ? 0 : 2;
}

// The running instance: its main window with that title in the tray, and its inbox. Tells how a
// second instance asked to show the window ("restore", "show" …) and whether it then asked to
// bring it to the front, and ends when told to, its window with it.
int first_instance(std::string_view title, Backend& own, Line& test) {
  platform::Desktop& desktop = own.platform().desktop;
  auto inbox = desktop.open_inbox();
  platform::WindowInfo main;
  main.title = title;
  main.class_name = "PylarixWindow";
  main.visible = false;
  auto published = desktop.publish_window(main);
  if (!inbox || !published) return 1;
  test.say("published");
  std::string shown = "nothing";
  bool raised = false;
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!raised && std::chrono::steady_clock::now() < limit) {
    for (const platform::WindowRequest& r : (*inbox)->wait(std::stop_token{}, 1s)) {
      if (r.window != *published) continue;
      if (r.kind == platform::WindowRequest::Kind::show && shown == "nothing") {
        shown = r.show == platform::ShowCommand::restore ? "restore"
                : r.show == platform::ShowCommand::show  ? "show"
                                                         : std::to_string(static_cast<int>(r.show));
      }
      if (r.kind == platform::WindowRequest::Kind::foreground && shown != "nothing") raised = true;
    }
  }
  test.say(shown + (raised ? ", then raised" : ", not raised"));
  return test.hear() == "quit" ? 0 : 2;
}

struct Role {
  std::string_view name;
  int (*run)(std::string_view argument, Backend& own, Line& test);
};

constexpr Role roles[] = {
    {"hold-mutex", hold_mutex},
    {"hold-event", hold_event},
    {"set-event", set_event},
    {"write-registry", write_registry},
    {"unprotect", unprotect},
    {"start-holder", start_holder},
    {"start-survivor", start_survivor},
    {"touch", touch},
    {"publish-window", publish_window},
    {"restore-window", restore_window},
    {"first-instance", first_instance},
};

}  // namespace

std::optional<int> run_role(std::string_view role, std::string_view argument, Backend& own, Line& test) {
  for (const Role& r : roles) {
    if (r.name == role) return r.run(argument, own, test);
  }
  return std::nullopt;
}

}  // namespace platform_contract
