/*
 * Named mutexes and events are kept as files and locks, so processes that use the same state
 * folder see the same objects. Creating or opening looks for a scripted fault, turns the name into
 * an ObjectPlace and has open_object take a Handle, which the returned HostMutex or HostEvent then
 * owns. An event keeps no flag in memory: setting, resetting and polling read and rewrite its
 * state file under the guard lock. Single and multiple waits share one polling loop, wait_events.
 * Storage failures travel inside as std::system_error and leave as error results.
 */
#include "platform/host/kernel_objects.h"

#include <openssl/sha.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace platform::host {
namespace {

constexpr std::size_t max_name_length = 260;  // MAX_PATH

// Where an object of this name lives: its namespace folder and its file stem.
struct ObjectPlace {
  std::filesystem::path folder;
  std::string stem;

  std::filesystem::path guard() const { return folder / ".guard"; }
  std::filesystem::path handles() const { return folder / (stem + ".handles"); }
  std::filesystem::path state() const { return folder / (stem + ".state"); }
};

// Turns a name into a file name by escaping bytes outside the listed set, so "a b" gives
// "n-a%20b". A stem over 200 characters is replaced by its SHA-256 in hex, which keeps the file
// name short: 70 spaces escape to 210 characters and end as "h-" plus 64 digits. The two prefixes
// keep a literal name from ever meeting a hashed one.
std::string file_stem(std::string_view name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string stem;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      stem += c;
    } else {
      stem += '%';
      stem += hex[byte >> 4];
      stem += hex[byte & 0xF];
    }
  }
  if (stem.size() <= 200 && stem != "." && stem != "..") return "n-" + stem;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  std::string hashed = "h-";
  for (unsigned char byte : digest) {
    hashed += hex[byte >> 4];
    hashed += hex[byte & 0xF];
  }
  return hashed;
}

// An unprefixed name and the same name after "Local\" lead to one object, as both use the local
// folder. The prefixes are matched with exact case, and a backslash left after them is refused.
// "Global\" alone leaves an empty rest and is an invalid parameter.
Result<ObjectPlace> place_of(const StateFolder& folder, std::string_view name) {
  if (name.size() > max_name_length) return windows_error(win::filename_too_long);
  std::string_view space = "local";
  std::string_view rest = name;
  if (rest.starts_with("Global\\")) {
    space = "global";
    rest.remove_prefix(7);
  } else if (rest.starts_with("Local\\")) {
    rest.remove_prefix(6);
  }
  if (rest.find('\\') != std::string_view::npos) return windows_error(win::path_not_found);
  if (rest.empty()) return windows_error(win::invalid_parameter);
  const std::string stem = file_stem(rest);
  const std::filesystem::path guard = folder.entry("objects/" + std::string(space) + "/.guard");
  return ObjectPlace{guard.parent_path(), stem};
}

Error store_error(const std::system_error& failure) { return windows_error(windows_code_from_errno(failure.code().value())); }

// State record: "mutex", or "event <manual|automatic> <0|1>".
struct ObjectState {
  std::string kind;
  bool manual = true;
  bool set = false;
};

// A missing or empty file gives an empty kind, which matches neither "mutex" nor "event", so
// creating or opening on it ends in invalid_handle. For "event automatic 1" the six characters
// after the first space are "automa", so manual becomes false, and the ending " 1" makes set true.
ObjectState read_state(const ObjectPlace& place) {
  ObjectState state;
  std::string text = read_text_file(place.state()).value_or("");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t first = text.find(' ');
  state.kind = text.substr(0, first);
  if (state.kind == "event" && first != std::string::npos) {
    state.manual = text.compare(first + 1, 6, "manual") == 0;
    state.set = text.ends_with(" 1");
  }
  return state;
}

void write_state(const ObjectPlace& place, const ObjectState& state) {
  std::string text = state.kind;
  if (state.kind == "event") text += std::string(state.manual ? " manual " : " automatic ") + (state.set ? "1" : "0");
  replace_text_file(place.state(), text + "\n");
}

