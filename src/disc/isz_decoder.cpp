/*
 * Decodes a compressed disc image, held in one file or spread over segments, into a plain image
 * file chunk by chunk. DecodeIsz checks the header of the first file and then finds the chunk data
 * in one of three ways: by a segment table, by a fixed segment size, or in the one file alone. For
 * each chunk the main loop turns the table entry into pieces of files, and DecodeIszChunks reads,
 * expands and writes them. Read positions in the file objects and two running CRCs carry over
 * between chunks, so chunks must be decoded in order.
 */
#include "disc/isz_decoder.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <list>
#include <optional>
#include <system_error>
#include <vector>

#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>

#include "disc/disc_track.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

constexpr const char* kInvalidIsz = "Invalid or unsupported ISZ image.";
constexpr const char* kCancelled = "Import cancelled.";
constexpr std::array<std::uint8_t, 4> kMask{0xB6, 0x8C, 0xA5, 0xDE};
constexpr std::size_t kBufferBytes = 64 * 1024;
// Bytes 0 to 33 end with the pointer length; the segment number at byte 34 is the first byte that
// may differ between files.
constexpr std::size_t kCommonHeaderBytes = 34;  // what every segment repeats
constexpr std::size_t kSegmentEntryBytes = 24;
constexpr unsigned kMaxSegments = 99;

// The values are the top two bits of a chunk pointer. All four bit patterns have a name, so the
// cast from the table needs no range check.
enum class IszChunkType { Zero = 0, Stored = 1, Zlib = 2, Bzip2 = 3 };

// For a Zero chunk, length is the decoded size and no bytes of it lie in the files; otherwise it
// counts the bytes stored there.
struct IszChunkPointer {
  IszChunkType type;
  std::uint64_t length;
};

// Counts, sizes and offsets are wider here than in the file, so that the products and sums
// DecodeIsz forms from them do not wrap.
struct IszHeader {
  std::uint8_t headerSize = 0;
  std::uint32_t sectorSize = 0;
  std::uint64_t sectorCount = 0;
  std::uint8_t encrypted = 0;
  std::uint64_t segmentSize = 0;
  std::uint64_t chunkCount = 0;
  std::uint64_t chunkSize = 0;
  std::uint8_t pointerLength = 0;
  std::uint8_t segmentNumber = 0;
  std::uint64_t pointerTable = 0;
  std::uint64_t segmentTable = 0;
  std::uint64_t dataOffset = 0;
  std::uint32_t imageChecksum = 0;
  std::uint32_t dataChecksum = 0;
};

// Only extracts fields; DecodeIsz judges them. With a 48-byte header the last 16 bytes are still
// zero, so both checksums come out as 0 and are not compared later.
IszHeader ParseHeader(std::span<const std::uint8_t, 64> h) {
  IszHeader r;
  r.headerSize = h[4];
  r.sectorSize = static_cast<std::uint32_t>(ReadLittleEndian(h, 10, 2));
  r.sectorCount = ReadLittleEndian(h, 12, 4);
  r.encrypted = h[16];
  r.segmentSize = ReadLittleEndian(h, 17, 8);
  r.chunkCount = ReadLittleEndian(h, 25, 4);
  r.chunkSize = ReadLittleEndian(h, 29, 4);
  r.pointerLength = h[33];
  r.segmentNumber = h[34];
  r.pointerTable = ReadLittleEndian(h, 35, 4);
  r.segmentTable = ReadLittleEndian(h, 39, 4);
  r.dataOffset = ReadLittleEndian(h, 43, 4);
  r.imageChecksum = static_cast<std::uint32_t>(ReadLittleEndian(h, 48, 4));
  r.dataChecksum = static_cast<std::uint32_t>(ReadLittleEndian(h, 60, 4));
  return r;
}

// One file of the image (the first or a segment) with the position of its
// next chunk byte.
struct IszImageFile {
  std::filesystem::path path;
  std::ifstream stream;
  // Starts as the size on disk and is lowered to the size given by a segment table entry, which
  // puts anything beyond it out of ReadAt's reach.
  std::int64_t effectiveSize = 0;
  // Moves on when bytes are assigned to a chunk, not when they are read; the pieces keep offsets
  // of their own.
  std::uint64_t readPosition = 0;
  std::uint64_t firstChunk = 0;
  std::uint64_t chunkCount = 0;
  // How many bytes of this file's last chunk are stored in the next file, directly behind its
  // header.
  std::uint64_t continuation = 0;
  std::array<std::uint8_t, 64> header{};

