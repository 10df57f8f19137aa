/*
 * Validates a start request, copies what the run needs out of the caller's memory and launches a
 * VisualWorker over the engine's Port. A separate probe asks the same Port about the machine and
 * one window without starting anything. A start refused here reports its code twice, as the return
 * value and in the status record that visual_status copies out. The C functions at the end forward
 * to one engine shared by the whole process.
 */
#include "visual_engine/engine.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "visual_engine/status_texts.h"
#include "visual_engine/worker.h"

namespace visual_engine {

namespace {

// The isfinite test is needed because NaN compares false with both bounds and would otherwise
// pass.
bool lut_values_valid(const float* lut, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(lut[i]) || lut[i] < 0 || lut[i] > 1) return false;
  return true;
}

}  // namespace

std::int32_t Engine::start(WindowId window, std::uint32_t pid, const VisualParams* params, const float* lut,
                           std::chrono::nanoseconds wait) {
  const auto start_lock = end_last_run();
  // The record is emptied before validation, so a refused start does not show its error beside
  // values from an earlier run.
  update_status([](VisualStatusRecord& s) {
    s = VisualStatusRecord{};
    s.scale = 1.0f;
  });
  // The null test must stay ahead of the tests that read through params. A null lut is accepted
  // only with a lutSize of 0.
  if (window == 0 || pid == 0 || params == nullptr || !visual_params_valid(params) ||
      !(params->zoom == 1 || visual_params_have_effect(params)) || (params->lutSize != 0 && lut == nullptr)) {
    set_status(text::invalid_parameters, -1);
    return -1;
  }
  std::vector<float> table;
  if (params->lutSize != 0) {
    // Starting from a size_t keeps the whole product in that type. Each entry holds three floats,
    // so a lutSize of 33 gives 33 * 33 * 33 * 3 = 107811 values.
    const std::size_t count = std::size_t{params->lutSize} * params->lutSize * params->lutSize * 3;
    if (!lut_values_valid(lut, count)) {
      set_status(text::invalid_lut, -1);
      return -1;
    }
    // The worker gets its own copy, so the caller may free lut once start returns.
    table.assign(lut, lut + count);
  }
  Port* port = this->port();
  if (port == nullptr) {
    set_status(failure_text(e_notimpl), e_notimpl);
    return e_notimpl;
  }
  auto args = std::make_unique<WorkerArgs>(WorkerArgs{window, pid, *params, std::move(table)});
  return launch(
      [this, port, block = std::move(args)]() mutable {
        VisualWorker worker(*this, *port, std::move(*block));
        // The block is freed once the worker has been built from it, not held for the whole run.
        block.reset();
        worker.run();
      },
      wait);
}

std::int32_t Engine::probe(WindowId window, VisualProbeReport* report) {
  Port* port = this->port();
  if (report == nullptr) return -1;
  if (port == nullptr) {
    std::memset(report, 0, sizeof *report);
    return -1;
  }
  return probe_window(*port, window, report);
}

std::int32_t probe_window(Port& port, WindowId window, VisualProbeReport* report) {
  if (report == nullptr) return -1;
  // Cleared first, so each later return leaves zeros in the fields not yet reached. With no output
  // found, for example, the result is -1 but width and height are already filled in.
  std::memset(report, 0, sizeof *report);
  if (port.system.join_apartment() < 0) return -1;
  // Declared after the join has succeeded, so leave_apartment runs on each later exit, exceptions
  // included, and not after a failed join.
  struct Leave {
    SystemInfo& system;
    ~Leave() { system.leave_apartment(); }
  } leave{port.system};
  try {
    const auto build = port.system.windows_build();
    report->supported = build && *build >= minimum_windows_build && port.system.capture_supported() ? 1 : 0;
    const auto monitor = port.system.primary_monitor();
    if (!monitor) return -1;
    report->width = monitor->width();
    report->height = monitor->height();
    const auto facts = port.windows.window(window);
    // An unknown window is no failure: its three flags stay 0 and the probe goes on.
    if (facts) {
      report->primary = facts->on_primary ? 1 : 0;
      report->focused = port.windows.foreground() == window ? 1 : 0;
      report->borderless = facts->visible && !facts->minimised && facts->rect && covers(*facts->rect, *monitor) ? 1 : 0;
    }
    const OutputInfo output = port.system.primary_output();
    if (!output.found) return -1;
    // A description that does not fit stays empty, as a failed conversion leaves it.
    if (output.adapter.size() < sizeof report->gpu) std::memcpy(report->gpu, output.adapter.data(), output.adapter.size());
    report->sdr = output.has_output6 && output.colour_space == 0 && output.identity_rotation ? 1 : 0;
    return 0;
  } catch (const PortFailure&) {
    return -1;
  }
}

Engine& process_engine() {
  // Built on the first call; its destructor stops a worker still running at process exit.
  static Engine engine;
  return engine;
}

}  // namespace visual_engine

extern "C" {

int32_t visual_start(VisualWindow window, uint32_t pid, const VisualParams* params, const float* lut) {
  return visual_engine::process_engine().start(reinterpret_cast<visual_engine::WindowId>(window), pid, params, lut);
}

void visual_activate(void) { visual_engine::process_engine().activate(); }

void visual_stop(void) { visual_engine::process_engine().stop(); }

void visual_status(VisualStatusRecord* status) {
  if (status != nullptr) *status = visual_engine::process_engine().status();
}

int32_t visual_probe(VisualWindow window, VisualProbeReport* report) {
  return visual_engine::process_engine().probe(reinterpret_cast<visual_engine::WindowId>(window), report);
}

}  // extern "C"
