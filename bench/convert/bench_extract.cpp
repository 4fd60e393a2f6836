// bench-extract [DIRECTORY]: builds a 32 MiB synthetic cartridge image whose
// assets are zlib chunks, extracts it into DIRECTORY (default: a fresh
// folder under /dev/shm, else the temporary folder) and prints the rate in
// MB/s of image bytes, beside plain zlib inflate of the same chunks into a
// buffer in the same run, and the ratio of the two.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "convert/import_files.h"
#include "convert/rom_image.h"
#include "support/cartridge_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using brackwind::test::SyntheticAsset;

constexpr int kRounds = 5;  // best of, against a busy machine
constexpr uint64_t kImageSize = 32 * 1024 * 1024;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Reads a big-endian 32-bit value byte by byte, so the address needs no alignment: the bytes 00 01
// 00 00 give 65536. The casts come before the shifts, since a top byte of 0x80 or more shifted by
// 24 would overflow a signed int.
uint32_t Word(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The reference: inflates every chunk of every zlib asset with zlib's
// one-call interface into a buffer sized for the asset; bytes produced.
uint64_t InflateReference(const std::vector<uint8_t>& image, const std::vector<std::pair<size_t, size_t>>& assets,
                          std::vector<uint8_t>& out) {
  uint64_t produced = 0;
  for (const auto& [offset, size] : assets) {
    const uint8_t* asset = image.data() + offset;
    // The first word of an asset is its stored length, counted from the asset's start with these
    // eight header bytes included; the second is its unpacked size. The chunks follow from offset
    // 8, each led by its own length word.
    const uint32_t stored = Word(asset);
    // The caller passes the same buffer for each round, so after it has grown to the largest asset
    // this resize allocates nothing more.
    out.resize(Word(asset + 4));
    size_t position = 8;
    size_t used = 0;
    while (position < stored) {
      const uint32_t n = Word(asset + position);
      position += 4;
      // uncompress2 takes the space left through room and returns the bytes written in it, which
      // is why room, and not a fixed chunk size, advances used below.
      uLongf room = static_cast<uLongf>(out.size() - used);
      uLong consumed = n;
      if (uncompress2(out.data() + used, &room, asset + position, &consumed) != Z_OK) {
        std::fprintf(stderr, "the reference cannot inflate a chunk\n");
        std::exit(1);
      }
      used += room;
      // Chunks are padded to an even length: n = 5 moves on by 6 bytes, and n = 6 also by 6.
      position += (n + 1) & ~size_t{1};
    }
    produced += used;
  }
  return produced;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path directory;
  if (argc > 1) {
    directory = argv[1];
  } else {
    // /dev/shm is held in memory on Linux, which keeps disk speed out of the extraction time. The
    // process id in the name keeps runs at the same time apart.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    directory = base / ("brackwind-bench-extract-" + std::to_string(getpid()));
  }

  // Assets of 1 to 3 MiB in 16 KiB chunks, a little padding between some.
  std::vector<SyntheticAsset> assets;
  const std::vector<uint8_t> segment = brackwind::test::PatternBytes(0xAC400, 1);
  uint64_t planned = 0x1000 + segment.size();
  // An asset is started only while less than 28 MiB is planned. The largest content is 3 MiB,
  // which leaves about 1 MiB for chunk overhead and padding before the image is full.
  for (uint32_t i = 0; planned < kImageSize - 4 * 1024 * 1024; ++i) {
    SyntheticAsset asset;
    asset.name = fmt::format("assets/a{:03}", i);
    // The sizes cycle with i: 1, 2 and 3 MiB for i = 0, 1 and 2, then 1 MiB again for i = 3.
    asset.content = brackwind::test::PatternBytes((1 + i % 3) * 1024 * 1024, 100 + i);
    asset.zlib = true;
    asset.chunkSize = 16 * 1024;
    asset.paddingAfter = i % 2 == 0 ? 6 : 0;
    // The asset is packed here only to learn its stored size, since the image limit applies to
    // packed bytes and not to the content.
    planned += brackwind::test::BuildChunkedAsset(asset.content, asset.chunkSize).size() + asset.paddingAfter;
    // The move must come after planned is updated, because that sum reads the asset's content.
    assets.push_back(std::move(asset));
  }
  const brackwind::test::SyntheticCartridge cartridge =
      brackwind::test::BuildSyntheticCartridge(segment, assets, kImageSize);
  std::vector<std::pair<size_t, size_t>> zlibAssets;
  for (const auto& entry : brackwind::ReadManifestEntries(cartridge.manifest)) {
    zlibAssets.emplace_back(entry.offset, 0);
  }
  uint64_t unpacked = 0;
  for (const SyntheticAsset& asset : assets) {
    unpacked += asset.content.size();
  }
  const double imageMb = static_cast<double>(cartridge.image.size()) / 1e6;
  fmt::print("image: {:.1f} MB, {} zlib assets, {:.1f} MB unpacked, into {}\n", imageMb, assets.size(),
             static_cast<double>(unpacked) / 1e6, directory.string());

  double bestExtract = 1e30, bestDecode = 1e30, bestReference = 1e30;
  std::vector<uint8_t> buffer;
  for (int round = 0; round < kRounds; ++round) {
    std::error_code ignored;
    // Deletes the whole directory, also one named on the command line, so that each round creates
    // its files afresh instead of overwriting those of the round before.
    fs::remove_all(directory, ignored);
    auto start = Clock::now();
    const auto error = brackwind::ExtractRomImage(cartridge.image, cartridge.manifest, cartridge.segmentLength,
                                                  directory, {});
    bestExtract = std::min(bestExtract, Seconds(start));
    if (error) {
      fmt::print(stderr, "extraction failed: {}\n", *error);
      return 1;
    }
    start = Clock::now();
    uint64_t decoded = 0;
    for (const auto& [offset, size] : zlibAssets) {
      // The span runs to the end of the image, so the decoder has to find the asset's end from its
      // header. A failed decode adds 0 and shows up in the comparison of totals below.
      const auto content = brackwind::DecodeChunkedAsset(std::span(cartridge.image).subspan(offset));
      decoded += content ? content->size() : 0;
    }
    bestDecode = std::min(bestDecode, Seconds(start));
    start = Clock::now();
    const uint64_t reference = InflateReference(cartridge.image, zlibAssets, buffer);
    bestReference = std::min(bestReference, Seconds(start));
    // Both totals must equal the content that went into the image; otherwise the times would
    // compare different amounts of work.
    if (decoded != unpacked || reference != unpacked) {
      fmt::print(stderr, "the decoders disagree on the unpacked size\n");
      return 1;
    }
  }
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  // All three rates divide the same image size by a time, so a ratio of times is also the ratio of
  // rates: 0.4 s for the reference against 0.5 s for the extraction prints 0.80x.
  const double referenceRate = imageMb / bestReference;
  fmt::print("plain zlib inflate of the chunks: {:8.1f} MB/s\n", referenceRate);
  fmt::print("DecodeChunkedAsset of every asset: {:8.1f} MB/s  ({:.2f}x zlib)\n", imageMb / bestDecode,
             bestReference / bestDecode);
  fmt::print("ExtractRomImage, files written:    {:8.1f} MB/s  ({:.2f}x zlib; goal 0.9x)\n", imageMb / bestExtract,
             bestReference / bestExtract);
  return 0;
}
