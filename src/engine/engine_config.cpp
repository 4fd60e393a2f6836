/*
 * Holds the engine's global configuration and converts it to and from a fixed little-endian byte
 * layout. Setting defaults and a successful parse both end by pointing currentControlSet into the
 * record they filled, because that pointer is not in the saved bytes. SerializeConfig and
 * ParseConfig walk the fields in the same order, so a change to one must be made in the other and
 * in kConfigFileBytes. LoadByKind stands apart: it sends a kind number to the season loader, the
 * ghost reader or the legacy file, whose values go into legacyConfig and not into EngineConfig.
 */
#include "engine/engine_config.h"

#include <cstdio>
#include <cstring>

#include "engine/engine_runtime.h"
#include "engine/ghost_record.h"
#include "engine/season.h"

namespace brackwind {

EngineConfig engineConfig;
LegacyConfigValues legacyConfig;
std::filesystem::path legacyConfigPath;
// The lambda captures nothing, so it converts to the plain function pointer; any nonzero result of
// LoadSeason counts as success.
SeasonLoader seasonLoader = [](int kind, bool flag) { return LoadSeason(kind, flag ? 1 : 0) != 0; };

namespace {

constexpr std::uint16_t kKeyboardSet[kControlSlots][3] = {
    {0xCB, 0x4B, 0xCB}, {0xCD, 0x4D, 0xCD}, {0xC8, 0x48, 0xC8}, {0x9D, 0x9D, 0x1D}, {0xD0, 0x50, 0xD0},
    {0x1E, 0x1E, 0x1E}, {0x2C, 0x2C, 0x2C}, {0x36, 0x36, 0x2A}, {0xD3, 0x53, 0xD3}, {0xCF, 0x4F, 0xCF},
    {0xD1, 0x51, 0xD1}, {0xD2, 0x52, 0xD2}, {0xC8, 0x48, 0xC8}, {0xD0, 0x50, 0xD0}, {0x1C, 0x9C, 0x1C},
    {0x01, 0x01, 0x01}, {0x39, 0x39, 0x39}, {0x3B, 0x3B, 0x3B}, {0x3C, 0x3C, 0x3C}, {0x3D, 0x3D, 0x3D},
    {0x3E, 0x3E, 0x3E}, {0x00, 0x39, 0x4C}, {0x00, 0xCD, 0x4D}, {0x00, 0xCB, 0x4B}, {0x00, 0xC9, 0x49},
    {0x00, 0xC7, 0x47}, {0x00, 0x0D, 0x4E}, {0x00, 0x0C, 0x4A},
};

// First codes that differ from the keyboard set: slot, then wheel,
// joystick and mouse codes (0xFFFF keeps the keyboard's).
constexpr std::uint16_t kKeep = 0xFFFF;
// Columns 1 to 3 match the set numbers, so ResetPlayerControls can index a row with the set
// itself. Slots without a row keep all three keyboard codes.
constexpr std::uint16_t kDeviceFirstCodes[][4] = {
    {0, 0x8000, 0x8000, 0x8600}, {1, 0x8100, 0x8100, 0x8700}, {2, 0x8200, 0x0100, 0x0300},
    {3, 0x8300, 0x0101, kKeep},  {4, 0x0103, 0x0102, 0x0301}, {5, 0x0100, kKeep, kKeep},
    {6, 0x0101, kKeep, kKeep},   {12, 0x0100, 0x8200, kKeep}, {13, 0x0101, 0x8300, kKeep},
    {14, 0x8200, 0x0100, kKeep},
};

constexpr std::int32_t kDefaultWords[12] = {2, 0, 0, 1, 1, 1, 0, 3, 0, 0, 4, 0};

// Word emits the low byte first by shifting, so the file does not depend on the host's byte order:
// 2 becomes 02 00 00 00.
class Writer {
 public:
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  void Word(std::int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  }
  std::vector<std::uint8_t> out;
};

// Mirror of Writer over a borrowed span, which must outlive it. The reads do not compare their
// position with the span's length, so ParseConfig checks the full size before it makes a Reader.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : bytes(b) {}
  void Bytes(void* p, std::size_t n) {
    std::memcpy(p, bytes.data() + at, n);
    at += n;
  }
  std::int32_t Word() {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
    at += 4;
    return static_cast<std::int32_t>(v);
  }
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void WriteControlSets(Writer& w, const EngineConfig& c) {
  for (const ControlSet& set : c.controlSets) {
    for (const auto& slot : set.slots) {
      for (const std::uint16_t code : slot) {
        w.out.push_back(static_cast<std::uint8_t>(code));
        w.out.push_back(static_cast<std::uint8_t>(code >> 8));
      }
    }
  }
}

}  // namespace

void ResetPlayerControls(EngineConfig& config, int set) {
  if (set < 0 || set >= kControlSets) {
    set = 0;
  }
  ControlSet& s = config.controlSets[static_cast<std::size_t>(set)];
  for (std::size_t i = 0; i < kControlSlots; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      s.slots[i][k] = kKeyboardSet[i][k];
    }
  }
  // Overlays first codes on the keyboard copy made above. For set 3, slot 2 gets 0x0300 in place
  // of 0xC8, while slot 5 has kKeep and stays 0x1E.
  if (set > 0) {
    for (const auto& row : kDeviceFirstCodes) {
      const std::uint16_t code = row[set];
      if (code != kKeep) {
        s.slots[row[0]][0] = code;
      }
    }
  }
}

