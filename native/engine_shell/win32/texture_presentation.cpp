/*
 * Owns a Direct3D 11 device with its context, the texture drawn into and a second texture the CPU
 * can read. Control runs take_over, then create_target, then read_back; nothing checks for null
 * objects, so each step needs the one before it to have succeeded. The size stored by
 * create_target fixes how many bytes read_back copies. The mutex guards the overlay flag alone,
 * not the device, the context or the textures.
 */
#include "engine_shell/win32/texture_presentation.h"

#include <cstring>

namespace engine_shell::win32 {

void TexturePresentation::take_over(ID3D11Device* device, ID3D11DeviceContext* context) {
  release();
  // Attach adopts the caller's reference without adding one, so the caller must not release it as
  // well.
  device_.Attach(device);
  context_.Attach(context);
}

D3D11_TEXTURE2D_DESC texture_description(std::int32_t width, std::int32_t height, DXGI_FORMAT format, UINT bind,
                                         UINT levels) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = levels;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  return desc;
}

HRESULT TexturePresentation::create_target(std::int32_t width, std::int32_t height) {
  width_ = width;
  height_ = height;
  D3D11_TEXTURE2D_DESC desc = texture_description(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  HRESULT hr = device_->CreateTexture2D(&desc, nullptr, target_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  hr = device_->CreateRenderTargetView(target_.Get(), nullptr, target_view_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // Size and format stay as they were because CopyResource needs both textures to match; a staging
  // texture allows no bind flags.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  return device_->CreateTexture2D(&desc, nullptr, readable_.ReleaseAndGetAddressOf());
}

HRESULT TexturePresentation::read_back(std::vector<std::uint8_t>& rows) {
  context_->CopyResource(readable_.Get(), target_.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy.
  const HRESULT hr = context_->Map(readable_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) return hr;
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  rows.resize(row * static_cast<std::size_t>(height_));
  // RowPitch can exceed width * 4, so rows are copied one by one to drop the padding.
  for (std::int32_t y = 0; y < height_; ++y)
    std::memcpy(&rows[static_cast<std::size_t>(y) * row],
                static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch, row);
  context_->Unmap(readable_.Get(), 0);
  return S_OK;
}

void TexturePresentation::release() {
  readable_.Reset();
  target_view_.Reset();
  target_.Reset();
  context_.Reset();
  device_.Reset();
  width_ = height_ = 0;
}

void TexturePresentation::set_overlay_visible(bool visible) {
  std::lock_guard lock(overlay_mutex_);
  overlay_visible_ = visible;
}

bool TexturePresentation::overlay_visible() {
  std::lock_guard lock(overlay_mutex_);
  return overlay_visible_;
}

}  // namespace engine_shell::win32