  bool Open(const std::filesystem::path& file) {
    path = file;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size < 48) return false;
    // Must be set before the first ReadAt, which refuses offsets and lengths beyond it.
    effectiveSize = static_cast<std::int64_t>(size);
    stream.open(file, std::ios::binary);
    if (!ReadAt(0, std::span(header).first(48))) return false;
    if (std::string_view(reinterpret_cast<const char*>(header.data()), 4) != "IsZ!" ||
        (header[4] != 48 && header[4] != 64) || header[5] != 1) {
      return false;
    }
    // A 64-byte header needs a second read for its tail, and a file of 48 to 63 bytes that claims
    // one is rejected.
    return header[4] == 48 || (size >= 64 && ReadAt(48, std::span(header).subspan(48, 16)));
  }

  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    // Compares against the bytes left rather than adding offset and length, since that sum could
    // wrap for a huge offset.
    if (offset > static_cast<std::uint64_t>(effectiveSize) ||
        bytes.size() > static_cast<std::uint64_t>(effectiveSize) - offset) {
      return false;
    }
    // A failed or short read leaves error flags on the stream, and seekg would then do nothing.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
  }

  std::uint64_t size() const { return static_cast<std::uint64_t>(effectiveSize); }
  // Segments must repeat the image's geometry and pointer length, which keeps a file of another
  // image from being joined in.
  bool SharesHeaderWith(const IszImageFile& first) const {
    return std::equal(header.begin(), header.begin() + kCommonHeaderBytes, first.header.begin());
  }
};

// Fetches and checks entry index of the chunk table, which sits in the first file. With length 3
// the type is in bits 22 and 23: a value of 0x800123 gives type 2 (Zlib) and 0x123 = 291 stored
// bytes. The caller has limited length to 1 to 4 if there is a table.
std::optional<IszChunkPointer> ReadIszChunkPointer(IszImageFile& first, std::uint64_t tableOffset, unsigned length,
                                                   std::uint64_t index, std::uint64_t decodedSize,
                                                   std::uint64_t chunkSize) {
  // Without a table nothing is compressed, and each chunk takes up exactly its decoded size.
  if (tableOffset == 0) return IszChunkPointer{IszChunkType::Stored, decodedSize};
  std::array<std::uint8_t, 4> bytes{};
  const auto span = std::span(bytes).first(length);
  if (!first.ReadAt(tableOffset + index * length, span)) return std::nullopt;
  // The mask runs on across entries, so it needs the position in the table, not in the entry.
  UnmaskIszBytes(span, index * length);
  const std::uint64_t value = ReadLittleEndian(span, 0, length);
  const unsigned bits = 8 * length - 2;
  const auto type = static_cast<IszChunkType>(value >> bits);
  const std::uint64_t stored = value & ((std::uint64_t{1} << bits) - 1);
  // A compressed chunk may not be larger than a full decoded chunk, and an empty one is an error
  // even for type Zero.
  if (stored == 0 || stored > chunkSize) return std::nullopt;
  // These types are copied or filled one to one, so any other length would contradict the image
  // size.
  if ((type == IszChunkType::Zero || type == IszChunkType::Stored) && stored != decodedSize) return std::nullopt;
  return IszChunkPointer{type, stored};
}

// A run of stored bytes in one file. The pointer stays valid because the files live in a list that
// outlasts the chunk.
struct IszChunkPiece {
  IszImageFile* file;
  std::uint64_t offset;
  std::uint64_t length;
};

// Presents the pieces of one chunk as a single stream, so that the decoding code need not know
// where a chunk crosses into another file.
struct IszChunkReader {
  std::vector<IszChunkPiece> pieces;
  std::size_t current = 0;

