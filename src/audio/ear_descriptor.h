#pragma once
// The EAR event descriptor (132 bytes on the wire, little-endian, packed) and
// the memory-image source the engine plays waves from.
#include <cstddef>
#include <cstdint>

namespace brackwind::ear {

// A RIFF wave image in memory with its true length, so that a damaged RIFF
// size field can never make a reader go past the caller's bytes.
struct EarWaveImage {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
};

inline constexpr std::size_t kEarDescriptorBytes = 132;

struct EarEventDescriptor {
  std::uint16_t size = 128;
  std::uint8_t kind = 0;
  std::uint8_t mode = 0;
  std::uint64_t source = 0;  // path (const char*), EarWaveImage*, RiffReader* or a sample number
  std::uint32_t id = 0;
  std::uint16_t channel = 0;
  std::uint16_t table = 0;
  std::uint16_t farLevel = 0;
  std::uint16_t level = 0;
  std::uint32_t maxDistance = 0;
  std::uint32_t fullLevelDistance = 0;
  std::uint32_t flags = 0;
  std::uint32_t tag = 0;
  std::uint16_t fixedEntry = 0;
  std::uint16_t extraDelay = 0;
  std::int32_t timeToLive = 0;
  std::int32_t duration = 0;
  std::uint16_t queueMode = 0;
  std::uint16_t queueReference = 0;
  std::uint16_t environment = 0;
  std::uint16_t stored = 0;
  std::uint16_t priority = 0;
  std::uint16_t pitch = 0;
  std::uint16_t frequencyScale = 0;
  std::uint16_t startFraction = 0;
  std::uint16_t rangeLimit = 0;
  std::uint16_t randomPitchRange = 0;
  std::uint16_t auxLevel = 0;
  std::uint32_t distanceUnit = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::uint16_t bands[7] = {};
};

// Decodes the wire form; false when fewer than 132 bytes are given.
bool DecodeEventDescriptor(const std::uint8_t* bytes, std::size_t length, EarEventDescriptor* out);

}  // namespace brackwind::ear
