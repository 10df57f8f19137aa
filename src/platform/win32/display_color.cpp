/*
 * Applies a colour matrix to the whole screen through Magnification.dll, and reads or sets the
 * gamma ramp through a screen device context. load_magnification has to succeed before
 * mag_initialize, and that before the effect is set; until the functions are loaded both calls
 * return false. A context from get_screen_dc goes back through release_dc.
 */
#include "platform/win32/display_color.h"

#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

using MagInitialize = BOOL(WINAPI*)();
using MagSetFullscreenColorEffect = BOOL(WINAPI*)(const float*);

HDC dc_of(DeviceContext context) { return reinterpret_cast<HDC>(static_cast<std::uintptr_t>(context)); }

}  // namespace

// The library is not freed, so the stored pointers stay valid. Both functions must be found for a
// true result.
bool Win32DisplayColor::load_magnification() {
  HMODULE library = ::LoadLibraryW(L"Magnification.dll");
  if (!library) return false;
  initialize_ = reinterpret_cast<void*>(::GetProcAddress(library, "MagInitialize"));
  set_effect_ = reinterpret_cast<void*>(::GetProcAddress(library, "MagSetFullscreenColorEffect"));
  return initialize_ && set_effect_;
}

bool Win32DisplayColor::mag_initialize() {
  if (!initialize_) return false;
  return reinterpret_cast<MagInitialize>(initialize_)() != FALSE;
}

bool Win32DisplayColor::mag_set_fullscreen_color_effect(const ColorMatrix& matrix) {
  if (!set_effect_) return false;
  return reinterpret_cast<MagSetFullscreenColorEffect>(set_effect_)(matrix.data()) != FALSE;
}

std::optional<DeviceContext> Win32DisplayColor::get_screen_dc() {
  HDC dc = ::GetDC(nullptr);
  if (!dc) return std::nullopt;
  return static_cast<DeviceContext>(reinterpret_cast<std::uintptr_t>(dc));
}

bool Win32DisplayColor::set_device_gamma_ramp(DeviceContext context, const GammaRamp& ramp) {
  // The cast only fits the call's non-const parameter; the ramp is read, not written.
  return ::SetDeviceGammaRamp(dc_of(context), const_cast<std::uint16_t*>(ramp.data())) != FALSE;
}

std::optional<GammaRamp> Win32DisplayColor::device_gamma_ramp(DeviceContext context) {
  GammaRamp ramp{};
  if (!::GetDeviceGammaRamp(dc_of(context), ramp.data())) return std::nullopt;
  return ramp;
}

void Win32DisplayColor::release_dc(DeviceContext context) { ::ReleaseDC(nullptr, dc_of(context)); }

}  // namespace platform::win32
