#pragma once
// The ghost record as the attract-demo conversion writes it: the unpacked
// ghost state of one frame, its 24-byte quantised form, the binary "RGho"
// record and its JSON form ("brackwind-ghost").
//
// These stand in for the race engine's ghost record and the race session's
// JSON ghost files until those exist; when they land, the attract-demo
// conversion uses them and this file goes away. Everything here follows the
// same layouts, bit for bit.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackwind::demo_ghost {

// 40 values: 0-3 orientation quaternion (w, x, y, z), 4-6 position, 7-12
// not stored, 13 body roll, 14 steer, 15 wheel angle, 16-18 not stored,
// 19-22 wheel flags, 23-26 wheel values, 27 gear, 28 braking, 29 reverse,
// 30 not stored, 31 engine speed, 32-33 lights, 34-39 effect flags.
using GhostState = std::array<float, 40>;
using GhostFrame = std::array<std::uint8_t, 24>;

// The unit quaternion of the upper-left 3x3 block of a row-major 4x4
// matrix, into values 0-3.
void MatrixToQuaternion(const std::array<float, 16>& m, GhostState& out);

// Quantises a state; bytes 22-23 (reserved) stay zero.
GhostFrame PackGhostFrame(const GhostState& state);

// Blends a and b at factor t (clamped to 0..10) into out; the quaternion
// takes the short way round when the two w components are far apart.
void InterpolateGhostState(GhostState& out, float t, const GhostState& a, const GhostState& b);

// The binary record to its JSON document and back; nothing when the input
// does not convert. GhostJsonToRecord(GhostRecordToJson(r)) == r for every
// record that converts.
std::optional<nlohmann::ordered_json> GhostRecordToJson(std::span<const std::uint8_t> record);
std::optional<std::vector<std::uint8_t>> GhostJsonToRecord(const nlohmann::ordered_json& document);

// The text of a ghost file: the document with an indent of two spaces and
// each frame on a line of its own. Throws the JSON library's errors when
// "frames" is missing or no array.
std::string WriteGhostFramesJson(const nlohmann::ordered_json& document);

}  // namespace brackwind::demo_ghost
