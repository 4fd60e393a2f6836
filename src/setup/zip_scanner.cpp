/*
 * Walks a ZIP archive's central directory and hands the unpacked bytes of entries with a cartridge
 * image extension to a callback. ScanZipForRoms finds the end record in the file's tail, takes the
 * directory's bounds from it, then follows the central headers, fetching headers and data through
 * ArchiveFile and unpacking deflated data with Inflate. A fault in the end record or a central
 * header ends the scan with a text, while a fault in one candidate's local header or data only
 * skips that entry. No text means the walk reached its last entry, even if none was accepted.
 */
#include "setup/zip_scanner.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "sdl/byte_order.h"

namespace brackwind {

namespace {

constexpr std::string_view kUnreadable = "The ZIP archive cannot be read.";
constexpr std::string_view kCancelled = "The search was cancelled.";
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndRecordSize = 22;
// The fixed record plus the longest comment its 16-bit length can give, so the end record has to
// begin within the last 65557 bytes.
constexpr uint64_t kLargestTail = 22 + 65535;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uInt kOutputStep = 65536;

class ArchiveFile {
 public:
  // Opened at its end so that tellg gives the size; if that fails, the file counts as not open.
  explicit ArchiveFile(const std::filesystem::path& path) : in_(path, std::ios::binary | std::ios::ate) {
    if (in_) {
      const auto end = in_.tellg();
      size_ = end < 0 ? 0 : static_cast<uint64_t>(end);
      open_ = end >= 0;
    }
  }
  bool Open() const { return open_; }
  uint64_t Size() const { return size_; }

  // Reads exactly `count` bytes at `offset`; false when they are not there.
  bool Read(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
    // Compares by subtraction because offset + count could wrap. With size 100, offset 90 and
    // count 20, 20 is more than the 10 bytes left.
    if (offset > size_ || count > size_ - offset) {
      return false;
    }
    out.resize(static_cast<size_t>(count));
    // An earlier short read leaves the stream's failure bits set, and with them the seek and the
    // read would fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (count > 0) {
      in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    }
    return static_cast<bool>(in_) && static_cast<uint64_t>(in_.gcount()) == count;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
  bool open_ = false;
};

// Keeps the dot and lowers ASCII letters only, whatever the locale: "GAME.Z64" gives ".z64", and a
// name without a dot gives an empty string.
std::string LowerNameExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return {};
  }
  std::string extension(name.substr(dot));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return extension;
}

enum class Inflated { kGood, kSkip, kCancelled };

// The caller sizes `output` to the entry's declared length, which must not be zero; that length is
// the bound on what is written.
Inflated Inflate(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, const std::string& name,
                 double fraction, const std::function<bool(const std::string&, double)>& progress) {
  z_stream stream{};
  // Negative window bits select raw deflate data, as ZIP entries carry no zlib header or trailer.
  if (inflateInit2(&stream, -15) != Z_OK) {
    return Inflated::kSkip;
  }
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  size_t produced = 0;
  int status = Z_OK;
  bool cancelled = false;
  while (produced < output.size()) {
    const uInt room = static_cast<uInt>(std::min<size_t>(kOutputStep, output.size() - produced));
    stream.next_out = output.data() + produced;
    stream.avail_out = room;
    status = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    // Asked before the status is looked at, so a cancel wins even when this call ended or broke
    // the stream.
    if (progress && !progress(name, fraction)) {
      cancelled = true;
      break;
    }
    // Leaves at the stream's end and on errors. Input that runs out early ends here too, as
    // inflate reports Z_BUF_ERROR once it can make no progress.
    if (status != Z_OK) {
      break;
    }
  }
  // The stream must end exactly at the declared size with all input used. For a declared 1000
  // bytes, a stream of 1200 fills the output without reaching its end, and one of 800 ends with
  // too small a total; both are skipped.
  const bool good = !cancelled && status == Z_STREAM_END && stream.total_out == output.size() &&
                    stream.total_in == input.size();
  inflateEnd(&stream);
  if (cancelled) {
    return Inflated::kCancelled;
  }
  return good ? Inflated::kGood : Inflated::kSkip;
}

}  // namespace

