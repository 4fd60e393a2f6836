/*
 * Runs one cartridge import as a single straight sequence. The image is loaded, put into byte
 * order and identified, and its release row then gives the manifest, the segment length and the
 * region directory. Extraction fills that directory, and the later stages work from the files and
 * manifest entries it was given, so they must come after it. Model conversion and demo recording
 * are reached through RomImportSteps, which lets a caller replace them or leave them empty. The
 * first error or refused progress report ends the run and leaves what was already written; a
 * failed demo recording is only logged.
 */
#include "convert/rom_import.h"

#include <SDL3/SDL_log.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "convert/attract_demo.h"
#include "convert/cartridge_fonts.h"
#include "convert/cartridge_media.h"
#include "convert/cartridge_texts.h"
#include "convert/cartridge_textures.h"
#include "convert/import_files.h"
#include "convert/menu_data.h"
#include "convert/menu_items.h"
#include "convert/pc_models.h"
#include "convert/rom_image.h"
#include "convert/segment_view.h"
#include "model/car_model.h"
#include "model/parts_model.h"
#include "model/track_convert.h"
#include "sdl/file_system.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Besides being returned, this text is compared with the error from the extraction. If the two
// wordings drifted apart, a cancel there would be reported as an image that cannot be imported.
constexpr std::string_view kCancelled = "Import cancelled.";

// The entries of a directory in listing order; a missing directory has
// none. Other errors raise.
std::vector<fs::path> ListDirectory(const fs::path& directory) {
  std::vector<fs::path> entries;
  std::error_code ec;
  // A path that does not exist gives false without setting the error code, which is how an absent
  // directory is told from one that cannot be inspected.
  if (!fs::exists(directory, ec)) {
    if (ec) {
      throw fs::filesystem_error("Cannot inspect a directory", directory, ec);
    }
    return entries;
  }
  // The list is complete before a caller works through it, so conversions that add or remove files
  // cannot disturb a running iteration. The order is whatever the file system gives.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    entries.push_back(entry.path());
  }
  return entries;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) {
    throw fs::filesystem_error("Cannot inspect a file", path, ec);
  }
  return exists;
}

// The suffix keeps the mesh from overwriting its own source, as both end in .bin:
// splash_title_a.bin gets splash_title_a-mesh.bin beside it.
fs::path MeshPathOf(const fs::path& model) {
  return model.parent_path() / (model.stem().string() + "-mesh.bin");
}

fs::path WithExtension(fs::path path, const char* extension) {
  path.replace_extension(extension);
  return path;
}

// The cartridge's car files hold the car model from their first byte.
std::optional<std::string> ConvertCartridgeModel(CartridgeModelKind kind, const fs::path& source,
                                                 const fs::path& gltf, const fs::path& mesh) {
  ModelDecoder decoder;
  switch (kind) {
    case CartridgeModelKind::Car:
      decoder = [](std::span<const uint8_t> bytes, std::string_view meshName) {
        return ConvertCarModelFile(bytes, 0, meshName);
      };
      break;
    case CartridgeModelKind::Track:
      decoder = [](std::span<const uint8_t> bytes, std::string_view meshName) {
        return ConvertTrack(bytes, meshName);
      };
      break;
    case CartridgeModelKind::Parts:
      decoder = [](std::span<const uint8_t> bytes, std::string_view meshName) {
        return ConvertPartsModel(bytes, meshName);
      };
      break;
  }
  return ConvertModelToGltf(source, decoder, gltf, mesh, false);
}

const RomImportSteps kBuiltInSteps{
    ConvertCartridgeModel,
    [](std::span<const uint8_t> image, RomRelease release, const fs::path& regionDirectory,
       const ImportProgress& progress) {
      // The region directory is PACK/n64/REGION: the demo must play with
      // the pack it is installed into.
      return RecordAttractDemo(image, release, regionDirectory, progress, regionDirectory.parent_path().parent_path());
    },
};

}  // namespace

const RomImportSteps& BuiltInRomImportSteps() { return kBuiltInSteps; }

