/*
 * Turns a built-in shader program into an SDL GPU shader, with its integer constants fixed before
 * SDL sees the code. One path patches words in a copy of the SPIR-V binary, the other puts macros
 * ahead of the Metal text. CreateEmbeddedShader finds the program by name, picks the path from the
 * formats the device reports, and passes SDL a pointer into the result.
 */
#include "render/embedded_shaders.h"

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

namespace brackwind {

namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpSpecConstant = 50;
constexpr uint32_t kDecorationSpecId = 1;
// Magic number, version, generator, id bound and schema; the first instruction starts at word 5.
constexpr size_t kSpirvHeaderWords = 5;

}  // namespace

std::expected<std::vector<uint32_t>, std::string> SpecialiseSpirv(std::span<const unsigned char> spirv,
                                                                  std::span<const ShaderConstant> values) {
  // Checked before the copy, so that words[0] and the whole header exist below.
  if (spirv.size() % 4 != 0 || spirv.size() < kSpirvHeaderWords * 4) {
    return std::unexpected(std::string("not a SPIR-V program"));
  }
  // The copy gives aligned words to read and leaves the embedded bytes as they were, so one
  // program can be specialised again with other values.
  std::vector<uint32_t> words(spirv.size() / 4);
  std::memcpy(words.data(), spirv.data(), spirv.size());
  if (words[0] != kSpirvMagic) {
    return std::unexpected(std::string("not a SPIR-V program"));
  }
  // First the ids that carry a SpecId decoration, then their constants.
  std::unordered_map<uint32_t, uint32_t> resultBySpecId;
  std::vector<bool> patched(values.size(), false);
  // Walk 0 fills the whole map and walk 1 patches, so a constant is matched wherever its
  // decoration stands.
  for (int walk = 0; walk < 2; ++walk) {
    for (size_t at = kSpirvHeaderWords; at < words.size();) {
      // The high half counts the instruction's words, this one included: 0x00040032 is a four-word
      // instruction with opcode 50, OpSpecConstant.
      const uint32_t count = words[at] >> 16;
      const uint32_t opcode = words[at] & 0xFFFF;
      // A count of 0 would keep the loop in place for ever, and one too large would let the
      // operand reads below leave the vector.
      if (count == 0 || at + count > words.size()) {
        return std::unexpected(std::string("a SPIR-V instruction runs past the end"));
      }
      if (walk == 0 && opcode == kOpDecorate && count == 4 && words[at + 2] == kDecorationSpecId) {
        resultBySpecId[words[at + 3]] = words[at + 1];
      }
      // OpSpecConstant result-type result-id literal: one word for 32 bits.
      if (walk == 1 && opcode == kOpSpecConstant && count == 4) {
        // No early exit: of two values with the same id both count as patched, and the later one
        // stays.
        for (size_t i = 0; i < values.size(); ++i) {
          auto it = resultBySpecId.find(values[i].id);
          if (it != resultBySpecId.end() && it->second == words[at + 2]) {
            words[at + 3] = static_cast<uint32_t>(values[i].value);
            patched[i] = true;
          }
        }
      }
      at += count;
    }
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // Also reached for ids of boolean constants, which have other opcodes, and of 64-bit ones,
    // which take five words.
    if (!patched[i]) {
      return std::unexpected(fmt::format("the program has no 32-bit specialisation constant {}", values[i].id));
    }
  }
  return words;
}

// The macros come first because the preprocessor reads from the top. A value of -1 is written as
// int(0xFFFFFFFFu). Unlike in SpecialiseSpirv, an id that the source never uses raises no error.
std::string SpecialiseMsl(std::string_view msl, std::span<const ShaderConstant> values) {
  std::string out;
  for (const ShaderConstant& v : values) {
    // The bits of the value, whatever the constant's declared type.
    out += fmt::format("#define BRACKWIND_CONSTANT_{} int(0x{:08X}u)\n", v.id, static_cast<uint32_t>(v.value));
  }
  out += msl;
  return out;
}

SDL_GPUShader* CreateEmbeddedShader(SDL_GPUDevice* device, const char* name, SDL_GPUShaderStage stage,
                                    uint32_t samplers, uint32_t storageBuffers, uint32_t uniformBuffers,
                                    std::span<const ShaderConstant> values) {
  const EmbeddedShader* shader = FindEmbeddedShader(name);
  if (shader == nullptr) {
    SDL_SetError("shader %s is not built into the program", name);
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create shader: %s", SDL_GetError());
    return nullptr;
  }
  const SDL_GPUShaderFormat formats = SDL_GetGPUShaderFormats(device);
  SDL_GPUShaderCreateInfo info{};
  // Both buffers live at function scope because info.code points into one of them until
  // SDL_CreateGPUShader has run.
  std::vector<uint32_t> spirv;
  std::string msl;
  if (formats & SDL_GPU_SHADERFORMAT_SPIRV) {
    auto specialised = SpecialiseSpirv(shader->spirv, values);
    if (!specialised) {
      SDL_SetError("%s: %s", name, specialised.error().c_str());
      SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create shader: %s", SDL_GetError());
      return nullptr;
    }
    spirv = std::move(*specialised);
    info.format = SDL_GPU_SHADERFORMAT_SPIRV;
    info.code = reinterpret_cast<const Uint8*>(spirv.data());
    info.code_size = spirv.size() * sizeof(uint32_t);
    info.entrypoint = "main";
  } else if (formats & SDL_GPU_SHADERFORMAT_MSL) {
    msl = SpecialiseMsl(shader->msl, values);
    info.format = SDL_GPU_SHADERFORMAT_MSL;
    info.code = reinterpret_cast<const Uint8*>(msl.data());
    info.code_size = msl.size();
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
