#pragma once
// Writers of the descriptor, compressed and scrambled disc image formats,
// each laying out a disc of raw 2352-byte tracks the way its format stores
// them, so that the readers can be checked against the plain BIN.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace brackwind::test {

struct ImageTrack {
  bool audio = false;
  std::vector<std::uint8_t> sectors;  // raw 2352-byte sectors
  std::int64_t sectorCount() const { return static_cast<std::int64_t>(sectors.size() / 2352); }
};
using ImageDisc = std::vector<ImageTrack>;

// All tracks one after the other: the plain BIN of the disc.
std::vector<std::uint8_t> PlainBin(const ImageDisc& disc);

// stem.ccd with stem.img.
void WriteCloneCd(const std::filesystem::path& ccd, const ImageDisc& disc);

// Every sector followed by (storedSize - 2352) bytes of subchannel data.
std::vector<std::uint8_t> WithSubchannel(std::span<const std::uint8_t> raw, std::size_t storedSize);

// The descriptor and two data files: the ".mdf" beside it (named "*.mdf")
// and a second file (named in UTF-16), the data split after splitSector.
// storedSize 2448 stores every sector with 96 bytes of subchannel.
void WriteAlcohol(const std::filesystem::path& mds, const std::filesystem::path& secondFile, const ImageDisc& disc,
                  std::int64_t splitSector, std::size_t storedSize = 2352);

// One file; the new footer with 64-bit chunks (and an ETN chunk beside the
// DAO chunk, listing every track as data), or the old footer with 32-bit
// chunks. storedSize as for WriteAlcohol. Each track may be stored behind a
// pregap of pregapSectors filler sectors, which its DAO entry points to
// before the track's index 1.
void WriteNero(const std::filesystem::path& nrg, const ImageDisc& disc, bool newFooter, std::size_t storedSize = 2352,
               std::size_t pregapSectors = 0);

// The older descriptor beside one data file (named by the header; the
// records of audio tracks name it too, the data track's record leaves its
// name empty). Records are written in the order 2, 1, 3, ... with a
// lead-in entry first.
void WriteBlindWrite4(const std::filesystem::path& bwt, const std::filesystem::path& data, const ImageDisc& disc);

// The stream descriptor beside three data files: the data track's, and the
// audio split over two files so that the second track spans both.
void WriteBlindWrite5(const std::filesystem::path& descriptor, const ImageDisc& disc);

// One file with a 150-sector pregap before every track; version 4, 5 or 6;
// compact selects the second descriptor form of version 6.
void WriteDiscJuggler(const std::filesystem::path& cdi, const ImageDisc& disc, int version, bool compact,
                      std::uint64_t pregapSectors = 150);

enum class IszKind : std::uint8_t { Zero = 0, Stored = 1, Zlib = 2, Bzip2 = 3 };
struct IszOptions {
  std::uint32_t sectorSize = 2352;
  std::uint32_t chunkSectors = 1;
  bool longHeader = true;                 // 64 bytes with both checksums
  bool pointerTable = true;               // without it every chunk is stored
  std::size_t segmentTableCapacity = 0;   // chunk bytes a segment holds (0: one file)
  std::uint64_t fixedSegmentSize = 0;     // the other split: whole files of this size
};
// The image bytes (whole sectors of sectorSize) as an ISZ image at path;
// segment files are named as the decoder expects. All-zero chunks are
// stored as zero chunks, the others as stored, zlib and bzip2 chunks in
// turn (bzip2 without its signature). Returns the paths written, first
// file first.
std::vector<std::filesystem::path> WriteIsz(const std::filesystem::path& path, std::span<const std::uint8_t> image,
                                            const IszOptions& options);

// A PDI image of raw sectors: data sectors scrambled, each sector followed
// by (sectorSize - 2352) bytes of subchannel; sectorSize 2048 stores the
// user data of cooked sectors unchanged.
void WritePdi(const std::filesystem::path& path, std::span<const std::uint8_t> image, std::size_t sectorSize);

// The scrambling sequence, computed here on its own for the writer.
std::vector<std::uint8_t> ScramblingSequence();

}  // namespace brackwind::test