// One open handle: a shared lock on the object's handles file. The last handle to close
// removes the object's files.
class Handle {
 public:
  Handle(ObjectPlace place, FileLock lock) : place_(std::move(place)), lock_(std::move(lock)) {}
  Handle(Handle&&) = default;
  ~Handle() {
    if (!lock_.held()) return;
    try {
      // Held to the end of the block, so nobody can open the object between the release below and
      // the removal of its files.
      FileLock guard(place_.guard(), FileLock::Mode::exclusive);
      // The own shared lock has to go first, since flock would count it against the exclusive
      // attempt on a new descriptor. That attempt succeeds only when no other handle is left.
      lock_.release();
      lock_ = FileLock::try_lock(place_.handles(), FileLock::Mode::exclusive);
      if (lock_.held()) {
        std::error_code ignored;
        std::filesystem::remove(place_.state(), ignored);
        std::filesystem::remove(place_.handles(), ignored);
      }
    } catch (const std::system_error&) {
      // The handle still closes with its descriptor; only the tidying failed.
    }
  }
  const ObjectPlace& place() const { return place_; }

 private:
  ObjectPlace place_;
  FileLock lock_;
};

struct Opened {
  std::optional<Handle> handle;
  bool existed = false;
  ObjectState state;
};

// Under the guard: take a handle on the object; a new object gets `fresh` as its state, an
// existing one keeps its own. `create` false only opens an existing object.
Opened open_object(const ObjectPlace& place, bool create, const ObjectState& fresh) {
  FileLock guard(place.guard(), FileLock::Mode::exclusive);
  // Getting the exclusive lock proves that no handle is open, whatever files lie there. A state
  // file left by a crashed process therefore counts as no object and is overwritten with the fresh
  // state.
  FileLock handles = FileLock::try_lock(place.handles(), FileLock::Mode::exclusive);
  Opened opened;
  opened.existed = !handles.held();
  if (!opened.existed && !create) {
    std::error_code ignored;
    std::filesystem::remove(place.handles(), ignored);  // nothing to open: leave no trace
    return opened;
  }
  if (opened.existed) {
    opened.state = read_state(place);
  } else {
    write_state(place, fresh);
    opened.state = fresh;
  }
  // Must happen before the guard is released. Other handles hold shared locks only, so this one
  // fits beside them, and the next opener finds its exclusive attempt refused and knows that the
  // object exists.
  handles.convert(FileLock::Mode::shared);
  opened.handle.emplace(place, std::move(handles));
  return opened;
}

class HostEvent;
Result<std::optional<std::size_t>> wait_events(const std::vector<HostEvent*>& events, std::chrono::milliseconds timeout);

// Offers existence only: holding the handle keeps the name taken, and there is no locking or
// ownership to track.
class HostMutex final : public NamedMutex {
 public:
  explicit HostMutex(Handle handle) : handle_(std::move(handle)) {}

 private:
  Handle handle_;
};

class HostEvent final : public NamedEvent {
 public:
  HostEvent(Handle handle, const StateFolder& folder) : handle_(std::move(handle)), folder_(folder) {}

  Result<void> set() override { return change("event.set", true); }
  Result<void> reset() override { return change("event.reset", false); }

  Result<bool> wait(std::chrono::milliseconds timeout) override {
    Result<std::optional<std::size_t>> waited = wait_events({this}, timeout);
    if (!waited) return waited.error();
    return waited->has_value();
  }

  // Looks once; an automatic-reset event is reset when seen set.
  bool poll() {
    // The guard covers both the read and the write, so of several waiters on an automatic-reset
    // event just one sees it set.
    FileLock guard(handle_.place().guard(), FileLock::Mode::exclusive);
    ObjectState state = read_state(handle_.place());
    if (!state.set) return false;
    if (!state.manual) {
      state.set = false;
      write_state(handle_.place(), state);
    }
    return true;
  }

