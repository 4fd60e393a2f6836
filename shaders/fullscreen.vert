#version 450
// One triangle that covers the whole target, without vertex buffers.
// Vertex i has corner (((i << 1) & 2), (i & 2)); v grows downwards.
layout(location = 0) out vec2 v_uv;

void main() {
  int i = gl_VertexIndex;
  vec2 corner = vec2(float((i << 1) & 2), float(i & 2));
  v_uv = corner;
  gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
}
