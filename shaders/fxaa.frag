#version 450
// Post anti-aliasing (FXAA, the reduced-cost variant): blurs along the local
// edge direction, unless the blur leaves the local luma range.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 2, binding = 0) uniform sampler2D u_frame;
layout(set = 3, binding = 0) uniform Frame {
  vec4 pixel;  // xy: one texel
};

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void main() {
  vec2 t = pixel.xy;
  vec3 rgbM = texture(u_frame, v_uv).rgb;
  vec3 rgbNW = texture(u_frame, v_uv + vec2(-1.0, -1.0) * t).rgb;
  vec3 rgbNE = texture(u_frame, v_uv + vec2(1.0, -1.0) * t).rgb;
  vec3 rgbSW = texture(u_frame, v_uv + vec2(-1.0, 1.0) * t).rgb;
  vec3 rgbSE = texture(u_frame, v_uv + vec2(1.0, 1.0) * t).rgb;
  float lumaM = Luma(rgbM);
  float lumaNW = Luma(rgbNW);
  float lumaNE = Luma(rgbNE);
  float lumaSW = Luma(rgbSW);
  float lumaSE = Luma(rgbSE);
  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

  vec2 dir = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));
  float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * 0.25 * 0.125, 0.0078125);
  float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  dir = clamp(dir * scale, vec2(-8.0), vec2(8.0)) * t;

  vec3 nearColor = 0.5 * (texture(u_frame, v_uv - dir * 0.16666667).rgb +
                          texture(u_frame, v_uv + dir * 0.16666667).rgb);
  vec3 farColor = nearColor * 0.5 +
                  (texture(u_frame, v_uv - dir * 0.5).rgb + texture(u_frame, v_uv + dir * 0.5).rgb) * 0.25;
  float lumaFar = Luma(farColor);
  vec3 result = (lumaFar < lumaMin || lumaFar > lumaMax) ? nearColor : farColor;
  o_color = vec4(result, 1.0);
}
