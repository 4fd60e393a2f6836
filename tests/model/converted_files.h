#pragma once
// Writes a converted model to files, runs the Khronos validator on them and
// rebuilds the console bytes from what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "gltf_validator.h"
#include "model/model_files.h"
#include "model/vertex_readback.h"
#include "support/temp_dir.h"

namespace brackwind::test {

inline void ExpectValidGltf(const GltfModel& model, const std::string& label) {
  TempDir dir("model-" + label);
  auto written = WriteGltfModelFiles(model, dir.path(), label + ".gltf");
  ASSERT_TRUE(written.has_value()) << written.error();
  const ValidatorRun run = ValidateGltf(dir / (label + ".gltf"));
  EXPECT_EQ(run.exitCode, 0) << run.report;
}

inline void ExpectValidAndExact(const GltfModel& model, std::span<const uint8_t> input, const std::string& label) {
  TempDir dir("model-" + label);
  auto written = WriteGltfModelFiles(model, dir.path(), label + ".gltf");
  ASSERT_TRUE(written.has_value()) << written.error();
  const ValidatorRun run = ValidateGltf(dir / (label + ".gltf"));
  EXPECT_EQ(run.exitCode, 0) << run.report;

  // Read back from what was written, not from memory.
  const auto document = nlohmann::json::parse(ReadFile(dir / (label + ".gltf")));
  const std::string bytes = ReadFile(dir / document["buffers"][0]["uri"].get<std::string>());
  const auto rebuilt = ReadBackConsoleVertices(
      document, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  EXPECT_TRUE(std::ranges::equal(*rebuilt, input));
}

}  // namespace brackwind::test