  bool Read(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      if (current >= pieces.size()) return false;
      IszChunkPiece& piece = pieces[current];
      // Steps over used-up pieces and over those that were empty from the start, such as the one a
      // Zero chunk gets in a segment table image.
      if (piece.length == 0) {
        ++current;
        continue;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.length, out.size()));
      if (!piece.file->ReadAt(piece.offset, out.first(n))) return false;
      piece.offset += n;
      piece.length -= n;
      out = out.subspan(n);
    }
    return true;
  }
};

std::uint32_t UpdateCrc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib answers a null buffer with the initial value: nothing to add.
  if (bytes.empty()) return crc;
  return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

using ChunkProgress = std::function<bool(double)>;

// Takes the decoded bytes of one chunk. written starts at 0 for each chunk, while the CRC behind
// the reference runs on over the whole image.
struct ChunkSink {
  std::ofstream& out;
  std::uint32_t& imageCrc;
  const ChunkProgress& progress;
  std::uint64_t decodedSize;
  std::uint64_t written = 0;

  std::optional<std::string> Write(std::span<const std::uint8_t> bytes) {
    // Stops a stream that expands to more than its chunk before the surplus reaches the file;
    // written never exceeds decodedSize, so the difference cannot wrap.
    if (bytes.size() > decodedSize - written) return kInvalidIsz;
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
      return "Cannot write decoded disc image.";
    }
    imageCrc = UpdateCrc(imageCrc, bytes);
    written += bytes.size();
    // Reports the share of this chunk alone, from above 0 up to 1; the caller's callback scales it
    // to the image.
    if (progress && !progress(static_cast<double>(written) / static_cast<double>(decodedSize))) return kCancelled;
    return std::nullopt;
  }
};


// One decompression stream, ended on every way out.
class ChunkDecompressor {
 public:
  explicit ChunkDecompressor(bool bzip2) : bzip2_(bzip2) {
    // Both stream structs are zeroed by their initializers, which makes the libraries use their
    // default allocators and tells inflateInit that there is no input yet.
    started_ = bzip2_ ? BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK : inflateInit(&z_) == Z_OK;
  }
  ~ChunkDecompressor() {
    if (!started_) return;
    if (bzip2_) {
      BZ2_bzDecompressEnd(&bz_);
    } else {
      inflateEnd(&z_);
    }
  }
  // A copy would share the library's internal state and end it a second time.
  ChunkDecompressor(const ChunkDecompressor&) = delete;
  ChunkDecompressor& operator=(const ChunkDecompressor&) = delete;

  bool started() const { return started_; }
  std::size_t inputLeft() const { return bzip2_ ? bz_.avail_in : z_.avail_in; }
  void SetInput(std::span<std::uint8_t> in) {
    if (bzip2_) {
      bz_.next_in = reinterpret_cast<char*>(in.data());
      bz_.avail_in = static_cast<unsigned>(in.size());
    } else {
      z_.next_in = in.data();
      z_.avail_in = static_cast<uInt>(in.size());
    }
  }
  // Decompresses into out: the bytes produced, the bytes consumed, and
  // whether the stream ended; nothing on an error.
  struct Step {
    std::size_t produced;
    std::size_t consumed;
    bool ended;
  };
  std::optional<Step> Run(std::span<std::uint8_t> out) {
    const std::size_t before = inputLeft();
    int status = 0;
    std::size_t left = 0;
    if (bzip2_) {
      bz_.next_out = reinterpret_cast<char*>(out.data());
      bz_.avail_out = static_cast<unsigned>(out.size());
      status = BZ2_bzDecompress(&bz_);
      left = bz_.avail_out;
      if (status != BZ_OK && status != BZ_STREAM_END) return std::nullopt;
      return Step{out.size() - left, before - inputLeft(), status == BZ_STREAM_END};
    }
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z_, Z_NO_FLUSH);
    left = z_.avail_out;
    // Z_BUF_ERROR only says that no progress was possible. It is passed on as a step with nothing
    // produced or consumed, and the decoding loop decides what that means.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return std::nullopt;
    return Step{out.size() - left, before - inputLeft(), status == Z_STREAM_END};
  }

 private:
  bool bzip2_;
  bool started_ = false;
  z_stream z_{};
  bz_stream bz_{};
};

