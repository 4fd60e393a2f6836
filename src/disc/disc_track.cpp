/*
 * Implements the helpers the disc-image readers share: turning a file name stored in a descriptor
 * into a path on disk, checking that track pieces do not collide, and reading numbers and byte
 * ranges. Name lookup runs in stages: the stored bytes are decoded to UTF-8, the result is placed
 * relative to the descriptor, and a case-insensitive search of the folder finds the actual file.
 * Failures come back as empty optionals, false or a cleared ok flag, not as messages.
 */
#include "disc/disc_track.h"

#include <algorithm>
#include <array>
#include <istream>
#include <limits>
#include <system_error>
#include <tuple>

#include <SDL3/SDL_log.h>

#include "sdl/text.h"

namespace brackwind {
namespace {

// Both limits include the terminator, so a name may have at most 2047 UTF-16 units or 4095 bytes.
constexpr std::size_t kMaxWideUnits = 2048;
constexpr std::size_t kMaxNarrowBytes = 4096;

// Does not check cp; callers must pass no surrogate and nothing above U+10FFFF. For example 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The smallest code point that needs each length, indexed by that length. C0 80 decodes to 0
    // with length 2, which is below 0x80 and so overlong.
    static constexpr std::array<std::uint32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Converts UTF-16LE to UTF-8 up to a zero unit. An empty name, an unpaired surrogate or a missing
// terminator gives nothing rather than a partial name.
std::optional<std::string> DecodeWideName(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::string out;
  bool sawTerminator = false;
  std::size_t pos = offset;
  for (std::size_t unit = 0; unit < kMaxWideUnits; ++unit, pos += 2) {
    // The first test keeps the subtraction from wrapping when offset already lies beyond the
    // buffer.
    if (pos > bytes.size() || bytes.size() - pos < 2) return std::nullopt;
    const auto u = static_cast<std::uint32_t>(ReadLittleEndian(bytes, pos, 2));
    if (u == 0) {
      sawTerminator = true;
      break;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;  // low half without its high half
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (bytes.size() - pos < 4) return std::nullopt;
      const auto low = static_cast<std::uint32_t>(ReadLittleEndian(bytes, pos + 2, 2));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      pos += 2;
      // The pair used two units, so the unit limit and pos both advance once more than the loop
      // does.
      ++unit;
      continue;
    }
    AppendUtf8(out, u);
  }
  if (!sawTerminator || out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> DecodeNarrowName(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size()) return std::nullopt;
  const std::size_t limit = std::min(bytes.size() - offset, kMaxNarrowBytes);
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = begin + static_cast<std::ptrdiff_t>(limit);
  const auto zero = std::find(begin, end, std::uint8_t{0});
  // No zero byte within the limit and a zero as the very first byte are both refused.
  if (zero == end || zero == begin) return std::nullopt;
  std::string out(begin, zero);
  if (!IsValidUtf8(out)) return std::nullopt;
  return out;
}

// Windows-1252 at 0x80..0x9F; its unassigned positions keep their C1 code.
constexpr std::array<std::uint16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Follows symbolic links, so a link to a regular file counts; an error while asking counts as no.
bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

}  // namespace

std::string NarrowPath(const std::filesystem::path& path) { return path.string(); }

// The exact spelling wins without a folder scan. If several names differ only in case, the first
// one the directory iteration yields is taken, and its order is unspecified.
std::filesystem::path FindCompanionFile(const std::filesystem::path& path) {
  if (IsRegularFile(path)) return path;
  const std::string name = LowerAscii(NarrowPath(path.filename()));
  // A bare file name has an empty parent, which cannot be iterated, so the current folder is named
  // explicitly.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return path;
  // A failed increment turns the iterator into the end iterator, so an error midway ends the loop
  // and the path is returned unchanged.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (LowerAscii(NarrowPath(it->path().filename())) == name && IsRegularFile(it->path())) {
      return folder / it->path().filename();
    }
  }
  return path;
}

std::optional<std::filesystem::path> ResolveDataFileName(std::span<const std::uint8_t> bytes,
                                                         std::size_t offset, bool wide,
                                                         const std::filesystem::path& descriptorPath) {
  std::optional<std::string> name = wide ? DecodeWideName(bytes, offset) : DecodeNarrowName(bytes, offset);
  if (!name) return std::nullopt;
  // Done before the path is built, because where a backslash is no separator the whole stored name
  // would count as one element.
  std::replace(name->begin(), name->end(), '\\', '/');
  const std::filesystem::path namePath(*name);
  const std::filesystem::path bare = namePath.filename();
  // A pattern stands for the descriptor's own name with another extension: "*.bin" stored in
  // disc.cue gives disc.bin.
  if (NarrowPath(bare).starts_with("*.")) {
    std::filesystem::path own = descriptorPath;
    own.replace_extension(namePath.extension());
    return FindCompanionFile(own);
  }
  const std::filesystem::path parent = descriptorPath.parent_path();
  // A name that leaves the descriptor's folder (an absolute path, a drive
  // letter, or ".." on the way) is outside input pointing anywhere: the
  // file of that name beside the descriptor is taken first.
  const std::string firstElement = namePath.empty() ? std::string() : NarrowPath(*namePath.begin());
  // A drive letter is not absolute to std::filesystem on every platform, so "C:/a.bin" is
  // recognised by its first element, "C:".
  const bool absolute = namePath.is_absolute() || firstElement.ends_with(':');
  const bool climbs = std::any_of(namePath.begin(), namePath.end(), [](const auto& e) { return e == ".."; });
  if (absolute || climbs) {
    std::filesystem::path beside = FindCompanionFile(parent / bare);
    if (IsRegularFile(beside)) return beside;
  }
  // Joining an absolute name to parent yields the absolute name itself, so this also tries the
  // stored place when no file lay beside the descriptor.
  const std::filesystem::path candidate = FindCompanionFile(parent / namePath);
  std::error_code ec;
  // A link at the stored place is not taken for the data file.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(candidate, ec))) {
    if (namePath.is_absolute()) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Disc image data file %s is read from its absolute path.",
                  NarrowPath(candidate).c_str());
    }
    return candidate;
  }
  // The last resort drops stored folders and returns a path even if no file is there, so the
  // caller can still name what it looked for.
  return FindCompanionFile(parent / bare);
}

