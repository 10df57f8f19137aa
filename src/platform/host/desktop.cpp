#include "platform/host/desktop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/host/displays.h"

namespace platform::host {
namespace {

constexpr std::string_view file = "desktop";
constexpr WindowHandle first_handle = 0x10010;

struct StoredWindow {
  WindowInfo info;
  std::uint32_t publisher = 0;  // 0: scripted, belongs to no live process
  std::uint64_t publisher_start = 0;
};

struct DesktopState {
  WindowHandle next = first_handle;
  WindowHandle foreground = 0;
  std::vector<StoredWindow> windows;  // front to back

  StoredWindow* find(WindowHandle handle) {
    for (StoredWindow& w : windows) {
      if (w.info.handle == handle) return &w;
    }
    return nullptr;
  }
};

std::uint64_t number(const std::string& text) { return std::stoull(text); }

DesktopState parse(const Records& records) {
  DesktopState state;
  for (const Record& r : records) {
    try {
      if (r.size() == 2 && r[0] == "next") {
        state.next = number(r[1]);
      } else if (r.size() == 2 && r[0] == "foreground") {
        state.foreground = number(r[1]);
      } else if (r.size() == 16 && r[0] == "window") {
        StoredWindow w;
        w.info.handle = number(r[1]);
        w.info.process_id = static_cast<std::uint32_t>(number(r[2]));
        w.publisher = static_cast<std::uint32_t>(number(r[3]));
        w.publisher_start = number(r[4]);
        w.info.owner = number(r[5]);
        w.info.visible = r[6] == "1";
        w.info.minimised = r[7] == "1";
        w.info.rect = {std::stoi(r[8]), std::stoi(r[9]), std::stoi(r[10]), std::stoi(r[11])};
        w.info.style = static_cast<std::uint32_t>(number(r[12]));
        w.info.ex_style = static_cast<std::uint32_t>(number(r[13]));
        w.info.class_name = r[14];
        w.info.title = r[15];
        state.windows.push_back(std::move(w));
      }
    } catch (const std::logic_error&) {
      // A damaged line is left out.
    }
  }
  return state;
}

Records format(const DesktopState& state) {
  Records records{{"next", std::to_string(state.next)}, {"foreground", std::to_string(state.foreground)}};
  for (const StoredWindow& w : state.windows) {
    const WindowInfo& i = w.info;
    records.push_back({"window", std::to_string(i.handle), std::to_string(i.process_id), std::to_string(w.publisher),
                       std::to_string(w.publisher_start), std::to_string(i.owner), i.visible ? "1" : "0",
                       i.minimised ? "1" : "0", std::to_string(i.rect.left), std::to_string(i.rect.top),
                       std::to_string(i.rect.right), std::to_string(i.rect.bottom), std::to_string(i.style),
                       std::to_string(i.ex_style), i.class_name, i.title});
  }
  return records;
}

// Drops the windows of processes that have ended, and a foreground window that is gone.
void prune(DesktopState& state) {
  std::map<std::uint32_t, std::optional<std::uint64_t>> starts;
  std::erase_if(state.windows, [&](const StoredWindow& w) {
    if (w.publisher == 0) return false;
    auto found = starts.find(w.publisher);
    if (found == starts.end()) found = starts.emplace(w.publisher, process_start_time(w.publisher)).first;
    return found->second != w.publisher_start;
  });
  if (!state.find(state.foreground)) state.foreground = 0;
}

std::string inbox_name(std::uint32_t pid) { return "inbox/" + std::to_string(pid); }

Record request_record(const WindowRequest& q) {
  return {"request", std::to_string(static_cast<int>(q.kind)), std::to_string(q.window), std::to_string(q.from_process),
          std::to_string(static_cast<int>(q.show)), std::to_string(static_cast<int>(q.which)), std::to_string(q.value),
          std::to_string(q.rect.left), std::to_string(q.rect.top), std::to_string(q.rect.right),
          std::to_string(q.rect.bottom), std::to_string(q.flags)};
}

std::optional<WindowRequest> parse_request(const Record& r) {
  if (r.size() != 12 || r[0] != "request") return std::nullopt;
  try {
    WindowRequest q;
    q.kind = static_cast<WindowRequest::Kind>(std::stoi(r[1]));
    q.window = number(r[2]);
    q.from_process = static_cast<std::uint32_t>(number(r[3]));
    q.show = static_cast<ShowCommand>(std::stoi(r[4]));
    q.which = static_cast<WindowLong>(std::stoi(r[5]));
    q.value = static_cast<std::uint32_t>(number(r[6]));
    q.rect = {std::stoi(r[7]), std::stoi(r[8]), std::stoi(r[9]), std::stoi(r[10])};
    q.flags = static_cast<std::uint32_t>(number(r[11]));
    return q;
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
}

// Requests land in "inbox/<pid>" by a rename, and so does every other shared state file in the
// folder's root (displays among them): the inbox sleeps on inotify until one of them changes, so
// an idle program does not wake at all.
}  // namespace

// The requests this process makes on its own windows while its inbox is open: they reach the
// inbox in memory, not through the inbox file (whose atomic rewrite, and the wake-up of every
// watcher of the folder, is most of what such a request cost).
struct OwnInbox {
  std::mutex mutex;
  bool open = false;
  std::vector<WindowRequest> queued;
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // written when a request is queued

