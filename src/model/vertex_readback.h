#pragma once
// Rebuilds the console model file from a converted glTF document: the
// residual bytes with every console vertex written back in place. The
// document's views and accessors are read with the glTF reader's checks;
// every view is taken to lie in the one `buffer` (as the converter writes
// them, and as a loaded document's views are rebased).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackwind {

std::expected<std::vector<uint8_t>, std::string> ReadBackConsoleVertices(const nlohmann::json& document,
                                                                         std::span<const uint8_t> buffer);

}  // namespace brackwind
