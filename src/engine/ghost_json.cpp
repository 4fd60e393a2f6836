/*
 * Converts a ghost between its binary record and a JSON document, prints that document as text,
 * and loads a ghost from either form. Going out, GhostRecordToJson checks the record's lengths and
 * checksum before it reads the fields, then passes the 24-byte frames to GhostFrameToJson. Coming
 * back, GhostJsonToRecord first gathers the checksummed part in a buffer, to which
 * GhostFrameFromJson appends the frames, because the head needs that buffer's length and checksum.
 * OpenGhostFile prefers the binary file and converts the JSON twin when the binary is missing.
 */
#include "engine/ghost_json.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/ghost_record.h"
#include "sdl/decode_budget.h"
#include "sdl/refused_files.h"
#include "sdl/byte_order.h"
#include "sdl/json_integer.h"

namespace brackwind {

namespace {

using Json = GhostDocument;

constexpr std::size_t kFrameBytes = kGhostFrameBytes;
constexpr std::size_t kTrailerBytes = kGhostTrailerBytes;
constexpr std::size_t kSlotNameBytes = kGhostSlotNameBytes;

// Flipping the sign bit and then subtracting it extends the sign without a branch. With 15 bits,
// 0x4000 flips to 0 and gives -16384, while 0x3FFF flips to 0x7FFF and gives 16383. Bits above the
// field are masked off first, so a caller may pass a word that still has other fields above this
// one. A width of 32 is handled apart because shifting a 32-bit value by 32 is undefined.
std::int64_t SignExtend(std::uint32_t value, int bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  value &= (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
  return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

// A number of a JSON document as an integer: floating-point values are
// truncated toward zero; where a word or byte is read, true and false
// count as 1 and 0.
std::int64_t Integer(const Json& value, bool allowBool = false) {
  if (allowBool && value.is_boolean()) {
    return value.get<bool>() ? 1 : 0;
  }
  return JsonTruncatedInteger<std::int64_t>(value, "");
}

// Masks to the field's width instead of rejecting a value that is too large, so a negative number
// becomes its two's complement bits: -1 in 3 bits is 7. This undoes SignExtend and keeps an
// oversized number from spilling into the neighbouring fields of a packed word.
std::uint32_t Bits(const Json& value, int bits, bool allowBool = false) {
  return static_cast<std::uint32_t>(Integer(value, allowBool)) & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
}

}  // namespace

// Splits the frame into its bit fields without scaling them: the document holds the packed
// integers, so no rounding enters on the way out or back.
Json GhostFrameToJson(std::span<const std::uint8_t, 24> f) {
  Json frame;
  Json orientation = Json::array();
  // Filled to six entries first because they arrive out of order: 1 to 4 come from the low bits of
  // the orientation words, 0 and 5 from the word at byte 8.
  Json effects = Json::array({0, 0, 0, 0, 0, 0});
  for (std::size_t k = 0; k < 4; ++k) {
    // Bytes 01 80 make the word 0x8001: its low bit sets the effect and its upper 15 bits, 0x4000,
    // read as -16384.
    const std::uint32_t word = std::uint32_t{f[2 * k]} | std::uint32_t{f[2 * k + 1]} << 8;
    orientation.push_back(SignExtend(word >> 1, 15));
    effects[k + 1] = word & 1u;
  }
  const std::uint32_t a = LoadLittleEndian32(f, 8);
  const std::uint32_t b = LoadLittleEndian32(f, 12);
  effects[0] = (a >> 1) & 1u;
  effects[5] = (a >> 2) & 1u;
  frame["orientation"] = std::move(orientation);
  frame["effects"] = std::move(effects);
  const auto z = static_cast<std::int16_t>(f[16] | f[17] << 8);
  // The coordinates are 21, 22 and 16 bits wide, as the first two share their words with flags
  // below and another field above. The shift drops the flags and SignExtend masks off the upper
  // field.
  frame["position"] = Json::array({SignExtend(a >> 3, 21), SignExtend(b >> 2, 22), z});
  frame["gear"] = a & 1u;
  frame["reverse"] = b & 1u;
  frame["braking"] = (b >> 1) & 1u;
  frame["wheelAngle"] = a >> 24;
  frame["engineRpm"] = (b >> 24) & 63u;
  frame["bodyRoll"] = static_cast<std::int8_t>(f[18]);
  frame["steer"] = f[19] & 63u;
  frame["lights"] = Json::array({f[19] >> 6, b >> 30});
  Json wheels = Json::array();
  // Each byte holds two wheels, the high four bits first, as a flag above a three-bit number: 0x92
  // gives [1, 1] and then [0, 2].
  for (std::size_t byte = 20; byte <= 21; ++byte) {
    wheels.push_back(Json::array({f[byte] >> 7, (f[byte] >> 4) & 7}));
    wheels.push_back(Json::array({(f[byte] >> 3) & 1, f[byte] & 7}));
  }
  frame["wheels"] = std::move(wheels);
  // Left out when both bytes are zero; GhostFrameFromJson writes two zeros when the member is
  // absent.
  if (f[22] != 0 || f[23] != 0) {
    frame["reserved"] = Json::array({f[22], f[23]});
  }
  return frame;
}

// Appends the 24 bytes in file order, so the order of the pushes is the layout. If a member is
// missing or of the wrong type, the throw can leave part of a frame in out; GhostJsonToRecord then
// drops its whole buffer.
void GhostFrameFromJson(const Json& frame, std::vector<std::uint8_t>& out) {
  const Json& orientation = frame.at("orientation");
  const Json& effects = frame.at("effects");
  const Json& position = frame.at("position");
  const Json& lights = frame.at("lights");
  const Json& wheels = frame.at("wheels");
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint32_t word = Bits(orientation.at(k), 15) << 1 | Bits(effects.at(k + 1), 1);
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  // The shifts mirror GhostFrameToJson: three flags in bits 0 to 2, the coordinate in bits 3 to 23
  // and the wheel angle in bits 24 to 31.
  AppendLittleEndian32(out, Bits(frame.at("gear"), 1) | Bits(effects.at(0), 1) << 1 | Bits(effects.at(5), 1) << 2 |
                  Bits(position.at(0), 21) << 3 | Bits(frame.at("wheelAngle"), 8) << 24);
  AppendLittleEndian32(out, Bits(frame.at("reverse"), 1) | Bits(frame.at("braking"), 1) << 1 |
                                Bits(position.at(1), 22) << 2 | Bits(frame.at("engineRpm"), 6) << 24 |
                                Bits(lights.at(1), 2) << 30);
  const std::uint32_t z = Bits(position.at(2), 16);
  out.push_back(static_cast<std::uint8_t>(z));
  out.push_back(static_cast<std::uint8_t>(z >> 8));
  out.push_back(static_cast<std::uint8_t>(Bits(frame.at("bodyRoll"), 8)));
  out.push_back(static_cast<std::uint8_t>(Bits(frame.at("steer"), 6) | Bits(lights.at(0), 2) << 6));
  for (std::size_t pair = 0; pair < 2; ++pair) {
    const Json& first = wheels.at(2 * pair);
    const Json& second = wheels.at(2 * pair + 1);
    out.push_back(static_cast<std::uint8_t>(Bits(first.at(0), 1) << 7 | Bits(first.at(1), 3) << 4 |
                                            Bits(second.at(0), 1) << 3 | Bits(second.at(1), 3)));
  }
  if (frame.contains("reserved")) {
    const Json& reserved = frame.at("reserved");
    out.push_back(static_cast<std::uint8_t>(Bits(reserved.at(0), 8, true)));
    out.push_back(static_cast<std::uint8_t>(Bits(reserved.at(1), 8, true)));
  } else {
    out.push_back(0);
    out.push_back(0);
  }
}

std::vector<std::uint8_t> HexToBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The leading zero keeps the pairs aligned for HexToBytes: 10 must become "0a", as a lone "a"
// would shift every digit after it.
std::string BytesToHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += fmt::format("{:02x}", b);
  }
  return text;
}

std::optional<Json> GhostRecordToJson(std::span<const std::uint8_t> r) {
  const std::size_t n = r.size();
  // At least 12 bytes, so that the second length word of the newer form can be read without a
  // further check.
  if (n <= 11 || std::string_view(reinterpret_cast<const char*>(r.data()), 4) != "RGho") {
    return std::nullopt;
  }
  const std::uint32_t u = LoadLittleEndian32(r, 4);
  bool newer = false;
  std::uint64_t length = u;
  std::size_t header = 8;
  // A zero where the older form has its length marks the newer form, whose length follows in the
  // next word.
  if (u == 0) {
    newer = true;
    length = LoadLittleEndian32(r, 8);
    header = 12;
  } else if (u <= 11) {
    return std::nullopt;
  }
  // The length counts from the checksum: 4 bytes for it, 8 for the two times in the newer form,
  // and 16 for the recording block. A newer record of two frames thus has length 28 + 48 = 76.
  // Testing length < fixed first keeps the unsigned subtraction from wrapping, and the exact total
  // size lets the reads below go without checks of their own.
  const std::uint64_t fixed = newer ? 28 : 20;
  if (length < fixed || n != header + length + kTrailerBytes || (length - fixed) % kFrameBytes != 0) {
    return std::nullopt;
  }
  if (LoadLittleEndian32(r, header) != Adler32(r.subspan(header + 4, static_cast<std::size_t>(length) - 4))) {
    return std::nullopt;
  }
  Json doc;
  doc["format"] = "brackwind-ghost";
  doc["version"] = 1;
  std::size_t at = header + 4;
  // The times are stored as raw 32-bit patterns, so no decimal conversion can alter them. The
  // presence of bestLapTimeBits also tells GhostJsonToRecord to write the newer form.
  if (newer) {
    doc["bestLapTimeBits"] = LoadLittleEndian32(r, at);
    doc["bestRaceTimeBits"] = LoadLittleEndian32(r, at + 4);
    at += 8;
  }
  const char* names[8] = {"track", "car", "steeringMode", "transmission", "tires", "suspension", "controllerLayout",
                          "weather"};
  Json recording;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == 6) {
      recording[names[i]] = r[at + i];
    } else {
      recording[names[i]] = static_cast<std::int8_t>(r[at + i]);
    }
  }
  recording["reserved"] = Json::array({LoadLittleEndian32(r, at + 8), LoadLittleEndian32(r, at + 12)});
  doc["recording"] = std::move(recording);
  at += 16;
  const std::size_t framesEnd = header + static_cast<std::size_t>(length);
  const char* settingNames[6] = {"transmission", "tires", "suspension", "car", "handling", "laps"};
  Json settings;
  for (std::size_t i = 0; i < 6; ++i) {
    settings[settingNames[i]] = static_cast<std::int32_t>(LoadLittleEndian32(r, framesEnd + 4 * i));
  }
  doc["settings"] = std::move(settings);
  const auto name = r.subspan(framesEnd + 24, kSlotNameBytes);
  std::size_t zero = 0;
  while (zero < name.size() && name[zero] != 0) {
    // A byte of 0x80 or above need not be valid UTF-8, and WriteGhostFramesJson replaces invalid
    // sequences when it prints, so such a name could not be restored.
    if (name[zero] >= 0x80) {
      return std::nullopt;
    }
    ++zero;
  }
  doc["slotName"] = std::string(reinterpret_cast<const char*>(name.data()), zero);
  if (zero < name.size()) {
    // Bytes after the terminator are kept, less their trailing zeros. For "AB", 0, 0, "C" and then
    // zeros, zero is 2 and last stops at 5, which leaves the tail "0043".
    std::size_t last = name.size();
    while (last > zero + 1 && name[last - 1] == 0) {
      --last;
    }
    if (last > zero + 1) {
      doc["slotNameTail"] = BytesToHex(name.subspan(zero + 1, last - zero - 1));
    }
  }
  Json frames = Json::array();
  for (; at < framesEnd; at += kFrameBytes) {
    frames.push_back(GhostFrameToJson(r.subspan(at).first<24>()));
  }
  doc["frames"] = std::move(frames);
  return doc;
}