// Stores the address of an element inside this same record, so a copied EngineConfig points into
// the record it came from until this runs on the copy.
void SelectControlSet(EngineConfig& config) {
  const int type = config.inputDeviceType >= 0 && config.inputDeviceType < kControlSets ? config.inputDeviceType : 0;
  config.currentControlSet = &config.controlSets[static_cast<std::size_t>(type)];
}

void SetDefaultConfig(EngineConfig& config) {
  // This also nulls currentControlSet, which is why SelectControlSet has to run before the
  // function ends.
  config = EngineConfig{};
  for (int set = 0; set < kControlSets; ++set) {
    ResetPlayerControls(config, set);
  }
  config.screen = {640, 480, 16, 0};
  std::copy(std::begin(kDefaultWords), std::end(kDefaultWords), config.words.begin());
  SelectControlSet(config);
}

// The sizes add up to kConfigFileBytes: 8 for magic and version, 12 for the switches, 260 + 1024 +
// 16 + 16 up to item10, 8 for the levels, 48 + 96 for words and tail, 8 for the next two words and
// 4 x 28 x 3 x 2 = 672 for the control codes, 2168 in all.
std::vector<std::uint8_t> SerializeConfig(const EngineConfig& c) {
  Writer w;
  w.Bytes("RCfg", 4);
  w.Word(2);
  w.Word(c.textureSwitch);
  w.Word(c.shadowSwitch);
  w.Word(c.forceFeedback);
  w.Bytes(c.pathText.data(), c.pathText.size());
  w.Bytes(c.extraBlock.data(), c.extraBlock.size());
  for (const std::int32_t v : c.screen) w.Word(v);
  w.Bytes(c.item10.data(), c.item10.size());
  w.Word(c.effectsLevel);
  w.Word(c.musicLevel);
  for (const std::int32_t v : c.words) w.Word(v);
  w.Bytes(c.tailBytes.data(), c.tailBytes.size());
  w.Word(c.skidMarks);
  w.Word(c.inputDeviceType);
  WriteControlSets(w, c);
  // A returned member is not moved implicitly, so the explicit move saves copying the buffer.
  return std::move(w.out);
}

