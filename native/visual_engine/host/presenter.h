#pragma once
// The GPU and the overlay on this machine: every present is recorded with its constant-buffer
// bytes, and so are the overlay's visibility and placement. A Renderer draws the frames for
// real (Vulkan, see vulkan_renderer.h); without one the presenter records only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "visual_engine/host/drawn_present.h"
#include "visual_engine/host/simulation.h"
#include "visual_engine/port.h"

namespace visual_engine::host {

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void create(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& vs,
                      const std::vector<std::uint8_t>& ps, std::uint32_t lut_size, const std::vector<float>& lut_rgba) = 0;
  virtual void upload(const CapturedFrame& frame) = 0;  // the region (0, 0) to (width, height)
  virtual void submit(const std::array<std::uint8_t, 160>& constants) = 0;
  virtual bool finished() = 0;
  virtual std::vector<std::uint8_t> read_back() = 0;  // the last draw, BGRA, premultiplied
  // The same into width * height * 4 bytes of the caller's; false when nothing was drawn.
  virtual bool read_back_into(std::uint8_t* bgra) {
    const auto picture = read_back();
    if (picture.empty()) return false;
    std::copy(picture.begin(), picture.end(), bgra);
    return true;
  }
  virtual void release() = 0;
  // Whether frames reach a device now; the captured frames carry pixels only while they do.
  virtual bool drawing() { return true; }
};

struct OverlayState {
  bool exists = false;
  bool visible = false;
  bool excluded_from_capture = false;  // display affinity WDA_EXCLUDEFROMCAPTURE, read back
  bool click_through = false;          // layered, transparent, no-activate popup
  bool topmost = false;
  ScreenRect rect;
  WindowId insert_after = 0;  // last placement: below this window, or insert_topmost
  std::int32_t shows = 0;
  std::int32_t hides = 0;
};

struct PresentRecord {
  std::array<std::uint8_t, 160> constants{};
  double at_ms = 0;
};

class SimulatedPresenter final : public Presenter {
 public:
  SimulatedPresenter(Clock& clock, Faults& faults, std::unique_ptr<Renderer> renderer = nullptr);
  ~SimulatedPresenter() override;

  // Scripting: the next n fence polls answer "not finished", the next n latency waits time out,
  // the next n presents answer DXGI_ERROR_WAS_STILL_DRAWING.
  void set_unfinished_polls(std::int32_t n);
  void set_latency_misses(std::int32_t n);
  void set_still_drawing(std::int32_t n);
  void keep_pictures(bool on);
  // Only the newest n presents stay in the record (0: every one), for a presenter that runs long.
  void keep_presents(std::size_t n);

  std::vector<PresentRecord> presents();
  OverlayState overlay();
  std::int32_t draws();
  // The last presented picture (BGRA, premultiplied), when a renderer draws.
  std::optional<std::vector<std::uint8_t>> last_picture();
  std::pair<std::int32_t, std::int32_t> size();
  std::optional<DrawnPresent> last_drawn_present();
  Renderer* renderer() { return renderer_.get(); }
  // Writes the last presented picture as an RGBA PNG; false without one.
  bool write_last_picture(const std::filesystem::path& path);

  void create_device() override;
  void create_overlay(const ScreenRect& monitor) override;
  void create_swap_chain(std::int32_t width, std::int32_t height) override;
  void create_lut(std::uint32_t size, const std::vector<float>& rgba) override;
  void create_picture(std::int32_t width, std::int32_t height) override;
  void create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& ps) override;
  void copy_frame(const CapturedFrame& frame) override;
  void draw(const std::array<std::uint8_t, 160>& constants) override;
  bool draw_finished() override;
  bool latency_ready() override;
  HResult present() override;
  HResult removed_reason() override;
  void show_overlay(WindowId insert_after) override;
  void hide_overlay() override;
  void release() override;
  void destroy_overlay() override;

 private:
  Clock& clock_;
  Faults& faults_;
  std::unique_ptr<Renderer> renderer_;
  std::mutex mutex_;
  std::int32_t width_ = 0, height_ = 0;
  std::uint32_t lut_size_ = 0;
  std::vector<float> lut_;
  std::array<std::uint8_t, 160> pending_{};
  bool drawn_ = false;
  std::int32_t unfinished_polls_ = 0, latency_misses_ = 0, still_drawing_ = 0;
  bool keep_pictures_ = true;
  std::size_t kept_presents_ = 0;
  std::int32_t draws_ = 0;
  std::vector<PresentRecord> presents_;
  OverlayState overlay_;
  std::optional<std::vector<std::uint8_t>> picture_;
  CapturedFrame uploaded_, drawn_from_, picture_from_;  // only their pixels and sizes are kept
  std::array<std::uint8_t, 160> picture_constants_{};
};

// An RGBA PNG of a BGRA picture (alpha as stored).
bool write_png(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
               const std::vector<std::uint8_t>& bgra);
// The same PNG file's bytes; empty when the sizes do not match.
std::vector<std::uint8_t> png_of(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra);

}  // namespace visual_engine::host
