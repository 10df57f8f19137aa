// Motion blur over a captured game: block-matching optical flow on a small pyramid, then a blur
// of the newest frame along that motion that leaves unchanged (interface) pixels sharp. Texture
// coordinates and motion vectors are in texture units, 0 to 1 across the frame.
//
// The source is written in what wine's D3DCompile takes as well as glslang: it calls no function
// of its own and has no loop (wine's compiler writes no jump yet), so the helpers are macros and
// the loops are written out; as its preprocessor expands no macro inside another one, the macros
// spell their reads out. It has no smoothstep, exp2, ternary operator nor SampleLevel either: ifs,
// shifts and Load stand in. The history textures are read at a chosen mip level by Load with the
// filtering done here: clamped bilinear between the four texels around the point, as SampleLevel
// with linearClamp reads them.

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

// CHANGED(result, one, other): result becomes the colour-change measure between the two colours.
#define CHANGED(result, one, other)                                                              \
{                                                                                                \
  float3 d_ = abs((one) - (other));                                                              \
  float m_ = max(d_.r, max(d_.g, d_.b));                                                         \
  float t_ = saturate((m_ - 0.003) / (0.018 - 0.003));                                           \
  result = t_ * t_ * (3 - 2 * t_);                                                               \
}

// BILINEAR(result, tex, at, lod): result becomes the colour of level `lod` (of `size` texels) of
// tex at `at`, bilinear between texel centres, clamped at the edges.
#define BILINEAR(result, tex, at, lod)                                                           \
{                                                                                                \
  float2 t_, f_;                                                                                 \
  int2 i_, a_, b_;                                                                               \
  t_ = (at) * float2(size) - 0.5;                                                                \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  result = lerp(lerp(tex.Load(int3(a_.x, a_.y, lod)).rgb, tex.Load(int3(b_.x, a_.y, lod)).rgb, f_.x), \
           lerp(tex.Load(int3(a_.x, b_.y, lod)).rgb, tex.Load(int3(b_.x, b_.y, lod)).rgb, f_.x), f_.y); \
}

// COST(result, v): the mean squared channel difference over the 3 x 3 block around uv (texels
// `step` apart, the current frame's colours read once into block..) between the current frame
// and the previous one displaced by v, on level `lod` of `size` texels.
#define COST(result, v)                                                                          \
{                                                                                                \
  float2 p_, t_, f_;                                                                             \
  int2 i_, a_, b_;                                                                               \
  float3 q_, d_;                                                                                 \
  result = 0;                                                                                    \
  p_ = uv + float2(-1, -1) * step + (v);                                                         \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = blockmm - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(0, -1) * step + (v);                                                          \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = block0m - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(1, -1) * step + (v);                                                          \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = blockpm - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(-1, 0) * step + (v);                                                          \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = blockm0 - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(0, 0) * step + (v);                                                           \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = block00 - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(1, 0) * step + (v);                                                           \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = blockp0 - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(-1, 1) * step + (v);                                                          \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = blockmp - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(0, 1) * step + (v);                                                           \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = block0p - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
  p_ = uv + float2(1, 1) * step + (v);                                                           \
  t_ = p_ * float2(size) - 0.5;                                                                  \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  q_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, lod)).rgb, previousFrame.Load(int3(b_.x, a_.y, lod)).rgb, \
                 f_.x),                                                                          \
            lerp(previousFrame.Load(int3(a_.x, b_.y, lod)).rgb, previousFrame.Load(int3(b_.x, b_.y, lod)).rgb, \
                 f_.x),                                                                          \
            f_.y);                                                                               \
  d_ = blockpp - q_;                                                                             \
  result += dot(d_, d_) / 27.0;                                                                  \
}

// KEEP_IF_BETTER: after COST(error, uv, candidate), candidate becomes the motion when it scores
// better; shorter vectors win near-ties, equal scores keep the earlier vector.
#define KEEP_IF_BETTER                                                                           \
{                                                                                                \
  float2 c_ = candidate / step;                                                                  \
  float2 b_ = v / step;                                                                          \
  if (error + 0.0000001 * dot(c_, c_) < best + 0.0000001 * dot(b_, b_)) {                        \
    best = error;                                                                                \
    v = candidate;                                                                               \
  }                                                                                              \
}