bool ParseConfig(EngineConfig& config, std::span<const std::uint8_t> bytes) {
  // The length test comes first so that memcmp has its four bytes; a longer input is accepted and
  // its extra bytes are ignored.
  if (bytes.size() < kConfigFileBytes || std::memcmp(bytes.data(), "RCfg", 4) != 0) {
    return false;
  }
  Reader r(bytes);
  r.at = 4;
  if (r.Word() != 2) {
    return false;
  }
  EngineConfig c;
  c.textureSwitch = r.Word();
  c.shadowSwitch = r.Word();
  c.forceFeedback = r.Word();
  r.Bytes(c.pathText.data(), c.pathText.size());
  r.Bytes(c.extraBlock.data(), c.extraBlock.size());
  for (auto& v : c.screen) v = r.Word();
  r.Bytes(c.item10.data(), c.item10.size());
  c.effectsLevel = r.Word();
  c.musicLevel = r.Word();
  for (auto& v : c.words) v = r.Word();
  r.Bytes(c.tailBytes.data(), c.tailBytes.size());
  c.skidMarks = r.Word();
  c.inputDeviceType = r.Word();
  for (ControlSet& set : c.controlSets) {
    for (auto& slot : set.slots) {
      for (std::uint16_t& code : slot) {
        code = static_cast<std::uint16_t>(bytes[r.at] | bytes[r.at + 1] << 8);
        r.at += 2;
      }
    }
  }
  // The fields were gathered in a local record whose pointer is null; SelectControlSet then aims
  // it at config's own array, not at the local one.
  config = c;
  SelectControlSet(config);
  return true;
}

bool SaveConfig(const EngineConfig& config, const std::filesystem::path& path) {
  if (path.empty()) {
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const std::vector<std::uint8_t> bytes = SerializeConfig(config);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes what stdio still buffers, so a full disk may show up here first. The file is
  // closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

bool LoadConfig(EngineConfig& config, const std::filesystem::path& path) {
  if (path.empty()) {
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  std::vector<std::uint8_t> bytes(kConfigFileBytes);
  const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  return read && ParseConfig(config, bytes);
}

bool LoadByKind(int kind, bool flag) {
  switch (kind) {
    case 0:
    case 4:
      return seasonLoader != nullptr ? seasonLoader(kind, flag) : flag;
    case 1: {
      const EngineRuntime* runtime = FindEngineRuntime();
      if (runtime == nullptr || runtime->ghostPath[0] == '\0') {
        return flag;
      }
      // The length is bounded by the array size, so a path that fills the whole array needs no
      // terminator.
      const std::size_t n = strnlen(runtime->ghostPath, sizeof runtime->ghostPath);
      return ReadGhostFile(std::filesystem::path(std::string(runtime->ghostPath, n)), flag);
    }
    case 2:
    case 3:
      break;
    default:
      return false;
  }
  legacyConfig.blocksRead = 0;
  if (legacyConfigPath.empty()) {
    return flag;
  }
  std::FILE* f = std::fopen(legacyConfigPath.c_str(), "rb");
  if (f == nullptr) {
    return flag;
  }
  auto& buffer = legacyConfig.loadBuffer;
  const auto word = [&](std::size_t i) {
    std::int32_t v;
    std::memcpy(&v, buffer.data() + 4 * i, 4);
    return v;
  };
  bool ok = true;
  legacyConfig.blocksRead = 0;
  if (kind == 2) {
    ok = std::fread(buffer.data(), 1, 128, f) == 128;
    if (ok) {
      legacyConfig.unusedWords = {word(0), word(1)};
      // These values stay in place if the second block cannot be read; blocksRead is then 1 and
      // the result false.
      legacyConfig.speedUnits = word(2);
      legacyConfig.blocksRead = 1;
      ok = std::fread(buffer.data(), 1, 128, f) == 128;
      if (ok) {
        for (std::size_t i = 0; i < 5; ++i) legacyConfig.seasonWords[i] = word(i);
        legacyConfig.blocksRead = 2;
      }
    }
  } else {
    // Kind 3 leaves its 256 bytes in loadBuffer without unpacking them, and blocksRead stays 0.
    ok = std::fread(buffer.data(), 1, 256, f) == 256;
  }
  std::fclose(f);
  return ok;
}

}  // namespace brackwind