// Entries are handed over during the walk, so an error text can still follow entries that
// `onEntry` has already taken.
std::optional<std::string> ScanZipForRoms(const std::filesystem::path& archive,
                                          const std::function<bool(std::vector<uint8_t>&)>& onEntry,
                                          const std::function<bool(const std::string&, double)>& progress) {
  ArchiveFile file(archive);
  if (!file.Open() || file.Size() < kEndRecordSize) {
    return std::string(kUnreadable);
  }
  const uint64_t size = file.Size();
  const uint64_t tailSize = std::min(size, kLargestTail);
  const uint64_t tailStart = size - tailSize;
  std::vector<uint8_t> tail;
  if (!file.Read(tailStart, tailSize, tail)) {
    return std::string(kUnreadable);
  }
  // The end record whose comment ends exactly at the end of the file,
  // searched from the back.
  std::optional<size_t> end;
  // Starts at the last place a whole record fits and counts down to 0: a tail of 122 bytes is
  // tried from 100. The size check above keeps the subtraction from wrapping.
  for (size_t at = static_cast<size_t>(tailSize - kEndRecordSize) + 1; at-- > 0;) {
    if (LoadLittleEndian32(&tail[at]) == kEndSignature &&
        at + kEndRecordSize + LoadLittleEndian16(&tail[at + 20]) == tailSize) {
      end = at;
      break;
    }
  }
  if (!end) {
    return std::string(kUnreadable);
  }
  const uint8_t* record = &tail[*end];
  const uint64_t recordOffset = tailStart + *end;
  const uint16_t entriesHere = LoadLittleEndian16(record + 8);
  const uint16_t total = LoadLittleEndian16(record + 10);
  const uint64_t directorySize = LoadLittleEndian32(record + 12);
  const uint64_t directoryOffset = LoadLittleEndian32(record + 16);
  // Accepts one-disk archives only; a count of 0xFFFF is the ZIP64 marker. The sum is of 32-bit
  // values held in 64 bits, so it cannot wrap.
  if (LoadLittleEndian16(record + 4) != 0 || LoadLittleEndian16(record + 6) != 0 || entriesHere != total ||
      total == 0xFFFF || directoryOffset + directorySize > recordOffset) {
    return std::string(kUnreadable);
  }
  const uint64_t directoryEnd = directoryOffset + directorySize;

  uint64_t position = directoryOffset;
  std::vector<uint8_t> header;
  std::vector<uint8_t> local;
  std::vector<uint8_t> data;
  for (uint32_t index = 0; index < total; ++index) {
    if (position + kCentralHeaderSize > directoryEnd || !file.Read(position, kCentralHeaderSize, header) ||
        LoadLittleEndian32(header.data()) != kCentralSignature) {
      return std::string(kUnreadable);
    }
    const uint16_t flags = LoadLittleEndian16(&header[8]);
    const uint16_t method = LoadLittleEndian16(&header[10]);
    const uint32_t crc = LoadLittleEndian32(&header[16]);
    const uint32_t compressedSize = LoadLittleEndian32(&header[20]);
    const uint32_t uncompressedSize = LoadLittleEndian32(&header[24]);
    const uint16_t nameLength = LoadLittleEndian16(&header[28]);
    // The name, extra field and comment follow the fixed part: a name of 8 and an extra field of
    // 24 bytes make 78.
    const uint64_t headerLength =
        kCentralHeaderSize + nameLength + LoadLittleEndian16(&header[30]) + LoadLittleEndian16(&header[32]);
    const uint16_t diskStart = LoadLittleEndian16(&header[34]);
    const uint64_t localOffset = LoadLittleEndian32(&header[42]);
    std::vector<uint8_t> nameBytes;
    if (position + headerLength > directoryEnd || !file.Read(position + kCentralHeaderSize, nameLength, nameBytes)) {
      return std::string(kUnreadable);
    }
    const std::string name(nameBytes.begin(), nameBytes.end());
    const uint64_t next = position + headerLength;
    // Moved on before any `continue` below, so a skipped entry still leads to the next header.
    position = next;

    const double fraction = static_cast<double>(index) / static_cast<double>(total);
    if (progress && !progress(name, fraction)) {
      return std::string(kCancelled);
    }
    const std::string extension = LowerNameExtension(name);
    if (extension != ".z64" && extension != ".n64" && extension != ".v64" && extension != ".bin") {
      continue;
    }
    // Bit 0 marks encryption; methods 0 and 8 are stored and deflated. The size limits come before
    // the buffers are allocated.
    if ((flags & 1) != 0 || (method != 0 && method != 8) || uncompressedSize == 0 ||
        uncompressedSize > kZipLargestEntry || compressedSize > kZipLargestCompressed || diskStart != 0 ||
        localOffset + kLocalHeaderSize > directoryEnd) {
      continue;
    }
    // Sizes and checksum come from the central header, since a local header may leave them zero
    // when a data descriptor follows the data.
    if (!file.Read(localOffset, kLocalHeaderSize, local) || LoadLittleEndian32(local.data()) != kLocalSignature ||
        LoadLittleEndian16(&local[6]) != flags || LoadLittleEndian16(&local[8]) != method) {
      continue;
    }
    // Uses the local header's own name and extra lengths, which may differ from the central ones.
    const uint64_t dataStart =
        localOffset + kLocalHeaderSize + LoadLittleEndian16(&local[26]) + LoadLittleEndian16(&local[28]);
    if (dataStart + compressedSize > directoryEnd || !file.Read(dataStart, compressedSize, data)) {
      continue;
    }
    std::vector<uint8_t> bytes;
    if (method == 0) {
      if (compressedSize != uncompressedSize) {
        continue;
      }
      bytes = std::move(data);
      data.clear();
    } else {
      bytes.assign(uncompressedSize, 0);
      const Inflated inflated = Inflate(data, bytes, name, fraction, progress);
      if (inflated == Inflated::kCancelled) {
        return std::string(kCancelled);
      }
      if (inflated == Inflated::kSkip) {
        continue;
      }
    }
    // Checked before `onEntry`, which may change the bytes.
    if (crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())) != crc) {
      continue;
    }
    if (!onEntry(bytes)) {
      return std::string(kCancelled);
    }
  }
  return std::nullopt;
}

}  // namespace brackwind
