// Motion blur over a captured game: block-matching optical flow on a small pyramid, then a blur
// of the newest frame along that motion that leaves unchanged (interface) pixels sharp. Texture
// coordinates and motion vectors are in texture units, 0 to 1 across the frame.
//
// The source is written in what wine's D3DCompile takes as well as glslang: it calls no function
// of its own (the helpers are macros, and as its preprocessor expands no macro inside another one,
// COST spells its reads out), and it has no smoothstep, exp2, ternary operator, SampleLevel nor
// [unroll] (ifs, shifts and Load stand in; the compiler unrolls the constant loops by itself). The
// history textures are read at a chosen mip level by Load with the filtering done here: clamped
// bilinear between the four texels around the point, as SampleLevel with linearClamp reads them.

Texture2D<float4> currentFrame : register(t0);
Texture2D<float4> previousFrame : register(t1);
Texture2D<float4> coarseFlow : register(t2);
SamplerState linearClamp : register(s0);

cbuffer Settings : register(b0) {
  float2 pixelSize;   // one full-resolution pixel
  float level;        // the mip level a flow pass reads
  float strength;     // flow: below zero the search starts from zero motion; blur: blend strength
  float prediction;   // shift of the blur centre along the motion
  float exposure;     // blur length as a fraction of the motion
  float freshness;    // extra factor on the blend strength
  float padding;
};

struct Vertex {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

// One triangle larger than the viewport; uv runs 0 to 1 across it, (0, 0) top left.
Vertex vs(uint id : SV_VertexID) {
  Vertex output;
  output.uv = float2((id << 1) & 2, id & 2);
  output.position = float4(output.uv.x * 2 - 1, 1 - output.uv.y * 2, 0, 1);
  return output;
}

// SMOOTHSTEP(e0, e1, v): the cubic step.
#define SMOOTHSTEP(e0, e1, v) (saturate(((v) - (e0)) / ((e1) - (e0))) * saturate(((v) - (e0)) / ((e1) - (e0))) * \
                               (3 - 2 * saturate(((v) - (e0)) / ((e1) - (e0)))))

// CHANGED(result, one, other): result becomes the colour-change measure between the two.
#define CHANGED(result, one, other)                                                              \
{                                                                                                \
  float3 d_ = abs((one) - (other));                                                              \
  float m_ = max(d_.r, max(d_.g, d_.b));                                                         \
  float t_ = saturate((m_ - 0.003) / (0.018 - 0.003));                                           \
  result = t_ * t_ * (3 - 2 * t_);                                                               \
}

// BILINEAR(result, tex, at, lod, size): result becomes the colour of level `lod` (of `size` texels) of tex
// at `at`, bilinear between texel centres, clamped at the edges.
#define BILINEAR(result, tex, at, lod, size)                                                     \
{                                                                                                \
  float2 t_ = (at) * float2(size) - 0.5;                                                         \
  float2 f_ = t_ - floor(t_);                                                                    \
  int2 i_ = int2(floor(t_));                                                                     \
  int2 a_ = clamp(i_, int2(0, 0), size - 1);                                                     \
  int2 b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                 \
  float3 top_ = lerp(tex.Load(int3(a_.x, a_.y, lod)).rgb, tex.Load(int3(b_.x, a_.y, lod)).rgb, f_.x); \
  float3 bottom_ = lerp(tex.Load(int3(a_.x, b_.y, lod)).rgb, tex.Load(int3(b_.x, b_.y, lod)).rgb, f_.x); \
  result = lerp(top_, bottom_, f_.y);                                                            \
}

