// Stand-in of the system's powercfg.exe for the three commands the program runs:
// "/getactivescheme", "/list" and "/setactive <GUID>", answering in Windows' output forms from
// the power plans the simulated state keeps, and keeping the active plan there.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system_programs/programs.h"
#include "core/unicode/unicode.h"

namespace {

using stand_in::Record;
using stand_in::Records;
using system_programs::PowerPlan;

// One reading of the state file. The active GUID is kept as stored and need not match a listed
// plan.
struct Plans {
  bool russian = false;
  std::string active;
  std::vector<PowerPlan> plans;
};

Plans read_plans(const stand_in::State& folder) {
  const Records records = folder.read(system_programs::kPowercfgFile);
  Plans plans;
  // The defaults apply only while there are no records at all. Once any record exists nothing is
  // filled in: a file holding just a language gives no plans and no active one.
  if (records.empty()) {
    plans.active = system_programs::balanced_plan().guid;
    plans.plans = system_programs::default_power_plans();
    return plans;
  }
  for (const Record& r : records) {
    // For language and active the last record wins, while plans keep the order of the file.
    if (r.size() == 2 && r[0] == "language") plans.russian = r[1] == "ru";
    if (r.size() == 2 && r[0] == "active") plans.active = r[1];
    if (r.size() == 4 && r[0] == "plan") plans.plans.push_back({r[1], r[2], r[3]});
  }
  return plans;
}

// Callers compose in UTF-8; the conversion for the Russian console happens here alone.
void print(const Plans& plans, const std::string& utf8) {
  const std::string text = plans.russian ? system_programs::cp866(utf8) : utf8;
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Leaves off the line end so that "/list" can put its active mark after the bracket.
std::string scheme_line(const Plans& plans, const PowerPlan& plan) {
  return std::string(plans.russian ? "GUID схемы питания: " : "Power Scheme GUID: ") + plan.guid + "  (" +
         (plans.russian ? plan.russian : plan.english) + ")";
}

// The result points into plans, so it is valid only while that object lives and its vector is
// unchanged. Null means no plan has this GUID, letter case aside.
const PowerPlan* find_plan(const Plans& plans, const std::string& guid) {
  for (const PowerPlan& plan : plans.plans) {
    if (unicode::equal_ignoring_ascii_case(plan.guid, guid)) return &plan;
  }
  return nullptr;
}

int invalid_parameters(const Plans& plans) {
  print(plans, plans.russian ? "Недопустимые параметры -- попробуйте \"/?\" для получения справки\r\n"
                             : "Invalid Parameters -- try \"/?\" for help\r\n");
  return 1;
}

int failed_operation(const Plans& plans) {
  print(plans, plans.russian ? "Не удалось выполнить операцию. Непредвиденная ошибка (0x65b): Сбой функции во время "
                               "выполнения.\r\n"
                             : "Unable to perform operation. An unexpected error (0x65b) has occurred: Function failed "
                               "during execution.\r\n");
  return 1;
}

// The scripted misbehaviour of this command, if any: kind and value.
std::optional<Record> fault_of(const stand_in::State& folder, const std::string& command) {
  std::optional<Record> found;
  for (const Record& r : folder.read(system_programs::kPowercfgFault)) {
    // A record naming the command replaces what was found, and "*" counts only while nothing was,
    // so the specific one wins in either order. With "*" set to "fail" and "/list" to "hang",
    // "/list" hangs and "/setactive" fails. The result has two fields, which main relies on.
    if (r.size() == 3 && (r[0] == command || (r[0] == "*" && !found))) found = Record{r[1], r[2]};
  }
  return found;
}

// The number of arguments is part of each match, so "/list" with an extra argument ends at the
// invalid-parameters answer, as an unknown command does.
int answer(const stand_in::State& folder, const std::vector<std::string>& args) {
  Plans plans = read_plans(folder);
  if (args.empty()) return invalid_parameters(plans);
  const std::string command = unicode::ascii_lower(args[0]);
  if (command == "/getactivescheme" && args.size() == 1) {
    const PowerPlan* active = find_plan(plans, plans.active);
    // Reached when the stored active GUID is missing or belongs to no listed plan.
    if (!active) return failed_operation(plans);
    print(plans, scheme_line(plans, *active) + "\r\n");
    return 0;
  }
  if (command == "/list" && args.size() == 1) {
    std::string text = plans.russian ? "\r\nСуществующие схемы питания (* Активный)\r\n"
                                     : "\r\nExisting Power Schemes (* Active)\r\n";
    text += "-----------------------------------\r\n";
    for (const PowerPlan& plan : plans.plans) {
      text += scheme_line(plans, plan) + (unicode::equal_ignoring_ascii_case(plan.guid, plans.active) ? " *" : "") + "\r\n";
    }
    print(plans, text);
    return 0;
  }
  if (command == "/setactive" && args.size() == 2) {
    const PowerPlan* target = find_plan(plans, args[1]);
    if (!target) return failed_operation(plans);
    // Takes the plan's own spelling, so an argument in another letter case does not change how the
    // GUID is stored.
    const std::string guid = target->guid;
    folder.update(system_programs::kPowercfgFile, [&](Records& records) {
      // Until now the default plans existed only in memory. They must be stored along with the
      // active record, because read_plans stops supplying them once the file has any record, and
      // "/list" would then show none.
      if (records.empty()) {
        for (const PowerPlan& plan : plans.plans) records.push_back({"plan", plan.guid, plan.english, plan.russian});
      }
      bool set = false;
      // Updates every active record: powercfg_active returns the first one and read_plans keeps
      // the last, so they must agree.
      for (Record& r : records) {
        if (r.size() == 2 && r[0] == "active") {
          r[1] = guid;
          set = true;
        }
      }
      // Covers the file just filled with the defaults, which has no active record yet.
      if (!set) records.push_back({"active", guid});
      return true;
    });
    return 0;
  }
  return invalid_parameters(plans);
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = stand_in::State::from_environment();
  system_programs::note_call(folder, system_programs::kPowercfgCalls, argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The command is lower-cased but the fault records are not, so a record has to name it in lower
  // case. A run without arguments has an empty command, which a "*" fault still matches.
  const std::string command = args.empty() ? std::string() : unicode::ascii_lower(args[0]);
  if (auto fault = fault_of(folder, command)) {
    const std::string& kind = (*fault)[0];
    const std::string& value = (*fault)[1];
    // The plans are read only for the language of the error text; the command itself is not
    // carried out.
    if (kind == "fail") return failed_operation(read_plans(folder));
    if (kind == "raw") {
      std::fwrite(value.data(), 1, value.size(), stdout);
      return 0;
    }
    // Does not return: after the sleep, control passes the "exit" test and reaches the usual
    // answer at the end.
    if (kind == "hang") std::this_thread::sleep_for(std::chrono::seconds(std::atoi(value.c_str())));
    // The command runs in full, so "/setactive" still changes the stored plan; only the exit code
    // is replaced.
    if (kind == "exit") {
      (void)answer(folder, args);
      return std::atoi(value.c_str());
    }
  }
  return answer(folder, args);
}
