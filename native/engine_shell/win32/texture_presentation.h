#pragma once
// The presentation both engines' Direct3D 11 ports draw into on Windows, in place of the overlay's
// composition swap chain (DirectComposition is neither in this tool chain's headers nor in wine):
// the device and immediate context that the port's adapter choice made, a B8G8R8A8 target of the
// monitor's size standing for the swap chain's back buffer, with a staging copy through which a
// present reads the picture back, and an overlay that only records whether it would show.

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace engine_shell::win32 {

// A 2D texture of one sample in default memory, as the ports' pictures, targets and passes are:
// of `levels` mip levels (0: the full chain), its format and its bindings.
D3D11_TEXTURE2D_DESC texture_description(std::int32_t width, std::int32_t height, DXGI_FORMAT format, UINT bind,
                                         UINT levels = 1);

class TexturePresentation {
 public:
  TexturePresentation() = default;
  TexturePresentation(const TexturePresentation&) = delete;
  TexturePresentation& operator=(const TexturePresentation&) = delete;

  // Takes over a new device and its context, one reference each, in place of any earlier ones.
  void take_over(ID3D11Device* device, ID3D11DeviceContext* context);
  // The target, its render target view and its staging copy; a failing call answers its HRESULT.
  HRESULT create_target(std::int32_t width, std::int32_t height);
  // The target as drawn now: BGRA rows top to bottom, width * 4 bytes each.
  HRESULT read_back(std::vector<std::uint8_t>& rows);
  // The target's objects, then the device and its context (after the port's own objects).
  void release();

  ID3D11Device* device() const { return device_.Get(); }
  ID3D11DeviceContext* context() const { return context_.Get(); }
  ID3D11RenderTargetView* target_view() const { return target_view_.Get(); }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // The overlay has no window: whether it would show, for readers on any thread.
  void set_overlay_visible(bool visible);
  bool overlay_visible();

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  std::int32_t width_ = 0, height_ = 0;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> target_;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> target_view_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> readable_;
  std::mutex overlay_mutex_;
  bool overlay_visible_ = false;
};

}  // namespace engine_shell::win32
