// Zoom lens and picture effects over the captured game. Output is premultiplied colour and
// alpha: whatever stays transparent shows the game itself.

Texture2D picture : register(t0);
Texture3D colorLut : register(t1);
SamplerState linearClamp : register(s0);

cbuffer Settings : register(b0)
{
    float4 zoom;     // scale, source centre x/y, active
    float4 lens;     // mode: fullscreen/ellipse/rectangle, width, height, sharpness
    float4 grade;    // shadows, source pixel x/y, full-image processing
    float4 color;    // vibrance, shadow balance, highlight balance, highlight compression
    float4 detail;   // local contrast, halo guard, LUT intensity, cube size
    float4 domainLo;
    float4 domainHi;
    float4 border;   // RGB, thickness in physical pixels
    float4 style;    // outside dim, feather pixels, crosshair, white ceiling
    float4 extra;    // white balance, screen edge indicator
};

struct Vertex
{
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

static const float3 warm = float3(0.18, 0.015, -0.18);
static const float3 lumaWeights = float3(0.2126, 0.7152, 0.0722);

// Wine's D3DCompile takes no call to a function defined in the source, so what the entry points
// share is written as macros: PROCESS, the picture maths that `process` answers and `effect` runs
// twice (for the lens source and for the plain position), and SMOOTHSTEP. Its preprocessor does
// not expand a macro inside another one, so the macros spell every read out. It has no ternary
// operator, no exp, no smoothstep and no SampleLevel either: ifs, pow and SMOOTHSTEP stand in,
// and Sample reads level 0 as SampleLevel would, each texture having that one level only.
#define SMOOTHSTEP(e0, e1, v) (saturate(((v) - (e0)) / ((e1) - (e0))) * saturate(((v) - (e0)) / ((e1) - (e0))) * \
                              (3 - 2 * saturate(((v) - (e0)) / ((e1) - (e0)))))

// PROCESS(c, at): c becomes the processed colour of `picture` at `at`.
#define PROCESS(c, at)                                                                           \
{                                                                                                \
    float2 uv_ = at;                                                                             \
    float2 px = grade.yz;                                                                        \
    c = picture.Sample(linearClamp, uv_).rgb;                                                    \
    if (lens.w > 0)                                                                              \
    {                                                                                            \
        float3 l = picture.Sample(linearClamp, uv_ - float2(px.x, 0)).rgb;                       \
        float3 r = picture.Sample(linearClamp, uv_ + float2(px.x, 0)).rgb;                       \
        float3 u = picture.Sample(linearClamp, uv_ - float2(0, px.y)).rgb;                       \
        float3 d = picture.Sample(linearClamp, uv_ + float2(0, px.y)).rgb;                       \
        float3 n = l + r + u + d;                                                                \
        float3 low = min(c, min(min(l, r), min(u, d)));                                          \
        float3 high = max(c, max(max(l, r), max(u, d)));                                         \
        float3 sharpened = c + clamp(c - n / 4, -0.12, 0.12) * lens.w;                           \
        c = saturate(lerp(sharpened, clamp(sharpened, low, high), detail.y));                    \
    }                                                                                            \
    if (detail.x > 0)                                                                            \
    {                                                                                            \
        float3 broad = picture.Sample(linearClamp, uv_ - float2(px.x * 6, 0)).rgb;               \
        broad += picture.Sample(linearClamp, uv_ + float2(px.x * 6, 0)).rgb;                     \
        broad += picture.Sample(linearClamp, uv_ - float2(0, px.y * 6)).rgb;                     \
        broad += picture.Sample(linearClamp, uv_ + float2(0, px.y * 6)).rgb;                     \
        broad /= 4;                                                                              \
        float local = dot(c - broad, lumaWeights);                                               \
        c = saturate(c + clamp(local, -0.08, 0.08) * detail.x * c * (1 - c) * 4);                \
    }                                                                                            \
    float l = dot(c, lumaWeights);                                                               \
    c = saturate(c + grade.x * c * (1 - c) * 3 * (1 - l) * (1 - l));                             \
                                                                                                 \
    float chroma = max(c.r, max(c.g, c.b)) - min(c.r, min(c.g, c.b));                            \
    float3 grey = dot(c, lumaWeights).xxx;                                                       \
    c = saturate(lerp(grey, c, 1 + color.x * (1 - chroma)));                                     \
                                                                                                 \
    float balance = color.y * (1 - l) * (1 - l) + color.z * l * l;                               \
    c = saturate(c + warm * balance * c * (1 - c) * 4);                                          \
                                                                                                 \
    c = c / (1 + color.w * c * c * 0.35);                                                        \
                                                                                                 \
    if (detail.z > 0 && detail.w >= 2)                                                           \
    {                                                                                            \
        float3 uvw = saturate((c - domainLo.xyz) / (domainHi.xyz - domainLo.xyz));               \
        uvw = (uvw * (detail.w - 1) + 0.5) / detail.w;                                           \
        c = lerp(c, colorLut.Sample(linearClamp, uvw).rgb, detail.z);                            \
    }                                                                                            \
                                                                                                 \
    c = saturate(c + warm * extra.x * c * (1 - c) * 4);                                          \
                                                                                                 \
    float ceiling = 1;                                                                           \
    if (style.w > 0)                                                                             \
        ceiling = style.w;                                                                       \
    if (ceiling < 0.9999)                                                                        \
    {                                                                                            \
        float peak = max(c.r, max(c.g, c.b));                                                    \
        float start = 0.65 * ceiling;                                                            \
        if (peak > start)                                                                        \
        {                                                                                        \
            float over = (peak - start) / (ceiling - start);                                     \
            float mapped = start + (ceiling - start) * (1 - pow(2.718281828459045, -over));      \
            c = c * mapped / peak;                                                               \
        }                                                                                        \
    }                                                                                            \
}

