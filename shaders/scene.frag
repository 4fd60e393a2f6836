#version 450
// The fragment half of every scene draw: the console's two-cycle colour
// combiner with its three-point texture filter, one directional light,
// alpha compare or alpha to coverage, projected shadows, depth fog and the
// ordered alpha dither.
//
// Which of these a draw needs (and the combiner's input codes) is fixed when
// its pipeline is made (the specialisation constants below); the uniform
// block holds values only. A software rasteriser that specialises shaders
// on uniform values read by branches would otherwise recompile the shader
// for every draw.
layout(location = 0) in vec3 vWorld;
layout(location = 1) in vec2 vTexCoord;
layout(location = 2) in vec3 vNormal;
layout(location = 3) in vec4 vColor;

layout(location = 0) out vec4 oColor;

layout(set = 2, binding = 0) uniform sampler2D textureMap;
layout(set = 2, binding = 1) uniform sampler2D textureMap1;
layout(set = 2, binding = 2) uniform sampler2D shadowMap;

layout(constant_id = 0) const int kTexture0 = 0;     // texture 0 sampled (else white)
layout(constant_id = 1) const int kLighting = 0;     // one directional light on the shade
layout(constant_id = 2) const int kCombiner = 0;     // 0 off, 1 one cycle, 2 two cycles
layout(constant_id = 3) const int kCombineHigh = 0;  // the two combine words (bits as int)
layout(constant_id = 4) const int kCombineLow = 0;
layout(constant_id = 5) const int kFilterBits = 0;   // three-point filter: 1 texture 0, 2 texture 1, 4 shadow map
layout(constant_id = 6) const int kAlphaMode = 0;    // 0 keep all, 1 alpha compare, 2 alpha to coverage
layout(constant_id = 7) const int kShadowCount = 0;  // 0 to 4
layout(constant_id = 8) const int kFog = 0;
layout(constant_id = 9) const int kDither = 0;

// Only the first kShadowCount shadows are pushed.
layout(std140, set = 3, binding = 0) uniform Material {
  vec4 flags;           // x alpha cutoff
  vec4 lightDirection;  // xyz towards the light
  vec4 prim;
  vec4 env;
  vec4 ambient;
  vec4 directional;
  vec4 texel1Transform;
  vec4 fogColor;        // rgb colour, w scale
  vec4 shadows[12];     // per shadow: centre (xy, forward and cross scale), forward axis (xy), colour (rgb)
};


vec4 Texel(sampler2D map, vec2 size, vec2 q) { return textureLod(map, (q + 0.5) / size, 0.0); }

// The console filters with three texels: the triangle of the 2x2 block that
// the sample point falls in.
vec4 ThreePoint(sampler2D map, vec2 uv) {
  vec2 size = vec2(textureSize(map, 0));
  vec2 position = uv * size - 0.5;
  vec2 corner = floor(position);
  vec2 f = position - corner;
  vec4 ul = Texel(map, size, corner);
  vec4 ur = Texel(map, size, corner + vec2(1.0, 0.0));
  vec4 ll = Texel(map, size, corner + vec2(0.0, 1.0));
  if (f.x + f.y < 1.0) {
    return ul + (ur - ul) * f.x + (ll - ul) * f.y;
  }
  vec4 lr = Texel(map, size, corner + vec2(1.0, 1.0));
  return lr + (ll - lr) * (1.0 - f.x) + (ur - lr) * (1.0 - f.y);
}

vec4 Sample0(vec2 uv) { return (kFilterBits & 1) != 0 ? ThreePoint(textureMap, uv) : texture(textureMap, uv); }
vec4 Sample1(vec2 uv) { return (kFilterBits & 2) != 0 ? ThreePoint(textureMap1, uv) : texture(textureMap1, uv); }
vec4 SampleShadow(vec2 uv) { return (kFilterBits & 4) != 0 ? ThreePoint(shadowMap, uv) : texture(shadowMap, uv); }

struct Inputs {
  vec4 combined;
  vec4 t0;
  vec4 t1;
  vec4 shade;
  float lod;
};

// slot: 0 a, 1 b, 2 c, 3 d
vec3 ColorInput(uint code, int slot, Inputs s) {
  switch (code) {
    case 0u: return s.combined.rgb;
    case 1u: return s.t0.rgb;
    case 2u: return s.t1.rgb;
    case 3u: return prim.rgb;
    case 4u: return s.shade.rgb;
    case 5u: return env.rgb;
    case 6u: return (slot == 0 || slot == 3) ? vec3(1.0) : vec3(0.0);
  }
  if (slot == 2) {
    switch (code) {
      case 7u: return vec3(s.combined.a);
      case 8u: return vec3(s.t0.a);
      case 9u: return vec3(s.t1.a);
      case 10u: return vec3(prim.a);
      case 11u: return vec3(s.shade.a);
      case 12u: return vec3(env.a);
      case 13u: return vec3(s.lod);
    }
  }
  return vec3(0.0);
}

