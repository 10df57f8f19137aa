/*
 * Draws the lens picture with Direct3D 11 into a target owned by presentation_, and presents by
 * reading that target back into memory. The device comes first, then the target, whose size the
 * pipeline's viewport takes; each frame then goes through copy_frame, draw, a poll of
 * draw_finished and present. The source pixels and constants travel alongside, so that a read-back
 * picture is stored with the inputs it was drawn from. That record and the adapter name are
 * guarded by mutex_.
 */
#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <cfloat>

#include "visual_engine/win32/win32_port.h"

namespace visual_engine::win32 {

using Microsoft::WRL::ComPtr;

// What the engine draws with, on the presentation's device and context (back buffer 0 is its
// target).
struct D3D11Presenter::Objects {
  ID3D11Device* device = nullptr;  // the presentation's, as long as it holds them
  ID3D11DeviceContext* context = nullptr;
  std::int32_t width = 0, height = 0;
  ComPtr<ID3D11Texture3D> lut;
  ComPtr<ID3D11ShaderResourceView> lut_view;
  ComPtr<ID3D11Texture2D> picture;
  ComPtr<ID3D11ShaderResourceView> picture_view;
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> pixel_shader;
  ComPtr<ID3D11Buffer> settings;
  ComPtr<ID3D11SamplerState> sampler;
  ComPtr<ID3D11Query> query;
  // What was drawn, for the present to give back.
  std::shared_ptr<const std::vector<std::uint8_t>> copied, drawn_from;
  // The copied values follow the latest upload and the drawn values are fixed by draw, so a frame
  // copied between draw and present does not change what the present reports.
  std::int32_t copied_width = 0, copied_height = 0, drawn_width = 0, drawn_height = 0;
  std::array<std::uint8_t, 160> drawn_constants{};
};

D3D11Presenter::D3D11Presenter(Driver driver) : driver_(driver) {}

D3D11Presenter::~D3D11Presenter() { release(); }

std::optional<Presented> D3D11Presenter::last_present() {
  std::lock_guard lock(mutex_);
  return last_;
}

std::string D3D11Presenter::adapter() {
  std::lock_guard lock(mutex_);
  return adapter_;
}

bool D3D11Presenter::overlay_visible() { return presentation_.overlay_visible(); }

void D3D11Presenter::create_device() {
  gpu_ = std::make_unique<Objects>();
  Device made = win32::create_device(driver_);
  presentation_.take_over(made.device, made.context);
  gpu_->device = presentation_.device();
  gpu_->context = presentation_.context();
  // The adapter name and the last picture are what the locked getters read. Clearing last_ keeps a
  // picture from an earlier device from being taken for one of this device.
  std::lock_guard lock(mutex_);
  adapter_ = made.adapter;
  last_.reset();
}

// The rectangle is not used; the overlay merely starts hidden until show_overlay.
void D3D11Presenter::create_overlay(const ScreenRect&) { presentation_.set_overlay_visible(false); }

// Needs the objects from create_device, and must precede create_pipeline and copy_frame, which use
// the size stored here.
void D3D11Presenter::create_swap_chain(std::int32_t width, std::int32_t height) {
  check(presentation_.create_target(width, height));
  gpu_->width = width;
  gpu_->height = height;
}

void D3D11Presenter::create_lut(std::uint32_t size, const std::vector<float>& rgba) {
  Objects& g = *gpu_;
  D3D11_TEXTURE3D_DESC desc{};
  desc.Width = desc.Height = desc.Depth = size;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  // An immutable texture can only be filled at creation, so the table's data is passed along with
  // the description.
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  D3D11_SUBRESOURCE_DATA data{};
  data.pSysMem = rgba.data();
  // A texel is four floats, 16 bytes. A table of edge 33 has rows of 528 bytes and slices of
  // 17424, and rgba must hold all 33 slices.
  data.SysMemPitch = size * 16;
  data.SysMemSlicePitch = size * size * 16;
  check(g.device->CreateTexture3D(&desc, &data, g.lut.GetAddressOf()));
  check(g.device->CreateShaderResourceView(g.lut.Get(), nullptr, g.lut_view.GetAddressOf()));
  // Slot 1 is bound once and stays bound, because copying and drawing only change slot 0.
  ID3D11ShaderResourceView* views[] = {g.lut_view.Get()};
  g.context->PSSetShaderResources(1, 1, views);
}

void D3D11Presenter::create_picture(std::int32_t width, std::int32_t height) {
  Objects& g = *gpu_;
  const D3D11_TEXTURE2D_DESC desc =
      engine_shell::win32::texture_description(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  check(g.device->CreateTexture2D(&desc, nullptr, g.picture.GetAddressOf()));
  check(g.device->CreateShaderResourceView(g.picture.Get(), nullptr, g.picture_view.GetAddressOf()));
}

void D3D11Presenter::create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& ps) {
  Objects& g = *gpu_;
  check(g.device->CreateVertexShader(vs.data(), vs.size(), nullptr, g.vertex_shader.GetAddressOf()));
  check(g.device->CreatePixelShader(ps.data(), ps.size(), nullptr, g.pixel_shader.GetAddressOf()));
  D3D11_BUFFER_DESC buffer{};
  // Ten slots of four floats, the same 160 bytes that draw uploads; Direct3D wants a multiple of
  // 16 here.
  buffer.ByteWidth = 160;
  buffer.Usage = D3D11_USAGE_DEFAULT;
  buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  check(g.device->CreateBuffer(&buffer, nullptr, g.settings.GetAddressOf()));
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MaxLOD = FLT_MAX;
  check(g.device->CreateSamplerState(&sampler, g.sampler.GetAddressOf()));
  D3D11_QUERY_DESC query{};
  query.Query = D3D11_QUERY_EVENT;
  check(g.device->CreateQuery(&query, g.query.GetAddressOf()));

  // The context keeps this state between draws, so draw only has to set the picture and the
  // target.
  g.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  g.context->VSSetShader(g.vertex_shader.Get(), nullptr, 0);
  g.context->PSSetShader(g.pixel_shader.Get(), nullptr, 0);
  ID3D11SamplerState* samplers[] = {g.sampler.Get()};
  g.context->PSSetSamplers(0, 1, samplers);
  ID3D11Buffer* buffers[] = {g.settings.Get()};
  g.context->PSSetConstantBuffers(0, 1, buffers);
  D3D11_VIEWPORT viewport{0, 0, static_cast<float>(g.width), static_cast<float>(g.height), 0, 1};
  g.context->RSSetViewports(1, &viewport);
}

// A frame without pixels, or with too few bytes for the target's height at its own row width,
// leaves the previous picture and its record in place.
void D3D11Presenter::copy_frame(const CapturedFrame& frame) {
  Objects& g = *gpu_;
  ID3D11ShaderResourceView* none[] = {nullptr};
  g.context->PSSetShaderResources(0, 1, none);
  // The test source's frames are rows in memory where Graphics Capture's are a surface: the same
  // region goes into the picture.
  if (!frame.pixels || frame.pixels->size() < static_cast<std::size_t>(frame.surface_width) * g.height * 4) return;
  // The box is the target's size while the row pitch is the surface's own. A surface 1928 pixels
  // wide on a target of 1920 steps 7712 bytes per row, and the last 8 pixels of each row are left
  // out.
  D3D11_BOX box{0, 0, 0, static_cast<UINT>(g.width), static_cast<UINT>(g.height), 1};
  g.context->UpdateSubresource(g.picture.Get(), 0, &box, frame.pixels->data(), static_cast<UINT>(frame.surface_width) * 4, 0);
  // Shares ownership of the pixels, which keeps them alive until a present has reported them.
  g.copied = frame.pixels;
  g.copied_width = frame.surface_width;
  g.copied_height = frame.surface_height;
}

void D3D11Presenter::draw(const std::array<std::uint8_t, 160>& constants) {
  Objects& g = *gpu_;
  g.context->UpdateSubresource(g.settings.Get(), 0, nullptr, constants.data(), 0, 0);
  ID3D11ShaderResourceView* views[] = {g.picture_view.Get()};
  g.context->PSSetShaderResources(0, 1, views);
  ID3D11RenderTargetView* targets[] = {presentation_.target_view()};
  g.context->OMSetRenderTargets(1, targets, nullptr);
  // No vertex buffer or input layout is set up in this class, so the vertex shader has to make the
  // triangle's three corners from the vertex index.
  g.context->Draw(3, 0);
  // The event query completes once the GPU has finished everything issued before it, so it has to
  // follow the draw. The flush is needed because draw_finished polls without flushing, and the
  // commands could otherwise stay queued.
  g.context->End(g.query.Get());
  g.context->Flush();
  g.drawn_from = g.copied;
  g.drawn_width = g.copied_width;
  g.drawn_height = g.copied_height;
  g.drawn_constants = constants;
}

bool D3D11Presenter::draw_finished() {
  const HRESULT hr = gpu_->context->GetData(gpu_->query.Get(), nullptr, 0, D3D11_ASYNC_GETDATA_DONOTFLUSH);
  check(hr);
  // A pending query gives S_FALSE, which is a success code too, so only S_OK counts as finished.
  return hr == S_OK;
}

bool D3D11Presenter::latency_ready() { return true; }

// A failed read-back returns its code and leaves the last picture as it was. The record is built
// outside the lock, so readers wait only for the final move.
HResult D3D11Presenter::present() {
  Objects& g = *gpu_;
  Presented shown;
  const HRESULT hr = presentation_.read_back(shown.picture);
  if (FAILED(hr)) return static_cast<HResult>(hr);
  shown.width = g.width;
  shown.height = g.height;
  shown.source = g.drawn_from;
  shown.source_width = g.drawn_width;
  shown.source_height = g.drawn_height;
  shown.constants = g.drawn_constants;
  std::lock_guard lock(mutex_);
  last_ = std::move(shown);
  return s_ok;
}

HResult D3D11Presenter::removed_reason() { return static_cast<HResult>(gpu_->device->GetDeviceRemovedReason()); }

void D3D11Presenter::show_overlay(WindowId) { presentation_.set_overlay_visible(true); }

void D3D11Presenter::hide_overlay() { presentation_.set_overlay_visible(false); }

// The destructor calls this too, possibly after an explicit release, hence the null check.
// Clearing the context's state drops its references to the bound objects before gpu_ lets go of
// them. The last picture and adapter name stay readable afterwards.
void D3D11Presenter::release() {
  if (presentation_.context() != nullptr) presentation_.context()->ClearState();
  gpu_.reset();
  presentation_.release();  // after what was made on its device
}

void D3D11Presenter::destroy_overlay() { hide_overlay(); }

}  // namespace visual_engine::win32