std::expected<RomRelease, std::string> ImportRom(const fs::path& imagePath, const fs::path& destination,
                                                 const ImportProgress& progress) {
  return ImportRom(imagePath, destination, progress, BuiltInRomImportSteps());
}

std::expected<RomRelease, std::string> ImportRom(const fs::path& imagePath, const fs::path& destination,
                                                 const ImportProgress& progress, const RomImportSteps& steps) {
  // An empty progress function counts as consent. False means the user wants to stop, and the
  // caller must then return kCancelled.
  const auto report = [&progress](std::string_view label, double fraction) {
    return !progress || progress(label, fraction);
  };
  // Tests for the step when a model is reached, not at the start, so an import without model
  // conversion fails only at its first model file. Calling the empty std::function would throw
  // instead of giving a message.
  const auto convertModel = [&steps](CartridgeModelKind kind, const fs::path& source, const fs::path& gltf,
                                     const fs::path& mesh) -> std::optional<std::string> {
    if (!steps.convertModel) {
      return fmt::format("{} cannot be converted: this build has no model conversion.", source.string());
    }
    return steps.convertModel(kind, source, gltf, mesh);
  };

  auto image = LoadFileBytes(imagePath);
  if (!image) {
    return std::unexpected(fmt::format("{} cannot be read.", imagePath.string()));
  }
  // Reorders the loaded bytes in place. Identification, the segment, the strings and the music all
  // read this same buffer, so it has to happen before any of them.
  if (!NormalizeN64ByteOrder(*image)) {
    return std::unexpected(fmt::format("{} is not a Nintendo 64 image.", imagePath.string()));
  }
  const std::expected<RomRelease, std::string> release = IdentifyRomRelease(*image);
  if (!release) {
    return std::unexpected(release.error());
  }
  const RomReleaseInfo* row = FindRomReleaseInfo(*release);
  if (row == nullptr) {
    return std::unexpected(fmt::format("{} is not a known release.", imagePath.string()));
  }
  const fs::path region = destination / "n64" / row->region;
  // Drops the extraction's own labels and fractions so that the caller sees one fixed label at
  // 0.0, but passes the answer back so that a cancel still reaches the extraction.
  const ImportProgress extraction = [&report](std::string_view, double) {
    return report("Extracting the ROM image", 0.0);
  };
  if (std::optional<std::string> error =
          ExtractRomImage(*image, row->manifest, row->segmentLength, region, extraction)) {
    // A cancel is returned bare; other extraction errors are fragments and get the image path and
    // a sentence around them.
    if (*error == kCancelled) {
      return std::unexpected(std::string(kCancelled));
    }
    return std::unexpected(fmt::format("{} cannot be imported ({}).", imagePath.string(), *error));
  }
  // A view into the image, not a copy, so the image must stay alive and keep its size until the
  // last converter is done. The length is capped at what follows byte 0x1000: an image of 0x800000
  // bytes leaves at most 0x7FF000. The subtraction is unsigned and relies on an image of at least
  // 0x1000 bytes.
  const std::span<const uint8_t> segment =
      std::span<const uint8_t>(*image).subspan(0x1000, std::min<uint64_t>(row->segmentLength, image->size() - 0x1000));
  const std::vector<ManifestEntry> entries = ReadManifestEntries(row->manifest);

  for (const fs::path& car : ListDirectory(region / "cars")) {
    if (!report("Converting the ROM image's cars", 0.2)) {
      return std::unexpected(std::string(kCancelled));
    }
    // A car directory without model.bin is passed over, not treated as an error.
    if (Exists(car / "model.bin")) {
      if (auto error = convertModel(CartridgeModelKind::Car, car / "model.bin", car / "model.gltf", car / "mesh.bin")) {
        return std::unexpected(*error);
      }
    }
  }

  for (const fs::path& track : ListDirectory(region / "tracks")) {
    if (!report("Converting the ROM image's tracks", 0.4)) {
      return std::unexpected(std::string(kCancelled));
    }
    const auto geometry = LoadFileBytes(track / "geometry.bin");
    const auto textures = LoadFileBytes(track / "textures.bin");
    // Both halves are needed to build a track; a directory lacking either one is skipped.
    if (!geometry || !textures) {
      continue;
    }
    // The first word must equal the geometry's length because it is also the offset of the
    // textures once the two files are joined: 0x5000 bytes of geometry put the first texture byte
    // at 0x5000. The size test comes first, as the word needs four bytes to read.
    if (geometry->size() < 4 || LoadBigEndian32(geometry->data()) != geometry->size()) {
      return std::unexpected(fmt::format("{} does not begin with its size.", (track / "geometry.bin").string()));
    }
    std::vector<uint8_t> joined = *geometry;
    joined.insert(joined.end(), textures->begin(), textures->end());
    if (!WriteFileChecked(track / "track.trk", joined)) {
      return std::unexpected(fmt::format("{} cannot be written.", (track / "track.trk").string()));
    }
    if (auto error = convertModel(CartridgeModelKind::Track, track / "track.trk", track / "track.gltf",
                                  track / "track.bin")) {
      return std::unexpected(*error);
    }
    // The halves go only after the conversion has succeeded, so a failure leaves them in place.
    // Failing to delete them does not fail the import.
    std::error_code ignored;
    fs::remove(track / "geometry.bin", ignored);
    fs::remove(track / "textures.bin", ignored);
  }

  // Only collects the models that are present; they are converted further down, after the sounds,
  // fonts, strings and lights. A name without a file is left out silently.
  std::vector<fs::path> introModels;
  for (const char* name : {"splash_developer_logo", "splash_first_logo", "splash_producer_logo", "splash_title_a",
                           "splash_title_b", "splash_title_c", "splash_title_d"}) {
    const fs::path path = region / "constants" / (std::string(name) + ".bin");
    if (Exists(path)) {
      introModels.push_back(path);
    }
  }
  if (Exists(region / "segments" / "startLights.bin")) {
    introModels.push_back(region / "segments" / "startLights.bin");
  }

  // The four fixed files come first, followed by the .bin files of the sounds directory. The
  // extension test keeps other kinds of file there away from the converter.
  std::vector<fs::path> sounds;
  for (const fs::path& path : {region / "constants" / "splash_sound_a.bin", region / "constants" / "splash_sound_b.bin",
                               region / "segments" / "scrollSound.bin", region / "segments" / "selectSound.bin"}) {
    if (Exists(path)) {
      sounds.push_back(path);
    }
  }
  for (const fs::path& path : ListDirectory(region / "sounds")) {
    if (path.extension() == ".bin") {
      sounds.push_back(path);
    }
  }
  for (const fs::path& sound : sounds) {
    if (!report("Converting the ROM image's sounds", 0.6)) {
      return std::unexpected(std::string(kCancelled));
    }
    if (auto error = ConvertRomSounds(sound)) {
      return std::unexpected(*error);
    }
  }

  // Fonts, strings and lights take no progress function. A cancel made meanwhile is noticed at the
  // next report, which is in the intro model loop or, without intro models, before the demo.
  if (auto error = ConvertFonts(region, *release)) {
    return std::unexpected(*error);
  }
  if (auto error = ConvertCartridgeStrings(*image, *row, destination)) {
    return std::unexpected(*error);
  }
  if (auto error = ConvertLights(region, *release)) {
    return std::unexpected(*error);
  }

  for (const fs::path& model : introModels) {
    if (!report("Converting the intro models", 0.7)) {
      return std::unexpected(std::string(kCancelled));
    }
    if (auto error = convertModel(CartridgeModelKind::Parts, model, WithExtension(model, ".gltf"), MeshPathOf(model))) {
      return std::unexpected(*error);
    }
  }

  // Lets the menu converters use cartridge RAM addresses on the same bytes: address 0x80200010 is
  // segment byte 0x10, which is image byte 0x1010.
  const SegmentView view{segment};
  if (auto error = ConvertEffectImages(region, segment, *release)) {
    return std::unexpected(*error);
  }
  if (auto error = ConvertTextures(region, segment, entries)) {
    return std::unexpected(*error);
  }
  if (auto error = ConvertMenuChoiceMarker(region, view, *release)) {
    return std::unexpected(*error);
  }
  if (auto error = ConvertCarStage(region, view, *release)) {
    return std::unexpected(*error);
  }
  if (auto error = ConvertMenuItems(region, view, entries)) {
    return std::unexpected(*error);
  }

  if (!report("Recording the attract demo", 0.8)) {
    return std::unexpected(std::string(kCancelled));
  }
  {
    // A failed recording only costs the demo; a cancel during it still
    // ends the import.
    bool refused = false;
    // Once refused, the answer stays false and the caller is not asked again. The flag also
    // records that the recording stopped because of a cancel, which its returned text alone would
    // not show.
    const ImportProgress recording = [&report, &refused](std::string_view, double) {
      refused = refused || !report("Recording the attract demo", 0.8);
      return !refused;
    };
    std::optional<std::string> failure;
    if (!steps.recordAttractDemo) {
      failure = "The attract demo is not recorded in this import.";
    } else {
      failure = steps.recordAttractDemo(*image, *release, region, recording);
    }
    // Tested before the failure, since a recording that was told to stop may return an error as
    // well, and that must not be reduced to a warning.
    if (refused) {
      return std::unexpected(std::string(kCancelled));
    }
    if (failure) {
      // The message is passed as an argument, so a percent sign in it is not taken for a format
      // directive.
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s", failure->c_str());
    }
  }

  if (auto error = ConvertMenuData(region, view, entries, *release)) {
    return std::unexpected(*error);
  }

  for (const ManifestEntry& entry : entries) {
    // Reported for each manifest entry, model or not, so a cancel is also noticed between entries
    // that need no conversion.
    if (!report("Converting the menu models", 0.9)) {
      return std::unexpected(std::string(kCancelled));
    }
    // These models are chosen by manifest name and, unlike the intro models, go to the conversion
    // without a test that the file exists.
    if (entry.name.starts_with("menu-items/") || entry.name.ends_with("/menu-model")) {
      const fs::path model = region / (entry.name + ".bin");
      if (auto error =
              convertModel(CartridgeModelKind::Parts, model, WithExtension(model, ".gltf"), MeshPathOf(model))) {
        return std::unexpected(*error);
      }
    }
  }

  // The music lies outside the region directory. When menu.xm is already there, none of the six
  // files is decoded or written.
  if (!Exists(destination / "music" / "menu.xm")) {
    static constexpr const char* kOutputs[] = {"menu", "race1", "race2", "race3", "race4", "race5"};
    for (int k = 0; k < 6; ++k) {
      // Output 0 comes from the segment's menu music, the others from tracks numbered one lower: k
      // = 3 reads music/track-2 and writes race3.xm.
      const std::string source = k == 0 ? std::string("segments/menuMusic") : fmt::format("music/track-{}", k - 1);
      const auto entry =
          std::ranges::find_if(entries, [&source](const ManifestEntry& e) { return e.name == source; });
      if (entry == entries.end()) {
        return std::unexpected(fmt::format("{} is missing from the ROM manifest.", source));
      }
      // subspan must not start past the end of the image, so the offset is tested before it is
      // used.
      if (entry->offset >= image->size()) {
        return std::unexpected(fmt::format("{} is missing from the ROM manifest.", source));
      }
      // The span runs on to the end of the image because the asset carries its own length.
      std::expected<std::vector<uint8_t>, std::string> decoded =
          DecodeChunkedAsset(std::span<const uint8_t>(*image).subspan(entry->offset));
      if (!decoded) {
        return std::unexpected(decoded.error());
      }
      const fs::path output = destination / "music" / (std::string(kOutputs[k]) + ".xm");
      std::error_code ignored;
      fs::create_directories(output.parent_path(), ignored);
      std::ofstream out(output, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(decoded->data()), static_cast<std::streamsize>(decoded->size()));
      out.close();
      // Checked after close, so that a failed flush counts too. A directory that could not be
      // created or a file that did not open also ends up here, as the stream keeps its failed
      // state.
      if (out.fail()) {
        return std::unexpected(fmt::format("{} cannot be written.", output.string()));
      }
    }
  }
  return *release;
}

}  // namespace brackwind