std::optional<std::string> DecodeIszChunks(IszChunkReader& reader, IszChunkType type, std::uint64_t stored,
                                           std::uint64_t decodedSize, std::ofstream& out, std::uint32_t& dataCrc,
                                           std::uint32_t& imageCrc, const ChunkProgress& progress,
                                           std::vector<std::uint8_t>& storedBuffer,
                                           std::vector<std::uint8_t>& decodedBuffer) {
  // The buffer still holds output of the chunk before, and a Zero chunk is written straight from
  // it without being filled again.
  std::fill(decodedBuffer.begin(), decodedBuffer.end(), std::uint8_t{0});
  ChunkSink sink{out, imageCrc, progress, decodedSize};
  if (type == IszChunkType::Zero || type == IszChunkType::Stored) {
    while (sink.written < decodedSize) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(decodedSize - sink.written, kBufferBytes));
      const auto bytes = std::span(decodedBuffer).first(n);
      if (type == IszChunkType::Stored) {
        if (!reader.Read(bytes)) return kInvalidIsz;
        // The data CRC covers bytes as stored, so Zero chunks add nothing to it but do count in
        // the image CRC.
        dataCrc = UpdateCrc(dataCrc, bytes);
      }
      if (auto error = sink.Write(bytes)) return error;
    }
    return std::nullopt;
  }

  const bool bzip2 = type == IszChunkType::Bzip2;
  ChunkDecompressor stream(bzip2);
  if (!stream.started()) return "Cannot initialize disc decompression.";
  std::uint64_t unread = stored;
  bool firstRead = true;
  while (true) {
    // Refills only once the last input is used up, because SetInput replaces what is left. One
    // block of input may take several rounds to expand when the output buffer fills.
    if (stream.inputLeft() == 0 && unread > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(unread, kBufferBytes));
      const auto input = std::span(storedBuffer).first(n);
      if (!reader.Read(input)) return kInvalidIsz;
      unread -= n;
      // Has to come before the signature is patched in: the checksum is over the bytes in the
      // file.
      dataCrc = UpdateCrc(dataCrc, input);
      if (bzip2 && firstRead) {
        // The signature is not kept in the image; whatever stands there,
        // the stream starts with it.
        if (n < 4) return kInvalidIsz;
        input[0] = 'B';
        input[1] = 'Z';
        input[2] = 'h';
      }
      firstRead = false;
      stream.SetInput(input);
    }
    const auto step = stream.Run(decodedBuffer);
    if (!step) return kInvalidIsz;
    if (step->produced > 0) {
      if (auto error = sink.Write(std::span(decodedBuffer).first(step->produced))) return error;
    }
    if (step->ended) {
      // The end of the stream must coincide with the end of the stored bytes and of the decoded
      // chunk; leftovers or a shortfall on either side mean damage.
      if (stream.inputLeft() != 0 || unread != 0 || sink.written != decodedSize) return kInvalidIsz;
      return std::nullopt;
    }
    // Input was refilled above if there was more, so a round without progress means a truncated
    // stream; without this check the loop would never end.
    if (step->produced == 0 && step->consumed == 0) return kInvalidIsz;
  }
}

}  // namespace

// XOR is its own inverse, so the same call masks and unmasks. Entry 5 of a table with 3-byte
// entries starts at offset 15 and uses mask bytes 3, 0 and 1.
void UnmaskIszBytes(std::span<std::uint8_t> bytes, std::uint64_t tableOffset) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= kMask[(tableOffset + i) % 4];
}

