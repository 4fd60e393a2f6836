#pragma once
// Ghosts as JSON text ("brackwind-ghost"): the binary "RGho" record to its
// JSON document and back, bit for bit, and the ghost file opener that falls
// back to a ".json" twin when the binary file is missing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brackwind {

// The binary record to its JSON document and back; nothing when the input
// does not convert. GhostJsonToRecord(GhostRecordToJson(r)) == r for every
// record that converts. Neither logs.
std::optional<nlohmann::ordered_json> GhostRecordToJson(std::span<const std::uint8_t> record);
std::optional<std::vector<std::uint8_t>> GhostJsonToRecord(const nlohmann::ordered_json& document);

// One 24-byte frame as its JSON object, and back (appended to out; throws
// the JSON library's errors on a bad frame).
nlohmann::ordered_json GhostFrameToJson(std::span<const std::uint8_t, 24> frame);
void GhostFrameFromJson(const nlohmann::ordered_json& frame, std::vector<std::uint8_t>& out);

// The text of a ghost file: the document with an indent of two spaces and
// each frame on a line of its own. Throws the JSON library's errors when
// "frames" is missing or no array.
std::string WriteGhostFramesJson(const nlohmann::ordered_json& document);

// Pairs of hexadecimal digits to bytes (a last single digit is ignored;
// throws on a pair that is no number), and bytes to lower-case pairs.
std::vector<std::uint8_t> HexToBytes(const std::string& text);
std::string BytesToHex(std::span<const std::uint8_t> bytes);

// The bytes of a binary ghost record: the file itself when it can be read,
// else its ".json" twin converted to a record. Nothing when neither yields
// one. The record is kept in memory rather than in a temporary file.
std::optional<std::vector<std::uint8_t>> OpenGhostFile(const std::filesystem::path& path);

}  // namespace brackwind
