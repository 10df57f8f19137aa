/*
 * Simulates the platform behind the port: clock, system facts, windows and processes, screen
 * capture, shader lookup and mouse hook. Scripting calls and the port's own calls may come from
 * different threads, so each part guards its changeable state with a mutex. Failures are scripted
 * by step name through Faults, which the other parts consult. Capture has no thread of its own:
 * frames that have fallen due are made when the next one is asked for. The hook works as a
 * handshake, with wheel queuing a message and waiting while run_messages calls the procedure and
 * stores the answer.
 */
#include "visual_engine/host/simulation.h"

#include <thread>

namespace visual_engine::host {

void Faults::fail(const std::string& step, HResult hr) {
  std::lock_guard lock(mutex_);
  // Setting a step again replaces its code. Reading a fault does not use it up, so the step keeps
  // failing until clear().
  faults_[step] = hr;
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<HResult> Faults::fault(const std::string& step) {
  std::lock_guard lock(mutex_);
  const auto it = faults_.find(step);
  if (it == faults_.end()) return std::nullopt;
  return it->second;
}

// For steps that report failure by throwing; those that return a code or a bool call fault()
// themselves.
void Faults::check(const std::string& step) {
  if (const auto hr = fault(step)) throw PortFailure{*hr};
}

double SimulatedClock::now_ms() {
  std::lock_guard lock(mutex_);
  return now_;
}

// Simulated time moves only here and in advance(), so a loop that polls with short waits drives
// the clock itself: 20 waits make 10 ms. The yield comes after the lock is dropped, giving other
// threads a chance to run.
void SimulatedClock::short_wait() {
  {
    std::lock_guard lock(mutex_);
    now_ += 0.5;
  }
  std::this_thread::yield();
}

void SimulatedClock::advance(double ms) {
  std::lock_guard lock(mutex_);
  now_ += ms;
}

void SimulatedSystem::set_facts(const GraphicsFacts& facts) {
  std::lock_guard lock(mutex_);
  facts_ = facts;
}

HResult SimulatedSystem::join_apartment() { return faults_.fault("apartment").value_or(s_ok); }
void SimulatedSystem::leave_apartment() {}

std::optional<std::uint32_t> SimulatedSystem::windows_build() {
  std::lock_guard lock(mutex_);
  return facts_.windows_build;
}

bool SimulatedSystem::capture_supported() {
  std::lock_guard lock(mutex_);
  return facts_.capture_supported;
}

HResult SimulatedSystem::set_dpi_awareness() { return faults_.fault("dpi").value_or(s_ok); }

std::optional<ScreenRect> SimulatedSystem::primary_monitor() {
  const auto monitor = displays_.monitor_from_point({0, 0}, platform::MonitorDefault::primary);
  if (!monitor) return std::nullopt;
  return ScreenRect{monitor->bounds.left, monitor->bounds.top, monitor->bounds.right, monitor->bounds.bottom};
}

OutputInfo SimulatedSystem::primary_output() {
  // A scripted fault throws, whereas a missing output or monitor is an ordinary answer with found
  // left false.
  faults_.check("output");
  GraphicsFacts facts;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the display calls below run without the lock.
    facts = facts_;
  }
  OutputInfo out;
  const auto monitor = displays_.monitor_from_point({0, 0}, platform::MonitorDefault::primary);
  out.found = facts.output_found && monitor.has_value();
  if (!out.found) return out;
  for (const auto& device : displays_.devices())
    if (device.name == monitor->device) out.adapter = device.description;
  // With no current mode, identity_rotation keeps its default.
  if (const auto mode = displays_.current_mode(monitor->device)) out.identity_rotation = mode->orientation == 0;
  out.has_output6 = facts.has_output6;
  out.colour_space = facts.colour_space;
  return out;
}

void SimulatedWindows::set_key(std::uint32_t vk, bool down) {
  std::lock_guard lock(mutex_);
  if (down)
    keys_.insert(vk);
  else
    keys_.erase(vk);
}

void SimulatedWindows::release_keys() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

void SimulatedWindows::set_cursor(std::optional<ScreenPoint> point) {
  std::lock_guard lock(mutex_);
  cursor_ = point;
}

std::optional<WindowFacts> SimulatedWindows::window(WindowId window) {
  const auto info = desktop_.window(window);
  if (!info) return std::nullopt;
  WindowFacts facts;
  facts.pid = info->process_id;
  facts.visible = info->visible;
  facts.minimised = info->minimised;
  facts.rect = ScreenRect{info->rect.left, info->rect.top, info->rect.right, info->rect.bottom};
  const auto monitor = desktop_.monitor_from_window(window, platform::MonitorDefault::none);
  // A window that yields no monitor counts as not on the primary one.
  facts.on_primary = monitor && monitor->primary;
  return facts;
}

WindowId SimulatedWindows::foreground() { return desktop_.foreground().value_or(0); }

std::uint64_t SimulatedWindows::open_process(std::uint32_t pid) {
  faults_.check("process.open");
  if (!processes_.is_running(pid)) throw PortFailure{hresult_from_win32(87)};  // ERROR_INVALID_PARAMETER
  // The pid itself serves as the handle. process_ended casts it back, and close_process has
  // nothing to free.
  return pid;
}

bool SimulatedWindows::process_ended(std::uint64_t process) {
  return !processes_.is_running(static_cast<std::uint32_t>(process));
}

void SimulatedWindows::close_process(std::uint64_t) {}

bool SimulatedWindows::key_down(std::uint32_t vk) {
  // A real keyboard takes over completely: keys scripted with set_key are then ignored.
  if (keyboard_) return platform::key_down(*keyboard_, vk);
  std::lock_guard lock(mutex_);
  return keys_.count(vk) != 0;
}

void SimulatedWindows::set_pointer(std::function<std::optional<ScreenPoint>()> pointer) {
  std::lock_guard lock(mutex_);
  pointer_ = std::move(pointer);
}

std::optional<ScreenPoint> SimulatedWindows::cursor() {
  std::function<std::optional<ScreenPoint>()> pointer;
  {
    std::lock_guard lock(mutex_);
    if (!pointer_) return cursor_;
    // The function is copied and called after unlocking, so it may be slow or call back into this
    // object without blocking on the mutex.
    pointer = pointer_;
  }
  return pointer();
}

std::vector<WindowId> SimulatedWindows::own_topmost_windows() {
  constexpr std::uint32_t ex_topmost = 0x8;
  const std::uint32_t self = processes_.current_process_id();
  std::vector<WindowId> own;
  for (const auto& w : desktop_.windows())
    if (w.process_id == self && w.visible && (w.ex_style & ex_topmost)) own.push_back(w.handle);
  return own;
}

SimulatedCapture::SimulatedCapture(Clock& clock, platform::Desktop& desktop, Faults& faults)
    : clock_(clock), desktop_(desktop), faults_(faults), painter_(test_pattern) {}

void SimulatedCapture::set_frame_interval(double ms) {
  std::lock_guard lock(mutex_);
  interval_ = ms;
}

void SimulatedCapture::set_content_size(std::optional<std::pair<std::int32_t, std::int32_t>> size) {
  std::lock_guard lock(mutex_);
  content_ = size;
}

void SimulatedCapture::set_painter(Painter painter) {
  std::lock_guard lock(mutex_);
  painter_ = std::move(painter);
}

void SimulatedCapture::push_frame(CapturedFrame frame) {
  std::lock_guard lock(mutex_);
  // Goes to the front, so a pushed frame is the next one returned, ahead of those already waiting.
  // The limit of two in try_next_frame does not apply here, but the pushed frame counts towards
  // it.
  pool_.push_front(std::move(frame));
}

std::int32_t SimulatedCapture::sessions_created() {
  std::lock_guard lock(mutex_);
  return created_;
}
std::int32_t SimulatedCapture::captures_started() {
  std::lock_guard lock(mutex_);
  return starts_;
}
std::int32_t SimulatedCapture::sessions_closed() {
  std::lock_guard lock(mutex_);
  return closes_;
}

std::pair<std::int32_t, std::int32_t> SimulatedCapture::create_item(WindowId window) {
  faults_.check("capture.item");
  const auto info = desktop_.window(window);
  if (!info) throw PortFailure{e_invalidarg};
  std::lock_guard lock(mutex_);
  // The size is fixed when the item is created; a later resize of the window does not alter the
  // surface size of its frames.
  item_ = {info->rect.width(), info->rect.height()};
  return item_;
}

void SimulatedCapture::create_session() {
  faults_.check("capture.session");
  std::lock_guard lock(mutex_);
  open_ = true;
  ++created_;
}

void SimulatedCapture::start_capture() {
  faults_.check("capture.start");
  const double now = clock_.now_ms();
  std::lock_guard lock(mutex_);
  started_ = true;
  // Makes the first frame due at once, not one interval later.
  next_frame_ = now;
  ++starts_;
}

void SimulatedCapture::close_session() {
  std::lock_guard lock(mutex_);
  // Only an open session is counted, so closing twice adds one. release() ends a session without
  // counting it.
  if (open_) ++closes_;
  open_ = false;
  started_ = false;
  pool_.clear();
}

bool SimulatedCapture::session_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

std::optional<CapturedFrame> SimulatedCapture::try_next_frame() {
  const double now = clock_.now_ms();
  std::lock_guard lock(mutex_);
  // An interval of 0 or less produces nothing; without this test the loop below would not end, as
  // next_frame_ would not move forward.
  if (started_ && interval_ > 0) {
    while (next_frame_ <= now) {
      // At most two frames wait, and newer ones are dropped while the pool is full. With a start
      // at 0, an interval of 10 and a first call at 35, frames fall due at 0, 10, 20 and 30: the
      // first two are kept, the other two are lost, and the call returns the one from 0.
      if (pool_.size() < 2) {
        const auto [w, h] = content_.value_or(item_);
        CapturedFrame frame;
        frame.capture_ms = next_frame_;
        frame.content_width = w;
        frame.content_height = h;
        frame.surface_width = item_.first;
        frame.surface_height = item_.second;
        // Without a painter the frame carries an empty buffer, not a null pointer.
        frame.pixels = std::make_shared<std::vector<std::uint8_t>>(
            painter_ ? painter_(produced_, item_.first, item_.second) : std::vector<std::uint8_t>{});
        pool_.push_back(std::move(frame));
      }
      // Dropped frames are numbered too, so the painter's index shows the gap.
      ++produced_;
      next_frame_ += interval_;
    }
  }
  if (pool_.empty()) return std::nullopt;
  CapturedFrame frame = std::move(pool_.front());
  pool_.pop_front();
  return frame;
}

void SimulatedCapture::release() {
  std::lock_guard lock(mutex_);
  open_ = false;
  started_ = false;
  pool_.clear();
}

// The shaders are already built, so only the entry name matters and the other two arguments are
// ignored. An entry with no code throws.
std::vector<std::uint8_t> BuiltShaders::compile(std::string_view, std::string_view entry, std::string_view) {
  faults_.check("compile");
  const auto& code = zoom_shader_spirv(entry);
  if (code.empty()) throw PortFailure{e_invalidarg};
  return code;
}

// Blocks until the procedure has answered this message or the hook is uninstalled; an empty result
// means that no procedure answered. It must not be called on the thread inside run_messages, which
// is the one that supplies the answer.
std::optional<bool> ScriptedMouseHook::wheel(std::int32_t delta) {
  std::unique_lock lock(mutex_);
  if (!installed_) return std::nullopt;
  // The serial ties an answer to its message, so several callers can wait at once and each picks
  // up its own.
  const std::uint64_t serial = ++serial_;
  queue_.push_back({false, delta, serial});
  changed_.notify_all();
  changed_.wait(lock, [&] { return answers_.count(serial) != 0 || !installed_; });
  if (answers_.count(serial) == 0) return std::nullopt;
  const bool swallowed = answers_[serial];
  answers_.erase(serial);
  return swallowed;
}

bool ScriptedMouseHook::installed() {
  std::lock_guard lock(mutex_);
  return installed_;
}

std::uint32_t ScriptedMouseHook::current_thread_id() {
  // Setting the lowest bit keeps the id from being 0.
  return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1u;
}

bool ScriptedMouseHook::install(WheelProcedure procedure) {
  // Any scripted fault gives false; its code is not passed on.
  if (faults_.fault("hook.install")) return false;
  std::lock_guard lock(mutex_);
  procedure_ = std::move(procedure);
  installed_ = true;
  hook_thread_ = current_thread_id();
  return true;
}

void ScriptedMouseHook::run_messages() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty(); });
    const Message message = queue_.front();
    queue_.pop_front();
    // Messages are taken in order, so wheel messages queued before the quit are answered first.
    if (message.quit) return;
    // Copied under the lock and called without it, so wheel, uninstall and post_quit can proceed
    // while the procedure runs. Since uninstall clears the queued wheel messages in the same
    // locked step as the procedure, a message taken here still finds its procedure.
    const WheelProcedure procedure = procedure_;
    lock.unlock();
    const bool swallowed = procedure(message.delta);
    lock.lock();
    answers_[message.serial] = swallowed;
    changed_.notify_all();
  }
}

void ScriptedMouseHook::uninstall() {
  std::lock_guard lock(mutex_);
  installed_ = false;
  procedure_ = nullptr;
  // Wheel messages still queued reach the game.
  std::erase_if(queue_, [](const Message& m) { return !m.quit; });
  // Wakes callers blocked in wheel, which then see the hook gone and return empty. Queued quits
  // are kept, so run_messages can still end.
  changed_.notify_all();
}

void ScriptedMouseHook::post_quit(std::uint32_t) {
  std::lock_guard lock(mutex_);
  // The quit stays queued, so one posted before run_messages begins still ends it. The thread id
  // is ignored because there is a single queue.
  queue_.push_back({true, 0, 0});
  changed_.notify_all();
}

}  // namespace visual_engine::host
