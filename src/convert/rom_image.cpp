#include "convert/rom_image.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <zlib.h>

#include "convert/import_files.h"
#include "sdl/sha1.h"

namespace brackwind {

namespace fs = std::filesystem;

bool NormalizeN64ByteOrder(std::span<uint8_t> image) {
  if (image.size() < 4 || image.size() % 4 != 0) {
    return false;
  }
  const uint32_t first = LoadBigEndian32(image.data());
  if (first == 0x80371240u) {
    return true;
  }
  if (first == 0x37804012u) {
    for (size_t i = 0; i < image.size(); i += 2) {
      std::swap(image[i], image[i + 1]);
    }
    return true;
  }
  if (first == 0x40123780u) {
    for (size_t i = 0; i < image.size(); i += 4) {
      std::swap(image[i], image[i + 3]);
      std::swap(image[i + 1], image[i + 2]);
    }
    return true;
  }
  return false;
}

std::expected<RomRelease, std::string> IdentifyRomRelease(std::span<const uint8_t> image) {
  const std::string digest = Sha1Hex(image);
  for (const RomReleaseInfo& row : ActiveCartridgeTables().releases) {
    if (row.digest == digest) {
      return row.release;
    }
  }
  return std::unexpected(
      fmt::format("The image is not an unmodified release of Hexfield Vavaz (SHA-1 {}).", digest));
}

std::expected<RomRelease, std::string> ProbeRomImage(const fs::path& path) {
  std::optional<std::vector<uint8_t>> image = ReadImportFile(path);
  if (!image) {
    return std::unexpected(fmt::format("{} cannot be read.", path.string()));
  }
  if (!NormalizeN64ByteOrder(*image)) {
    return std::unexpected(fmt::format("{} is not a Nintendo 64 image.", path.string()));
  }
  return IdentifyRomRelease(*image);
}

namespace {

constexpr size_t kSegmentStart = 0x1000;
constexpr size_t kInflateStep = 16000;

bool IsZlibHeader(const uint8_t* at) { return at[0] == 0x78 && LoadBigEndian16(at) % 31 == 0; }

// Inflates one stream into out[used ..], growing `out` by steps when it is
// full; `used` advances by the bytes produced. The caller may size `out`
// beforehand so that a chunk of known length never reallocates.
std::optional<std::string> InflateInto(std::span<const uint8_t> stream, std::vector<uint8_t>& out, size_t& used) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    return std::string("zlib cannot initialize.");
  }
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (used == out.size()) {
      out.resize(out.size() + kInflateStep);
    }
    const size_t room = std::min<size_t>(out.size() - used, UINT32_MAX);
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(room);
    status = inflate(&z, Z_NO_FLUSH);
    used += room - z.avail_out;
    if (status == Z_BUF_ERROR && z.avail_out == 0) {
      status = Z_OK;  // only out of room
    }
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) {
    return std::string("A zlib chunk is malformed.");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> InflateZlibChunk(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
  size_t used = out.size();
  std::optional<std::string> error = InflateInto(stream, out, used);
  out.resize(used);
  return error;
}

std::expected<std::vector<uint8_t>, std::string> DecodeChunkedAsset(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12) {
    return std::unexpected(std::string("The asset has no chunk."));
  }
  const uint32_t stored = LoadBigEndian32(bytes.data());
  const uint32_t unpacked = LoadBigEndian32(bytes.data() + 4);
  if (stored < 12 || stored > bytes.size()) {
    return std::unexpected(std::string("The asset length is wrong."));
  }
  // Sized once for the announced length; a lying header costs at most what
  // the asset's own chunks can inflate to before the length check fails.
  std::vector<uint8_t> out;
  out.resize(std::min<size_t>(unpacked, size_t{stored} * 1032 + kInflateStep));
  size_t used = 0;
  size_t position = 8;
  while (position < stored) {
    if (stored - position < 4) {
      return std::unexpected(std::string("A chunk header is cut off."));
    }
    const uint32_t length = LoadBigEndian32(bytes.data() + position);
    position += 4;
    const uint64_t padded = (uint64_t{length} + 1) & ~uint64_t{1};
    if (length == 0 || padded > stored - position || !IsZlibHeader(bytes.data() + position)) {
      return std::unexpected(std::string("A chunk is malformed."));
    }
    if (std::optional<std::string> error = InflateInto(bytes.subspan(position, length), out, used)) {
      return std::unexpected(std::move(*error));
    }
    position += static_cast<size_t>(padded);
    if (used > unpacked) {
      break;  // already too long: no later chunk can mend it
    }
  }
  if (used != unpacked) {
    return std::unexpected(std::string("The decompressed length does not match the header."));
  }
  out.resize(used);
  return out;
}

std::optional<std::string> ExtractRomImage(std::span<const uint8_t> image, std::string_view manifest,
                                           uint64_t segmentLength, const fs::path& directory,
                                           const ImportProgress& progress) {
  if (image.size() < kSegmentStart || image.size() - kSegmentStart < segmentLength) {
    return std::string("the image is too short");
  }
  std::error_code ignored;
  fs::create_directories(directory, ignored);
  const fs::path segmentPath = directory / "segment.bin";
  if (!WriteFileChecked(segmentPath, image.subspan(kSegmentStart, static_cast<size_t>(segmentLength)))) {
    return fmt::format("{} cannot be written", segmentPath.string());
  }

  std::optional<std::string> failure;
  bool any = false;
  uint64_t expectedOffset = 0;
  uint64_t lastEnd = 0;
  ForEachManifestLine(manifest, [&](std::string_view text) {
    if (progress && !progress("Extracting the ROM image", 0.0)) {
      failure = "Import cancelled.";
      return false;
    }
    const std::optional<ManifestLine> line = ParseManifestLine(text);
    if (!line || (any && line->offset != expectedOffset) || line->offset > image.size() ||
        line->size > image.size() - line->offset) {
      failure = fmt::format("the manifest does not fit the image at '{}'", text);
      return false;
    }
    any = true;
    expectedOffset = uint64_t{line->offset} + line->size;
    lastEnd = expectedOffset;
    const std::span<const uint8_t> range = image.subspan(line->offset, line->size);
    if (line->name == "padding") {
      if (std::ranges::any_of(range, [](uint8_t b) { return b != 0; })) {
        failure = fmt::format("the padding at {:#x} is not zero", line->offset);
        return false;
      }
      return true;
    }
    std::vector<uint8_t> decoded;
    std::span<const uint8_t> content = range;
    if (line->kind == "zlib") {
      if (line->size < 4 || LoadBigEndian32(range.data()) != line->size) {
        failure = fmt::format("{} at {:#x} is not an asset of {} bytes", line->name, line->offset, line->size);
        return false;
      }
      std::expected<std::vector<uint8_t>, std::string> asset = DecodeChunkedAsset(range);
      if (!asset) {
        failure = fmt::format("{} at {:#x} does not inflate", line->name, line->offset);
        return false;
      }
      decoded = std::move(*asset);
      content = decoded;
    }
    const fs::path output = directory / (line->name + ".bin");
    fs::create_directories(output.parent_path(), ignored);
    if (!WriteFileChecked(output, content)) {
      failure = fmt::format("{} cannot be written", output.string());
      return false;
    }
    return true;
  });
  if (failure) {
    return failure;
  }
  if (!any || lastEnd != image.size()) {
    return std::string("the manifest ends before the end of the image");
  }
  return std::nullopt;
}

}  // namespace brackwind
