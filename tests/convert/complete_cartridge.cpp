#include "complete_cartridge.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "console/console_test_table.h"
#include "convert/cartridge_texts.h"
#include "convert/import_files.h"
#include "engine/planar_rle.h"
#include "sdl/sha1.h"
#include "segment_builder.h"
#include "support/cartridge_fixture.h"
#include "support/console_model_files.h"
#include "support/xm_writer.h"

namespace brackwind::test {

namespace {

// The segment is the game's code and data: the boot copies its first MiB to
// 0x80200000, and the attract program's uninitialised data from 0x80260000
// on must start as zeros, so the segment's content ends below 0x60000 and
// the rest of the MiB stays empty.
constexpr uint32_t kSegmentSize = 0x100000;
constexpr uint32_t kSegmentContentLimit = 0x60000;
// The word the attract program reads at image offset 0x40: the scenario of
// a demo that records eight frames and ends, and the one of a demo that
// takes its track, car and length from the next three words.
constexpr uint32_t kDemoScenario = 1;
constexpr uint32_t kPlayableDemoScenario = 9;

// The attract program of the console tests (built by the MIPS cross
// compiler), linked to run from the segment's start; empty when it was not
// built, and then no demo is recorded.
const std::vector<uint8_t>& AttractProgram() {
  static const std::vector<uint8_t> program = [] {
    std::ifstream file(ATTRACT_PROGRAM, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }();
  return program;
}
// Menu items: a model each, and a record in the segment that names it.
constexpr const char* kMenuItems[] = {"menu-items/handling/type-1", "menu-items/reset-to-first-season"};
constexpr std::string_view kTextKey = "n64.controllerCheck.controllerNotFound";

// The glyph file of the Japanese fonts: every glyph plain and empty but the
// first, which is packed.
std::vector<uint8_t> GlyphFile() {
  std::vector<uint8_t> file(16 + 4 * 204, 0);
  const std::vector<uint8_t> glyph(1440, 0xF7);
  std::vector<uint8_t> packed(4096);
  const int32_t n = EncodePlanarRle(packed.data(), 4096, glyph.data(), 1440, 1);
  PutBigEndian32(file, size_t{16}, static_cast<uint32_t>(file.size()));
  file.resize(file.size() + 4);
  PutBigEndian32(file, file.size() - 4, static_cast<uint32_t>(n));
  file.insert(file.end(), packed.begin(), packed.begin() + n);
  for (int i = 1; i <= 203; ++i) {
    PutBigEndian32(file, 16 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(-static_cast<int32_t>(file.size())));
  }
  return file;
}

uint32_t PutVertices(SegmentBuilder& s, uint32_t count) {
  const uint32_t address = s.Reserve(16 * count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = address + 16 * i;
    s.Word(at, 0xFFFF0000u);
    s.Word(at + 4, i << 16 | 0xAAAA);
    s.Word(at + 12, 0xF0000000u | i << 16 | 0x80FF);
  }
  return address;
}

struct Layout {
  FontAddresses fonts;
  SceneLightAddresses lights;
  EffectImageOffsets effects;
  MenuStageAddresses stage;
  MenuDataAddresses menus;
  uint32_t text = 0;
  uint32_t descriptor = 0;  // segment offset of the logo texture's descriptor
  uint32_t trackMenu = 0;
};

// The segment of a release; every release has the same layout and its own
// filler bytes. `modelOffset` is the image offset of the menu model.
std::vector<uint8_t> BuildSegment(RomRelease release, uint32_t modelOffset,
                                  const std::map<std::string, brackwind::ManifestEntry>& items, Layout& at) {
  SegmentBuilder s;
  // The attract program first (with its observed functions at 0x40000),
  // then the tables the import reads.
  const std::vector<uint8_t>& program = AttractProgram();
  const uint32_t programEnd = std::max<uint32_t>(0x100, static_cast<uint32_t>(program.size() + 15) & ~15u);
  s.Reserve(programEnd);
  const auto take = [&s](uint32_t length) { return s.Reserve(length); };
  at.fonts = {take(704 * 80), take(392 * 40), take(320), take(320), take(320), take(320), take(96), take(220), take(220)};
  at.lights = {take(24), take(24)};
  at.effects = {take(4096) - SegmentBuilder::kBase, take(1024) - SegmentBuilder::kBase};
  at.descriptor = take(20) - SegmentBuilder::kBase;
  // Fill what is there so far with the release's own bytes.
  const std::vector<uint8_t> filler = PatternBytes(s.bytes.size() - programEnd, 100 + static_cast<uint32_t>(release));
  std::copy(filler.begin(), filler.end(), s.bytes.begin() + programEnd);
  std::copy(program.begin(), program.end(), s.bytes.begin());
  // The glyph start tables hold places within their sheets, as a release's
  // do (the game refuses a font whose glyphs reach outside their sheet).
  for (uint32_t i = 0; i < 55; ++i) {
    s.Word(at.fonts.largeGlyphStarts + 4 * i, i * 12);
    s.Word(at.fonts.smallGlyphStarts + 4 * i, i * 7);
  }

  at.stage.menuChoiceMarker = PutVertices(s, 12);
  at.stage.carStageChoiceMarker = PutVertices(s, 12);
  at.stage.shadow = PutVertices(s, 8);
  std::array<uint32_t, 4> texels{}, palettes{};
  for (uint32_t k = 0; k < 4; ++k) {
    texels[k] = s.Reserve(2048);
    palettes[k] = s.Reserve(32);
    for (uint32_t i = 0; i < 2048; ++i) {
      s.Byte(texels[k] + i, static_cast<uint8_t>(k == 3 ? i * 7 : 0x11));
    }
    for (uint32_t e = 0; e < 16; ++e) {
      s.Byte(palettes[k] + 2 * e, static_cast<uint8_t>(k == 3 ? e * 16 + 1 : 0));
      s.Byte(palettes[k] + 2 * e + 1, static_cast<uint8_t>(k == 3 ? 0x41 : 0));
    }
  }
  at.stage.reflectionSelector =
      s.Words({texels[0], texels[1], texels[2], texels[3], palettes[0], palettes[1], palettes[2], palettes[3], 0,
               0x03000000});

  const uint32_t desert = s.String("DESERT");
  at.menus.trackMenu = s.Reserve(11 * 380);
  for (uint32_t i = 0; i < 11; ++i) {
    const uint32_t entry = at.menus.trackMenu + 380 * i;
    s.Word(entry, desert);
    s.Word(entry + 4, 0x80000000u + i);
    s.Word(entry + 12, modelOffset);
  }
  at.menus.weatherNames =
      s.Words({s.String("SUNNY"), s.String("FOG"), s.String("RAIN"), s.String("SNOW"), s.String("NIGHT")});
  at.menus.trackCount = s.Words({11});
  at.menus.carCount = s.Words({1});
  const uint32_t carName = s.String("TYPE CE");
  at.menus.cars = s.Reserve(96);
  s.Word(at.menus.cars, carName);
  const uint32_t seasonName = s.String("SEASON");
  at.menus.seasons = s.Reserve(6 * 28);
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t season = at.menus.seasons + 28 * i;
    s.Word(season, seasonName);
    s.Word(season + 4, seasonName);
    s.Word(season + 8, 1);
  }
  at.menus.engineLayoutNames = s.Words({s.String("FRONT"), s.String("MID"), s.String("REAR")});
  at.menus.driveTypeNames = s.Words({s.String("4WD"), s.String("FWD"), s.String("RWD")});
  at.menus.handling = at.menus.transmission = at.menus.tires = at.menus.suspension = at.menus.decals = s.Words({0});
  // Each item's record: its name, its flags, a zero word, then where its
  // model lies in the image.
  uint32_t flags = 1;
  for (const char* item : kMenuItems) {
    const auto found = items.find(item);
    const std::string_view name = std::string_view(item).substr(std::string_view(item).rfind('/') + 1);
    const uint32_t text = s.String(std::string(name == "type-1" ? "TYPE 1" : "RESET"));
    s.Words({text, flags++, 0, found != items.end() ? found->second.offset : 0,
             found != items.end() ? found->second.end : 0});
  }

  // The text, at its usa address and where the asia release reads it.
  s.Reserve(0x600);
  at.text = s.String("CONTROLLER NOT FOUND");
  const uint32_t asia = AsiaTextAddress(at.text);
  const std::string_view line = "CONTROLLER NOT FOUND";
  std::copy(line.begin(), line.end(), s.bytes.begin() + (asia - SegmentBuilder::kBase));
  s.Byte(static_cast<uint32_t>(asia + line.size()), 0);
  if (s.bytes.size() > kSegmentContentLimit) {
    throw std::length_error("the synthetic segment outgrew the attract program's room");
  }
  s.bytes.resize(kSegmentSize, 0);
  return s.bytes;
}

// A short module that players accept: one square-wave instrument, a few
// notes of a tune that `tune` shifts, so that each piece is its own.
std::vector<uint8_t> Music(int tune) {
  XmModuleDef def;
  def.channels = 2;
  def.speed = 6;
  def.bpm = static_cast<uint16_t>(110 + 5 * tune);
  def.patterns = {EmptyPattern(16, 2)};
  static constexpr const char* kNotes[] = {"C-4", "E-4", "G-4", "C-5"};
  for (int row = 0; row < 16; row += 4) {
    XmCell& cell = def.patterns[0][static_cast<size_t>(row)][0];
    cell.note = XmNote(kNotes[(row / 4 + tune) % 4]);
    cell.instrument = 1;
    cell.volume = 0x30;
  }
  XmCell bass;
  bass.note = XmNote("C-3");
  bass.instrument = 1;
  def.patterns[0][8][1] = bass;
  XmSampleDef wave;
  wave.data = SquareWave(256, 32, 40);
  wave.loopLength = 256;
  wave.type = 1;
  def.instruments = {wave};
  const std::vector<uint8_t> bytes = WriteXm(def);
  return {bytes.begin(), bytes.end()};
}

// The console's sounds: signed 8-bit samples of a decaying tone.
std::vector<uint8_t> Tone(size_t count, uint32_t period) {
  std::vector<uint8_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const int level = static_cast<int>(100 * (count - i) / count);
    samples[i] = static_cast<uint8_t>(static_cast<int8_t>((i / (period / 2)) % 2 == 0 ? level : -level));
  }
  return samples;
}

std::vector<SyntheticAsset> Assets(RomRelease release) {
  const uint32_t seed = 10 * static_cast<uint32_t>(release);
  const std::vector<uint8_t> parts = BuildSyntheticParts().file;
  std::vector<SyntheticAsset> assets;
  assets.push_back({"segments/ghostRecording", PatternBytes(800, seed + 1), true, 300, 6, 2});
  if (release == RomRelease::Jpn) {
    assets.push_back({"segments/cachedGlyphs", GlyphFile(), false, 0, 0, 0});
  }
  assets.push_back({"sounds/beep", Tone(5001, 20 + seed), true, 2000, 6, 0});
  assets.push_back({"sounds/same", Tone(501, 8), true, 2000, 6, 0});
  assets.push_back({"constants/splash_sound_a", Tone(300, 12 + seed), false, 0, 0, 0});
  assets.push_back({"segments/menuMusic", Music(static_cast<int>(release)), true, 1000, 6, 0});
  for (int k = 0; k < 5; ++k) {
    assets.push_back({"music/track-" + std::to_string(k), Music(k + 1), true, 1000, 6, 0});
  }
  // Real models of every kind the cartridge import converts: a car, a
  // track in its two halves, the splash screens' and the menus' models.
  SyntheticCarOptions car;
  car.imageOffset = 0;
  assets.push_back({"cars/type-ce/model", BuildSyntheticCar(car).file, true, 4096, 6, 0});
  assets.push_back({"tracks/desert/geometry", BuildSyntheticTrack().file, true, 4096, 6, 0});
  assets.push_back({"tracks/desert/textures", PatternBytes(64, seed + 9), false, 0, 0, 0});
  assets.push_back({"tracks/desert/menu-model", parts, false, 0, 0, 0});
  for (const char* splash : {"constants/splash_developer_logo", "constants/splash_title_a", "segments/startLights"}) {
    assets.push_back({splash, parts, false, 0, 0, 0});
  }
  for (const char* item : kMenuItems) {
    assets.push_back({item, parts, false, 0, 0, 0});
  }
  assets.push_back({"data/g_texLogo", {0xF8, 0x01, 0x07, 0xC1, 0x00, 0x3F, 0xFF, 0xFE}, false, 0, 0, 8});
  return assets;
}

struct Built {
  SyntheticCartridge cartridge;
  Layout layout;
};

Built Build(RomRelease release, const std::vector<SyntheticAsset>& extra = {}, const SegmentPatch& patch = {}) {
  std::vector<SyntheticAsset> assets = Assets(release);
  // An extra asset of a name the cartridge already holds takes its place.
  for (const SyntheticAsset& asset : extra) {
    const auto same = std::ranges::find(assets, asset.name, &SyntheticAsset::name);
    if (same != assets.end()) {
      *same = asset;
    } else {
      assets.push_back(asset);
    }
  }
  // Lay the image out once to learn the asset offsets the segment names.
  Layout layout;
  const SyntheticCartridge first = BuildSyntheticCartridge(BuildSegment(release, 0, {}, layout), assets);
  std::map<std::string, brackwind::ManifestEntry> entries;
  for (const brackwind::ManifestEntry& entry : brackwind::ReadManifestEntries(first.manifest)) {
    entries[entry.name] = entry;
  }
  std::vector<uint8_t> segment = BuildSegment(release, entries["tracks/desert/menu-model"].offset, entries, layout);
  const brackwind::ManifestEntry& logo = entries["data/g_texLogo"];
  PutBigEndian32(segment, layout.descriptor, logo.offset);
  PutBigEndian32(segment, layout.descriptor + 4, logo.end);
  PutBigEndian32(segment, layout.descriptor + 8, 0);
  PutBigEndian16(segment, layout.descriptor + 12, 2);
  PutBigEndian16(segment, layout.descriptor + 14, 2);
  segment[layout.descriptor + 16] = 0;
  segment[layout.descriptor + 17] = 2;
  PutBigEndian16(segment, layout.descriptor + 18, 0);
  if (patch) patch(segment, entries);
  SyntheticCartridge cartridge = BuildSyntheticCartridge(segment, assets);
  PutBigEndian32(cartridge.image, size_t{0x40}, kDemoScenario);
  return {std::move(cartridge), layout};
}

const Built& Cached(RomRelease release) {
  static std::mutex mutex;
  static std::map<RomRelease, Built> built;
  const std::lock_guard lock(mutex);
  auto it = built.find(release);
  if (it == built.end()) {
    it = built.emplace(release, Build(release)).first;
  }
  return it->second;
}

}  // namespace

