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

#include "sdl/pack_file.h"

namespace brackwind {

// A ghost's JSON document, members in the order the text gives them: the
// type the pack read path parses ordered documents into.
using GhostDocument = PackOrderedJson;

// The binary record to its JSON document and back; nothing when the input
// does not convert. GhostJsonToRecord(GhostRecordToJson(r)) == r for every
// record that converts. Neither logs.
std::optional<GhostDocument> GhostRecordToJson(std::span<const std::uint8_t> record);
std::optional<std::vector<std::uint8_t>> GhostJsonToRecord(const GhostDocument& document);

// One 24-byte frame as its JSON object, and back (appended to out; throws
// the JSON library's errors on a bad frame).
GhostDocument GhostFrameToJson(std::span<const std::uint8_t, 24> frame);
void GhostFrameFromJson(const GhostDocument& frame, std::vector<std::uint8_t>& out);

// The text of a ghost file: the document with an indent of two spaces and
// each frame on a line of its own. Throws the JSON library's errors when
// "frames" is missing or no array.
std::string WriteGhostFramesJson(const GhostDocument& document);

// Pairs of hexadecimal digits to bytes (a last single digit is ignored;
// throws on a pair that is no number), and bytes to lower-case pairs.
std::vector<std::uint8_t> HexToBytes(const std::string& text);
std::string BytesToHex(std::span<const std::uint8_t> bytes);

// The bytes of a binary ghost record: the file itself when it is there,
// else its ".json" twin converted to a record. Nothing when neither yields
// one. Both are read through the pack read path; a file that is there but
// refused (a named pipe, a record past one slot of frames, JSON nested too
// deep) is noted as refused. The record is kept in memory rather than in a
// temporary file.
std::optional<std::vector<std::uint8_t>> OpenGhostFile(const PackEntry& entry);

}  // namespace brackwind
