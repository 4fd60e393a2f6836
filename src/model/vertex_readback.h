#pragma once
// Rebuilds the console model file from a converted glTF document: the
// residual bytes with every console vertex written back in place. Views and
// accessors are found with the glTF reader's checks; every view is taken to
// lie in the one `buffer` (as the converter writes them, and as a loaded
// document's views are rebased).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brackwind {

std::expected<std::vector<uint8_t>, std::string> ReadBackConsoleVertices(const nlohmann::json& document,
                                                                         std::span<const uint8_t> buffer);

// The packed data of one attribute accessor: nothing when its count is not
// the expected one or its bytes do not lie inside the buffer. The converter
// writes attributes packed, so a view's stride is not consulted. Throws the
// JSON library's exception or GltfMemberError when the document lacks the
// members it reads or they are of the wrong kind.
std::optional<std::span<const uint8_t>> LocateAccessorBytes(const nlohmann::json& document,
                                                            std::span<const uint8_t> buffer, uint64_t accessor,
                                                            uint64_t elementSize, uint64_t expectedCount);

}  // namespace brackwind
