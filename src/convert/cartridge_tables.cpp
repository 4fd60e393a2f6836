/*
 * Assembles the per-release constants into one table set and hands out each release's entries from
 * whichever set is in force. Lookups go through a single global pointer: when it is null they fall
 * back to the built-in set, otherwise they read the set that a scope object installed. The
 * references and pointers returned for table entries point into that set, so they last only as
 * long as it does.
 */
#include "convert/cartridge_tables.h"

#include <atomic>

namespace brackwind {

namespace {

// Points into a live ScopedCartridgeTables and owns nothing; null selects the built-in set.
std::atomic<const CartridgeTables*> g_override{nullptr};

CartridgeTables MakeBuiltIn() {
  static constexpr std::array<std::string_view, 4> kRegions = {"usa", "jpn", "eur", "asia"};
  static constexpr std::array<std::string_view, 4> kLanguages = {"en-us", "ja", "en-gb", "en-us"};
  CartridgeTables tables;
  for (size_t i = 0; i < 4; ++i) {
    RomReleaseInfo& row = tables.releases[i];
    row.release = kRomReleases[i];
    row.digest = std::string(cartridge_data::kReleaseDigests[i]);
    row.region = std::string(kRegions[i]);
    row.manifest = std::string(cartridge_data::kManifests[i]);
    row.language = std::string(kLanguages[i]);
    row.segmentLength = cartridge_data::kSegmentLengths[i];
  }
  tables.fonts = cartridge_data::kFontAddresses;
  tables.lights = cartridge_data::kSceneLightAddresses;
  tables.effects = cartridge_data::kEffectImageOffsets;
  tables.texts = cartridge_data::TextLocations();
  tables.menus = cartridge_data::kMenuDataAddresses;
  tables.menuStages = cartridge_data::kMenuStageAddresses;
  return tables;
}

// A value outside the enum maps to 0, the usa entry, so the accessors below can return references
// without a failure case.
size_t IndexOf(RomRelease release) {
  const auto index = static_cast<size_t>(release);
  return index < 4 ? index : 0;
}

}  // namespace

const CartridgeTables& BuiltInCartridgeTables() {
  static const CartridgeTables tables = MakeBuiltIn();
  return tables;
}

const CartridgeTables& ActiveCartridgeTables() {
  const CartridgeTables* installed = g_override.load();
  return installed != nullptr ? *installed : BuiltInCartridgeTables();
}

// Publishes the address of its own member, so tables_ must be initialised before previous_, as the
// class declares them.
ScopedCartridgeTables::ScopedCartridgeTables(CartridgeTables tables)
    : tables_(std::move(tables)), previous_(g_override.exchange(&tables_)) {}

// Puts back the pointer found at construction, so nested scopes must end in reverse order.
ScopedCartridgeTables::~ScopedCartridgeTables() { g_override.store(previous_); }

// Matches the row's release field, not its position, so null is possible when an installed set has
// no such row.
const RomReleaseInfo* FindRomReleaseInfo(RomRelease release) {
  for (const RomReleaseInfo& row : ActiveCartridgeTables().releases) {
    if (row.release == release) {
      return &row;
    }
  }
  return nullptr;
}

const FontAddresses& FontAddressesOf(RomRelease release) { return ActiveCartridgeTables().fonts[IndexOf(release)]; }

const SceneLightAddresses& SceneLightAddressesOf(RomRelease release) {
  return ActiveCartridgeTables().lights[IndexOf(release)];
}

const EffectImageOffsets& EffectImageOffsetsOf(RomRelease release) {
  return ActiveCartridgeTables().effects[IndexOf(release)];
}

const MenuDataAddresses& MenuDataAddressesOf(RomRelease release) {
  return ActiveCartridgeTables().menus[IndexOf(release)];
}

const MenuStageAddresses& MenuStageAddressesOf(RomRelease release) {
  return ActiveCartridgeTables().menuStages[IndexOf(release)];
}

std::optional<RomRelease> RomReleaseFromName(std::string_view name) {
  for (RomRelease release : kRomReleases) {
    if (RomReleaseName(release) == name) {
      return release;
    }
  }
  return std::nullopt;
}

std::string_view RomReleaseName(RomRelease release) {
  switch (release) {
    case RomRelease::Usa: return "usa";
    case RomRelease::Jpn: return "jpn";
    case RomRelease::Eur: return "eur";
    case RomRelease::Asia: return "asia";
  }
  return "";
}

}  // namespace brackwind
