/*
 * Stands in for the GPU and overlay by recording what it is told, and passes the drawing on to a
 * Renderer if it has one. A frame travels through copy_frame, draw and present: draw notes the
 * constants and the frame used, and present records them with the picture read back. The swap
 * chain size and the table are only stored when given, and reach the renderer in create_pipeline,
 * so they must be set before it. The mutex guards the record against readers on other threads, and
 * renderer calls are made without holding it.
 */
#include "visual_engine/host/presenter.h"

#include "gpu/png.h"

namespace visual_engine::host {

SimulatedPresenter::SimulatedPresenter(Clock& clock, Faults& faults, std::unique_ptr<Renderer> renderer)
    : clock_(clock), faults_(faults), renderer_(std::move(renderer)) {}

// May follow an earlier release(), so a renderer has to accept being released twice.
SimulatedPresenter::~SimulatedPresenter() {
  if (renderer_) renderer_->release();
}

void SimulatedPresenter::set_unfinished_polls(std::int32_t n) {
  std::lock_guard lock(mutex_);
  unfinished_polls_ = n;
}
void SimulatedPresenter::set_latency_misses(std::int32_t n) {
  std::lock_guard lock(mutex_);
  latency_misses_ = n;
}
void SimulatedPresenter::set_still_drawing(std::int32_t n) {
  std::lock_guard lock(mutex_);
  still_drawing_ = n;
}
void SimulatedPresenter::keep_pictures(bool on) {
  std::lock_guard lock(mutex_);
  keep_pictures_ = on;
}

void SimulatedPresenter::keep_presents(std::size_t n) {
  std::lock_guard lock(mutex_);
  kept_presents_ = n;
}

std::vector<PresentRecord> SimulatedPresenter::presents() {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while presenting goes on.
  return presents_;
}
OverlayState SimulatedPresenter::overlay() {
  std::lock_guard lock(mutex_);
  return overlay_;
}
std::int32_t SimulatedPresenter::draws() {
  std::lock_guard lock(mutex_);
  return draws_;
}
std::optional<std::vector<std::uint8_t>> SimulatedPresenter::last_picture() {
  std::lock_guard lock(mutex_);
  return picture_;
}
std::pair<std::int32_t, std::int32_t> SimulatedPresenter::size() {
  std::lock_guard lock(mutex_);
  return {width_, height_};
}

std::optional<DrawnPresent> SimulatedPresenter::last_drawn_present() {
  std::lock_guard lock(mutex_);
  if (!picture_) return std::nullopt;
  // Everything is gathered under one lock so that no present can slip in between. The picture is
  // copied, while the source pixels are shared with the stored frame.
  return DrawnPresent{width_,  height_, *picture_, picture_from_.pixels, picture_from_.surface_width,
                      picture_from_.surface_height, picture_constants_};
}

bool SimulatedPresenter::write_last_picture(const std::filesystem::path& path) {
  // last_picture and size each lock the mutex, which is not recursive, so it must not be held
  // here.
  const auto picture = last_picture();
  if (!picture) return false;
  const auto [w, h] = size();
  return write_png(path, w, h, *picture);
}

void SimulatedPresenter::create_device() { faults_.check("device"); }

void SimulatedPresenter::create_overlay(const ScreenRect& monitor) {
  // Checked before any state changes, so a scripted failure leaves the previous overlay record as
  // it was.
  faults_.check("overlay");
  std::lock_guard lock(mutex_);
  // A new overlay starts from a blank record, which also sets the show and hide counts back to 0.
  overlay_ = OverlayState{};
  overlay_.exists = true;
  overlay_.excluded_from_capture = true;
  overlay_.click_through = true;
  overlay_.topmost = true;
  overlay_.rect = monitor;
}

void SimulatedPresenter::create_swap_chain(std::int32_t width, std::int32_t height) {
  faults_.check("swap_chain");
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
}

void SimulatedPresenter::create_lut(std::uint32_t size, const std::vector<float>& rgba) {
  faults_.check("lut");
  std::lock_guard lock(mutex_);
  lut_size_ = size;
  lut_ = rgba;
}

void SimulatedPresenter::create_picture(std::int32_t, std::int32_t) { faults_.check("picture"); }

void SimulatedPresenter::create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& ps) {
  faults_.check("pipeline");
  if (renderer_) renderer_->create(width_, height_, vs, ps, lut_size_, lut_);
}

void SimulatedPresenter::copy_frame(const CapturedFrame& frame) {
  if (!renderer_) return;
  renderer_->upload(frame);
  std::lock_guard lock(mutex_);
  // A frame without pixels does not replace the last one that had them, so a later picture is
  // still paired with a source that can be read.
  if (frame.pixels && !frame.pixels->empty()) uploaded_ = frame;
}

