#pragma once
// The assembled application with recording settings modules, connected to the loopback HTTPS test
// service, its own upload thread stopped so that a test drives the queue itself.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/running.h"
#include "modules/cloud/cloud.h"
#include "modules/cloud/connection.h"
#include "modules/cloud/recording_modules.h"
#include "web_service/web_service.h"

namespace cloud {

inline const std::string kToken = "tok-0123456789";

struct OnlineCloud : ::testing::Test {
  static inline std::unique_ptr<web_service_test::WebService> service;
  static void SetUpTestSuite() {
    service = std::make_unique<web_service_test::WebService>(std::vector<std::string>{"api.pylarix.app"});
  }
  static void TearDownTestSuite() { service.reset(); }

  app_test::Running r;
  RecordingModules modules;

  void SetUp() override {
    state().uploader.stop();
    service->reset();
    service->serve(r.state.state(), "api.pylarix.app");
    connect("acc-1");
    modules.crosshair = r.data / "pylar-crosshair.json";
    app_test::write_file(modules.crosshair, R"({"active":{"enabled":true,"size":4},"presets":[]})");
    state().modules = &modules;
  }
  void TearDown() override {
    state().uploader.stop();
    state().modules = state().own_modules.get();
  }

  CloudState& state() { return r.app.state<CloudState>(); }
  std::filesystem::path file(std::string_view name) { return r.data / std::string(name); }
  void connect(std::string account) {
    ASSERT_TRUE(store_connection(r.app, StoredConnection{std::nullopt, std::move(account), kToken}));
  }
  std::string message() { return **state().message.lock(); }

  // Runs a task of the runtime to its end.
  template <class T>
  T await(shell::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    r.app.runtime().spawn([promise, task = std::move(task)]() mutable -> shell::Task<void> {
      promise->set_value(co_await std::move(task));
    });
    return future.get();
  }
  // Starts a task and returns at once; its outcome comes later.
  template <class T>
  std::future<T> start(shell::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    r.app.runtime().spawn([promise, task = std::move(task)]() mutable -> shell::Task<void> {
      promise->set_value(co_await std::move(task));
    });
    return future;
  }

  // The requests that reached the service with this method.
  std::vector<json::Value> requests(std::string_view method) {
    std::vector<json::Value> out;
    const json::Value log = service->requests();
    for (const json::Value& request : *log.as_array()) {
      if (*request.find("method")->as_string() == method) out.push_back(request);
    }
    return out;
  }
  static std::string path_of(const json::Value& request) { return *request.find("path")->as_string(); }
  // Waits until a request with this method has reached the service.
  bool arrived(std::string_view method, std::size_t count = 1) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (requests(method).size() < count) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void release(std::string_view name) {
    (void)service->command(R"({"op":"release","name":")" + std::string(name) + R"("})");
  }
};

template <class T>
std::string outcome(const shell::Result<T>& result) {
  return result ? "ok" : result.error();
}

}  // namespace cloud