float AlphaInput(uint code, int slot, Inputs s) {
  switch (code) {
    case 0u: return slot == 2 ? s.lod : s.combined.a;
    case 1u: return s.t0.a;
    case 2u: return s.t1.a;
    case 3u: return prim.a;
    case 4u: return s.shade.a;
    case 5u: return env.a;
    case 6u: return slot == 2 ? 0.0 : 1.0;
  }
  return 0.0;
}

vec4 Cycle(uvec4 colorCodes, uvec4 alphaCodes, Inputs s) {
  vec3 rgb = (ColorInput(colorCodes.x, 0, s) - ColorInput(colorCodes.y, 1, s)) * ColorInput(colorCodes.z, 2, s) +
             ColorInput(colorCodes.w, 3, s);
  float a = (AlphaInput(alphaCodes.x, 0, s) - AlphaInput(alphaCodes.y, 1, s)) * AlphaInput(alphaCodes.z, 2, s) +
            AlphaInput(alphaCodes.w, 3, s);
  return clamp(vec4(rgb, a), 0.0, 1.0);
}

uint Bits(uint word, int offset, int count) { return (word >> uint(offset)) & ((1u << uint(count)) - 1u); }

const float kBayer[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);

void main() {
  vec2 uv = vTexCoord;
  vec4 t0 = kTexture0 != 0 ? Sample0(uv) : vec4(1.0);
  vec4 t1 = Sample1(uv * texel1Transform.xy + texel1Transform.zw);

  vec4 shade = vColor;
  if (kLighting != 0) {
    float diffuse = max(dot(normalize(vNormal), lightDirection.xyz), 0.0);
    shade.rgb = min(ambient.rgb + directional.rgb * diffuse, vec3(1.0)) * vColor.rgb;
  }
  vec4 color = t0 * shade;

  if (kCombiner != 0) {
    vec2 footprint = max(abs(dFdx(uv)), abs(dFdy(uv))) * vec2(textureSize(textureMap, 0));
    float lod = clamp(log2(max(max(footprint.x, footprint.y), 1.0)), 0.0, 1.0);
    uint hi = uint(kCombineHigh);
    uint lo = uint(kCombineLow);
    Inputs s = Inputs(vec4(0.0), t0, t1, shade, lod);
    color = Cycle(uvec4(Bits(hi, 20, 4), Bits(lo, 28, 4), Bits(hi, 15, 5), Bits(lo, 15, 3)),
                  uvec4(Bits(hi, 12, 3), Bits(lo, 12, 3), Bits(hi, 9, 3), Bits(lo, 9, 3)), s);
    if (kCombiner == 2) {
      // The second cycle sees the texels the other way round.
      Inputs s2 = Inputs(color, t1, t0, shade, lod);
      color = Cycle(uvec4(Bits(hi, 5, 4), Bits(lo, 24, 4), Bits(hi, 0, 5), Bits(lo, 6, 3)),
                    uvec4(Bits(lo, 21, 3), Bits(lo, 3, 3), Bits(lo, 18, 3), Bits(lo, 0, 3)), s2);
    }
  }

  float coverage = 1.0;
  if (kAlphaMode == 2) {
    coverage = clamp((color.a - flags.x) / max(fwidth(color.a), 0.0001) + 0.5, 0.0, 1.0);
    if (coverage <= 0.0) {
      discard;
    }
  } else if (kAlphaMode == 1 && color.a < flags.x) {
    discard;
  }

  for (int i = 0; i < kShadowCount; ++i) {
    vec4 center = shadows[i * 3];
    vec2 f = shadows[i * 3 + 1].xy;
    vec2 d = vWorld.xy - center.xy;
    vec2 st = (vec2(center.z * dot(d, f), center.w * dot(d, vec2(-f.y, f.x))) + 512.0) / 1024.0;
    float s = SampleShadow(clamp(st, 0.0, 1.0)).a;
    if (s * 255.0 >= 8.0) {
      color.rgb = mix(color.rgb, shadows[i * 3 + 2].rgb, s);
    }
  }

  if (kFog != 0) {
    float shown = trunc(fogColor.w * gl_FragCoord.w);
    float factor = shown < 8.0 ? 0.0 : min(shown, 255.0);
    color.rgb = mix(fogColor.rgb, color.rgb, factor / 255.0);
  }

  if (kDither != 0) {
    ivec2 p = ivec2(gl_FragCoord.xy) & 3;
    float threshold = (kBayer[p.y * 4 + p.x] + 0.5) / 16.0;
    if (color.a <= threshold) {
      discard;
    }
    color.a = 1.0;
  }

  oColor = kAlphaMode == 2 ? vec4(color.rgb, coverage) : color;
}
