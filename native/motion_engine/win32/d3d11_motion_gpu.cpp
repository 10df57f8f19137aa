/*
 * Draws each captured frame with Direct3D 11 as a chain of three-vertex passes: four flow passes,
 * each after the first reading the flow before it, then a blur into the presentation's target. The
 * device is made first, then the target, textures and pipeline. After that a frame goes through
 * copy_to_history, the flow passes if there is history, blur_pass, end_frame, frame_done and
 * present. What is made on the device sits in Objects and is used without a lock, so these calls
 * belong on one thread; mutex_ guards only the last presented picture.
 */
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "motion_engine/win32/win32_port.h"

namespace motion_engine::win32 {

using Microsoft::WRL::ComPtr;
using visual_engine::win32::check;

// What the passes draw with, on the presentation's device and context (the swap chain's back
// buffer is its target).
struct D3D11MotionGpu::Objects {
  ID3D11Device* device = nullptr;  // the presentation's, as long as it holds them
  ID3D11DeviceContext* context = nullptr;
  std::int32_t width = 0, height = 0;
  // The two slots trade roles: `index & 1` holds the current frame and the other slot the previous
  // one, so no picture moves between them.
  ComPtr<ID3D11Texture2D> history[2];
  ComPtr<ID3D11ShaderResourceView> history_view[2];
  ComPtr<ID3D11RenderTargetView> history_target[2];
  std::int32_t mip_levels = 1;
  ComPtr<ID3D11Texture2D> flow[4];
  ComPtr<ID3D11ShaderResourceView> flow_view[4];
  ComPtr<ID3D11RenderTargetView> flow_target[4];
  // Each flow pass takes its viewport from here, so an entry must change whenever its texture is
  // replaced.
  std::pair<std::int32_t, std::int32_t> flow_size[4];
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> flow_shader, blur_shader;
  ComPtr<ID3D11Buffer> settings;
  ComPtr<ID3D11SamplerState> sampler;
  // One query serves every frame, so a frame must be seen finished before end_frame() issues it
  // again.
  ComPtr<ID3D11Query> query;
  // What the frame was drawn from, for the present to give back.
  CapturedFrame frames[2];
  // Filled in as the passes are recorded and copied out by present(). Flow constants of an earlier
  // frame stay when a frame has no flow, so with_flow tells whether they count.
  MotionPresented drawing;
};

D3D11MotionGpu::D3D11MotionGpu(Driver driver) : driver_(driver) {}

D3D11MotionGpu::~D3D11MotionGpu() { release(); }

// Returns a copy made under the lock, so a reader on another thread never sees a record half
// replaced.
std::optional<MotionPresented> D3D11MotionGpu::last_present() {
  std::lock_guard lock(mutex_);
  return last_;
}

bool D3D11MotionGpu::overlay_visible() { return presentation_.overlay_visible(); }

void D3D11MotionGpu::create_device() {
  gpu_ = std::make_unique<Objects>();
  visual_engine::win32::Device made = visual_engine::win32::create_device(driver_);
  presentation_.take_over(made.device, made.context);
  gpu_->device = presentation_.device();
  gpu_->context = presentation_.context();
  ComPtr<IDXGIDevice> dxgi;
  check(gpu_->device->QueryInterface(IID_PPV_ARGS(dxgi.GetAddressOf())));
  // A hint the driver may refuse (wine has none): the engine draws as well without it.
  (void)dxgi->SetGPUThreadPriority(7);
  std::lock_guard lock(mutex_);
  last_.reset();
}

void D3D11MotionGpu::create_overlay(const ScreenRect&) { presentation_.set_overlay_visible(false); }

void D3D11MotionGpu::create_swap_chain(std::int32_t width, std::int32_t height) {
  check(presentation_.create_target(width, height));
  gpu_->width = width;
  gpu_->height = height;
}

// Flow target k is the frame size shifted right by base + 3 - k. For 1920x1080 and base 2 the
// shifts are 5, 4, 3 and 2, which gives 60x33, 120x67, 240x135 and 480x270.
void D3D11MotionGpu::create_textures(std::int32_t width, std::int32_t height, std::int32_t base) {
  Objects& g = *gpu_;
  D3D11_TEXTURE2D_DESC desc = engine_shell::win32::texture_description(
      width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0);  // the full chain
  desc.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
  for (int i = 0; i < 2; ++i) {
    check(g.device->CreateTexture2D(&desc, nullptr, g.history[i].GetAddressOf()));
    check(g.device->CreateShaderResourceView(g.history[i].Get(), nullptr, g.history_view[i].GetAddressOf()));
    check(g.device->CreateRenderTargetView(g.history[i].Get(), nullptr, g.history_target[i].GetAddressOf()));
  }
  D3D11_TEXTURE2D_DESC made{};
  g.history[0]->GetDesc(&made);
  g.mip_levels = static_cast<std::int32_t>(made.MipLevels);
  for (int k = 0; k < 4; ++k) {
    const int shift = base + 3 - k;
    const std::int32_t w = std::max(1, width >> shift), h = std::max(1, height >> shift);
    const D3D11_TEXTURE2D_DESC flow = engine_shell::win32::texture_description(
        w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    check(g.device->CreateTexture2D(&flow, nullptr, g.flow[k].GetAddressOf()));
    check(g.device->CreateShaderResourceView(g.flow[k].Get(), nullptr, g.flow_view[k].GetAddressOf()));
    check(g.device->CreateRenderTargetView(g.flow[k].Get(), nullptr, g.flow_target[k].GetAddressOf()));
    g.flow_size[k] = {w, h};
  }
}

// Binds once what all passes share; unbind() leaves these bindings alone. No input layout or
// vertex buffer is set here, so the vertex shader has to build the triangle from the vertex index.
void D3D11MotionGpu::create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& flow,
                                     const std::vector<std::uint8_t>& blur) {
  Objects& g = *gpu_;
  check(g.device->CreateVertexShader(vs.data(), vs.size(), nullptr, g.vertex_shader.GetAddressOf()));
  check(g.device->CreatePixelShader(flow.data(), flow.size(), nullptr, g.flow_shader.GetAddressOf()));
  check(g.device->CreatePixelShader(blur.data(), blur.size(), nullptr, g.blur_shader.GetAddressOf()));
  D3D11_BUFFER_DESC buffer{};
  buffer.ByteWidth = 32;
  buffer.Usage = D3D11_USAGE_DEFAULT;
  buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  check(g.device->CreateBuffer(&buffer, nullptr, g.settings.GetAddressOf()));
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MinLOD = 0;
  sampler.MaxLOD = FLT_MAX;
  check(g.device->CreateSamplerState(&sampler, g.sampler.GetAddressOf()));
  D3D11_QUERY_DESC query{};
  query.Query = D3D11_QUERY_EVENT;
  check(g.device->CreateQuery(&query, g.query.GetAddressOf()));
  g.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  g.context->VSSetShader(g.vertex_shader.Get(), nullptr, 0);
  ID3D11Buffer* buffers[] = {g.settings.Get()};
  g.context->PSSetConstantBuffers(0, 1, buffers);
  ID3D11SamplerState* samplers[] = {g.sampler.Get()};
  g.context->PSSetSamplers(0, 1, samplers);
}

namespace {

// Direct3D 11 does not let a texture be input and target at once: it puts null in the conflicting
// input slot, and the shader reads zeros. Flow target k becomes an input of pass k + 1, so the
// slots are emptied before anything is rebound or written.
void unbind(ID3D11DeviceContext* context) {
  ID3D11ShaderResourceView* none[4] = {};
  context->PSSetShaderResources(0, 4, none);
  context->OMSetRenderTargets(0, nullptr, nullptr);
}

}  // namespace

void D3D11MotionGpu::copy_to_history(const CapturedFrame& frame, int index) {
  Objects& g = *gpu_;
  unbind(g.context);
  // The test source's frames are rows in memory where Graphics Capture's are a surface: the same
  // region goes into level 0.
  if (frame.pixels && frame.pixels->size() >= static_cast<std::size_t>(frame.surface_width) * g.height * 4) {
    // The box has the target's size but the row pitch is the surface's, so columns on the right
    // are skipped: with a 2048 wide surface and a 1920 wide target, rows lie 8192 bytes apart and
    // 7680 bytes of each are used.
    D3D11_BOX box{0, 0, 0, static_cast<UINT>(g.width), static_cast<UINT>(g.height), 1};
    g.context->UpdateSubresource(g.history[index & 1].Get(), 0, &box, frame.pixels->data(),
                                 static_cast<UINT>(frame.surface_width) * 4, 0);
  }
  // Without this the coarse levels would still show the frame that was in this slot before.
  g.context->GenerateMips(g.history_view[index & 1].Get());
  g.frames[index & 1] = frame;
  g.drawing.current = g.frames[index & 1];
  g.drawing.previous = g.frames[(index & 1) ^ 1];
}

// Writes each level as given, without GenerateMips. Rows must be tightly packed: for a 1920 wide
// target, level 3 has 240 texels, or 960 bytes, a row. Levels past the end of the chain are
// ignored.
void D3D11MotionGpu::set_history_levels(int index, const std::vector<std::vector<std::uint8_t>>& levels) {
  Objects& g = *gpu_;
  unbind(g.context);
  for (std::size_t level = 0; level < levels.size() && static_cast<std::int32_t>(level) < g.mip_levels; ++level) {
    const std::int32_t w = std::max(1, g.width >> level);
    g.context->UpdateSubresource(g.history[index & 1].Get(), static_cast<UINT>(level), nullptr, levels[level].data(),
                                 static_cast<UINT>(w) * 4, 0);
  }
}

void D3D11MotionGpu::set_flow(int k, std::int32_t width, std::int32_t height,
                              const std::vector<std::array<float, 4>>& texels) {
  Objects& g = *gpu_;
  unbind(g.context);
  // A flow of another size than the pass's own: a texture of its size in its place.
  D3D11_TEXTURE2D_DESC desc{};
  g.flow[k]->GetDesc(&desc);
  if (desc.Width != static_cast<UINT>(width) || desc.Height != static_cast<UINT>(height)) {
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    // GetAddressOf does not release what a ComPtr holds, so the old objects are let go first.
    g.flow[k].Reset();
    g.flow_view[k].Reset();
    g.flow_target[k].Reset();
    check(g.device->CreateTexture2D(&desc, nullptr, g.flow[k].GetAddressOf()));
    check(g.device->CreateShaderResourceView(g.flow[k].Get(), nullptr, g.flow_view[k].GetAddressOf()));
    check(g.device->CreateRenderTargetView(g.flow[k].Get(), nullptr, g.flow_target[k].GetAddressOf()));
    g.flow_size[k] = {width, height};
  }
  g.context->UpdateSubresource(g.flow[k].Get(), 0, nullptr, texels.data(), static_cast<UINT>(width) * 16, 0);
}

std::pair<std::int32_t, std::int32_t> D3D11MotionGpu::flow_size(int k) { return gpu_->flow_size[k & 3]; }

// Refines the next coarser flow into target k, so the passes must run in order from 0 to 3. Pass 0
// has nothing coarser and gets an empty slot.
void D3D11MotionGpu::flow_pass(int k, int current, const Constants& constants) {
  Objects& g = *gpu_;
  unbind(g.context);
  ID3D11RenderTargetView* targets[] = {g.flow_target[k].Get()};
  g.context->OMSetRenderTargets(1, targets, nullptr);
  const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(g.flow_size[k].first), static_cast<float>(g.flow_size[k].second),
                                0, 1};
  g.context->RSSetViewports(1, &viewport);
  // Updates take effect in order with the draws, so each pass sees its own values although all
  // share one buffer.
  g.context->UpdateSubresource(g.settings.Get(), 0, nullptr, constants.data(), 0, 0);
  ID3D11ShaderResourceView* views[4] = {g.history_view[current & 1].Get(), g.history_view[(current & 1) ^ 1].Get(),
                                        k > 0 ? g.flow_view[k - 1].Get() : nullptr, nullptr};
  g.context->PSSetShaderResources(0, 4, views);
  g.context->PSSetShader(g.flow_shader.Get(), nullptr, 0);
  g.context->Draw(3, 0);
  g.drawing.flows[k & 3] = constants;
}