std::optional<std::vector<std::uint8_t>> GhostJsonToRecord(const Json& d) {
  // The conversion relies on exceptions for its checks: a missing member, a wrong type or a bad
  // hexadecimal pair throws and ends as nothing returned.
  try {
    if (!d.is_object() || !d.contains("format") || d.at("format") != "brackwind-ghost" || !d.contains("version") ||
        !d.at("version").is_number() || d.at("version").get<double>() != 1.0) {
      return std::nullopt;
    }
    const bool newer = d.contains("bestLapTimeBits");
    // Holds just what the checksum covers; head and trailer are added around it later.
    std::vector<std::uint8_t> body;
    if (newer) {
      AppendLittleEndian32(body, Bits(d.at("bestLapTimeBits"), 32, true));
      AppendLittleEndian32(body, Bits(d.at("bestRaceTimeBits"), 32, true));
    }
    const Json& recording = d.at("recording");
    for (const char* key :
         {"track", "car", "steeringMode", "transmission", "tires", "suspension", "controllerLayout", "weather"}) {
      body.push_back(static_cast<std::uint8_t>(Bits(recording.at(key), 8)));
    }
    const Json& reserved = recording.at("reserved");
    AppendLittleEndian32(body, Bits(reserved.at(0), 32, true));
    AppendLittleEndian32(body, Bits(reserved.at(1), 32, true));
    const Json& frames = d.at("frames");
    if (!frames.is_array()) {
      return std::nullopt;
    }
    for (const Json& frame : frames) {
      GhostFrameFromJson(frame, body);
    }
    std::vector<std::uint8_t> out = {'R', 'G', 'h', 'o'};
    if (newer) {
      AppendLittleEndian32(out, 0);
    }
    // The 4 counts the checksum itself: one frame in the newer form gives a body of 8 + 16 + 24 =
    // 48 and a length of 52.
    AppendLittleEndian32(out, static_cast<std::uint32_t>(body.size() + 4));
    AppendLittleEndian32(out, Adler32(body));
    out.insert(out.end(), body.begin(), body.end());
    const Json& settings = d.at("settings");
    for (const char* key : {"transmission", "tires", "suspension", "car", "handling", "laps"}) {
      AppendLittleEndian32(out, Bits(settings.at(key), 32, true));
    }
    std::vector<std::uint8_t> name;
    for (const char c : d.at("slotName").get<std::string>()) {
      name.push_back(static_cast<std::uint8_t>(c));
    }
    // The terminator is not part of slotNameTail, so it goes in before the tail.
    name.push_back(0);
    if (d.contains("slotNameTail")) {
      const std::vector<std::uint8_t> tail = HexToBytes(d.at("slotNameTail").get<std::string>());
      name.insert(name.end(), tail.begin(), tail.end());
    }
    if (name.size() > kSlotNameBytes) {
      return std::nullopt;
    }
    name.resize(kSlotNameBytes, 0);
    out.insert(out.end(), name.begin(), name.end());
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string WriteGhostFramesJson(const Json& document) {
  Json head = document;
  head.erase("frames");
  std::string text = head.dump(2, ' ', false, Json::error_handler_t::replace);
  // Cuts the closing brace so that the frames can follow as a last member. In a document from
  // GhostRecordToJson, the member before it is slotName or slotNameTail, a string whose closing
  // quote stops the trimming.
  const std::size_t keep = text.find_last_not_of("\n}");
  text.resize(keep == std::string::npos ? 0 : keep + 1);
  text += ",\n  \"frames\": [\n";
  const Json& frames = document.at("frames");
  if (!frames.is_array()) {
    throw std::invalid_argument("the ghost's frames are no array");
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    text += "    ";
    text += frames[i].dump();
    text += i + 1 < frames.size() ? ",\n" : "\n";
  }
  text += "  ]\n}\n";
  return text;
}


std::optional<std::vector<std::uint8_t>> OpenGhostFile(const PackEntry& entry) {
  // A binary record is at most one slot of frames plus its head and trailer.
  constexpr std::uint64_t kRecordLimit = kGhostSlotBytes + 64 + kTrailerBytes;
  const auto refuse = [](const PackEntry& file, std::string_view reason) {
    NoteRefusedEntry(file, reason);
    return std::nullopt;
  };
  // Charged below, once it is known to be a record's size.
  auto binary = OpenPackFile(entry, PackFileKind::kEngineData, PackHold::Window(0));
  if (binary) {
    // The size is tested, and then charged to the decode budget, before the buffer is allocated,
    // so an oversized file costs no memory here.
    if (binary->size() > kRecordLimit) {
      return refuse(entry, "it holds " + SizeText(binary->size()) + ", more than a ghost's frames (" +
                              SizeText(kRecordLimit) + ")");
    }
    if (std::optional<std::string> refused = ChargeDecodeBudget(binary->size())) return refuse(entry, *refused);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(binary->size()));
    const std::optional<std::size_t> got = binary->ReadAt(0, bytes.data(), bytes.size());
    if (!got || *got != bytes.size()) return refuse(entry, "it cannot be read");
    return bytes;
  }
  // Falls back to the twin for a missing file alone. With any other fault the binary is there, and
  // it is noted as refused instead of being silently replaced by the JSON.
  if (binary.error().fault != PackReadFault::kMissing) return refuse(entry, binary.error().reason);
  const PackEntry twin = entry.WithExtension(".json");
  auto document = ReadPackOrderedJson(twin);
  if (!document) {
    if (document.error().fault != PackReadFault::kMissing) return refuse(twin, document.error().reason);
    // Neither file exists, which is an ordinary case and is not noted.
    return std::nullopt;
  }
  return GhostJsonToRecord(*document);
}

}  // namespace brackwind
