/*
 * Writes the samples as indented JSON into a new file in the data folder and returns its path. The
 * text is built once, then export_metrics tries one name after another until create_new accepts
 * one. Creation itself decides whether a name is free, so there is no gap between a check and the
 * write; a failure other than a taken name ends the export.
 */
#include "modules/metrics_export/metrics_export.h"

#include <cerrno>
#include <chrono>

#include "core/data_files/data_files.h"
#include "core/json/json.h"
#include "platform/utf16.h"

namespace metrics_export {

namespace {

constexpr unsigned kMostNamesASecond = 1000;
constexpr std::uint32_t kShareNothing = 0;

bool name_taken(const platform::Error& error) {
  return error.code == EEXIST || error.code == platform::win::already_exists || error.code == 80;  // ERROR_FILE_EXISTS
}

}  // namespace

std::string export_file_name(platform::Clock& clock, unsigned attempt) {
  // Read again on each attempt, so a retry that crosses into the next second gets the new second
  // and still keeps its attempt number.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  std::string name = "metrics-" + std::to_string(since < 0 ? 0 : since);
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name + ".json";
}

shell::Result<std::string> export_metrics(platform::Platform& system,
                                          const std::vector<system_metrics::Sample>& entries) {
  const std::string text = json::write_indented(entries);
  for (unsigned attempt = 1; attempt <= kMostNamesASecond; ++attempt) {
    auto path = data_files::app_data_file(export_file_name(system.clock, attempt));
    if (!path) return shell::failure(path.error());
    auto file = system.files.create_new(*path, kShareNothing);
    if (!file) {
      if (name_taken(file.error())) continue;
      return shell::failure(file.error());
    }
    if (auto written = (*file)->write_all(text); !written) return shell::failure(written.error());
    // Flushed before success is reported, so an error that shows up only now still reaches the
    // caller.
    if (auto flushed = (*file)->flush(); !flushed) return shell::failure(flushed.error());
    (*file)->close();
    return platform::from_utf16(platform::to_utf16(path->string()));
  }
  return shell::failure(platform::windows_error(80));
}

}  // namespace metrics_export
