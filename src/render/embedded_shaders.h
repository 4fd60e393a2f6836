#pragma once
// The shader programs built from shaders/ and embedded in the program, each
// as SPIR-V (entry point "main") and as Metal source (entry point "main0").
#include <SDL3/SDL.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace brackwind {

struct EmbeddedShader {
  std::string_view name;  // file name of the source, e.g. "fxaa.frag"
  std::span<const unsigned char> spirv;
  std::string_view msl;
};

// The shader whose source file is `name`, or null.
const EmbeddedShader* FindEmbeddedShader(std::string_view name);

// Creates the embedded shader `name` on `device` in the form the device
// takes (SPIR-V first, else Metal source). Failures are logged in the GPU
// category ("GPU driver requires SPIR-V or MSL support.", "Cannot create
// shader: %s") and give null.
SDL_GPUShader* CreateEmbeddedShader(SDL_GPUDevice* device, const char* name, SDL_GPUShaderStage stage,
                                    uint32_t samplers, uint32_t storageBuffers, uint32_t uniformBuffers);

}  // namespace brackwind