void SimulatedPresenter::draw(const std::array<std::uint8_t, 160>& constants) {
  if (renderer_) renderer_->submit(constants);
  std::lock_guard lock(mutex_);
  pending_ = constants;
  // Fixed at the draw, so a frame copied between this draw and its present is not taken for the
  // picture's source.
  drawn_from_ = uploaded_;
  drawn_ = true;
  ++draws_;
}

bool SimulatedPresenter::draw_finished() {
  faults_.check("query");
  {
    std::lock_guard lock(mutex_);
    // Scripted answers are used up before the renderer is asked: after set_unfinished_polls(2),
    // two calls return false and the third gets the real answer.
    if (unfinished_polls_ > 0) {
      --unfinished_polls_;
      return false;
    }
  }
  return renderer_ ? renderer_->finished() : true;
}

bool SimulatedPresenter::latency_ready() {
  std::lock_guard lock(mutex_);
  if (latency_misses_ > 0) {
    --latency_misses_;
    return false;
  }
  return true;
}

HResult SimulatedPresenter::present() {
  // A scripted fault returns before the still-drawing count is touched. Neither kind of failed
  // present enters the record.
  if (const auto hr = faults_.fault("present")) return *hr;
  {
    std::lock_guard lock(mutex_);
    if (still_drawing_ > 0) {
      --still_drawing_;
      return dxgi_error_was_still_drawing;
    }
  }
  std::optional<std::vector<std::uint8_t>> picture;
  bool keep;
  {
    // The flag is copied out so that the read-back below runs without the lock.
    std::lock_guard lock(mutex_);
    keep = keep_pictures_;
  }
  if (renderer_ && keep) picture = renderer_->read_back();
  const double now = clock_.now_ms();
  std::lock_guard lock(mutex_);
  // Makes room for the record about to be added. With 64 kept and 64 stored, one is erased and the
  // push brings it back to 64; if the limit was lowered to 3 with 10 stored, eight go at once.
  if (kept_presents_ != 0 && presents_.size() >= kept_presents_) {
    presents_.erase(presents_.begin(), presents_.end() - static_cast<std::ptrdiff_t>(kept_presents_ - 1));
  }
  presents_.push_back({pending_, now});
  // An empty read-back keeps the older picture together with its own source and constants, so the
  // three still match.
  if (picture && !picture->empty()) {
    picture_ = std::move(picture);
    picture_from_ = drawn_from_;
    picture_constants_ = pending_;
  }
  return s_ok;
}

HResult SimulatedPresenter::removed_reason() { return faults_.fault("removed").value_or(s_ok); }

void SimulatedPresenter::show_overlay(WindowId insert_after) {
  std::lock_guard lock(mutex_);
  overlay_.visible = true;
  overlay_.insert_after = insert_after;
  ++overlay_.shows;
}

void SimulatedPresenter::hide_overlay() {
  std::lock_guard lock(mutex_);
  overlay_.visible = false;
  ++overlay_.hides;
}

// Drops the table and frames but leaves the presents and the last picture, which can still be read
// after a run. A table has to be given again before the next create_pipeline, or the renderer gets
// size 0.
void SimulatedPresenter::release() {
  if (renderer_) renderer_->release();
  std::lock_guard lock(mutex_);
  lut_.clear();
  lut_size_ = 0;
  drawn_ = false;
  uploaded_ = drawn_from_ = CapturedFrame{};
}

void SimulatedPresenter::destroy_overlay() {
  // The rest of the record, counts included, stays readable until the next create_overlay.
  std::lock_guard lock(mutex_);
  overlay_.visible = false;
  overlay_.exists = false;
}

namespace {

// Swaps the first and third byte of each pixel, so 10 20 30 255 becomes 30 20 10 255. Writing the
// bound as i + 3 avoids the unsigned wrap that size() - 3 would give on an empty picture; bytes of
// an incomplete last pixel come out as 0.
std::vector<std::uint8_t> rgba_of(const std::vector<std::uint8_t>& bgra) {
  std::vector<std::uint8_t> rgba(bgra.size());
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = bgra[i + 3];
  }
  return rgba;
}

}  // namespace

bool write_png(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
               const std::vector<std::uint8_t>& bgra) {
  return gpu::write_png_rgba(path, width, height, rgba_of(bgra));
}

std::vector<std::uint8_t> png_of(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra) {
  return gpu::encode_png_rgba(width, height, rgba_of(bgra));
}

}  // namespace visual_engine::host
