#pragma once
// Builders of small disc images for the tests: ISO 9660 volumes made by the
// real mastering tools, their sectors rewritten as raw Mode 1 sectors with
// sync, header, EDC and ECC, audio tracks, CUE sheets, and a way to run the
// independent disc tools and read what they print.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brackwind::test {

inline constexpr std::size_t kRawSectorBytes = 2352;
inline constexpr std::size_t kUserSectorBytes = 2048;

// One raw Mode 1 sector holding 2048 user bytes at the given absolute frame
// address (150 for a disc's first sector).
std::vector<std::uint8_t> EncodeMode1Sector(std::int64_t address, std::span<const std::uint8_t> user);

// The same as a raw Mode 2 Form 1 sector: 8 subheader bytes, then the user
// bytes at 24.
std::vector<std::uint8_t> EncodeMode2Form1Sector(std::int64_t address, std::span<const std::uint8_t> user);

// The sector's EDC (CRC over bytes 0..2063) as written by EncodeMode1Sector.
std::uint32_t Mode1Edc(std::span<const std::uint8_t> sector);

// Every 2048-byte sector of an ISO image rewritten as raw Mode 1 sectors,
// numbered from 150 + leadingSilence, after leadingSilence zero sectors.
std::vector<std::uint8_t> IsoToRawMode1(std::span<const std::uint8_t> iso, std::size_t leadingSilence = 0);

// Writes a whole disc as one raw BIN with its CUE sheet (which names the BIN
// by its file name): the ISO image as track 1 in Mode 1 sectors, then every
// song as an audio track after gapSectors of silence, with INDEX 00 on the
// gap and INDEX 01 on the music. Songs are whole 2352-byte sectors.
void WriteCueBin(const std::filesystem::path& bin, const std::filesystem::path& cue, std::span<const std::uint8_t> iso,
                 const std::vector<std::vector<std::uint8_t>>& songs, std::size_t gapSectors);

// count sectors of audio that never hold a silent sector: a deterministic
// pattern that differs per seed.
std::vector<std::uint8_t> MakeAudioSectors(std::size_t count, std::uint32_t seed);
// count sectors of digital silence.
std::vector<std::uint8_t> MakeSilence(std::size_t count);

// Runs a program (looked up on PATH) with its arguments, standard input from
// /dev/null, with SOURCE_DATE_EPOCH fixed so that images are reproducible.
// Returns its standard output when it exits with status 0.
std::optional<std::string> RunTool(const std::vector<std::string>& argv);
// Whether the program is on PATH.
bool HaveTool(const std::string& name);

// Files of a test volume, by relative path ("DATA/HaleRally.pod").
using VolumeFiles = std::map<std::string, std::string>;

// An ISO 9660 image of the files made with genisoimage, with Joliet names or
// without; the bytes of the image, or nothing when the tool failed.
std::optional<std::vector<std::uint8_t>> MakeIsoImage(const std::filesystem::path& workDir, const VolumeFiles& files,
                                                      bool joliet);

// Builds raw volumes sector by sector for the malformed cases the mastering
// tools never write.
class IsoVolumeBuilder {
 public:
  explicit IsoVolumeBuilder(std::size_t sectors) : data_(sectors * kUserSectorBytes, 0) {}

  // A descriptor at the sector: type, "CD001", and for primary and
  // supplementary descriptors the root directory record.
  void Descriptor(std::uint32_t sector, std::uint8_t type, std::uint32_t rootExtent = 0, std::uint32_t rootLength = 0,
                  std::string_view escapes = {});
  // One directory record; a recordLength other than 0 overrides the length
  // byte (and cuts the record there when shorter).
  static std::vector<std::uint8_t> Record(std::string_view identifier, std::uint32_t extent, std::uint32_t length,
                                          bool directory, std::size_t recordLength = 0);
  void Put(std::size_t byteOffset, std::span<const std::uint8_t> bytes);
  // Lays the records one after the other from the start of the sector.
  void PutDirectory(std::uint32_t sector, const std::vector<std::vector<std::uint8_t>>& records);

  std::uint8_t* sector(std::uint32_t n) { return data_.data() + n * kUserSectorBytes; }
  const std::vector<std::uint8_t>& bytes() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// Writes bytes to a file, creating its parent directories.
void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace brackwind::test