// With with_flow set, flow target 3 must already hold this frame's result. Otherwise its slot
// stays empty, so a flow left from an earlier frame is not read.
void D3D11MotionGpu::blur_pass(int current, bool with_flow, const Constants& constants) {
  Objects& g = *gpu_;
  unbind(g.context);
  ID3D11RenderTargetView* targets[] = {presentation_.target_view()};
  g.context->OMSetRenderTargets(1, targets, nullptr);
  const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(g.width), static_cast<float>(g.height), 0, 1};
  g.context->RSSetViewports(1, &viewport);
  g.context->UpdateSubresource(g.settings.Get(), 0, nullptr, constants.data(), 0, 0);
  ID3D11ShaderResourceView* views[4] = {g.history_view[current & 1].Get(), g.history_view[(current & 1) ^ 1].Get(),
                                        with_flow ? g.flow_view[3].Get() : nullptr, nullptr};
  g.context->PSSetShaderResources(0, 4, views);
  g.context->PSSetShader(g.blur_shader.Get(), nullptr, 0);
  g.context->Draw(3, 0);
  g.drawing.with_flow = with_flow;
  g.drawing.blur = constants;
}

// An event query has no Begin; it is signalled once the GPU has finished what was queued before
// it. The flush is needed because frame_done() polls without flushing, and commands still in the
// buffer might never be sent.
void D3D11MotionGpu::end_frame() {
  gpu_->context->End(gpu_->query.Get());
  gpu_->context->Flush();
}