// COST(result, at, v): the mean squared channel difference over the 3 x 3 block around `at` (texels
// `step` apart) between the current frame and the previous one displaced by v, on level `lod`
// of `size` texels.
#define COST(result, at, v)                                                                      \
{                                                                                                \
  result = 0;                                                                                    \
  for (int y_ = -1; y_ <= 1; ++y_) {                                                             \
    for (int x_ = -1; x_ <= 1; ++x_) {                                                           \
      float2 p_ = (at) + float2(x_, y_) * step;                                                  \
      float2 tc_ = p_ * float2(size) - 0.5;                                                      \
      float2 fc_ = tc_ - floor(tc_);                                                             \
      int2 ic_ = int2(floor(tc_));                                                               \
      int2 ac_ = clamp(ic_, int2(0, 0), size - 1);                                               \
      int2 bc_ = clamp(ic_ + 1, int2(0, 0), size - 1);                                           \
      float3 c_ = lerp(lerp(currentFrame.Load(int3(ac_.x, ac_.y, lod)).rgb,                      \
                            currentFrame.Load(int3(bc_.x, ac_.y, lod)).rgb, fc_.x),              \
                       lerp(currentFrame.Load(int3(ac_.x, bc_.y, lod)).rgb,                      \
                            currentFrame.Load(int3(bc_.x, bc_.y, lod)).rgb, fc_.x), fc_.y);      \
      float2 tp_ = (p_ + (v)) * float2(size) - 0.5;                                              \
      float2 fp_ = tp_ - floor(tp_);                                                             \
      int2 ip_ = int2(floor(tp_));                                                               \
      int2 ap_ = clamp(ip_, int2(0, 0), size - 1);                                               \
      int2 bp_ = clamp(ip_ + 1, int2(0, 0), size - 1);                                           \
      float3 q_ = lerp(lerp(previousFrame.Load(int3(ap_.x, ap_.y, lod)).rgb,                     \
                            previousFrame.Load(int3(bp_.x, ap_.y, lod)).rgb, fp_.x),             \
                       lerp(previousFrame.Load(int3(ap_.x, bp_.y, lod)).rgb,                     \
                            previousFrame.Load(int3(bp_.x, bp_.y, lod)).rgb, fp_.x), fp_.y);     \
      float3 d_ = c_ - q_;                                                                       \
      result += dot(d_, d_) / 27.0;                                                              \
    }                                                                                            \
  }                                                                                              \
}

float4 flow(Vertex input) : SV_Target {
  float2 uv = input.uv;
  int lod = (int)level;
  int2 size = max(int2(round(1.0 / pixelSize)) >> lod, int2(1, 1));
  float2 step = pixelSize * (float)(1 << lod);
  float2 v = float2(0, 0);
  if (strength >= 0)
    v = coarseFlow.Sample(linearClamp, uv).xy;  // its one level
  float zero;
  COST(zero, uv, float2(0, 0))
  float best;
  COST(best, uv, v)
  if (zero <= best) {  // a tie prefers no motion
    best = zero;
    v = float2(0, 0);
  }
  for (int i = 0; i < 3; ++i) {
    float2 origin = v;
    float2 search = step / (float)(1 << i);
    for (int y = -1; y <= 1; ++y) {
      for (int x = -1; x <= 1; ++x) {
        float2 candidate = origin + float2(x, y) * search;
        float error;
        COST(error, uv, candidate)
        // Shorter vectors win near-ties; equal scores keep the earlier vector.
        float2 c = candidate / step;
        float2 b = v / step;
        if (error + 0.0000001 * dot(c, c) < best + 0.0000001 * dot(b, b)) {
          best = error;
          v = candidate;
        }
      }
    }
  }
  float confidence = saturate(1 - best / 0.008) * SMOOTHSTEP(0.000015, 0.00015, zero - best);
  if (length(v / pixelSize) > 96) return float4(0, 0, best, 0);
  return float4(v, best, confidence);
}

float4 blur(Vertex input) : SV_Target {
  float2 uv = input.uv;
  int2 size = int2(round(1.0 / pixelSize));
  float4 f = coarseFlow.Sample(linearClamp, uv);  // its one level
  float2 v = f.xy;
  float3 c0;
  BILINEAR(c0, currentFrame, uv, 0, size)
  float3 old;
  BILINEAR(old, previousFrame, uv, 0, size)
  float change;
  CHANGED(change, c0, old)
  float moving = change * SMOOTHSTEP(0.75, 2.5, length(v / pixelSize));
  float alpha = strength * moving * f.w * freshness;
  float2 centre = uv + v * prediction * f.w;
  float2 offset = v * exposure;
  offset *= min(1.0, 48.0 / max(length(offset / pixelSize), 0.0001));
  float3 sum = float3(0, 0, 0);
  float weights = 0;
  for (int n = 0; n <= 16; ++n) {
    float2 p = clamp(centre + offset * (n / 16.0 - 0.5), pixelSize * 0.5, 1 - pixelSize * 0.5);
    float3 s;
    BILINEAR(s, currentFrame, p, 0, size)
    float3 same;
    BILINEAR(same, previousFrame, p, 0, size)
    float3 warped;
    BILINEAR(warped, previousFrame, p + v, 0, size)
    // A pixel unchanged in place but different where the motion came from is interface: left out.
    float inPlace;
    CHANGED(inPlace, s, same)
    float moved;
    CHANGED(moved, s, warped)
    float w = 1 - (1 - inPlace) * moved;
    sum += s * w;
    weights += w;
  }
  float3 colour = c0;
  if (weights > 0.0001)
    colour = sum / weights;
  return float4(c0 + (colour - c0) * saturate(alpha), 1);
}