std::vector<uint8_t> CompleteCartridgeImage(RomRelease release) { return Cached(release).cartridge.image; }

const LibultraTable& CompleteCartridgeConsoleTable() { return console_test::kTestTable; }

void RecordPlayableDemo(std::pair<std::vector<uint8_t>, CartridgeTables>& cartridge, RomRelease release, uint8_t track,
                        uint8_t car, uint32_t frames) {
  std::vector<uint8_t>& image = cartridge.first;
  PutBigEndian32(image, size_t{0x40}, kPlayableDemoScenario);
  PutBigEndian32(image, size_t{0x44}, 0x12345600u | track);
  PutBigEndian32(image, size_t{0x48}, 0x0BADF000u | car);
  PutBigEndian32(image, size_t{0x4C}, frames);
  cartridge.second.releases[static_cast<size_t>(release)].digest = Sha1Hex(image);
}

CartridgeTables CompleteCartridgeTables() {
  CartridgeTables tables;
  TextLocationRow text{std::string(kTextKey), {1, 1, 1}, {}};
  for (RomRelease release : kRomReleases) {
    const size_t i = static_cast<size_t>(release);
    const Built& built = Cached(release);
    RomReleaseInfo& row = tables.releases[i];
    row.release = release;
    row.digest = Sha1Hex(built.cartridge.image);
    row.region = std::string(kRomReleases[i] == RomRelease::Usa ? "usa"
                             : release == RomRelease::Jpn      ? "jpn"
                             : release == RomRelease::Eur      ? "eur"
                                                               : "asia");
    row.language = release == RomRelease::Jpn ? "ja" : release == RomRelease::Eur ? "en-gb" : "en-us";
    row.manifest = built.cartridge.manifest;
    row.segmentLength = built.cartridge.segmentLength;
    tables.fonts[i] = built.layout.fonts;
    tables.lights[i] = built.layout.lights;
    tables.effects[i] = built.layout.effects;
    tables.menus[i] = built.layout.menus;
    tables.menuStages[i] = built.layout.stage;
  }
  const uint32_t address = Cached(RomRelease::Usa).layout.text;
  text.lines = {std::vector<uint32_t>{address}, std::vector<uint32_t>{address}, std::vector<uint32_t>{address}};
  tables.texts.push_back(text);
  return tables;
}

std::pair<std::vector<uint8_t>, CartridgeTables> CompleteCartridgeWith(RomRelease release,
                                                                        const std::vector<SyntheticAsset>& extra,
                                                                        const SegmentPatch& patch) {
  const Built built = Build(release, extra, patch);
  CartridgeTables tables = CompleteCartridgeTables();
  RomReleaseInfo& row = tables.releases[static_cast<size_t>(release)];
  row.digest = Sha1Hex(built.cartridge.image);
  row.manifest = built.cartridge.manifest;
  row.segmentLength = built.cartridge.segmentLength;
  return {built.cartridge.image, std::move(tables)};
}

}  // namespace brackwind::test
