// The zoom settings record carrying a 33-point colour table ("zoom-visuals.json", the reply of
// get_zoom_settings, the `config` argument) read and written through its declaration. The counters
// give the compact sizes of the record and of a cloud copy's settings part that carries it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "modules/cloud/records.h"
#include "modules/visual_capture/records.h"

namespace {

enum class Table { graded, six_decimals, identity };

// A 33-point table: a graded look with the full digits of computed floats, the same look rounded to
// the six decimals a .cube file usually carries, or the identity table (short binary fractions).
visual_capture::Config zoom_settings(Table table) {
  visual_capture::Config config = visual_capture::default_config();
  config.zoom = true;
  config.lut_strength = 70;
  color_lut::Lut lut{"Teal & Orange 33", 33, {0, 0, 0}, {1, 1, 1}, {}};
  lut.values.reserve(33 * 33 * 33);
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        const float fr = r / 32.0f, fg = g / 32.0f, fb = b / 32.0f;
        color_lut::Rgb rgb = {fr * 0.92f + fg * 0.05f + 0.013f * fb, fg * 0.97f + 0.011f * fr, fb * 0.88f + 0.07f * fg};
        if (table == Table::identity) rgb = {fr, fg, fb};
        if (table == Table::six_decimals)
          for (float& v : rgb) v = static_cast<float>(std::round(v * 1e6) / 1e6);
        lut.values.push_back(rgb);
      }
  config.lut = std::move(lut);
  return config;
}

// The settings part of a cloud copy as the program builds it, with this zoom record inside.
size_t app_settings_bytes(const visual_capture::Config& zoom) {
  cloud::AppSettings app;
  app.crosshair = json::Value(json::Object{});
  app.zoom = zoom;
  app.metrics = system_metrics::default_settings();
  app.screenfit = screenfit::Profiles{};
  return cloud::serialize_app_settings(app).size();
}

void set_counters(benchmark::State& state, const visual_capture::Config& config, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["record_bytes"] = static_cast<double>(bytes);
  state.counters["app_settings_bytes"] = static_cast<double>(app_settings_bytes(config));
}

void ReadZoomSettings(benchmark::State& state) {
  const visual_capture::Config config = zoom_settings(static_cast<Table>(state.range(0)));
  const std::string text = visual_capture::serialize_config(config);
  for (auto _ : state) {
    auto read = visual_capture::deserialize_zoom_config(text);
    if (!read.ok()) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  set_counters(state, config, text.size());
}

void ReadZoomArgument(benchmark::State& state) {
  const visual_capture::Config config = zoom_settings(static_cast<Table>(state.range(0)));
  const std::string text = visual_capture::serialize_config(config);
  const json::Value argument = *json::parse(text);
  for (auto _ : state) {
    auto read = visual_capture::config_from_value(argument);
    if (!read.ok()) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  set_counters(state, config, text.size());
}

void WriteZoomSettings(benchmark::State& state) {
  const visual_capture::Config config = zoom_settings(static_cast<Table>(state.range(0)));
  size_t size = 0;
  for (auto _ : state) {
    std::string text = visual_capture::serialize_config(config);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_counters(state, config, size);
}

// Argument: 0 graded look, 1 six decimals, 2 identity.
BENCHMARK(ReadZoomSettings)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadZoomArgument)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteZoomSettings)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
