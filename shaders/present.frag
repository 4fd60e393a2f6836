#version 450
// Scales the frame to the output: linear, nearest or edge-adaptive, with an
// optional CRT screen (curvature, scanlines, phosphor mask, border).
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 2, binding = 0) uniform sampler2D u_source;
layout(set = 3, binding = 0) uniform Presentation {
  vec4 sizes;    // source w, h, output w, h
  vec4 effects;  // x scale mode (0 linear, 1 nearest, 2 edge-adaptive), y screen shader
};

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec3 Read(ivec2 p) {
  ivec2 size = ivec2(sizes.xy);
  return texelFetch(u_source, clamp(p, ivec2(0), size - 1), 0).rgb;
}

vec3 ToLinear(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThan(c, vec3(0.04045)));
}

vec3 ToSRGB(vec3 c) {
  return mix(1.055 * pow(c, vec3(0.41666666)) - 0.055, 12.92 * c, lessThan(c, vec3(0.0031308)));
}

vec3 EdgeAdaptive(vec2 uv) {
  vec2 position = uv * sizes.xy - 0.5;
  vec2 originF = floor(position);
  ivec2 origin = ivec2(originF);
  vec2 f = position - originF;
  vec3 a = Read(origin);
  vec3 b = Read(origin + ivec2(1, 0));
  vec3 c = Read(origin + ivec2(0, 1));
  vec3 d = Read(origin + ivec2(1, 1));
  vec3 lo = min(min(a, b), min(c, d));
  vec3 hi = max(max(a, b), max(c, d));
  vec2 gradient = vec2(Luma(b + d - a - c), Luma(c + d - a - b));
  float strength = length(gradient);
  vec2 normal = strength > 0.0001 ? gradient / strength : vec2(1.0, 0.0);
  vec2 tangent = vec2(-normal.y, normal.x);
  float stretch = 1.0 + clamp(strength * 2.0, 0.0, 1.0);
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int y = -1; y <= 2; ++y) {
    for (int x = -1; x <= 2; ++x) {
      vec2 delta = vec2(float(x), float(y)) - f;
      vec2 directed = vec2(dot(delta, normal) * stretch, dot(delta, tangent) / stretch);
      float dist = min(length(directed), 2.0);
      float weight = dist < 0.0001
                         ? 1.0
                         : sin(3.1415927 * dist) * sin(1.5707964 * dist) / (4.934802 * dist * dist);
      sum += Read(origin + ivec2(x, y)) * weight;
      total += weight;
    }
  }
  vec3 linear = mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
  vec3 result = abs(total) > 0.0001 ? sum / total : linear;
  return clamp(result + (result - linear) * 0.2, lo, hi);
}

void main() {
  vec2 uv = v_uv;
  float shader = effects.y;
  bool screen = shader > 0.5;
  int kind = int(shader + 0.5);  // 1 consumer, 2 pvm, 3 aperture grille, 4 pc crt
  if (screen) {
    float k = kind == 1 ? 0.035 : kind == 2 ? 0.012 : kind == 4 ? 0.006 : 0.0;
    vec2 c = uv * 2.0 - 1.0;
    c *= 1.0 + k * dot(c, c);
    uv = c * 0.5 + 0.5;
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
      o_color = vec4(0.0, 0.0, 0.0, 1.0);
      return;
    }
  }

  vec3 color;
  if (effects.x > 1.5) {
    color = EdgeAdaptive(uv);
  } else if (effects.x > 0.5) {
    color = Read(ivec2(uv * sizes.xy));
  } else {
    color = texture(u_source, uv).rgb;
  }

  if (screen) {
    color = ToLinear(clamp(color, 0.0, 1.0));
    if (kind == 1) {
      vec2 s = vec2(0.5 / sizes.x, 0.0);
      vec3 blur = 0.5 * (ToLinear(texture(u_source, uv - s).rgb) + ToLinear(texture(u_source, uv + s).rgb));
      color = mix(color, blur, 0.35);
    }
    float base = kind == 1 ? 0.24 : kind == 2 ? 0.42 : kind == 4 ? 0.08 : 0.32;
    float scanStrength = base * smoothstep(1.0, 2.0, sizes.w / sizes.y);
    float scan = 1.0 - scanStrength * (0.5 + 0.5 * cos(6.2831855 * uv.y * sizes.y));

    int fx = int(gl_FragCoord.x);
    int fy = int(gl_FragCoord.y);
    int rowOffset = kind == 1 ? (fy / 2) % 2 : kind == 4 ? fy % 2 : 0;
    int lit = (fx + rowOffset) % 3;
    float dim = kind == 1 ? 0.82 : kind == 2 ? 0.94 : kind == 4 ? 0.94 : 0.76;
    vec3 mask = vec3(dim);
    mask[lit] = 1.0;
    if (kind == 1 && fy % 3 == 0) {
      mask *= 0.9;
    }

    vec2 edge = min(uv, 1.0 - uv);
    float w0 = kind == 4 ? 0.004 : 0.012;
    float border = smoothstep(0.0, w0, min(edge.x, edge.y));
    color = color * mask * scan * border;

    float maskAverage = (1.0 + 2.0 * dim) / 3.0;
    if (kind == 1) {
      maskAverage *= 0.9666667;
    }
    float gain = 1.0 / ((1.0 - scanStrength * 0.5) * maskAverage);
    color = color * gain / (1.0 + color * (gain - 1.0));
    color = ToSRGB(color);
  }
  o_color = vec4(clamp(color, 0.0, 1.0), 1.0);
}
