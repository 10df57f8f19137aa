#pragma once
// The running application's shared core (private to the framework).

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/host.h"
#include "shell/transport.h"

namespace shell::detail {

struct AppCore : TransportHandler, std::enable_shared_from_this<AppCore> {
  AppCore(AppContext context, HostOptions options, std::shared_ptr<StateRegistry> states);

  AppContext context;
  HostOptions options;
  std::shared_ptr<StateRegistry> states;
  WindowManager windows;
  EventBus bus;
  TrayService tray;
  ShortcutService shortcuts;
  std::shared_ptr<updater::Service> updater;
  bool dialog = false;
  SetupHook setup;
  WindowEventHandler window_event;
  InvokeHandler invoke;
  std::vector<std::string> core_events;  // names a page may not send
  std::map<std::string, ControlOperation, std::less<>> control_operations;
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<const DocumentServer> documents;
  std::unique_ptr<Transport> transport;

  std::unique_ptr<WindowHost> host;
  std::atomic<std::thread::id> ui_thread{};
  std::atomic<int> exit_code{0};
  std::atomic<bool> exiting{false};

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void post(std::function<void()> job);

  // The requests of one turn of the transport's loop go to the UI thread as one job: one wake-up
  // of the UI loop for all that turn read, in the order they were read. Transport thread only; a
  // job the transport thread posts otherwise (control) sends the requests read before it first.
  std::vector<CommandRequest> unposted_requests;
  void post_requests();

  // UI thread
  void handle_request(CommandRequest request);
  void framework_command(CommandRequest& request);
  void request_close(const Window& window);
  void window_changed(const Window& window, WindowChange change);

  // TransportHandler
  std::optional<std::string> window_for_token(std::string_view token) override;
  void document_opened(const std::shared_ptr<DocumentChannel>& document) override;
  void document_message(const std::shared_ptr<DocumentChannel>& document, std::string data, bool binary) override;
  void document_closed(const std::shared_ptr<DocumentChannel>& document) override;
  void messages_read() override { post_requests(); }
  bool control_allowed(std::string_view token) override;
  void control(std::string body, std::function<void(unsigned status, std::string body)> respond) override;
};

// The control channel's operations, on the UI thread.
void run_control(AppCore& core, const json::Value& request, std::function<void(unsigned, std::string)> respond);

}  // namespace shell::detail
