#pragma once
// Readers of a track's stored sectors, across the files and pieces that hold
// them, in the track's own numbering (sector 0 is the track's first).
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "disc/disc_track.h"

namespace brackwind {

class DiscSectorReader {
 public:
  // Never fails; a track whose sizes do not hold up gives a reader that is
  // not valid and refuses every read.
  explicit DiscSectorReader(const DiscTrack& track);
  DiscSectorReader(DiscSectorReader&&) = default;
  DiscSectorReader& operator=(DiscSectorReader&&) = default;
  DiscSectorReader(const DiscSectorReader&) = delete;
  DiscSectorReader& operator=(const DiscSectorReader&) = delete;

  // Copies stored sectors [first, first + count) byte for byte into
  // destination, which must be exactly count * sectorSize bytes long.
  bool ReadSectors(std::uint64_t first, std::uint32_t count, std::span<std::uint8_t> destination);

  bool valid() const { return valid_; }
  std::int64_t sectorCount() const { return sectorCount_; }
  std::uint32_t sectorSize() const { return sectorSize_; }

 private:
  std::shared_ptr<TemporaryDisc> storage_;
  std::vector<DiscTrackPiece> pieces_;
  std::int64_t sectorCount_ = 0;
  std::uint32_t sectorSize_ = 0;
  std::ifstream stream_;
  std::filesystem::path openPath_;
  bool valid_ = false;
};

// A data track's reader with the place of the 2048 user bytes in a sector.
class DataTrackReader {
 public:
  static constexpr std::uint32_t kMaxUserDataSectors = 32768;  // 64 MiB a call

  explicit DataTrackReader(const DiscTrack& track);

  // The user data of sectors [first, first + count), count * 2048 bytes.
  bool ReadUserData(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out);

  DiscSectorReader& sectors() { return reader_; }
  std::uint32_t sectorSize() const { return sectorSize_; }
  std::uint32_t userDataOffset() const { return userDataOffset_; }

 private:
  DiscSectorReader reader_;
  std::uint32_t sectorSize_ = 0;
  std::uint32_t userDataOffset_ = 0;
  std::vector<std::uint8_t> raw_;
};

// The absolute frame address (150 for a disc's first sector) in the header of
// a raw Mode 1 sector; nothing without sync pattern, mode 1 or a valid
// binary-coded-decimal address.
std::optional<std::int64_t> ReadSectorAddress(std::span<const std::uint8_t> sector);

}  // namespace brackwind
