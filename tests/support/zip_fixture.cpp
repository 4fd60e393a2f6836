/*
 * Builds a ZIP archive in memory, optionally with false header values. BuildZipFixture makes one
 * pass over the entries, appending each local header and its data to the output while collecting
 * the matching directory records in a second buffer. That buffer and the end record then follow
 * the last entry. DeflateRaw supplies the compressed data.
 */
#include "support/zip_fixture.h"

#include <zlib.h>

#include <stdexcept>

namespace brackwind::test {

namespace {

void ZipPut16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void ZipPut32(std::vector<uint8_t>& out, uint32_t value) {
  ZipPut16(out, value & 0xFFFF);
  ZipPut16(out, value >> 16);
}

}  // namespace

std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& bytes) {
  z_stream stream{};
  // Negative window bits select a 32 KB window with no zlib header or checksum, as ZIP method 8
  // expects.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound leaves room for the worst case, so a single Z_FINISH call can complete the stream;
  // the buffer is trimmed to the real length afterwards.
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    deflateEnd(&stream);
    throw std::runtime_error("deflate");
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<uint8_t> BuildZipFixture(const std::vector<ZipFixtureEntry>& entries, const ZipFixtureOptions& options) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> central;
  for (const ZipFixtureEntry& entry : entries) {
    const std::vector<uint8_t> stored = entry.deflate ? DeflateRaw(entry.data) : entry.data;
    const uint32_t method = entry.deflate ? 8 : 0;
    // The checksum covers the uncompressed data, even for a deflated entry.
    const uint32_t crc = entry.crc.value_or(
        static_cast<uint32_t>(crc32(0L, entry.data.data(), static_cast<uInt>(entry.data.size()))));
    // An overridden size changes only the headers. The real bytes are still written in full, so
    // later offsets stay true.
    const uint32_t compressed = entry.compressedSize.value_or(static_cast<uint32_t>(stored.size()));
    const uint32_t uncompressed = entry.uncompressedSize.value_or(static_cast<uint32_t>(entry.data.size()));
    // Taken before the local header is written, because the directory record must point at its
    // signature.
    const auto offset = static_cast<uint32_t>(out.size());
    ZipPut32(out, 0x04034B50);
    ZipPut16(out, 20);
    ZipPut16(out, entry.flags);
    ZipPut16(out, entry.localMethod == 0xFFFF ? method : entry.localMethod);
    ZipPut32(out, 0);
    ZipPut32(out, crc);
    ZipPut32(out, compressed);
    ZipPut32(out, uncompressed);
    ZipPut16(out, static_cast<uint32_t>(entry.name.size()));
    ZipPut16(out, 0);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), stored.begin(), stored.end());

    ZipPut32(central, 0x02014B50);
    ZipPut16(central, 20);
    ZipPut16(central, 20);
    ZipPut16(central, entry.flags);
    // Keeps the real method even when `localMethod` overrides the local header, so the two can
    // disagree.
    ZipPut16(central, method);
    ZipPut32(central, 0);
    ZipPut32(central, crc);
    ZipPut32(central, compressed);
    ZipPut32(central, uncompressed);
    ZipPut16(central, static_cast<uint32_t>(entry.name.size()));
    ZipPut16(central, 0);
    ZipPut16(central, 0);
    ZipPut16(central, 0);
    ZipPut16(central, 0);
    ZipPut32(central, 0);
    ZipPut32(central, offset);
    central.insert(central.end(), entry.name.begin(), entry.name.end());
  }
  // One stored entry named "a" with 3 bytes takes 30 + 1 + 3, so the directory starts at 34 and is
  // 46 + 1 = 47 bytes long.
  const auto centralOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  ZipPut32(out, 0x06054B50);
  ZipPut16(out, 0);
  ZipPut16(out, 0);
  ZipPut16(out, options.entriesOnDisk.value_or(static_cast<uint16_t>(entries.size())));
  ZipPut16(out, static_cast<uint32_t>(entries.size()));
  ZipPut32(out, static_cast<uint32_t>(central.size()));
  ZipPut32(out, centralOffset);
  ZipPut16(out, static_cast<uint32_t>(options.comment.size()));
  out.insert(out.end(), options.comment.begin(), options.comment.end());
  // Not counted in the comment length, so these bytes lie beyond the archive's declared end.
  out.insert(out.end(), options.trailing.begin(), options.trailing.end());
  return out;
}

}  // namespace brackwind::test
