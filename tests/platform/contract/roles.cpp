#include "platform/contract/roles.h"

#include <chrono>
#include <string>
#include <thread>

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
};

}  // namespace

std::optional<int> run_role(std::string_view role, std::string_view argument, Backend& own, Line& test) {
  for (const Role& r : roles) {
    if (r.name == role) return r.run(argument, own, test);
  }
  return std::nullopt;
}

}  // namespace platform_contract
