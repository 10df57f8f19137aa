/*
 * Plugs metrics into the program through a descriptor of callbacks: one creates the shared state,
 * one starts the thread on it and one stops that thread. Start and join both look the state up, so
 * it must be registered first.
 */
#include "modules/module.h"
#include "shell/app.h"
#include "modules/needs.h"
#include "modules/system_metrics/system_metrics.h"

namespace system_metrics {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<MetricsState>(); }

// The metrics thread, after loading its settings.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs& needs) {
  start_metrics(app.state<MetricsState>(), needs.metrics_links(app));
  return {};
}

void join(const shell::AppHandle& app) { app.state<MetricsState>().thread.stop(); }

}  // namespace

const modules::Descriptor descriptor{
    .name = "metrics", .register_state = register_state, .start = start, .join = join};

}  // namespace system_metrics
