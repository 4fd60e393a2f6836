#version 450
// The fragment half of bench-scene's reference: the interpolated colour.
layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 oColor;

void main() { oColor = vColor; }
