// A zoom-settings document with a 33-point colour table (about 1 MB compact): read into a declared
// record and written compact, against nlohmann-json's DOM parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

struct Lut {
  std::string title;
  uint32_t size = 0;
  std::array<float, 3> domain_min{}, domain_max{};
  std::vector<std::array<float, 3>> values;
};

const json::Record<Lut>& json_record(const Lut*) {
  static const json::Record<Lut> r = json::Record<Lut>("Lut")
                                         .field("title", &Lut::title)
                                         .field("size", &Lut::size)
                                         .field("domainMin", &Lut::domain_min)
                                         .field("domainMax", &Lut::domain_max)
                                         .field("values", &Lut::values);
  return r;
}

struct Config {
  bool zoom = false;
  std::string mode = "ellipse", anchor = "center", trigger = "hold", hotkey = "F8";
  float scale = 2, width = 40, height = 45, x = 50, y = 50, duration = 160, sharpness = 0, shadows = 0,
        release_duration = 160, clarity = 0, halo_guard = 75, vibrance = 0, shadow_temperature = 0,
        highlight_temperature = 0, highlights = 0, lut_strength = 0;
  std::optional<Lut> lut;
  std::string compare_hotkey = "F10";
  bool wheel_zoom = false;
  float wheel_step = 0.25f;
  std::string cycle_hotkey = "F9";
  std::vector<float> zoom_steps{1.5f, 2, 3};
  bool arrow_zoom = false;
  float arrow_speed = 1;
  std::string border_color = "#f06469";
  float border_width = 0, outside_dim = 0, feather = 0;
  bool lens_crosshair = false;
  float white_limit = 100, white_balance = 0, edge_glow = 0;
};

Config default_config() { return Config{}; }

const json::Record<Config>& json_record(const Config*) {
  static const json::Record<Config> r = json::Record<Config>("Config")
                                            .default_record(default_config)
                                            .field("zoom", &Config::zoom)
                                            .field("mode", &Config::mode)
                                            .field("anchor", &Config::anchor)
                                            .field("trigger", &Config::trigger)
                                            .field("hotkey", &Config::hotkey)
                                            .field("scale", &Config::scale)
                                            .field("width", &Config::width)
                                            .field("height", &Config::height)
                                            .field("x", &Config::x)
                                            .field("y", &Config::y)
                                            .field("duration", &Config::duration)
                                            .field("sharpness", &Config::sharpness)
                                            .field("shadows", &Config::shadows)
                                            .field("releaseDuration", &Config::release_duration)
                                            .field("clarity", &Config::clarity)
                                            .field("haloGuard", &Config::halo_guard)
                                            .field("vibrance", &Config::vibrance)
                                            .field("shadowTemperature", &Config::shadow_temperature)
                                            .field("highlightTemperature", &Config::highlight_temperature)
                                            .field("highlights", &Config::highlights)
                                            .field("lutStrength", &Config::lut_strength)
                                            .field("lut", &Config::lut)
                                            .field("compareHotkey", &Config::compare_hotkey)
                                            .field("wheelZoom", &Config::wheel_zoom)
                                            .field("wheelStep", &Config::wheel_step)
                                            .field("cycleHotkey", &Config::cycle_hotkey)
                                            .field("zoomSteps", &Config::zoom_steps)
                                            .field("arrowZoom", &Config::arrow_zoom)
                                            .field("arrowSpeed", &Config::arrow_speed)
                                            .field("borderColor", &Config::border_color)
                                            .field("borderWidth", &Config::border_width)
                                            .field("outsideDim", &Config::outside_dim)
                                            .field("feather", &Config::feather)
                                            .field("lensCrosshair", &Config::lens_crosshair)
                                            .field("whiteLimit", &Config::white_limit)
                                            .field("whiteBalance", &Config::white_balance)
                                            .field("edgeGlow", &Config::edge_glow);
  return r;
}

// A graded look: each output channel a slightly curved function of the grid point, so the numbers
// have the six to nine digits of a real .cube table.
Config document() {
  Config c;
  c.zoom = true;
  c.lut_strength = 70;
  Lut lut;
  lut.title = "Teal & Orange 33";
  lut.size = 33;
  lut.domain_min = {0, 0, 0};
  lut.domain_max = {1, 1, 1};
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        float fr = r / 32.0f, fg = g / 32.0f, fb = b / 32.0f;
        lut.values.push_back({fr * 0.92f + fg * 0.05f + 0.013f * fb, fg * 0.97f + 0.011f * fr, fb * 0.88f + 0.07f * fg});
      }
  c.lut = std::move(lut);
  return c;
}

const std::string& document_text() {
  static const std::string text = json::write(document());
  return text;
}

void RecordRead(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto config = json::read<Config>(text);
    if (!config.ok()) state.SkipWithError(config.error().c_str());
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["document_bytes"] = static_cast<double>(text.size());
}

void NlohmannParse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ValueParse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RecordWrite(benchmark::State& state) {
  const Config config = document();
  const size_t size = document_text().size();
  for (auto _ : state) {
    std::string text = json::write(config);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void NlohmannDump(benchmark::State& state) {
  const auto dom = nlohmann::json::parse(document_text());
  const size_t size = document_text().size();
  for (auto _ : state) {
    std::string text = dom.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(RecordRead)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ValueParse)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
