/*
 * Lists the files of an ISO 9660 volume with their start sectors and sizes. The volume descriptors
 * are scanned first for the root directories of the primary and the Joliet tree; then one tree is
 * walked recursively, Joliet by preference. The recursion shares one entry list and one set of
 * visited directory sectors, and both must be emptied before another tree is tried.
 */
#include "disc/iso9660.h"

#include <string_view>

#include "disc/disc_track.h"

namespace brackwind {
namespace {

constexpr std::uint32_t kSectorBytes = 2048;
constexpr std::uint32_t kFirstDescriptor = 16;
// Bounds the scan to 48 sectors when no terminator descriptor turns up.
constexpr std::uint32_t kLastDescriptor = 63;
constexpr std::size_t kRootRecord = 156;
// 33 fixed bytes and an identifier of at least one byte.
constexpr std::size_t kMinRecord = 34;

// Bytes 88 to 90 hold the escape sequence that marks UCS-2 names; the last character tells its
// level 1, 2 or 3.
bool IsJolietEscape(std::span<const std::uint8_t> d) {
  if (d[88] != '%' || d[89] != '/') return false;
  return d[90] == '@' || d[90] == 'C' || d[90] == 'E';
}

// Names become path elements below the import's destination: a name that
// would climb out of its directory or carry a separator is refused.
bool IsSafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string ReadIsoName(std::span<const std::uint8_t> identifier, bool joliet) {
  std::string name;
  if (joliet) {
    // Joliet names are big-endian; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < identifier.size(); i += 2) {
      // Each UTF-16 unit on its own; surrogate halves are not combined.
      const unsigned unit = (static_cast<unsigned>(identifier[i]) << 8) | identifier[i + 1];
      if (unit < 0x80) {
        name.push_back(static_cast<char>(unit));
      } else if (unit < 0x800) {
        name.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        name.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      } else {
        name.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        name.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        name.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      }
    }
  } else {
    name.assign(identifier.begin(), identifier.end());
  }
  // Cuts the version first, since the dot of a name without extension is only last after that:
  // "README.;1" becomes "README." and then "README". The result may be empty, which the walk
  // refuses.
  if (const std::size_t semicolon = name.find(';'); semicolon != std::string::npos) name.resize(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Appends files depth first in record order. One bad record or subdirectory fails the whole walk,
// and entries found until then stay in the list.
bool WalkIsoDirectory(DataTrackReader& reader, std::uint32_t firstSector, std::uint32_t dataLength,
                      const std::filesystem::path& relativePath, bool joliet, int depth,
                      std::vector<DiscEntry>& entries, std::set<std::uint32_t>& visited) {
  if (depth > kMaxIsoDepth) return false;
  // Tested before the visited set, so several empty directories may name the same sector.
  if (dataLength == 0) return true;
  // A directory reached twice means a loop or a shared extent, and the walk would otherwise repeat
  // it.
  if (!visited.insert(firstSector).second) return false;
  std::vector<std::uint8_t> data;
  // Rounds up without adding to dataLength, which could overflow: 5000 bytes need 3 sectors.
  const std::uint32_t sectors = dataLength / kSectorBytes + (dataLength % kSectorBytes != 0 ? 1 : 0);
  if (!reader.ReadUserData(firstSector, sectors, data)) return false;

  std::size_t pos = 0;
  while (pos < dataLength) {
    const std::size_t length = data[pos];
    if (length == 0) {
      // Records do not cross sectors, so a zero length at 2000 moves on to 2048.
      pos = (pos / kSectorBytes + 1) * kSectorBytes;  // padding to the end of the sector
      continue;
    }
    // The minimum length also guarantees that the identifier length at byte 32 lies inside the
    // record.
    if (length < kMinRecord || length > dataLength - pos) return false;
    const std::size_t idLength = data[pos + 32];
    if (idLength == 0 || idLength > length - 33) return false;
    const std::span<const std::uint8_t> id(data.data() + pos + 33, idLength);
    // The one-byte identifiers 0 and 1 stand for the directory itself and its parent; following
    // them would run into the visited check.
    if (idLength == 1 && (id[0] == 0 || id[0] == 1)) {
      pos += length;
      continue;
    }
    const std::string name = ReadIsoName(id, joliet);
    if (!IsSafeName(name)) return false;
    const std::filesystem::path path = relativePath / name;
    const std::span<const std::uint8_t> record(data.data() + pos, length);
    // Extent and size are stored in both byte orders, the little-endian copy first.
    const auto extent = static_cast<std::uint32_t>(ReadLittleEndian(record, 2, 4));
    const auto size = static_cast<std::uint32_t>(ReadLittleEndian(record, 10, 4));
    if ((record[25] & 2) != 0) {
      if (!WalkIsoDirectory(reader, extent, size, path, joliet, depth + 1, entries, visited)) return false;
    } else {
      entries.push_back({path, extent, size, {}});
    }
    pos += length;
  }
  return true;
}

std::expected<std::vector<DiscEntry>, std::string> ReadIsoVolume(DataTrackReader& reader) {
  struct Root {
    std::uint32_t extent = 0;
    std::uint32_t length = 0;
    bool seen = false;
  };
  Root primary;
  Root joliet;
  std::vector<std::uint8_t> descriptor;
  for (std::uint32_t sector = kFirstDescriptor; sector <= kLastDescriptor; ++sector) {
    if (!reader.ReadUserData(sector, 1, descriptor)) {
      return std::unexpected("The data track ends before its volume descriptors.");
    }
    if (std::string_view(reinterpret_cast<const char*>(descriptor.data()) + 1, 5) != "CD001") {
      return std::unexpected("The data track is not an ISO 9660 volume.");
    }
    const std::span<const std::uint8_t> d(descriptor);
    const Root root{static_cast<std::uint32_t>(ReadLittleEndian(d, kRootRecord + 2, 4)),
                    static_cast<std::uint32_t>(ReadLittleEndian(d, kRootRecord + 10, 4)), true};
    // A later descriptor of the same kind replaces an earlier one; a type 2 descriptor without the
    // Joliet escape is passed over.
    if (d[0] == 1) {
      primary = root;
    } else if (d[0] == 2 && IsJolietEscape(d)) {
      joliet = root;
    } else if (d[0] == 255) {
      break;
    }
  }
  if (!primary.seen && !joliet.seen) return std::unexpected("Missing primary volume descriptor.");
  std::vector<DiscEntry> entries;
  std::set<std::uint32_t> visited;
  if (joliet.seen) {
    if (WalkIsoDirectory(reader, joliet.extent, joliet.length, {}, true, 0, entries, visited)) return entries;
    // Mastering tools relocate deep directories only in the primary tree, so
    // a Joliet tree that is too deep (or damaged) may still have a readable
    // primary one beside it.
    if (!primary.seen) return std::unexpected("A directory of the volume cannot be read.");
    // The failed walk left partial results; stale visited sectors could also make the primary walk
    // refuse a directory as already seen.
    entries.clear();
    visited.clear();
  }
  if (!WalkIsoDirectory(reader, primary.extent, primary.length, {}, false, 0, entries, visited)) {
    return std::unexpected("A directory of the volume cannot be read.");
  }
  return entries;
}

}  // namespace brackwind
