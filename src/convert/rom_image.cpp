#include "convert/rom_image.h"

#include <algorithm>
#include <array>
#include <future>
#include <system_error>

#include <fmt/format.h>
#include <zlib.h>

#include "convert/import_files.h"
#include "sdl/sha1.h"
#include "sdl/file_system.h"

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
  auto image = LoadFileBytes(path);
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

// Asset names become paths below the region directory; a name that could
// reach outside it (absolute, or with an empty, "." or ".." component) is
// refused with the line.
bool IsRelativeAssetName(std::string_view name) {
  if (name.empty() || name.front() == '/') {
    return false;
  }
  while (true) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    name.remove_prefix(slash + 1);
  }
}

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

namespace {

// Decodes into `out`, which keeps its storage from one asset to the next, so
// that an extraction allocates and clears its buffer once rather than once
// an asset. On success `out` holds exactly the content.
std::optional<std::string> DecodeChunkedAssetInto(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  if (bytes.size() < 12) {
    return std::string("The asset has no chunk.");
  }
  const uint32_t stored = LoadBigEndian32(bytes.data());
  const uint32_t unpacked = LoadBigEndian32(bytes.data() + 4);
  if (stored < 12 || stored > bytes.size()) {
    return std::string("The asset length is wrong.");
  }
  // Sized for the announced length, but no larger than the chunks can
  // inflate to (zlib expands at most about 1032 times), so that a lying
  // header cannot ask for gigabytes.
  out.resize(std::min<size_t>(unpacked, size_t{stored} * 1032 + kInflateStep));
  size_t used = 0;
  size_t position = 8;
  while (position < stored) {
    if (stored - position < 4) {
      return std::string("A chunk header is cut off.");
    }
    const uint32_t length = LoadBigEndian32(bytes.data() + position);
    position += 4;
    const uint64_t padded = (uint64_t{length} + 1) & ~uint64_t{1};
    if (length == 0 || padded > stored - position || !IsZlibHeader(bytes.data() + position)) {
      return std::string("A chunk is malformed.");
    }
    if (std::optional<std::string> error = InflateInto(bytes.subspan(position, length), out, used)) {
      return error;
    }
    position += static_cast<size_t>(padded);
    if (used > unpacked) {
      break;  // already too long: no later chunk can mend it
    }
  }
  if (used != unpacked) {
    return std::string("The decompressed length does not match the header.");
  }
  out.resize(used);
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> DecodeChunkedAsset(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  if (std::optional<std::string> error = DecodeChunkedAssetInto(bytes, out)) {
    return std::unexpected(std::move(*error));
  }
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

  // Each asset's file is written on a second thread while the next line is
  // checked and inflated; the write is joined before anything else is
  // reported, so a failed write still ends the extraction with its own
  // message, ahead of whatever the next line found.
  std::optional<std::string> failure;
  std::array<std::vector<uint8_t>, 2> buffers;
  size_t nextBuffer = 0;
  std::future<std::optional<std::string>> pendingWrite;
  const auto finishWrite = [&pendingWrite]() -> std::optional<std::string> {
    return pendingWrite.valid() ? pendingWrite.get() : std::nullopt;
  };
  bool any = false;
  uint64_t expectedOffset = 0;
  uint64_t lastEnd = 0;
  ForEachManifestLine(manifest, [&](std::string_view text) {
    if (progress && !progress("Extracting the ROM image", 0.0)) {
      failure = "Import cancelled.";
      return false;
    }
    const std::optional<ManifestLine> line = ParseManifestLine(text);
    if (!line || !IsRelativeAssetName(line->name) || (any && line->offset != expectedOffset) ||
        line->offset > image.size() || line->size > image.size() - line->offset) {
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
    std::span<const uint8_t> content = range;
    if (line->kind == "zlib") {
      if (line->size < 4 || LoadBigEndian32(range.data()) != line->size) {
        failure = fmt::format("{} at {:#x} is not an asset of {} bytes", line->name, line->offset, line->size);
        return false;
      }
      // The pending write reads the other buffer.
      std::vector<uint8_t>& decoded = buffers[nextBuffer];
      nextBuffer ^= 1;
      if (DecodeChunkedAssetInto(range, decoded)) {
        failure = fmt::format("{} at {:#x} does not inflate", line->name, line->offset);
        return false;
      }
      content = decoded;
    }
    if (std::optional<std::string> writeFailure = finishWrite()) {
      failure = std::move(writeFailure);
      return false;
    }
    fs::path output = directory / (line->name + ".bin");
    pendingWrite = std::async(std::launch::async, [content, output = std::move(output)]() -> std::optional<std::string> {
      std::error_code ignoredError;
      fs::create_directories(output.parent_path(), ignoredError);
      if (!WriteFileChecked(output, content)) {
        return fmt::format("{} cannot be written", output.string());
      }
      return std::nullopt;
    });
    return true;
  });
  if (std::optional<std::string> writeFailure = finishWrite()) {
    return writeFailure;
  }
  if (failure) {
    return failure;
  }
  if (!any || lastEnd != image.size()) {
    return std::string("the manifest ends before the end of the image");
  }
  return std::nullopt;
}

}  // namespace brackwind