// Follows the naming of the first file: game.part01.isz gives game.part02.isz for n = 1, while
// game.isz gives game.i01. If no such file exists, a second pass over the folder ignores ASCII
// case. The constructed path is returned even when nothing matches, leaving the failure to whoever
// opens it.
std::filesystem::path IszSegmentPath(const std::filesystem::path& firstPath, unsigned n) {
  if (n == 0) return firstPath;
  const std::string name = firstPath.filename().string();
  const std::string lower = LowerAscii(name);
  const std::filesystem::path folder = firstPath.parent_path();
  std::filesystem::path candidate;
  if (lower.ends_with(".part001.isz")) {
    // Numbered parts count from 1 and n counts from 0, hence n + 1; the 12 characters cut off are
    // the matched suffix.
    candidate = folder / (name.substr(0, name.size() - 12) + fmt::format(".part{:03}.isz", n + 1));
  } else if (lower.ends_with(".part01.isz")) {
    candidate = folder / (name.substr(0, name.size() - 11) + fmt::format(".part{:02}.isz", n + 1));
  } else {
    candidate = firstPath;
    candidate.replace_extension(fmt::format(".i{:02}", n));
  }
  std::error_code ec;
  if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  // A bare file name has an empty parent, which cannot be listed, so the current folder stands in
  // for it.
  const std::filesystem::path listed = candidate.has_parent_path() ? candidate.parent_path() : std::filesystem::path(".");
  const std::string wanted = LowerAscii(candidate.filename().string());
  std::filesystem::directory_iterator it(listed, ec);
  if (ec) return candidate;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (LowerAscii(it->path().filename().string()) == wanted) return it->path();
  }
  return candidate;
}

