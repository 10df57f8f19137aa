// Motion blur over a captured game: block-matching optical flow on a small pyramid, then a blur
// of the newest frame along that motion that leaves unchanged (interface) pixels sharp. Texture
// coordinates and motion vectors are in texture units, 0 to 1 across the frame.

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

float3 cur(float2 uv) { return currentFrame.SampleLevel(linearClamp, uv, level).rgb; }
float3 prev(float2 uv) { return previousFrame.SampleLevel(linearClamp, uv, level).rgb; }

float changed(float3 a, float3 b) {
  float3 d = abs(a - b);
  return smoothstep(0.003, 0.018, max(d.r, max(d.g, d.b)));
}

// Mean squared channel difference over a 3 x 3 block.
float cost(float2 uv, float2 v, float2 step) {
  float sum = 0;
  [unroll] for (int y = -1; y <= 1; ++y) {
    [unroll] for (int x = -1; x <= 1; ++x) {
      float2 p = uv + float2(x, y) * step;
      float3 d = cur(p) - prev(p + v);
      sum += dot(d, d) / 27.0;
    }
  }
  return sum;
}

float4 flow(Vertex input) : SV_Target {
  float2 uv = input.uv;
  float2 step = pixelSize * exp2(level);
  float2 v = strength < 0 ? float2(0, 0) : coarseFlow.SampleLevel(linearClamp, uv, 0).xy;
  float zero = cost(uv, float2(0, 0), step);
  float best = cost(uv, v, step);
  if (zero <= best) {  // a tie prefers no motion
    best = zero;
    v = float2(0, 0);
  }
  [unroll] for (int i = 0; i < 3; ++i) {
    float2 origin = v;
    float2 search = step * exp2(-(float)i);
    [unroll] for (int y = -1; y <= 1; ++y) {
      [unroll] for (int x = -1; x <= 1; ++x) {
        float2 candidate = origin + float2(x, y) * search;
        float error = cost(uv, candidate, step);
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
  float confidence = saturate(1 - best / 0.008) * smoothstep(0.000015, 0.00015, zero - best);
  if (length(v / pixelSize) > 96) return float4(0, 0, best, 0);
  return float4(v, best, confidence);
}

float4 blur(Vertex input) : SV_Target {
  float2 uv = input.uv;
  float4 f = coarseFlow.SampleLevel(linearClamp, uv, 0);
  float2 v = f.xy;
  float3 c0 = currentFrame.SampleLevel(linearClamp, uv, 0).rgb;
  float3 old = previousFrame.SampleLevel(linearClamp, uv, 0).rgb;
  float moving = changed(c0, old) * smoothstep(0.75, 2.5, length(v / pixelSize));
  float alpha = strength * moving * f.w * freshness;
  float2 centre = uv + v * prediction * f.w;
  float2 offset = v * exposure;
  offset *= min(1.0, 48.0 / max(length(offset / pixelSize), 0.0001));
  float3 sum = float3(0, 0, 0);
  float weights = 0;
  [unroll] for (int n = 0; n <= 16; ++n) {
    float2 p = clamp(centre + offset * (n / 16.0 - 0.5), pixelSize * 0.5, 1 - pixelSize * 0.5);
    float3 s = currentFrame.SampleLevel(linearClamp, p, 0).rgb;
    float3 same = previousFrame.SampleLevel(linearClamp, p, 0).rgb;
    float3 warped = previousFrame.SampleLevel(linearClamp, p + v, 0).rgb;
    // A pixel unchanged in place but different where the motion came from is interface: left out.
    float w = 1 - (1 - changed(s, same)) * changed(s, warped);
    sum += s * w;
    weights += w;
  }
  float3 colour = weights > 0.0001 ? sum / weights : c0;
  return float4(c0 + (colour - c0) * saturate(alpha), 1);
}
