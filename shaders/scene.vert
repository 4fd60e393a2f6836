#version 450
// The vertex half of every scene draw: morph targets and damage displacement,
// object-to-clip transform, and texture-coordinate generation for sphere
// maps, projected decals and reflection overlays.
//
// Which of these a draw needs is fixed when its pipeline is made (the
// specialisation constants below), never read from the uniform block: a
// software rasteriser that specialises shaders on uniform values read by
// branches would otherwise recompile the shader for every draw.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexCoord;
layout(location = 2) in vec3 inNormal;
layout(location = 3) in vec4 inColor;

layout(location = 0) out vec3 vWorld;
layout(location = 1) out vec2 vTexCoord;
layout(location = 2) out vec3 vNormal;
layout(location = 3) out vec4 vColor;

// Number of poses applied (0 to 64).
layout(constant_id = 0) const int kPoseCount = 0;
// Texture-coordinate generation: 0 none, 1 sphere map, 2 to 5 projected
// decal modes 0 to 3, 6 reflection overlay.
layout(constant_id = 1) const int kTexGen = 0;

// For target t and vertex v: element (t * stride + v) * 2 is the position
// offset, the next one the normal offset.
layout(std430, set = 0, binding = 0) readonly buffer Targets {
  vec4 displacements[];
};

// Only the first kPoseCount poses are pushed.
layout(std140, set = 1, binding = 0) uniform Transform {
  mat4 viewProjection;
  mat4 model;
  vec4 reflectAcross;
  vec4 reflectUp;
  ivec4 morph;     // x: vertices per target
  vec4 poses[64];  // x, y: target indices, z: weight
};

const float kPi = 3.1415927;

void main() {
  vec3 position = inPosition;
  vec3 normal = inNormal;
  for (int i = 0; i < kPoseCount; ++i) {
    int first = (int(poses[i].x) * morph.x + gl_VertexIndex) * 2;
    int second = (int(poses[i].y) * morph.x + gl_VertexIndex) * 2;
    float weight = poses[i].z;
    position += mix(displacements[first].xyz, displacements[second].xyz, weight);
    normal += mix(displacements[first + 1].xyz, displacements[second + 1].xyz, weight);
  }

  vec4 world = model * vec4(position, 1.0);
  vWorld = world.xyz;
  gl_Position = viewProjection * world;
  vNormal = mat3(model) * normal;
  vColor = inColor;
  vec2 uv = inTexCoord;

  if (kTexGen != 0) {
    vec3 n = normalize(vNormal);
    vec2 p = vec2(dot(n, reflectAcross.xyz), dot(n, reflectUp.xyz));
    if (kTexGen == 6) {
      uv = p * 0.25 + vec2(reflectAcross.w, reflectUp.w);
    } else if (kTexGen == 4 || kTexGen == 5) {
      vec2 c = clamp(p, -1.0, 1.0);
      vec2 g = kTexGen == 5 ? acos(c) / kPi : c * 0.5 + 0.5;
      uv = (g * vec2(64.0, 128.0) - vec2(reflectAcross.w, 0.5)) / vec2(32.0, 128.0);
    } else if (kTexGen == 3) {
      float u = asin(clamp(p.y, -1.0, 1.0)) / kPi;
      uv = vec2((p.x * 32.0 + 128.0 - reflectAcross.w * 2.0) / 64.0, (u * 128.0 + 127.0) / 256.0);
    } else if (kTexGen == 2) {
      vec2 g = p * 0.5 + 0.5;
      uv = vec2((reflectAcross.w + g.x * 31.0) / 32.0, (0.5 + g.y * 127.0) / 128.0);
    } else {
      uv = n.xy * 0.5 + 0.5;
    }
  }
  vTexCoord = uv;
}