  OwnInbox() = default;
  OwnInbox(const OwnInbox&) = delete;
  OwnInbox& operator=(const OwnInbox&) = delete;
  ~OwnInbox() {
    if (wake >= 0) ::close(wake);
  }

  bool offer(const WindowRequest& request) {
    std::lock_guard lock(mutex);
    if (!open) return false;
    queued.push_back(request);
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
    return true;
  }
  std::vector<WindowRequest> take() {
    std::lock_guard lock(mutex);
    std::uint64_t count = 0;
    (void)!::read(wake, &count, sizeof count);
    return std::exchange(queued, {});
  }
};

namespace {

class HostInbox final : public WindowInbox {
 public:
  HostInbox(StateFolder folder, std::uint32_t pid, std::shared_ptr<OwnInbox> own)
      : own_(std::move(own)),
        folder_(std::move(folder)),
        name_(inbox_name(pid)),
        notify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (notify_ >= 0) {
      ::inotify_add_watch(notify_, (folder_.root() / "inbox").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
      ::inotify_add_watch(notify_, folder_.root().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
  }
  // Ours goes with us.
  ~HostInbox() override {
    {
      std::lock_guard lock(own_->mutex);
      own_->open = false;
      own_->queued.clear();
    }
    if (notify_ >= 0) ::close(notify_);
    if (wake_ >= 0) ::close(wake_);
    std::error_code ignored;
    std::filesystem::remove(folder_.root() / name_, ignored);
    std::filesystem::remove(folder_.root() / (name_ + ".lock"), ignored);
  }
  HostInbox(const HostInbox&) = delete;
  HostInbox& operator=(const HostInbox&) = delete;

  // Returns early, perhaps with nothing, when any shared state changed.
  std::vector<WindowRequest> wait(std::stop_token stop, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::stop_callback on_stop(stop, [this] {
      const std::uint64_t one = 1;
      if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    });
    while (true) {
      std::vector<WindowRequest> requests = take();
      if (!requests.empty()) return requests;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || stop.stop_requested()) return {};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      if (notify_ < 0 || wake_ < 0) {
        // Without inotify: look again now and then.
        std::mutex mutex;
        std::condition_variable_any pause;
        std::unique_lock lock(mutex);
        pause.wait_for(lock, stop, std::chrono::milliseconds(std::min<long long>(left, 50)), [] { return false; });
        continue;
      }
      pollfd watched[3] = {{notify_, POLLIN, 0}, {wake_, POLLIN, 0}, {own_->wake, POLLIN, 0}};
      if (::poll(watched, own_->wake >= 0 ? 3 : 2, static_cast<int>(std::min<long long>(left, 60'000))) <= 0) continue;
      if (watched[1].revents & POLLIN) return {};
      if (watched[2].revents & POLLIN) continue;  // taken at the top
      if (drain_changes()) return take();
    }
  }

 private:
  // Whether something besides the inbox changed.
  bool drain_changes() {
    bool other = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(notify_, buffer, sizeof buffer);
      if (n <= 0) return other;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string_view changed = event->len ? std::string_view(event->name) : std::string_view();
        if (!changed.ends_with(".tmp") && !changed.ends_with(".lock") && ("inbox/" + std::string(changed)) != name_) {
          other = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::vector<WindowRequest> take() {
    std::vector<WindowRequest> requests = own_->take();
    // Most looks find nothing: check the size before taking the lock.
    struct stat info {};
    if (::stat((folder_.root() / name_).c_str(), &info) != 0 || info.st_size == 0) return requests;
    try {
      folder_.update(name_, [&](Records& records) {
        for (const Record& record : records) {
          if (auto request = parse_request(record)) requests.push_back(*request);
        }
        const bool had = !records.empty();
        records.clear();
        return had;
      });
    } catch (const std::system_error&) {
    }
    return requests;
  }

  std::shared_ptr<OwnInbox> own_;
  StateFolder folder_;
  std::string name_;
  int notify_;
  int wake_;
};

// The inboxes of processes that no longer run, with their locks.
void remove_stale_inboxes(const StateFolder& folder, std::uint32_t own) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder.root() / "inbox", error)) {
    std::string name = entry.path().filename().string();
    std::string pid = name.ends_with(".lock") ? name.substr(0, name.size() - 5) : name;
    if (pid.empty() || pid.size() > 10 || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto process = static_cast<std::uint32_t>(std::stoul(pid));
    if (process == own || ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace


namespace {

// Runs `edit` on the pruned desktop under its lock; the edit answers whether to write. Any
// request it leaves in `requests` is delivered afterwards to the window's publisher.
struct Edit {
  std::vector<std::pair<std::uint32_t, WindowRequest>> requests;
};

}  // namespace

// The desktop as the held lock found it, with every change since; `written` once released.
struct HeldState {
  std::mutex mutex;
  std::optional<FileLock> lock;
  DesktopState state;
  bool changed = false;
  StateFolder folder;
  explicit HeldState(StateFolder f) : folder(std::move(f)) {}

  // Writes what changed and drops the lock; the state then comes from the file again.
  void release() {
    std::lock_guard guard(mutex);
    if (!lock) return;
    try {
      if (changed) {
        prune(state);
        folder.replace(file, format(state));
      }
    } catch (const std::system_error&) {
      // As a failed change's: the file stays as it was.
    }
    lock.reset();
  }
};

namespace {

template <class Change>
bool edit_desktop(const StateFolder& folder, Change change, std::uint32_t own_pid = 0,
                  OwnInbox* own = nullptr, HeldState* held = nullptr) {
  Edit edit;
  bool done = false;
  try {
    std::unique_lock holding = held ? std::unique_lock(held->mutex) : std::unique_lock<std::mutex>();
    if (held && held->lock) {
      // Pruned when the hold began and again at its release: a hold lasts a start, not long enough
      // for this process's windows to go, and every reader prunes what it reads.
      DesktopState state = held->state;
      done = change(state, edit);
      if (done) {
        held->state = std::move(state);
        held->changed = true;
      }
    } else {
      if (holding) holding.unlock();
      folder.update(file, [&](Records& records) {
        DesktopState state = parse(records);
        prune(state);
        done = change(state, edit);
        if (done) records = format(state);
        return done;
      });
    }
    if (holding) holding.unlock();
    for (const auto& [publisher, request] : edit.requests) {
      if (own && publisher == own_pid && own->offer(request)) continue;
      // named in the capture: clang 14 does not capture a structured binding by default
      folder.update(inbox_name(publisher), [&, &request = request](Records& records) {
        records.push_back(request_record(request));
        return true;
      });
    }
  } catch (const std::system_error&) {
    return false;
  }
  return done;
}

DesktopState read_state(const StateFolder& folder) {
  try {
    DesktopState state = parse(folder.read(file));
    prune(state);
    return state;
  } catch (const std::system_error&) {
    return {};
  }
}

void queue(Edit& edit, const StoredWindow& w, WindowRequest request) {
  if (w.publisher != 0) edit.requests.emplace_back(w.publisher, request);
}

// Whether a published window already reads as `window` (whose process id is ours by definition).
bool same_window(const WindowInfo& stored, const WindowInfo& window) {
  return stored.handle == window.handle && stored.title == window.title && stored.class_name == window.class_name &&
         stored.owner == window.owner && stored.visible == window.visible && stored.minimised == window.minimised &&
         stored.rect == window.rect && stored.style == window.style && stored.ex_style == window.ex_style;
}

// After the foreground window was hidden or minimised: the next shown window in front order.
void pass_foreground_on(DesktopState& state) {
  const StoredWindow* current = state.find(state.foreground);
  if (current && current->info.visible && !current->info.minimised) return;
  state.foreground = 0;
  for (const StoredWindow& w : state.windows) {
    if (w.info.visible && !w.info.minimised && w.info.owner == 0) {
      state.foreground = w.info.handle;
      return;
    }
  }
}

}  // namespace

HostDesktop::HostDesktop(StateFolder folder)
    : folder_(std::move(folder)),
      pid_(static_cast<std::uint32_t>(::getpid())),
      start_time_(process_start_time(pid_).value_or(0)),
      cache_(std::make_shared<Cache>()),
      own_(std::make_shared<OwnInbox>()),
      held_(std::make_shared<HeldState>(folder_)) {}

HostDesktop::WriteHold& HostDesktop::WriteHold::operator=(WriteHold&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::move(other.held_);
  }
  return *this;
}

HostDesktop::WriteHold::~WriteHold() { release(); }

void HostDesktop::WriteHold::release() {
  if (held_) held_->release();
  held_.reset();
}

HostDesktop::WriteHold HostDesktop::hold_writes() {
  WriteHold hold;
  std::lock_guard guard(held_->mutex);
  if (held_->lock) return hold;  // held already: the first hold's release writes
  try {
    FileLock lock = folder_.lock(file);
    held_->state = read_state(folder_);
    held_->changed = false;
    held_->lock.emplace(std::move(lock));
  } catch (const std::system_error&) {
    return hold;
  }
  hold.held_ = held_;
  return hold;
}

// Reading the file, and looking up each publisher's start time, is most of what a query costs,
// and pollers ask several times a second; so the state read is kept with the file's identity and
// read again when the file was replaced or a publisher other than this process has ended.
struct HostDesktop::Snapshot {
  DesktopState state;
};

struct HostDesktop::Cache {
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Stamp& o) const {
      return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
             modified.tv_nsec == o.modified.tv_nsec;
    }
  };
  std::mutex mutex;
  std::optional<Stamp> stamp;
  std::shared_ptr<const Snapshot> snapshot;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> publishers;  // other processes, with their start
};

std::shared_ptr<const HostDesktop::Snapshot> HostDesktop::state() {
  {
    std::lock_guard guard(held_->mutex);
    if (held_->lock) return std::make_shared<Snapshot>(Snapshot{held_->state});
  }
  // File times are coarse (a clock tick): a file changed within the last 50 ms may change again
  // with the same time and size, so it is not kept until it has settled.
  constexpr long settle_ns = 50'000'000;
  std::optional<Cache::Stamp> stamp;
  struct stat info {};
  if (::stat((folder_.root() / file).c_str(), &info) == 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long age = (now.tv_sec - info.st_mtim.tv_sec) * 1'000'000'000LL + (now.tv_nsec - info.st_mtim.tv_nsec);
    if (age >= settle_ns) stamp = Cache::Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  }
  std::lock_guard lock(cache_->mutex);
  if (stamp && cache_->stamp == stamp) {
    const bool all_alive = std::all_of(cache_->publishers.begin(), cache_->publishers.end(), [](const auto& p) {
      return process_start_time(p.first) == p.second;
    });
    if (all_alive) return cache_->snapshot;
  }
  auto snapshot = std::make_shared<Snapshot>(Snapshot{read_state(folder_)});
  cache_->stamp = stamp;
  cache_->snapshot = snapshot;
  cache_->publishers.clear();
  for (const StoredWindow& w : snapshot->state.windows) {
    if (w.publisher == 0 || (w.publisher == pid_ && w.publisher_start == start_time_)) continue;
    const std::pair<std::uint32_t, std::uint64_t> publisher{w.publisher, w.publisher_start};
    if (std::find(cache_->publishers.begin(), cache_->publishers.end(), publisher) == cache_->publishers.end()) {
      cache_->publishers.push_back(publisher);
    }
  }
  return snapshot;
}

std::vector<WindowInfo> HostDesktop::windows() {
  std::vector<WindowInfo> list;
  // The snapshot is held for the loop: a range-for keeps no temporary but its last one alive, and
  // another thread may replace the kept state meanwhile.
  const auto snapshot = state();
  for (const StoredWindow& w : snapshot->state.windows) list.push_back(w.info);
  return list;
}

std::optional<WindowInfo> HostDesktop::window(WindowHandle handle) {
  const auto snapshot = state();
  for (const StoredWindow& w : snapshot->state.windows) {
    if (w.info.handle == handle) return w.info;
  }
  return std::nullopt;
}

std::optional<WindowHandle> HostDesktop::find_window(std::optional<std::string_view> class_name,
                                                     std::optional<std::string_view> title) {
  const auto snapshot = state();
  for (const StoredWindow& w : snapshot->state.windows) {
    if ((!class_name || w.info.class_name == *class_name) && (!title || w.info.title == *title)) return w.info.handle;
  }
  return std::nullopt;
}

bool HostDesktop::show_window(WindowHandle handle, ShowCommand command) {
  if (folder_.take_fault("window.show")) return false;
  bool was_visible = false;
  edit_desktop(folder_, [&](DesktopState& state, Edit& edit) {
    StoredWindow* w = state.find(handle);
    if (!w) return false;
    was_visible = w->info.visible;
    switch (command) {
      case ShowCommand::hide: w->info.visible = false; break;
      case ShowCommand::show: w->info.visible = true; break;
      case ShowCommand::minimise: w->info.visible = true, w->info.minimised = true; break;
      case ShowCommand::show_normal:
      case ShowCommand::restore: w->info.visible = true, w->info.minimised = false; break;
    }
    WindowRequest request;
    request.kind = WindowRequest::Kind::show;
    request.window = handle;
    request.from_process = pid_;
    request.show = command;
    queue(edit, *w, request);
    pass_foreground_on(state);
    return true;
  }, pid_, own_.get(), held_.get());
  return was_visible;
}

bool HostDesktop::set_foreground(WindowHandle handle) {
  if (folder_.take_fault("window.set_foreground")) return false;
  return edit_desktop(folder_, [&](DesktopState& state, Edit& edit) {
    auto it = std::find_if(state.windows.begin(), state.windows.end(),
                           [&](const StoredWindow& w) { return w.info.handle == handle; });
    if (it == state.windows.end()) return false;
    std::rotate(state.windows.begin(), it, it + 1);  // to the front
    state.foreground = handle;
    WindowRequest request;
    request.kind = WindowRequest::Kind::foreground;
    request.window = handle;
    request.from_process = pid_;
    queue(edit, state.windows.front(), request);
    return true;
  }, pid_, own_.get(), held_.get());
}

std::optional<WindowHandle> HostDesktop::foreground() {
  const WindowHandle foreground = state()->state.foreground;
  if (foreground == 0) return std::nullopt;
  return foreground;
}

Result<std::uint32_t> HostDesktop::window_long(WindowHandle handle, WindowLong which) {
  const std::optional<WindowInfo> info = window(handle);
  if (!info) return windows_error(win::invalid_window_handle);
  return which == WindowLong::style ? info->style : info->ex_style;
}

Result<std::uint32_t> HostDesktop::set_window_long(WindowHandle handle, WindowLong which, std::uint32_t value) {
  if (auto code = folder_.take_fault("window.set_long")) return windows_error(*code);
  std::uint32_t previous = 0;
  const bool done = edit_desktop(folder_, [&](DesktopState& state, Edit& edit) {
    StoredWindow* w = state.find(handle);
    if (!w) return false;
    std::uint32_t& slot = which == WindowLong::style ? w->info.style : w->info.ex_style;
    previous = slot;
    slot = value;
    WindowRequest request;
    request.kind = WindowRequest::Kind::set_long;
    request.window = handle;
    request.from_process = pid_;
    request.which = which;
    request.value = value;
    queue(edit, *w, request);
    return true;
  }, pid_, own_.get(), held_.get());
  if (!done) return windows_error(win::invalid_window_handle);
  return previous;
}

Result<void> HostDesktop::set_window_pos(WindowHandle handle, const Rect& rect, std::uint32_t flags) {
  if (auto code = folder_.take_fault("window.set_pos")) return windows_error(*code);
  const bool done = edit_desktop(folder_, [&](DesktopState& state, Edit& edit) {
    StoredWindow* w = state.find(handle);
    if (!w) return false;
    Rect& place = w->info.rect;
    if (!(flags & window_pos::no_move)) {
      place = {rect.left, rect.top, rect.left + place.width(), rect.top + place.height()};
    }
    if (!(flags & window_pos::no_size)) {
      place.right = place.left + rect.width();
      place.bottom = place.top + rect.height();
    }
    WindowRequest request;
    request.kind = WindowRequest::Kind::set_pos;
    request.window = handle;
    request.from_process = pid_;
    request.rect = rect;
    request.flags = flags;
    queue(edit, *w, request);
    return true;
  }, pid_, own_.get(), held_.get());
  if (!done) return windows_error(win::invalid_window_handle);
  return {};
}

Result<void> HostDesktop::extend_frame_into_client_area(WindowHandle handle) {
  // No compositor frame is simulated; only the handle is checked.
  if (!window(handle)) return windows_error(win::invalid_window_handle);
  return {};
}

std::optional<Monitor> HostDesktop::monitor_from_window(WindowHandle handle, MonitorDefault fallback) {
  const std::optional<WindowInfo> info = window(handle);
  if (!info) return std::nullopt;
  return HostDisplays(folder_).monitor_from_rect(info->rect, fallback);
}

Result<WindowHandle> HostDesktop::publish_window(const WindowInfo& window) {
  WindowHandle handle = 0;
  const bool done = edit_desktop(folder_, [&](DesktopState& state, Edit&) {
    handle = state.next;
    state.next += 4;
    StoredWindow w{window, pid_, start_time_};
    w.info.handle = handle;
    w.info.process_id = pid_;
    state.windows.insert(state.windows.begin(), std::move(w));
    return true;
  }, 0, nullptr, held_.get());
  if (!done) return windows_error(win::access_denied);
  return handle;
}

Result<void> HostDesktop::update_window(const WindowInfo& window) {
  bool unchanged = false;
  const bool written = edit_desktop(folder_, [&](DesktopState& state, Edit&) {
    StoredWindow* w = state.find(window.handle);
    if (!w || w->publisher != pid_) return false;
    // What it publishes already: the file is not rewritten (nor every reader woken) for nothing.
    unchanged = same_window(w->info, window);
    if (unchanged) return false;
    w->info = window;
    w->info.process_id = pid_;
    pass_foreground_on(state);
    return true;
  }, 0, nullptr, held_.get());
  if (!written && !unchanged) return windows_error(win::invalid_window_handle);
  return {};
}

void HostDesktop::withdraw_window(WindowHandle handle) {
  edit_desktop(folder_, [&](DesktopState& state, Edit&) {
    return std::erase_if(state.windows, [&](const StoredWindow& w) {
             return w.info.handle == handle && w.publisher == pid_;
           }) > 0;
  }, 0, nullptr, held_.get());
}

Result<std::unique_ptr<WindowInbox>> HostDesktop::open_inbox() {
  try {
    remove_stale_inboxes(folder_, pid_);
    // An inbox left by an earlier process with the same id is not ours.
    folder_.update(inbox_name(pid_), [](Records& records) {
      records.clear();
      return true;
    });
  } catch (const std::system_error& failure) {
    return windows_error(windows_code_from_errno(failure.code().value()));
  }
  {
    std::lock_guard lock(own_->mutex);
    own_->open = own_->wake >= 0;
  }
  return std::unique_ptr<WindowInbox>(std::make_unique<HostInbox>(folder_, pid_, own_));
}

WindowHandle HostDesktop::add_foreign_window(const WindowInfo& window) {
  WindowHandle handle = 0;
  edit_desktop(folder_, [&](DesktopState& state, Edit&) {
    handle = state.next;
    state.next += 4;
    StoredWindow w{window, 0, 0};
    w.info.handle = handle;
    state.windows.insert(state.windows.begin(), std::move(w));
    return true;
  }, 0, nullptr, held_.get());
  return handle;
}

void HostDesktop::remove_window(WindowHandle handle) {
  edit_desktop(folder_, [&](DesktopState& state, Edit&) {
    const bool removed = std::erase_if(state.windows, [&](const StoredWindow& w) { return w.info.handle == handle; }) > 0;
    if (!state.find(state.foreground)) state.foreground = 0;
    return removed;
  }, 0, nullptr, held_.get());
}

}  // namespace platform::host