float4 flow(Vertex input) : SV_Target {
  float2 uv = input.uv;
  int lod = (int)level;
  int2 size = max(int2(round(1.0 / pixelSize)) >> lod, int2(1, 1));
  float2 step = pixelSize * (float)(1 << lod);
  // The current frame around uv, the same in every comparison below.
  float3 blockmm;
  BILINEAR(blockmm, currentFrame, uv + float2(-1, -1) * step, lod)
  float3 block0m;
  BILINEAR(block0m, currentFrame, uv + float2(0, -1) * step, lod)
  float3 blockpm;
  BILINEAR(blockpm, currentFrame, uv + float2(1, -1) * step, lod)
  float3 blockm0;
  BILINEAR(blockm0, currentFrame, uv + float2(-1, 0) * step, lod)
  float3 block00;
  BILINEAR(block00, currentFrame, uv + float2(0, 0) * step, lod)
  float3 blockp0;
  BILINEAR(blockp0, currentFrame, uv + float2(1, 0) * step, lod)
  float3 blockmp;
  BILINEAR(blockmp, currentFrame, uv + float2(-1, 1) * step, lod)
  float3 block0p;
  BILINEAR(block0p, currentFrame, uv + float2(0, 1) * step, lod)
  float3 blockpp;
  BILINEAR(blockpp, currentFrame, uv + float2(1, 1) * step, lod)
  float2 v = float2(0, 0);
  if (strength >= 0)
    v = coarseFlow.Sample(linearClamp, uv).xy;  // its one level
  float zero;
  COST(zero, float2(0, 0))
  float best;
  COST(best, v)
  if (zero <= best) {  // a tie prefers no motion
    best = zero;
    v = float2(0, 0);
  }
  // Three rounds around the best so far, one, one half and one quarter texel apart. The middle
  // of each round is the best so far, whose score is `best` already: it cannot win, and is left out.
  float2 origin;
  float2 search;
  float2 candidate;
  float error;
  origin = v;
  search = step;
  candidate = origin + float2(-1, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(0, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(-1, 0) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, 0) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(-1, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(0, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  origin = v;
  search = step / 2;
  candidate = origin + float2(-1, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(0, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(-1, 0) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, 0) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(-1, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(0, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  origin = v;
  search = step / 4;
  candidate = origin + float2(-1, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(0, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, -1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(-1, 0) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, 0) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(-1, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(0, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  candidate = origin + float2(1, 1) * search;
  COST(error, candidate)
  KEEP_IF_BETTER
  float confidence = saturate(1 - best / 0.008) * SMOOTHSTEP(0.000015, 0.00015, zero - best);
  float4 result = float4(v, best, confidence);
  if (length(v / pixelSize) > 96)
    result = float4(0, 0, best, 0);
  return result;
}

// BLUR_TAP(n): adds sample n of 17 along the motion to sum and weights. A pixel unchanged in
// place but different where the motion came from is interface: left out.
#define BLUR_TAP(n)                                                                              \
{                                                                                                \
  float2 p_ = clamp(centre + offset * ((n) / 16.0 - 0.5), pixelSize * 0.5, 1 - pixelSize * 0.5); \
  float2 t_, f_;                                                                                 \
  int2 i_, a_, b_;                                                                               \
  float3 s_, same_, warped_, d_;                                                                 \
  float m_, inPlace_, moved_;                                                                    \
  t_ = (p_) * float2(size) - 0.5;                                                                \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  s_ = lerp(lerp(currentFrame.Load(int3(a_.x, a_.y, 0)).rgb, currentFrame.Load(int3(b_.x, a_.y, 0)).rgb, f_.x), \
           lerp(currentFrame.Load(int3(a_.x, b_.y, 0)).rgb, currentFrame.Load(int3(b_.x, b_.y, 0)).rgb, f_.x), f_.y); \
  t_ = (p_) * float2(size) - 0.5;                                                                \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  same_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, 0)).rgb, previousFrame.Load(int3(b_.x, a_.y, 0)).rgb, f_.x), \
           lerp(previousFrame.Load(int3(a_.x, b_.y, 0)).rgb, previousFrame.Load(int3(b_.x, b_.y, 0)).rgb, f_.x), f_.y); \
  t_ = (p_ + v) * float2(size) - 0.5;                                                            \
  f_ = t_ - floor(t_);                                                                           \
  i_ = int2(floor(t_));                                                                          \
  a_ = clamp(i_, int2(0, 0), size - 1);                                                          \
  b_ = clamp(i_ + 1, int2(0, 0), size - 1);                                                      \
  warped_ = lerp(lerp(previousFrame.Load(int3(a_.x, a_.y, 0)).rgb, previousFrame.Load(int3(b_.x, a_.y, 0)).rgb, f_.x), \
           lerp(previousFrame.Load(int3(a_.x, b_.y, 0)).rgb, previousFrame.Load(int3(b_.x, b_.y, 0)).rgb, f_.x), f_.y); \
  d_ = abs(s_ - same_);                                                                          \
  m_ = saturate((max(d_.r, max(d_.g, d_.b)) - 0.003) / (0.018 - 0.003));                         \
  inPlace_ = m_ * m_ * (3 - 2 * m_);                                                             \
  d_ = abs(s_ - warped_);                                                                        \
  m_ = saturate((max(d_.r, max(d_.g, d_.b)) - 0.003) / (0.018 - 0.003));                         \
  moved_ = m_ * m_ * (3 - 2 * m_);                                                               \
  float w_ = 1 - (1 - inPlace_) * moved_;                                                        \
  sum += s_ * w_;                                                                                \
  weights += w_;                                                                                 \
}

float4 blur(Vertex input) : SV_Target {
  float2 uv = input.uv;
  int2 size = int2(round(1.0 / pixelSize));
  float4 f = coarseFlow.Sample(linearClamp, uv);  // its one level
  float2 v = f.xy;
  float3 c0;
  BILINEAR(c0, currentFrame, uv, 0)
  float3 old;
  BILINEAR(old, previousFrame, uv, 0)
  float change;
  CHANGED(change, c0, old)
  float moving = change * SMOOTHSTEP(0.75, 2.5, length(v / pixelSize));
  float alpha = strength * moving * f.w * freshness;
  float2 centre = uv + v * prediction * f.w;
  float2 offset = v * exposure;
  offset *= min(1.0, 48.0 / max(length(offset / pixelSize), 0.0001));
  float3 sum = float3(0, 0, 0);
  float weights = 0;
  BLUR_TAP(0)
  BLUR_TAP(1)
  BLUR_TAP(2)
  BLUR_TAP(3)
  BLUR_TAP(4)
  BLUR_TAP(5)
  BLUR_TAP(6)
  BLUR_TAP(7)
  BLUR_TAP(8)
  BLUR_TAP(9)
  BLUR_TAP(10)
  BLUR_TAP(11)
  BLUR_TAP(12)
  BLUR_TAP(13)
  BLUR_TAP(14)
  BLUR_TAP(15)
  BLUR_TAP(16)
  float3 colour = c0;
  if (weights > 0.0001)
    colour = sum / weights;
  return float4(c0 + (colour - c0) * saturate(alpha), 1);
}