// A frame still being drawn gives S_FALSE, which is a success code too, so only S_OK counts as
// done.
bool D3D11MotionGpu::frame_done() {
  const HRESULT hr = gpu_->context->GetData(gpu_->query.Get(), nullptr, 0, D3D11_ASYNC_GETDATA_DONOTFLUSH);
  check(hr);
  return hr == S_OK;
}

std::vector<std::uint8_t> D3D11MotionGpu::read_target() {
  std::vector<std::uint8_t> rows;
  check(presentation_.read_back(rows));
  return rows;
}

// The flow texture cannot be mapped by the CPU, so it is copied to a staging texture; Map then
// waits for the copy to finish.
std::vector<std::array<float, 4>> D3D11MotionGpu::read_flow(int k) {
  Objects& g = *gpu_;
  D3D11_TEXTURE2D_DESC desc{};
  g.flow[k]->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  check(g.device->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()));
  g.context->CopyResource(staging.Get(), g.flow[k].Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  check(g.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
  std::vector<std::array<float, 4>> texels(static_cast<std::size_t>(desc.Width) * desc.Height);
  // The driver may pad rows: 60 texels take 960 bytes but RowPitch can be larger, so rows are
  // copied one at a time.
  for (UINT y = 0; y < desc.Height; ++y)
    std::memcpy(&texels[static_cast<std::size_t>(y) * desc.Width],
                static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch,
                static_cast<std::size_t>(desc.Width) * 16);
  g.context->Unmap(staging.Get(), 0);
  return texels;
}

// Reads the target back and stores it with the record of what it was drawn from. The lock is taken
// only for the final move, so readers do not wait for the GPU. On a failed read the last picture
// stays.
HResult D3D11MotionGpu::present() {
  MotionPresented shown = gpu_->drawing;
  try {
    shown.picture = read_target();
  } catch (const PortFailure& failure) {
    return failure.hr;
  }
  shown.width = gpu_->width;
  shown.height = gpu_->height;
  std::lock_guard lock(mutex_);
  last_ = std::move(shown);
  return visual_engine::s_ok;
}

HResult D3D11MotionGpu::removed_reason() { return static_cast<HResult>(gpu_->device->GetDeviceRemovedReason()); }

void D3D11MotionGpu::show_overlay(WindowId) { presentation_.set_overlay_visible(true); }

void D3D11MotionGpu::hide_overlay() { presentation_.set_overlay_visible(false); }

// The context holds references to what is bound, so it is cleared first; otherwise those objects
// would outlive the reset. The destructor comes here even when no device was made, hence the null
// test.
void D3D11MotionGpu::release() {
  if (presentation_.context() != nullptr) presentation_.context()->ClearState();
  gpu_.reset();             // members go in reverse order of their creation
  presentation_.release();  // after what was made on its device
}

// The worker calls this after release(), when gpu_ is already gone, so it may use only the
// presentation.
void D3D11MotionGpu::destroy_overlay() { hide_overlay(); }

}  // namespace motion_engine::win32