 private:
  Result<void> change(std::string_view call, bool set) {
    if (auto code = folder_.take_fault(call)) return windows_error(*code);
    try {
      FileLock guard(handle_.place().guard(), FileLock::Mode::exclusive);
      ObjectState state = read_state(handle_.place());
      // Without a state file the kind would be empty, and write_state adds the reset mode and the
      // flag only for "event".
      state.kind = "event";
      state.set = set;
      write_state(handle_.place(), state);
      return {};
    } catch (const std::system_error& failure) {
      return store_error(failure);
    }
  }

  Handle handle_;
  StateFolder folder_;
};

// Returns the index of the first event found set, or an empty optional on timeout. The scan stops
// there, so automatic-reset events later in the list stay set. The deadline is checked after a
// full scan: a zero timeout still looks once at each event, and a set during the last sleep is
// still noticed. Sleeps grow 1, 2, 4, 8 ms, then stay at 8, cut to the time remaining.
Result<std::optional<std::size_t>> wait_events(const std::vector<HostEvent*>& events, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  try {
    while (true) {
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i]->poll()) return std::optional<std::size_t>(i);
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::optional<std::size_t>();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
  } catch (const std::system_error& failure) {
    return store_error(failure);
  }
}

}  // namespace

HostKernelObjects::HostKernelObjects(StateFolder folder) : folder_(std::move(folder)) {}

Result<MutexCreation> HostKernelObjects::create_mutex(std::string_view name) {
  if (auto code = folder_.take_fault("mutex.create")) return windows_error(*code);
  try {
    Result<ObjectPlace> place = place_of(folder_, name);
    if (!place) return place.error();
    Opened opened = open_object(*place, true, ObjectState{"mutex"});
    // Mutexes and events share one namespace.
    if (opened.state.kind != "mutex") return windows_error(win::invalid_handle);
    return MutexCreation{std::make_unique<HostMutex>(std::move(*opened.handle)), opened.existed};
  } catch (const std::system_error& failure) {
    return store_error(failure);
  }
}

Result<EventCreation> HostKernelObjects::create_event(std::string_view name, EventReset reset, bool initially_set) {
  if (auto code = folder_.take_fault("event.create")) return windows_error(*code);
  try {
    Result<ObjectPlace> place = place_of(folder_, name);
    if (!place) return place.error();
    // The reset mode and initial flag matter only for a new event; an existing one keeps its own,
    // and existed tells the caller so.
    Opened opened = open_object(*place, true, ObjectState{"event", reset == EventReset::manual, initially_set});
    if (opened.state.kind != "event") return windows_error(win::invalid_handle);
    return EventCreation{std::make_unique<HostEvent>(std::move(*opened.handle), folder_), opened.existed};
  } catch (const std::system_error& failure) {
    return store_error(failure);
  }
}

Result<std::unique_ptr<NamedEvent>> HostKernelObjects::open_event(std::string_view name) {
  if (auto code = folder_.take_fault("event.open")) return windows_error(*code);
  try {
    Result<ObjectPlace> place = place_of(folder_, name);
    if (!place) return place.error();
    Opened opened = open_object(*place, false, {});
    if (!opened.handle) return windows_error(win::file_not_found);
    if (opened.state.kind != "event") return windows_error(win::invalid_handle);
    return std::unique_ptr<NamedEvent>(std::make_unique<HostEvent>(std::move(*opened.handle), folder_));
  } catch (const std::system_error& failure) {
    return store_error(failure);
  }
}

Result<std::optional<std::size_t>> HostKernelObjects::wait_any(std::span<NamedEvent* const> events,
                                                               std::chrono::milliseconds timeout) {
  // The whole list is checked before the first poll, so a null or foreign event fails the call
  // without using up an automatic-reset event.
  std::vector<HostEvent*> own;
  for (NamedEvent* event : events) {
    auto* host = dynamic_cast<HostEvent*>(event);
    if (!host) return windows_error(win::invalid_handle);
    own.push_back(host);
  }
  return wait_events(own, timeout);
}

}  // namespace platform::host
