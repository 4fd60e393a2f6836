#pragma once
// The shader programs built from shaders/ and embedded in the program, each
// as SPIR-V (entry point "main") and as Metal source (entry point "main0").
#include <SDL3/SDL.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

struct EmbeddedShader {
  std::string_view name;  // file name of the source, e.g. "fxaa.frag"
  std::span<const unsigned char> spirv;
  std::string_view msl;
};

// The shader whose source file is `name`, or null.
const EmbeddedShader* FindEmbeddedShader(std::string_view name);

// The value of one 32-bit integer specialisation constant (constant_id).
struct ShaderConstant {
  uint32_t id = 0;
  int32_t value = 0;
  bool operator==(const ShaderConstant&) const = default;
};

// The SPIR-V program with the default values of the listed specialisation
// constants replaced (SDL creates shaders without specialisation info, so
// the defaults are what the driver uses). An error when the program is not
// SPIR-V or does not declare one of the ids as a 32-bit constant.
std::expected<std::vector<uint32_t>, std::string> SpecialiseSpirv(std::span<const unsigned char> spirv,
                                                                  std::span<const ShaderConstant> values);
// The Metal source with the macros that stand for the specialisation
// constants (BRACKWIND_CONSTANT_<id>, see cmake/MslForSdl.cmake) defined first.
std::string SpecialiseMsl(std::string_view msl, std::span<const ShaderConstant> values);

// Creates the embedded shader `name` on `device` in the form the device
// takes (SPIR-V first, else Metal source), specialised with `values`.
// Failures are logged in the GPU category ("GPU driver requires SPIR-V or
// MSL support.", "Cannot create shader: %s") and give null.
SDL_GPUShader* CreateEmbeddedShader(SDL_GPUDevice* device, const char* name, SDL_GPUShaderStage stage,
                                    uint32_t samplers, uint32_t storageBuffers, uint32_t uniformBuffers,
                                    std::span<const ShaderConstant> values = {});

}  // namespace brackwind
