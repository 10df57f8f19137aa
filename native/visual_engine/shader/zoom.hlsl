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

float luma(float3 c)
{
    return dot(c, float3(0.2126, 0.7152, 0.0722));
}

float3 tap(float2 uv)
{
    return picture.SampleLevel(linearClamp, uv, 0).rgb;
}

Vertex vs(uint id : SV_VertexID)
{
    Vertex v;
    float2 p = float2((id * 2) & 2, id & 2);
    v.uv = p;
    v.position = float4(p.x * 2 - 1, 1 - p.y * 2, 0, 1);
    return v;
}

float4 process(float2 uv : TEXCOORD0) : SV_Target
{
    float2 px = grade.yz;
    float3 c = tap(uv);
    if (lens.w > 0)
    {
        float3 l = tap(uv - float2(px.x, 0));
        float3 r = tap(uv + float2(px.x, 0));
        float3 u = tap(uv - float2(0, px.y));
        float3 d = tap(uv + float2(0, px.y));
        float3 n = l + r + u + d;
        float3 low = min(c, min(min(l, r), min(u, d)));
        float3 high = max(c, max(max(l, r), max(u, d)));
        float3 sharpened = c + clamp(c - n / 4, -0.12, 0.12) * lens.w;
        c = saturate(lerp(sharpened, clamp(sharpened, low, high), detail.y));
    }
    if (detail.x > 0)
    {
        float3 broad = (tap(uv - float2(px.x * 6, 0)) + tap(uv + float2(px.x * 6, 0)) +
                        tap(uv - float2(0, px.y * 6)) + tap(uv + float2(0, px.y * 6))) / 4;
        float local = luma(c - broad);
        c = saturate(c + clamp(local, -0.08, 0.08) * detail.x * c * (1 - c) * 4);
    }
    float l = luma(c);
    c = saturate(c + grade.x * c * (1 - c) * 3 * (1 - l) * (1 - l));

    float chroma = max(c.r, max(c.g, c.b)) - min(c.r, min(c.g, c.b));
    float3 grey = luma(c).xxx;
    c = saturate(lerp(grey, c, 1 + color.x * (1 - chroma)));

    float balance = color.y * (1 - l) * (1 - l) + color.z * l * l;
    c = saturate(c + warm * balance * c * (1 - c) * 4);

    c = c / (1 + color.w * c * c * 0.35);

    if (detail.z > 0 && detail.w >= 2)
    {
        float3 uvw = saturate((c - domainLo.xyz) / (domainHi.xyz - domainLo.xyz));
        uvw = (uvw * (detail.w - 1) + 0.5) / detail.w;
        c = lerp(c, colorLut.SampleLevel(linearClamp, uvw, 0).rgb, detail.z);
    }

    c = saturate(c + warm * extra.x * c * (1 - c) * 4);

    float ceiling = style.w > 0 ? style.w : 1;
    if (ceiling < 0.9999)
    {
        float peak = max(c.r, max(c.g, c.b));
        float start = 0.65 * ceiling;
        if (peak > start)
        {
            float mapped = start + (ceiling - start) * (1 - exp(-(peak - start) / (ceiling - start)));
            c = c * mapped / peak;
        }
    }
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
            float distance = lens.x < 1.5 ? length(d) : max(d.x, d.y);
            float pixel = 2 * max(grade.y / lens.y, grade.z / lens.z);
            boundary = (1 - distance) / pixel;
            float edge = max(2 * pixel, style.y * pixel);
            mask = 1 - smoothstep(1 - edge, 1, distance);
            float2 halfView = lens.yz / (2 * zoom.x);
            float2 centre = clamp(zoom.yz, halfView, 1 - halfView);
            source = centre + (uv - zoom.yz) / zoom.x;
        }
    }

    float3 enlarged = process(source).rgb;
    float3 rgb;
    float alpha;
    if (grade.w > 0.5)
    {
        alpha = 1;
        rgb = lerp(process(uv).rgb, enlarged, mask);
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
            borderMask = smoothstep(-1, 0, boundary) * (1 - smoothstep(border.w, border.w + 1, boundary));
        rgb = lerp(rgb, border.rgb, borderMask);
        alpha = alpha + borderMask * (1 - alpha);
    }

    if (shown && style.z > 0.5)
    {
        float2 centre = lens.x < 0.5 ? float2(0.5, 0.5) : zoom.yz;
        float2 d = abs(uv - centre) / grade.yz;
        float marker = (max(d.x, d.y) < 8 && min(d.x, d.y) < 1.2) ? 1 : 0;
        float outline = (max(d.x, d.y) < 9 && min(d.x, d.y) < 2.2) ? 1 : 0;
        rgb = lerp(rgb, float3(0, 0, 0), outline);
        alpha = max(alpha, outline);
        rgb = lerp(rgb, float3(1, 1, 1), marker);
    }

    float rim = min(min(uv.x / grade.y, (1 - uv.x) / grade.y), min(uv.y / grade.z, (1 - uv.y) / grade.z));
    float glow = extra.y * (1 - smoothstep(0, 5, rim));
    rgb = lerp(rgb, border.rgb, glow);
    alpha = alpha + glow * (1 - alpha);
    return float4(rgb, alpha);
}
