#version 450
// Converts one 8-bit 4:2:0 picture, uploaded as its three planes, to RGBA.
// Each chroma sample covers its 2 x 2 block of pixels (nearest sampling).
// The colour matrix and the chroma planes' scale are values of the uniform
// block; whether the picture is shown as half-bright grey is a variant.
layout(constant_id = 0) const int kGrey = 0;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 2, binding = 0) uniform sampler2D u_luma;
layout(set = 2, binding = 1) uniform sampler2D u_blue;
layout(set = 2, binding = 2) uniform sampler2D u_red;
layout(set = 3, binding = 0) uniform Conversion {
  vec4 toRed;    // weights of (Y, Cb, Cr, 1) for red, samples in 0..1
  vec4 toGreen;
  vec4 toBlue;
  vec4 chroma;   // the frame's uv to the chroma planes' uv: scale xy
};

void main() {
  vec2 c = v_uv * chroma.xy;
  vec4 s = vec4(texture(u_luma, v_uv).r, texture(u_blue, c).r, texture(u_red, c).r, 1.0);
  vec3 rgb = clamp(vec3(dot(toRed, s), dot(toGreen, s), dot(toBlue, s)), 0.0, 1.0);
  if (kGrey != 0) {
    // (77 R + 150 G + 29 B) >> 9 on the 8-bit values.
    vec3 values = floor(rgb * 255.0 + 0.5);
    rgb = vec3(floor(dot(values, vec3(77.0, 150.0, 29.0)) / 512.0) / 255.0);
  }
  o_color = vec4(rgb, 1.0);
}
