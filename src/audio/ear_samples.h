#pragma once
// The RIFF chunk reader over a file or a memory image, and the wave samples
// that the EAR engine loads once and plays by number.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ear_descriptor.h"
#include "audio/ear_mix_buffer.h"
#include "sdl/pack_file.h"

namespace brackwind::ear {

constexpr std::uint32_t FourCc(const char (&id)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(id[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(id[3])) << 24);
}

struct RiffChunk {
  std::uint32_t id = 0;
  std::uint32_t size = 0;
  std::uint32_t formType = 0;
  std::uint32_t dataStart = 0;
  std::uint32_t flags = 0;
};

inline constexpr std::uint32_t kRiffFind = 0x10;

// The folder the sound engine's file names (a sample's, a streamed wave's)
// start from: the pass's asset tree, set when the race engine is
// connected. Without one, no name is there.
void SetEarFileRoot(const PackEntry& root);
const PackEntry& EarFileRoot();
// What a wave streamed as music holds of its file at once.
inline constexpr std::uint64_t kStreamWindowBytes = 1u << 20;

class RiffReader {
 public:
  // A pack's sound file, opened through the pack read path as `kind` (a
  // sample, or a streamed wave as music). Null when the path refuses it; a
  // file that is there but refused is noted.
  static RiffReader* OpenFile(const PackEntry& entry, PackFileKind kind = PackFileKind::kSound);
  // The reader covers the RIFF image: its RIFF size plus the 8 header bytes,
  // never more than the image holds.
  static RiffReader* OpenMemory(const std::uint8_t* image, std::uint32_t length);
  static void Close(RiffReader* reader);

  std::int32_t Read(void* destination, std::int32_t count);
  std::int32_t Seek(std::int32_t offset, int origin);
  std::int32_t Tell();
  int Descend(RiffChunk& chunk, const RiffChunk* parent, std::uint32_t flags);
  int Ascend(const RiffChunk& chunk);

  bool IsMemory() const { return file_ == nullptr; }
  const std::uint8_t* Memory() const { return memory_; }

 private:
  RiffReader() = default;
  std::unique_ptr<PackFile> file_;
  const std::uint8_t* memory_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t position_ = 0;
  std::uint64_t filePosition_ = 0;
};

struct EarWaveSample {
  std::vector<std::uint8_t> data;
  std::uint32_t size = 0;
  EarWaveFormat format{};
  std::uint16_t sourceKind = 0;
  std::uint32_t reserved = 0;
};

// Source: a path (const char*) or, with mode 2 in the high half, an
// EarWaveImage*. Returns the number, 0 on failure.
std::uint16_t EarRegisterWaveSample(const void* source, std::uint32_t numberAndMode);
bool EarFreeWaveSample(std::uint16_t number);
const EarWaveSample* EarFindWaveSample(std::uint16_t number);

}  // namespace brackwind::ear
