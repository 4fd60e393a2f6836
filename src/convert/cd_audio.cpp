/*
 * Reads a CD audio track piece by piece, drops any sub-channel bytes, and feeds the samples to
 * libFLAC. EncodeCdTrackJob only picks the file below the destination's music folder and hands
 * over to EncodeCdTrack, which does the work. An empty result means success; an error after the
 * output has been opened leaves a partial file behind.
 */
#include "convert/cd_audio.h"

#include <memory>
#include <system_error>
#include <vector>

#include <FLAC/stream_encoder.h>
#include <fmt/format.h>

#include "disc/sector_reader.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kAudioBytes = 2352;
// Counts the 16-bit values of both channels: 2352 / 2 = 1176, twice the 588 frames of
// kCdFramesPerSector.
constexpr std::uint32_t kSamplesPerSector = kAudioBytes / 2;

struct EncoderDeleter {
  // Deleting also finishes an encoder that is still open, so the early returns in EncodeCdTrack
  // close the file too.
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

}  // namespace

std::string CdTrackFileName(std::int32_t trackNumber) { return fmt::format("track{:02}.flac", trackNumber); }

std::optional<std::string> EncodeCdTrackJob(const DiscTrack& track, const fs::path& destination,
                                            const ImportProgress& progress) {
  return EncodeCdTrack(track, destination / "music" / CdTrackFileName(track.number), progress);
}

std::optional<std::string> EncodeCdTrack(const DiscTrack& track, const fs::path& output,
                                         const ImportProgress& progress) {
  const std::uint32_t sectorSize = track.sectorSize;
  if (sectorSize != 2352 && sectorSize != 2368 && sectorSize != 2448) return "Unsupported CD audio sector size.";
  DiscSectorReader reader(track);
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return "The FLAC encoder cannot be created.";
  const std::int64_t sectorCount = track.sectorCount;
  // libFLAC accepts these settings only before the init call below.
  FLAC__stream_encoder_set_channels(encoder.get(), 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder.get(), 16);
  FLAC__stream_encoder_set_sample_rate(encoder.get(), 44100);
  FLAC__stream_encoder_set_compression_level(encoder.get(), 8);
  FLAC__stream_encoder_set_total_samples_estimate(
      encoder.get(), static_cast<FLAC__uint64>(std::max<std::int64_t>(sectorCount, 0)) * kCdFramesPerSector);

  std::error_code ignored;
  fs::create_directories(output.parent_path(), ignored);
  if (FLAC__stream_encoder_init_file(encoder.get(), output.c_str(), nullptr, nullptr) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return fmt::format("{} cannot be written.", output.string());
  }
  const std::string label = "music/" + output.filename().string();
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(kCdAudioPieceSectors) * sectorSize);
  std::vector<FLAC__int32> samples(static_cast<std::size_t>(kCdAudioPieceSectors) * kSamplesPerSector);
  for (std::int64_t done = 0; done < sectorCount; done += kCdAudioPieceSectors) {
    if (progress && !progress(label, static_cast<double>(done) / static_cast<double>(sectorCount))) {
      return "Import cancelled.";
    }
    // The last piece may be shorter: 160 sectors come as 75, 75 and 10.
    const auto count =
        static_cast<std::uint32_t>(std::min<std::int64_t>(kCdAudioPieceSectors, sectorCount - done));
    const std::span<std::uint8_t> piece(raw.data(), static_cast<std::size_t>(count) * sectorSize);
    if (!reader.ReadSectors(static_cast<std::uint64_t>(done), count, piece)) {
      return fmt::format("Track {} is cut short in the image.", track.number);
    }
    // Sector by sector: the sub-channel bytes after the first 2352 are skipped.
    FLAC__int32* to = samples.data();
    for (std::uint32_t s = 0; s < count; ++s) {
      const std::uint8_t* from = raw.data() + static_cast<std::size_t>(s) * sectorSize;
      // Low byte first: 0x34 0x12 gives 4660. The cast to a signed 16-bit value carries the sign
      // into the 32-bit sample, so 0xFF 0xFF gives -1 and not 65535.
      for (std::uint32_t i = 0; i < kSamplesPerSector; ++i) {
        *to++ = static_cast<std::int16_t>(static_cast<std::uint16_t>(from[2 * i] | from[2 * i + 1] << 8));
      }
    }
    // The count is in frames per channel, not in values: 75 sectors give 44100, though samples
    // then holds 88200.
    if (!FLAC__stream_encoder_process_interleaved(encoder.get(), samples.data(), count * kCdFramesPerSector)) {
      return fmt::format("Cannot encode track {}.", track.number);
    }
  }
  // Finishing writes the frames still buffered and completes the header, so the track counts as
  // encoded only once this succeeds.
  if (!FLAC__stream_encoder_finish(encoder.get())) {
    return fmt::format("Cannot finish encoding track {}.", track.number);
  }
  return std::nullopt;
}

}  // namespace brackwind
