#include "render/embedded_shaders.h"

namespace brackwind {

SDL_GPUShader* CreateEmbeddedShader(SDL_GPUDevice* device, const char* name, SDL_GPUShaderStage stage,
                                    uint32_t samplers, uint32_t storageBuffers, uint32_t uniformBuffers) {
  const EmbeddedShader* shader = FindEmbeddedShader(name);
  if (shader == nullptr) {
    SDL_SetError("shader %s is not built into the program", name);
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create shader: %s", SDL_GetError());
    return nullptr;
  }
  const SDL_GPUShaderFormat formats = SDL_GetGPUShaderFormats(device);
  SDL_GPUShaderCreateInfo info{};
  if (formats & SDL_GPU_SHADERFORMAT_SPIRV) {
    info.format = SDL_GPU_SHADERFORMAT_SPIRV;
    info.code = shader->spirv.data();
    info.code_size = shader->spirv.size();
    info.entrypoint = "main";
  } else if (formats & SDL_GPU_SHADERFORMAT_MSL) {
    info.format = SDL_GPU_SHADERFORMAT_MSL;
    info.code = reinterpret_cast<const Uint8*>(shader->msl.data());
    info.code_size = shader->msl.size();
    info.entrypoint = "main0";
  } else {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "GPU driver requires SPIR-V or MSL support.");
    return nullptr;
  }
  info.stage = stage;
  info.num_samplers = samplers;
  info.num_storage_buffers = storageBuffers;
  info.num_uniform_buffers = uniformBuffers;
  SDL_GPUShader* result = SDL_CreateGPUShader(device, &info);
  if (result == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create shader: %s", SDL_GetError());
  }
  return result;
}

}  // namespace brackwind
