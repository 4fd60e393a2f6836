#pragma once
// The shader programs built from shaders/ and embedded in the program, each
// as SPIR-V (entry point "main") and as Metal source (entry point "main0").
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

}  // namespace brackwind
