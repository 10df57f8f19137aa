// Prints the command table as the page sees it, for the page's test that holds its calls and its
// own copies of the records against the core (ui/e2e/commandTable.test.ts):
//   {"commands": [{"name", "arguments": [{"key", "required", "shape"} …] or null, "reply": shape or null}],
//    "events": {name: payload shape}}
// A row with a handler of its own lists neither arguments nor reply. "events" holds the events
// whose payload is a declared record, for the page's handlers that name its type. Shapes as
// json::Codec<T>::shape() gives them.

#include <cstdio>
#include <string>

#include "app/commands.h"
#include "core/json/json.h"
#include "modules/activity/records.h"
#include "modules/crosshair/crosshair.h"
#include "modules/effects/records.h"
#include "modules/system_metrics/records.h"
#include "modules/updater/records.h"

namespace {

template <class T>
void add(json::Object& events, const char* name) {
  events.emplace(name, json::Codec<T>::shape());
}

}  // namespace

int main() {
  json::Array commands;
  for (const app::CommandRow& row : app::command_table()) {
    json::Value arguments;
    if (row.reply) {
      json::Array keys;
      for (const app::ArgumentKey& key : row.arguments) {
        keys.push_back(json::Object{{"key", key.key}, {"required", key.required}, {"shape", key.shape()}});
      }
      arguments = std::move(keys);
    }
    commands.push_back(json::Object{
        {"name", row.name}, {"arguments", std::move(arguments)}, {"reply", row.reply ? row.reply() : json::Value()}});
  }

  // Each as its emitter writes it.
  json::Object events;
  add<activity::ActivityUpdate>(events, "activity-update");
  add<activity::ClockUpdate>(events, "clock-update");
  add<crosshair::CrosshairConfig>(events, "crosshair-update");
  add<effects::EffectsConfig>(events, "effects-hidden");
  add<effects::EffectsConfig>(events, "effects-update");
  add<system_metrics::Sample>(events, "metrics-update");
  add<updater::UpdateProgress>(events, "updater-progress");

  const std::string text = json::write(json::Object{{"commands", std::move(commands)}, {"events", std::move(events)}});
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
