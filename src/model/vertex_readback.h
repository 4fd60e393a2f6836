#pragma once
// Rebuilds the console model file from a converted glTF document: the
// residual bytes with every console vertex written back in place.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackwind {

std::expected<std::vector<uint8_t>, std::string> ReadBackConsoleVertices(const nlohmann::json& document,
                                                                         std::span<const uint8_t> buffer);

// The packed data of one attribute accessor: nothing when its count is not
// the expected one or its bytes do not lie inside the buffer. Throws the JSON
// library's exception when the document lacks the members it reads.
std::optional<std::span<const uint8_t>> LocateAccessorBytes(const nlohmann::json& document,
                                                            std::span<const uint8_t> buffer, uint64_t accessor,
                                                            uint64_t elementSize, uint64_t expectedCount);

}  // namespace brackwind
