#pragma once
// Per-release data of the four cartridge releases: identification, layout
// of the image, and the addresses of data in the main segment that the
// converters read. Where a value can only be taken from an original
// cartridge and nobody here has one, the built-in table leaves it empty
// (an empty digest identifies nothing, an empty manifest extracts nothing).
//
// Tests install synthetic tables with ScopedCartridgeTables; the program
// itself always reads the built-in ones.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

enum class RomRelease : int32_t { Usa = 0, Jpn = 1, Eur = 2, Asia = 3 };

inline constexpr std::array<RomRelease, 4> kRomReleases = {RomRelease::Usa, RomRelease::Jpn, RomRelease::Eur,
                                                           RomRelease::Asia};

struct RomReleaseInfo {
  RomRelease release = RomRelease::Usa;
  std::string digest;    // SHA-1 of the big-endian image, 40 lower-case hex digits
  std::string region;    // names the region directory n64/<region>
  std::string manifest;  // the assets after the main segment, one line each
  std::string language;  // tag of the release's texts
  uint64_t segmentLength = 0;  // the main segment, from image byte 0x1000 on
};

// Cartridge RAM addresses of the font data in the main segment.
struct FontAddresses {
  uint32_t large = 0;
  uint32_t small = 0;
  uint32_t largeGradient = 0;
  uint32_t largeShadowGradient = 0;
  uint32_t smallGradient = 0;
  uint32_t smallShadowGradient = 0;
  uint32_t glyphMap = 0;
  uint32_t largeGlyphStarts = 0;
  uint32_t smallGlyphStarts = 0;
};

// Cartridge RAM addresses of the light records of the front end's scenes.
struct SceneLightAddresses {
  uint32_t splash = 0;
  uint32_t menu = 0;
};

// Segment offsets of the race's particle textures.
struct EffectImageOffsets {
  uint32_t smoke = 0;
  uint32_t spray = 0;
};

// Cartridge RAM addresses of the menus' tables in the main segment.
struct MenuDataAddresses {
  uint32_t trackMenu = 0;
  uint32_t weatherNames = 0;
  uint32_t trackCount = 0;
  uint32_t carCount = 0;
  uint32_t cars = 0;
  uint32_t seasons = 0;
  uint32_t engineLayoutNames = 0;
  uint32_t driveTypeNames = 0;
  uint32_t handling = 0;
  uint32_t transmission = 0;
  uint32_t tires = 0;
  uint32_t suspension = 0;
  uint32_t decals = 0;
};

// Cartridge RAM addresses of the menus' marker meshes and sky reflection.
struct MenuStageAddresses {
  uint32_t menuChoiceMarker = 0;     // 12 vertices
  uint32_t carStageChoiceMarker = 0; // 12 vertices
  uint32_t shadow = 0;               // 8 vertices
  uint32_t reflectionSelector = 0;
};

// The lists of a text row, by the release that reads them.
enum class TextList : size_t { UsaAndAsia = 0, Eur = 1, Jpn = 2 };

// Where the lines of one string-table key lie in each release: cartridge RAM
// addresses of lines that end at a NUL byte. An empty list means the release
// lacks the text; the asia release reads the usa list shifted.
struct TextLocationRow {
  std::string key;
  std::array<uint32_t, 3> lineCounts{};  // lines each list has in the releases
  std::array<std::vector<uint32_t>, 3> lines;
};

struct CartridgeTables {
  std::array<RomReleaseInfo, 4> releases;  // in release order
  std::array<FontAddresses, 4> fonts;
  std::array<SceneLightAddresses, 4> lights;
  std::array<EffectImageOffsets, 4> effects;
  std::vector<TextLocationRow> texts;  // the string-table keys in table order
  std::array<MenuDataAddresses, 4> menus;
  std::array<MenuStageAddresses, 4> menuStages;
};

// The tables that the program ships.
const CartridgeTables& BuiltInCartridgeTables();
// The tables in force: the built-in ones unless a test installed others.
const CartridgeTables& ActiveCartridgeTables();

// Installs a copy of synthetic tables for its lifetime. Install before any
// conversion starts and keep it alive until every conversion has ended.
class ScopedCartridgeTables {
 public:
  explicit ScopedCartridgeTables(CartridgeTables tables);
  ~ScopedCartridgeTables();
  ScopedCartridgeTables(const ScopedCartridgeTables&) = delete;
  ScopedCartridgeTables& operator=(const ScopedCartridgeTables&) = delete;

 private:
  CartridgeTables tables_;
  const CartridgeTables* previous_;
};

// The row of the release in the active table (a linear search), or nothing.
const RomReleaseInfo* FindRomReleaseInfo(RomRelease release);
const FontAddresses& FontAddressesOf(RomRelease release);
const SceneLightAddresses& SceneLightAddressesOf(RomRelease release);
const EffectImageOffsets& EffectImageOffsetsOf(RomRelease release);
const MenuDataAddresses& MenuDataAddressesOf(RomRelease release);
const MenuStageAddresses& MenuStageAddressesOf(RomRelease release);

// The release whose region directory or record name this is ("usa", "jpn",
// "eur", "asia"), or nothing.
std::optional<RomRelease> RomReleaseFromName(std::string_view name);
std::string_view RomReleaseName(RomRelease release);

// The asset names of the release's manifest in manifest order, padding left
// out. They are known even where the manifest's offsets are not.
std::span<const std::string_view> ManifestAssetNames(RomRelease release);

namespace cartridge_data {
// The table modules, one per kind of data.
extern const std::array<std::string_view, 4> kReleaseDigests;
extern const std::array<std::string_view, 4> kManifests;
extern const std::array<uint64_t, 4> kSegmentLengths;
extern const std::array<FontAddresses, 4> kFontAddresses;
extern const std::array<SceneLightAddresses, 4> kSceneLightAddresses;
extern const std::array<EffectImageOffsets, 4> kEffectImageOffsets;
std::vector<TextLocationRow> TextLocations();
extern const std::array<MenuDataAddresses, 4> kMenuDataAddresses;
extern const std::array<MenuStageAddresses, 4> kMenuStageAddresses;
}  // namespace cartridge_data

}  // namespace brackwind
