#version 450
// The floor that bench-scene measures the scene shaders against: the scene
// vertex format, one matrix per draw, the vertex colour passed on.
layout(location = 0) in vec3 inPosition;
layout(location = 3) in vec4 inColor;
layout(location = 0) out vec4 vColor;

layout(std140, set = 1, binding = 0) uniform Draw {
  mat4 clipFromObject;
};

void main() {
  gl_Position = clipFromObject * vec4(inPosition, 1.0);
  vColor = inColor;
}
