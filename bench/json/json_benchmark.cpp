// The zoom settings record with a 33-point colour table (about 1 MB compact): read into its declared
// record and written compact, against nlohmann-json's DOM parse and dump of the same text, and
// against simdjson reading the same colour triples into floats, the limit to aim at. Also the
// crosshair document's 1 MB reply from its stored text, by value tree and in one pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "smoke.h"
#include "core/unicode/unicode.h"
#include "modules/visual_capture/records.h"

namespace {

using Config = visual_capture::Config;

// A graded look: each output channel a slightly curved function of the grid point, so the numbers
// have the six to nine digits of a real .cube table.
Config document(int points = 33) {
  Config c = visual_capture::default_config();
  c.zoom = true;
  c.lut_strength = 70;
  color_lut::Lut lut{"Teal & Orange " + std::to_string(points), static_cast<uint32_t>(points), {0, 0, 0}, {1, 1, 1}, {}};
  lut.values.reserve(static_cast<size_t>(points * points * points));
  const float last = static_cast<float>(points - 1);
  for (int b = 0; b < points; ++b)
    for (int g = 0; g < points; ++g)
      for (int r = 0; r < points; ++r) {
        float fr = r / last, fg = g / last, fb = b / last;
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

// The same read over tables of 15, 33 and 70 points (about 0.1, 1.1 and 12 MB): the rate stays the
// same, the read is linear in the text's size.
void RecordReadBySize(benchmark::State& state) {
  const std::string text = json::write(document(static_cast<int>(state.range(0))));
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

// simdjson's on-demand parser: the whole text validated as it is walked, the colour triples of the
// table read into floats; the rest of the record is skipped.
void SimdjsonParse(benchmark::State& state) {
  const simdjson::padded_string text(document_text());
  simdjson::ondemand::parser parser;
  std::vector<std::array<float, 3>> values;
  for (auto _ : state) {
    values.clear();
    auto doc = parser.iterate(text);
    for (auto triple : doc["lut"]["values"].get_array()) {
      std::array<float, 3> rgb{};
      size_t k = 0;
      for (double channel : triple.get_array()) {
        if (k < 3) rgb[k++] = static_cast<float>(channel);
      }
      values.push_back(rgb);
    }
    if (values.size() != 33 * 33 * 33) state.SkipWithError("colour table not read");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document_text().size()));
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

// A crosshair document of presets as the program stores it (indented, keys in order), about 1 MB
// compact: the same presets bench/shell/browser_reply.mjs has the program answer.
const std::string& crosshair_text() {
  static const std::string text = [] {
    json::Array presets;
    const char* shapes[] = {"cross", "dot", "circle", "chevron"};
    for (size_t i = 0, compact = 0; compact < (1u << 20); ++i) {
      json::Object preset{{"name", "Preset " + std::to_string(i)}, {"color", "#00ff88"}, {"opacity", 0.85},
                          {"size", 24 + i % 8}, {"thickness", 2}, {"gap", 4},
                          {"outline", json::Object{{"enabled", true}, {"color", "#000000"}, {"width", 1}}},
                          {"shape", shapes[i % 4]}, {"notes", std::string(120, 'x')}};
      compact += json::write(json::Value(preset)).size() + 1;
      presets.emplace_back(std::move(preset));
    }
    return json::write_indented(json::Object{{"version", 1}, {"presets", std::move(presets)}, {"active", "Preset 0"}});
  }();
  return text;
}

// The crosshair document's reply from its stored text, as load_config answered before: the text
// checked for UTF-8, parsed into a value, the value written compact.
void CrosshairParseAndWrite(benchmark::State& state) {
  const std::string& text = crosshair_text();
  for (auto _ : state) {
    if (!unicode::is_valid_utf8(text)) state.SkipWithError("not UTF-8");
    auto value = json::parse(text);
    std::string reply = json::write(*value);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["stored_bytes"] = static_cast<double>(text.size());
}

// The same reply as load_config answers it now: one pass from the stored text to the compact one.
void CrosshairCompact(benchmark::State& state) {
  const std::string& text = crosshair_text();
  for (auto _ : state) {
    auto reply = json::compact(text);
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(json::compact(text)->size());
}

// The ratios against the anchors, taken in one run: each round times the record read, simdjson's
// walk and nlohmann's parse, the record write and nlohmann's dump, one after the other in an order
// that turns every round, so that all meet the same load; the fastest round of each counts, in
// processor time (one thread), which other work on the machine disturbs least.
void AnchorRatios(benchmark::State& state) {
  const std::string& text = document_text();
  const simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  std::vector<std::array<float, 3>> values;
  const Config config = document();
  const auto dom = nlohmann::json::parse(text);
  bool failed = false;
  struct Timed {
    const char* name;
    std::function<void()> run;
    double fastest = 1e300;
  };
  std::vector<Timed> timed = {
      {"record_read", [&] {
         auto read = json::read<Config>(text);
         failed |= !read.ok();
         benchmark::DoNotOptimize(read);
       }},
      {"simdjson_parse", [&] {
         values.clear();
         auto doc = parser.iterate(padded);
         for (auto triple : doc["lut"]["values"].get_array()) {
           std::array<float, 3> rgb{};
           size_t k = 0;
           for (double channel : triple.get_array()) {
             if (k < 3) rgb[k++] = static_cast<float>(channel);
           }
           values.push_back(rgb);
         }
         failed |= values.size() != 33 * 33 * 33;
         benchmark::DoNotOptimize(values.data());
       }},
      {"nlohmann_parse", [&] {
         auto parsed = nlohmann::json::parse(text);
         benchmark::DoNotOptimize(parsed);
       }},
      {"record_write", [&] {
         std::string written = json::write(config);
         benchmark::DoNotOptimize(written);
       }},
      {"nlohmann_dump", [&] {
         std::string dumped = dom.dump();
         benchmark::DoNotOptimize(dumped);
       }},
  };
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < timed.size(); ++k) {
      Timed& t = timed[(first + k) % timed.size()];
      const std::clock_t start = std::clock();
      t.run();
      t.fastest = std::min(t.fastest, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    first = (first + 1) % timed.size();
  }
  if (failed) state.SkipWithError("a reader did not read the document");
  for (const Timed& t : timed) state.counters[std::string(t.name) + "_ms"] = t.fastest * 1e3;
  // Above 1: the record is the faster.
  state.counters["read_vs_simdjson"] = timed[1].fastest / timed[0].fastest;
  state.counters["read_vs_nlohmann"] = timed[2].fastest / timed[0].fastest;
  state.counters["write_vs_nlohmann"] = timed[4].fastest / timed[3].fastest;
}
BENCHMARK(AnchorRatios)->Iterations(bench::iterations(30))->Unit(benchmark::kMillisecond);

// On a shared machine the fastest repetition is the one least disturbed by other work.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(RecordRead)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(RecordReadBySize)->Arg(15)->Arg(33)->Arg(70)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(SimdjsonParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(ValueParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(RecordWrite)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(CrosshairParseAndWrite)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(CrosshairCompact)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
