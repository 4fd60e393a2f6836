#include "convert/cartridge_segment.h"

#include <bit>

#include <SDL3/SDL_log.h>

#include "assets/pack_directories.h"
#include "convert/import_files.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace fs = std::filesystem;

uint8_t CartridgeSegment::ReadByte(uint32_t address) const {
  if (address < kSegmentBaseAddress || address - kSegmentBaseAddress >= bytes.size()) {
    return 0;
  }
  return bytes[address - kSegmentBaseAddress];
}

uint32_t CartridgeSegment::ReadWord(uint32_t address) const {
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // An address near the top of the space wraps; what it reaches is not
    // the word's continuation, so it reads as 0.
    const uint8_t byte = address + i < address ? 0 : ReadByte(address + i);
    word = word << 8 | byte;
  }
  return word;
}

std::string CartridgeSegment::ReadString(uint32_t address) const {
  std::string text;
  if (address < kSegmentBaseAddress) {
    return text;
  }
  for (size_t i = address - kSegmentBaseAddress; i < bytes.size() && bytes[i] != 0; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

bool CartridgeSegment::Contains(uint32_t address, uint64_t length) const {
  return address >= kSegmentBaseAddress && uint64_t{address - kSegmentBaseAddress} + length <= bytes.size();
}

std::optional<std::string> CartridgeSegment::NameAt(uint32_t imageOffset) const {
  const auto found = names.find(imageOffset);
  if (found == names.end()) {
    return std::nullopt;
  }
  return found->second;
}

uint32_t SegmentWordAt(const CartridgeSegment* segment, uint32_t address) { return segment->ReadWord(address); }

float SegmentFloatAt(const CartridgeSegment* segment, uint32_t address) {
  return std::bit_cast<float>(segment->ReadWord(address));
}

std::optional<RomRelease> ReadCartridgeRelease(const PackEntry& directory) {
  const std::string region = ReadCartridgeRegion(directory);
  std::optional<RomRelease> release = region.empty() ? std::nullopt : RomReleaseFromName(region);
  // The asia release shares the usa region but not its offsets: its own
  // record tells it apart.
  if (release == RomRelease::Usa) {
    const GameConfig ini = ReadCartridgeIni(directory);
    if (GetIniString(ini, "Cartridge", kCartridgeReleaseKey) == "asia") {
      release = RomRelease::Asia;
    }
  }
  return release;
}

std::optional<CartridgeSegment> LoadCartridgeSegments(const PackEntry& directory) {
  const std::optional<RomRelease> release = ReadCartridgeRelease(directory);
  if (!release) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid cartridge import %s.", directory.Name().c_str());
    return std::nullopt;
  }
  const RomReleaseInfo* row = FindRomReleaseInfo(*release);
  // A pack's file (a mod may give its own): read through the pack read
  // path, so that a named pipe in its place or a file past what the
  // segment may hold is refused, not waited on or read whole.
  const PackEntry file = directory / "segment.bin";
  auto bytes = ReadPackFile(file, PackFileKind::kCartridgeSegment);
  if (!bytes || bytes->empty()) {
    if (!bytes && bytes.error().fault != PackReadFault::kMissing) {
      NoteRefusedEntry(file, bytes.error().reason);
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read the main segment %s.",
                   PackReadRefusalText(bytes.error()).c_str());
    } else if (bytes) {
      NoteRefusedEntry(file, "it is empty");
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The main segment %s is empty.", file.Name().c_str());
    } else {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing main segment in %s.", directory.Name().c_str());
    }
    return std::nullopt;
  }
  // The import writes the release's whole main segment. One that ends
  // before it was cut (a copy that stopped, a mod's file made short): what
  // lies past its end would read as zeros, a paint shop without its
  // pictures and credits without their pages, so the file is refused by
  // name and its pack's way taken.
  if (row != nullptr && row->segmentLength != 0 && bytes->size() < row->segmentLength) {
    const std::string reason = "it holds " + std::to_string(bytes->size()) + " bytes, and the " +
                               std::string(RomReleaseName(*release)) + " release's main segment holds " +
                               std::to_string(row->segmentLength) + ": it is cut";
    NoteRefusedEntry(file, reason);
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot use the main segment %s: %s.", file.Name().c_str(),
                 reason.c_str());
    return std::nullopt;
  }
  CartridgeSegment segment;
  segment.bytes = std::move(*bytes);
  if (row != nullptr) {
    ForEachManifestLine(row->manifest, [&](std::string_view text) {
      const std::optional<ManifestLine> line = ParseManifestLine(text);
      if (line && line->name != "padding") {
        segment.names[line->offset] = line->name;
      }
      return true;
    });
  }
  return segment;
}

void RecordCartridgeRelease(GameConfig& ini, RomRelease release) {
  const std::string_view name = RomReleaseName(release);
  SetIniValue(ini, "Cartridge", "Region", release == RomRelease::Asia ? std::string_view("usa") : name);
  SetIniValue(ini, "Cartridge", kCartridgeReleaseKey, name);
}

}  // namespace brackwind