// An existing file decides which encoding was right. If neither reading leads to one, the UTF-8
// result is returned, which is empty when the bytes are not valid UTF-8.
std::optional<std::filesystem::path> ResolveNarrowDataFileName(const std::filesystem::path& descriptorPath,
                                                               std::string_view name) {
  if (name.empty() || name.size() > kMaxNarrowBytes - 1) return std::nullopt;
  std::vector<std::uint8_t> narrow(name.begin(), name.end());
  narrow.push_back(0);
  std::optional<std::filesystem::path> first = ResolveDataFileName(narrow, 0, false, descriptorPath);
  if (first && IsRegularFile(*first)) return first;

  std::vector<std::uint8_t> wide;
  wide.reserve(name.size() * 2 + 2);
  for (const char c : name) {
    const auto b = static_cast<std::uint8_t>(c);
    // Outside 0x80..0x9F Windows-1252 equals the Unicode code. Byte 0xE9 is stored as E9 00, while
    // 0x80 maps to 0x20AC and is stored as AC 20.
    const std::uint16_t unit = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80u] : b;
    wide.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    wide.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  wide.push_back(0);
  wide.push_back(0);
  std::optional<std::filesystem::path> second = ResolveDataFileName(wide, 0, true, descriptorPath);
  if (second && IsRegularFile(*second)) return second;
  return first;
}

// Tracks without pieces add no range and so are not checked here.
bool CheckTrackOverlap(std::span<const DiscTrack> tracks) {
  struct Range {
    std::filesystem::path path;
    std::uint64_t start;
    std::uint64_t end;
  };
  std::vector<Range> ranges;
  for (const DiscTrack& track : tracks) {
    for (const DiscTrackPiece& piece : track.pieces) {
      std::error_code ec;
      // Canonical paths make different spellings of one file, or links to it, compare equal.
      std::filesystem::path canonical = std::filesystem::weakly_canonical(piece.path, ec);
      if (ec || track.sectorSize == 0 || piece.sectorCount <= 0) return false;
      const auto count = static_cast<std::uint64_t>(piece.sectorCount);
      // These two tests rule out overflow in the length and in the end offset, which would
      // otherwise hide an overlap.
      if (count > std::numeric_limits<std::uint64_t>::max() / track.sectorSize) return false;
      const std::uint64_t length = count * track.sectorSize;
      if (piece.offset > std::numeric_limits<std::uint64_t>::max() - length) return false;
      ranges.push_back({std::move(canonical), piece.offset, piece.offset + length});
    }
  }
  // Sorting puts the ranges of one file side by side by start, so comparing neighbours is enough
  // to find an overlap.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return std::tie(a.path, a.start, a.end) < std::tie(b.path, b.start, b.end);
  });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    // The end is exclusive, so ranges that only touch pass: 0 to 2352 followed by 2352 to 4704.
    if (ranges[i].path == ranges[i - 1].path && ranges[i].start < ranges[i - 1].end) return false;
  }
  return true;
}

// Starts at the highest byte and shifts down to the lowest: 98 00 with width 2 gives 0x98. Width 0
// gives 0.
std::uint64_t ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return value;
}

std::uint64_t ReadBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

std::optional<std::vector<std::uint8_t>> ReadFileRange(std::istream& stream, std::int64_t offset,
                                                       std::uint64_t length) {
  // The limit is tested before the buffer is allocated, so a length taken from a damaged file
  // cannot ask for huge memory.
  if (length > kMaxFileRange || offset < 0) return std::nullopt;
  // An earlier read past the end leaves error flags set that would make the seek fail.
  stream.clear();
  if (!stream.seekg(static_cast<std::streamoff>(offset))) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (!stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
    return std::nullopt;
  }
  return bytes;
}

// Emptying the rest makes later reads of one or more bytes fail too, and nothing sets ok_ back to
// true.
void ByteCursor::Fail() {
  rest_ = {};
  ok_ = false;
}

// A failure returns 0, which is also a valid value, so callers must look at ok before trusting a
// zero.
std::uint64_t ByteCursor::ReadLittleEndian(std::size_t n) {
  if (n > 8 || rest_.size() < n) {
    Fail();
    return 0;
  }
  // The namespace is spelled out because the member of the same name hides the free function.
  const std::uint64_t value = brackwind::ReadLittleEndian(rest_, 0, n);
  rest_ = rest_.subspan(n);
  return value;
}

// The result is a view into the buffer given to the constructor, valid only as long as that
// buffer.
std::span<const std::uint8_t> ByteCursor::Take(std::size_t n) {
  if (rest_.size() < n) {
    Fail();
    return {};
  }
  const auto taken = rest_.first(n);
  rest_ = rest_.subspan(n);
  return taken;
}

std::span<const std::uint8_t> ByteCursor::TakeLengthPrefixed() {
  const std::uint64_t n = ReadLittleEndian(4);
  if (!ok_) return {};
  return Take(static_cast<std::size_t>(n));
}

}  // namespace brackwind
