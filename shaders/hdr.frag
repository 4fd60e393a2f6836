#version 450
// SDR frame to an extended-linear HDR swapchain: scaled to the display's SDR
// white level, with a highlight boost when a screen shader is on.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 2, binding = 0) uniform sampler2D u_source;
layout(set = 3, binding = 0) uniform HdrOptions {
  vec4 values;  // x SDR white level, y HDR headroom, z screen shader on, w nearest
};

vec3 ToLinear(vec3 c) {
  return mix(pow(max((c + 0.055) / 1.055, vec3(0.0)), vec3(2.4)), c / 12.92, lessThan(c, vec3(0.04045)));
}

void main() {
  vec3 color;
  if (values.w > 0.5) {
    ivec2 size = textureSize(u_source, 0);
    color = texelFetch(u_source, clamp(ivec2(v_uv * vec2(size)), ivec2(0), size - 1), 0).rgb;
  } else {
    color = texture(u_source, v_uv).rgb;
  }
  vec3 linear = ToLinear(color);
  float highlight = smoothstep(0.5, 1.0, max(linear.r, max(linear.g, linear.b)));
  float boost = 1.0 + values.z * highlight * min(values.y - 1.0, 1.0) * 0.5;
  o_color = vec4(linear * values.x * boost, 1.0);
}
