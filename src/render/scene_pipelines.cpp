/*
 * Builds SDL graphics pipelines from a PipelineKey and chooses the multisample count they and
 * their targets share. The key decides blending, culling and depth use, while the vertex layout
 * and the colour format are fixed here, so SceneVertex and the colour textures of the render pass
 * must agree with them. The shaders come from the caller, already made for the key's variants.
 */
#include "render/scene_pipelines.h"

#include "render/scene_shaders.h"

namespace brackwind {

PipelineKey FlatPipelineKey(bool dithered, bool depthTest) {
  PipelineKey key;
  key.blend = dithered ? 0 : 1;
  key.doubleSided = 1;
  // The missing depth test wins over dithering. With the test on, a dithered draw also writes
  // depth (2) because it does not blend, and a blended one only tests (1).
  key.depthMode = !depthTest ? 0 : dithered ? 2 : 1;
  return key;
}

SDL_GPUGraphicsPipeline* CreateScenePipeline(SDL_GPUDevice* device, SDL_GPUShader* vertexShader,
                                             SDL_GPUShader* fragmentShader, const PipelineKey& key,
                                             const PipelineTargets& targets) {
  SDL_GPUVertexBufferDescription buffer{};
  buffer.slot = 0;
  buffer.pitch = sizeof(SceneVertex);
  buffer.input_rate = SDL_GPU_VERTEXINPUTRATE_VERTEX;
  SDL_GPUVertexAttribute attributes[4]{};
  // The offsets follow from the sizes before them: 12 bytes of position, 12 + 8 = 20, 20 + 12 =
  // 32, and the four colour bytes end at 36. A change to SceneVertex has to be made here too.
  attributes[0] = {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT3, 0};
  attributes[1] = {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, 12};
  attributes[2] = {2, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT3, 20};
  attributes[3] = {3, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, 32};

  SDL_GPUColorTargetDescription colour{};
  colour.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
  if (key.blend != 0) {
    SDL_GPUColorTargetBlendState& b = colour.blend_state;
    b.enable_blend = true;
    b.src_color_blendfactor = SDL_GPU_BLENDFACTOR_SRC_ALPHA;
    b.dst_color_blendfactor = key.additive != 0 ? SDL_GPU_BLENDFACTOR_ONE : SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
    b.color_blend_op = SDL_GPU_BLENDOP_ADD;
    // Alpha accumulates as coverage: 0.5 drawn over 0.5 gives 0.5 + 0.5 x 0.5 = 0.75.
    b.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
    b.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
    b.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
    // Replaces the colour factors chosen above, so it wins over `additive`, but it has no effect
    // while `blend` is 0.
    if (key.additiveColour != 0) {
      b.src_color_blendfactor = SDL_GPU_BLENDFACTOR_SRC_COLOR;
      b.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
    }
  }

  SDL_GPUGraphicsPipelineCreateInfo info{};
  info.vertex_shader = vertexShader;
  info.fragment_shader = fragmentShader;
  info.vertex_input_state.vertex_buffer_descriptions = &buffer;
  info.vertex_input_state.num_vertex_buffers = 1;
  info.vertex_input_state.vertex_attributes = attributes;
  info.vertex_input_state.num_vertex_attributes = 4;
  info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
  info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
  info.rasterizer_state.cull_mode = key.doubleSided != 0 ? SDL_GPU_CULLMODE_NONE : SDL_GPU_CULLMODE_BACK;
  info.rasterizer_state.front_face =
      key.frontFaceClockwise != 0 ? SDL_GPU_FRONTFACE_CLOCKWISE : SDL_GPU_FRONTFACE_COUNTER_CLOCKWISE;
  if (key.depthMode == 3) {
    // Overlays lie on the surface they decorate; pull them forwards.
    info.rasterizer_state.enable_depth_bias = true;
    // Smaller depths are nearer under the LESS_OR_EQUAL test below, so a negative bias moves
    // towards the viewer.
    info.rasterizer_state.depth_bias_constant_factor = -2.0f;
    info.rasterizer_state.depth_bias_slope_factor = -1.0f;
    info.rasterizer_state.depth_bias_clamp = 0.0f;
  }
  info.rasterizer_state.enable_depth_clip = false;
  info.multisample_state.sample_count = targets.sampleCount;
  info.multisample_state.enable_mask = false;
  // SDL 3.2 has no alpha-to-coverage state; the renderer never asks for it
  // (see SceneRenderer::Create), so the key field stays 0 in practice.
  info.depth_stencil_state.compare_op = SDL_GPU_COMPAREOP_LESS_OR_EQUAL;
  info.depth_stencil_state.enable_depth_test = key.depthMode != 0;
  // Mode 3 tests with its bias but leaves the stored depth alone, as mode 1 does.
  info.depth_stencil_state.enable_depth_write = key.depthMode == 2;
  info.depth_stencil_state.enable_stencil_test = false;
  info.target_info.color_target_descriptions = &colour;
  info.target_info.num_color_targets = 1;
  info.target_info.has_depth_stencil_target = targets.withDepth;
  info.target_info.depth_stencil_format = targets.depthFormat;
  return SDL_CreateGPUGraphicsPipeline(device, &info);
}

int ChooseSampleCount(int limit, const std::function<bool(int)>& supported) {
  // A limit of 6 skips 8 and asks about 4 first. A limit below 2 gives 1 without asking at all.
  for (int samples : {8, 4, 2}) {
    if (samples <= limit && supported(samples)) {
      return samples;
    }
  }
  return 1;
}

SDL_GPUSampleCount ToSdlSampleCount(int samples) {
  switch (samples) {
    case 2:
      return SDL_GPU_SAMPLECOUNT_2;
    case 4:
      return SDL_GPU_SAMPLECOUNT_4;
    case 8:
      return SDL_GPU_SAMPLECOUNT_8;
    default:
      return SDL_GPU_SAMPLECOUNT_1;
  }
}

}  // namespace brackwind
