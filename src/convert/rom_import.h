#pragma once
// The import of one cartridge image: identification, extraction of the
// main segment and the assets, and every converter of the cartridge's
// content in a fixed order, reporting fixed labels and fractions.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "convert/cartridge_tables.h"
#include "convert/import_progress.h"

namespace brackwind {

// The decoders of the console's model files.
enum class CartridgeModelKind { Car, Track, Parts };

// Converts one model file into its glTF document and mesh file, proves that
// they rebuild the source and removes the source; nothing on success.
using CartridgeModelConversion =
    std::function<std::optional<std::string>(CartridgeModelKind kind, const std::filesystem::path& source,
                                             const std::filesystem::path& gltf, const std::filesystem::path& mesh)>;

// Records the cartridge's attract demo into the region directory; the
// progress is asked now and then whether to go on.
using AttractDemoRecording = std::function<std::optional<std::string>(
    std::span<const uint8_t> image, RomRelease release, const std::filesystem::path& regionDirectory,
    const ImportProgress& progress)>;

// The steps of a cartridge import that live with the model conversion and
// the console emulation.
struct RomImportSteps {
  CartridgeModelConversion convertModel;
  AttractDemoRecording recordAttractDemo;
};

// The steps this build has: empty where a part is not built in.
const RomImportSteps& BuiltInRomImportSteps();

// Converts the image into destination (n64/<region>, strings, music).
// Returns the release the image is.
std::expected<RomRelease, std::string> ImportRom(const std::filesystem::path& image,
                                                 const std::filesystem::path& destination,
                                                 const ImportProgress& progress);
std::expected<RomRelease, std::string> ImportRom(const std::filesystem::path& image,
                                                 const std::filesystem::path& destination,
                                                 const ImportProgress& progress, const RomImportSteps& steps);

}  // namespace brackwind