Vertex vs(uint id : SV_VertexID)
{
    Vertex v;
    float2 p = float2((id * 2) & 2, id & 2);
    v.uv = p;
    v.position = float4(p.x * 2 - 1, 1 - p.y * 2, 0, 1);
    return v;
}

float4 process(Vertex input) : SV_Target
{
    float3 c;
    PROCESS(c, input.uv)
    return float4(c, 1);
}

float4 effect(Vertex input) : SV_Target
{
    float2 uv = input.uv;
    float mask = 0;
    float2 source = uv;
    float boundary = 1e6;
    bool shown = zoom.w > 0.5;
    if (shown)
    {
        if (lens.x < 0.5)
        {
            float2 halfView = 0.5 / zoom.x;
            float2 centre = clamp(zoom.yz, halfView, 1 - halfView);
            source = centre + (uv - 0.5) / zoom.x;
            mask = 1;
        }
        else
        {
            float2 d = abs(uv - zoom.yz) / (lens.yz * 0.5);
            float distance = max(d.x, d.y);
            if (lens.x < 1.5)
                distance = length(d);
            float pixel = 2 * max(grade.y / lens.y, grade.z / lens.z);
            boundary = (1 - distance) / pixel;
            float edge = max(2 * pixel, style.y * pixel);
            mask = 1 - SMOOTHSTEP(1 - edge, 1, distance);
            float2 halfView = lens.yz / (2 * zoom.x);
            float2 centre = clamp(zoom.yz, halfView, 1 - halfView);
            source = centre + (uv - zoom.yz) / zoom.x;
        }
    }

    float3 enlarged;
    PROCESS(enlarged, source)
    float3 rgb;
    float alpha;
    if (grade.w > 0.5)
    {
        alpha = 1;
        float3 plain;
        PROCESS(plain, uv)
        rgb = lerp(plain, enlarged, mask);
    }
    else
    {
        alpha = mask;
        rgb = enlarged * mask;
    }

    if (shown && lens.x > 0.5)
    {
        float dim = style.x * (1 - mask);
        rgb = rgb * (1 - dim);
        alpha = alpha + dim * (1 - alpha);
        float borderMask = 0;
        if (border.w > 0)
            borderMask = SMOOTHSTEP(-1, 0, boundary) * (1 - SMOOTHSTEP(border.w, border.w + 1, boundary));
        rgb = lerp(rgb, border.rgb, borderMask);
        alpha = alpha + borderMask * (1 - alpha);
    }

    if (shown && style.z > 0.5)
    {
        float2 centre = zoom.yz;
        if (lens.x < 0.5)
            centre = float2(0.5, 0.5);
        float2 d = abs(uv - centre) / grade.yz;
        float marker = 0;
        if (max(d.x, d.y) < 8 && min(d.x, d.y) < 1.2)
            marker = 1;
        float outline = 0;
        if (max(d.x, d.y) < 9 && min(d.x, d.y) < 2.2)
            outline = 1;
        rgb = lerp(rgb, float3(0, 0, 0), outline);
        alpha = max(alpha, outline);
        rgb = lerp(rgb, float3(1, 1, 1), marker);
    }

    float rim = min(min(uv.x / grade.y, (1 - uv.x) / grade.y), min(uv.y / grade.z, (1 - uv.y) / grade.z));
    float glow = extra.y * (1 - SMOOTHSTEP(0, 5, rim));
    rgb = lerp(rgb, border.rgb, glow);
    alpha = alpha + glow * (1 - alpha);
    return float4(rgb, alpha);
}