std::expected<DecodedDisc, std::string> DecodeIsz(const std::filesystem::path& path, const ImportProgress& progress) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalidIsz)); };
  // A list keeps every file where it is while segments are appended.
  std::list<IszImageFile> files;
  IszImageFile& first = files.emplace_back();
  if (!first.Open(path)) return invalid();
  const IszHeader h = ParseHeader(first.header);
  if (h.encrypted != 0) return std::unexpected("Encrypted ISZ images are not supported.");

  // A 16-bit sector size times a 32-bit count always fits in 64 bits.
  const std::uint64_t imageSize = std::uint64_t{h.sectorSize} * h.sectorCount;
  // The chunk count must be the image size divided by the chunk size, rounded up: 1000 sectors of
  // 2048 bytes in chunks of 131072 make 15.625, so 16 chunks, the last holding 81920 bytes. The
  // zero tests come first because the later terms divide by these values.
  if (h.segmentNumber != 0 || (h.sectorSize != 2048 && h.sectorSize != 2352) || imageSize == 0 || h.chunkCount == 0 ||
      h.chunkSize == 0 || h.chunkSize % h.sectorSize != 0 ||
      h.chunkCount != (imageSize + h.chunkSize - 1) / h.chunkSize || h.dataOffset < h.headerSize ||
      h.dataOffset > first.size()) {
    return invalid();
  }
  const std::uint64_t pointerTableEnd = h.pointerTable + h.chunkCount * h.pointerLength;
  if (h.pointerTable != 0 && (h.pointerLength < 1 || h.pointerLength > 4 || h.pointerTable < h.headerSize ||
                              h.dataOffset < h.pointerTable || pointerTableEnd > h.dataOffset)) {
    return invalid();
  }

  auto created = CreateTemporaryDisc(h.sectorSize != 2048, imageSize);
  if (!created) return std::unexpected(created.error());
  const auto report = [&](std::string_view label, double fraction) { return !progress || progress(label, fraction); };
  if (!report("Reading ISZ metadata", 0)) return std::unexpected(kCancelled);

  // A file that fails to open stays in the list, so callers must give up on null.
  const auto openSegment = [&](unsigned n) -> IszImageFile* {
    IszImageFile& file = files.emplace_back();
    return file.Open(IszSegmentPath(path, n)) ? &file : nullptr;
  };
  const auto segmentMissing = [](unsigned n) { return std::unexpected(fmt::format("Missing or invalid ISZ segment {}.", n)); };

  // Without a segment table the metadata reaches at least to the end of the header.
  std::uint64_t segmentTableEnd = h.headerSize;
  if (h.segmentTable != 0) {
    if (h.segmentTable < h.headerSize || h.segmentTable > h.dataOffset) return invalid();
    std::uint64_t counted = 0;
    unsigned n = 0;
    for (;; ++n) {
      std::array<std::uint8_t, kSegmentEntryBytes> entry{};
      const std::uint64_t at = h.segmentTable + std::uint64_t{n} * kSegmentEntryBytes;
      if (!first.ReadAt(at, entry)) return invalid();
      UnmaskIszBytes(entry, std::uint64_t{n} * kSegmentEntryBytes);
      const std::uint64_t segmentSize = ReadLittleEndian(entry, 0, 8);
      // A zero size ends the table. The end entry belongs to the table, so the space it takes is
      // counted too.
      if (segmentSize == 0) {
        segmentTableEnd = at + kSegmentEntryBytes;
        break;
      }
      // Entries 0 to 98 may describe files; the hundredth may only be the end marker.
      if (n >= kMaxSegments) return invalid();
      IszImageFile* file = &first;
      if (n > 0) {
        file = openSegment(n);
        if (file == nullptr) return segmentMissing(n);
        if (file->header[34] != n || !file->SharesHeaderWith(first)) return invalid();
      }
      if (file->size() < segmentSize || segmentSize < h.headerSize) return invalid();
      // Set only after the check that the file is at least this long, and before the later reads
      // that depend on it.
      file->effectiveSize = static_cast<std::int64_t>(segmentSize);
      file->chunkCount = ReadLittleEndian(entry, 8, 4);
      file->firstChunk = ReadLittleEndian(entry, 12, 4);
      file->readPosition = ReadLittleEndian(entry, 16, 4);
      file->continuation = ReadLittleEndian(entry, 20, 4);
      // Segments must cover the chunks without gap or overlap: if the first holds 10, the second
      // must start at chunk 10. counted never exceeds the chunk count, so the subtraction cannot
      // wrap.
      if (file->firstChunk != counted || file->chunkCount > h.chunkCount - counted ||
          file->readPosition < h.headerSize || file->readPosition > segmentSize ||
          (file->chunkCount == 0 && file->continuation != 0)) {
        return invalid();
      }
      counted += file->chunkCount;
    }
    // The last file has no successor to continue in, and the two tables must not overlap each
    // other or reach into the chunk data.
    if (n == 0 || counted != h.chunkCount || files.back().continuation != 0 || segmentTableEnd > h.dataOffset ||
        (h.pointerTable != 0 && !(h.pointerTable >= segmentTableEnd || pointerTableEnd <= h.segmentTable))) {
      return invalid();
    }
  } else if (h.segmentSize != 0) {
    first.chunkCount = h.chunkCount;
    first.readPosition = h.dataOffset;
    std::uint64_t storedTotal = 0;
    std::uint64_t done = 0;
    // This layout does not say how many files there are, so the stored lengths are summed first to
    // learn how much data to look for.
    for (std::uint64_t i = 0; i < h.chunkCount; ++i) {
      if (i % 1024 == 0 && !report("Reading ISZ metadata", 0)) return std::unexpected(kCancelled);
      const std::uint64_t decoded = std::min(imageSize - done, h.chunkSize);
      const auto pointer = ReadIszChunkPointer(first, h.pointerTable, h.pointerLength, i, decoded, h.chunkSize);
      if (!pointer) return invalid();
      if (pointer->type != IszChunkType::Zero) storedTotal += pointer->length;
      done += decoded;
    }
    unsigned index = 0;
    for (auto it = files.begin();; ++it, ++index) {
      IszImageFile& file = *it;
      if (file.readPosition >= h.segmentSize || file.size() > h.segmentSize || file.header[34] != index ||
          !file.SharesHeaderWith(first)) {
        return invalid();
      }
      // With segments of 1000 bytes, data from 200 on, 64-byte headers and 2500 stored bytes, the
      // files supply 800 and 936, and the remaining 764 fit in the third.
      if (storedTotal <= file.size() - file.readPosition) break;
      // Only the last file may be shorter than the segment size; index 98 is the last one
      // permitted, which makes 99 files.
      if (file.size() != h.segmentSize || index >= 98) return invalid();
      storedTotal -= file.size() - file.readPosition;
      IszImageFile* next = openSegment(index + 1);
      if (next == nullptr) return segmentMissing(index + 1);
      next->readPosition = h.headerSize;
    }
  } else {
    first.chunkCount = h.chunkCount;
    first.readPosition = h.dataOffset;
  }
  const std::uint64_t metadataEnd = std::max(segmentTableEnd, h.pointerTable != 0 ? pointerTableEnd : 0);
  // Chunk data in the first file must start behind the header and both tables, also when a segment
  // table entry supplied the position.
  if (first.readPosition < h.dataOffset || first.readPosition < metadataEnd) return invalid();

  DecodedDisc decoded = std::move(*created);
  for (const IszImageFile& file : files) decoded.sources.push_back(file.path);
  std::ofstream out(decoded.image, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("Cannot create decoded disc image.");

  std::uint32_t dataCrc = 0;
  std::uint32_t imageCrc = 0;
  if (!report("Decoding ISZ image", 0)) return std::unexpected(kCancelled);
  std::vector<std::uint8_t> storedBuffer(kBufferBytes);
  std::vector<std::uint8_t> decodedBuffer(kBufferBytes);
  auto current = files.begin();
  std::uint64_t done = 0;
  for (std::uint64_t i = 0; i < h.chunkCount; ++i) {
    // Full chunks up to the last, which takes whatever remains of the image.
    const std::uint64_t decodedSize = std::min(imageSize - done, h.chunkSize);
    const auto pointer = ReadIszChunkPointer(first, h.pointerTable, h.pointerLength, i, decodedSize, h.chunkSize);
    if (!pointer) return invalid();
    const std::uint64_t stored = pointer->type == IszChunkType::Zero ? 0 : pointer->length;

    IszChunkReader reader;
    if (h.segmentTable != 0) {
      while (current != files.end() && current->firstChunk + current->chunkCount <= i) ++current;
      if (current == files.end()) return invalid();
      IszImageFile& segment = *current;
      // Only the last chunk of a segment can continue in the next file. Of 5000 stored bytes with
      // a continuation of 1200, 3800 are read here and 1200 there.
      std::uint64_t tail = 0;
      if (i + 1 == segment.firstChunk + segment.chunkCount) {
        tail = segment.continuation;
        if (stored < tail) return invalid();
      }
      const std::uint64_t here = stored - tail;
      if (segment.readPosition > segment.size() || here > segment.size() - segment.readPosition) return invalid();
      reader.pieces.push_back({&segment, segment.readPosition, here});
      segment.readPosition += here;
      if (tail != 0) {
        const auto next = std::next(current);
        // The next file's own first chunk must start behind the continued bytes, or they would be
        // read twice. Its size was checked to be no less than the header, so the subtraction
        // holds.
        if (next == files.end() || tail > next->size() - h.headerSize || h.headerSize + tail > next->readPosition) {
          return invalid();
        }
        reader.pieces.push_back({&*next, h.headerSize, tail});
      }
    } else {
      // Here a chunk may cross file borders anywhere, so it takes what each file has left until
      // its length is reached.
      std::uint64_t needed = stored;
      while (needed > 0) {
        while (current != files.end() && current->readPosition >= current->size()) ++current;
        if (current == files.end()) return invalid();
        const std::uint64_t n = std::min(needed, current->size() - current->readPosition);
        reader.pieces.push_back({&*current, current->readPosition, n});
        current->readPosition += n;
        needed -= n;
      }
    }

    ChunkProgress chunkProgress;
    if (progress) {
      // Maps progress within the chunk to the whole image; done and decodedSize are captured by
      // value as they stand for this chunk.
      chunkProgress = [&, decodedSize, done](double p) {
        return progress("Decoding ISZ image",
                        (static_cast<double>(decodedSize) * p + static_cast<double>(done)) / static_cast<double>(imageSize));
      };
    }
    if (auto error = DecodeIszChunks(reader, pointer->type, stored, decodedSize, out, dataCrc, imageCrc, chunkProgress,
                                     storedBuffer, decodedBuffer)) {
      out.close();
      return std::unexpected(*error);
    }
    done += decodedSize;
  }
  out.close();
  // Closing flushes buffered bytes, so a full disk may only show up here.
  if (!out) return std::unexpected("Cannot finish decoded disc image.");
  // Only the 64-byte header carries checksums, and it stores them as the complement of the usual
  // CRC-32. They can be compared only after the last chunk, when both sums are complete.
  if (h.headerSize == 64 && (h.imageChecksum != static_cast<std::uint32_t>(~imageCrc) ||
                             h.dataChecksum != static_cast<std::uint32_t>(~dataCrc))) {
    return std::unexpected("ISZ image checksum mismatch.");
  }
  return decoded;
}

}  // namespace brackwind
