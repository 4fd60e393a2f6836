/*
 * Turns model files into a glTF document plus a mesh file and accepts the result once the source
 * bytes have been rebuilt from what is on disk. The car and track converters list their folder
 * first, then hand each file to ConvertModelToGltf with a decoder for its format. Two tracks get a
 * reduced menu model as well, decoded anew from the track file, which is why tracks keep their
 * source. Functions that can fail return a message, or nothing on success, and the first failure
 * ends the run with earlier output left in place.
 */
#include "convert/pc_models.h"

#include <SDL3/SDL.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/import_files.h"
#include "convert/texture_png.h"
#include "model/car_model.h"
#include "model/track_convert.h"
#include "model/track_preview.h"
#include "model/vertex_readback.h"
#include "sdl/file_system.h"
#include "sdl/json_integer.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

// Invalid UTF-8 in a string is replaced instead of making dump throw, so a stray byte in a name
// cannot abort the import with an exception.
std::string DocumentText(const nlohmann::json& document) {
  return document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The directory's files whose lower-cased extension is the given one, in
// listing order; a directory that cannot be opened has none.
std::vector<fs::path> FilesWithExtension(const fs::path& directory, std::string_view extension) {
  // The whole list is built before a caller converts anything, because the conversion adds files
  // to the same directory. The extension passed in must be lower case and include its dot, as in
  // ".rca".
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // With a missing "cars" or "tracks" folder the list is empty, and the converter succeeds without
  // doing anything.
  if (error) return files;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) throw fs::filesystem_error("Cannot list a directory", directory, error);
    if (LowerAscii(it->path().extension().string()) == extension) files.push_back(it->path());
  }
  if (error) throw fs::filesystem_error("Cannot list a directory", directory, error);
  return files;
}

// Reads a figure for the log line alone, so a missing object, a missing key or an unsuitable value
// counts as 0 and fails nothing.
uint64_t CoverageCount(const nlohmann::json& document, const char* key) {
  const auto extras = document.find("extras");
  if (extras == document.end() || !extras->is_object()) return 0;
  const auto coverage = extras->find("brackwindCoverage");
  if (coverage == extras->end() || !coverage->is_object()) return 0;
  const auto value = coverage->find(key);
  return value != coverage->end() ? JsonIntegerValue<uint64_t>(*value, JsonFloats::kRefused).value_or(0) : 0;
}

// For race.trk this writes race-menu.gltf and race-menu.bin beside it. The full model decoded here
// serves as input to the preview and is not written again.
std::optional<std::string> WriteTrackPreview(const fs::path& track) {
  const std::string stem = track.stem().string();
  const auto bytes = LoadFileBytes(track);
  if (!bytes) return fmt::format("Cannot read {} for its menu preview.", track.string());
  const auto decoded = ConvertTrack(*bytes, stem + ".bin");
  if (!decoded) return decoded.error();
  const auto preview = BuildTrackPreview(*decoded, stem + "-menu.bin");
  if (!preview) return fmt::format("Cannot generate {} preview: {}", stem, preview.error());
  const fs::path directory = track.parent_path();
  if (!WriteFileChecked(directory / (stem + "-menu.gltf"), DocumentText(preview->document)) ||
      !WriteFileChecked(directory / (stem + "-menu.bin"), preview->buffer)) {
    return fmt::format("Cannot write {} preview.", stem);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ConvertModelToGltf(const fs::path& source, const ModelDecoder& decoder, const fs::path& gltf,
                                              const fs::path& mesh, bool keepSource) {
  const auto bytes = LoadFileBytes(source);
  if (!bytes) return fmt::format("{} cannot be read.", source.string());
  // The decoder gets the bare file name, not the path, so the document refers to a mesh in its own
  // folder.
  const auto model = decoder(*bytes, mesh.filename().string());
  if (!model) return fmt::format("{} is not a model ({}).", source.string(), model.error());
  // Checked like every other write: a full disk must not pass as a model
  // that merely failed its read-back.
  if (!WriteFileChecked(gltf, DocumentText(model->document))) return fmt::format("{} cannot be written.", gltf.string());
  if (!WriteFileChecked(mesh, model->buffer)) return fmt::format("{} cannot be written.", mesh.string());
  for (const ConvertedImage& image : model->images) {
    // Images go beside the source, whatever folder the glTF path names.
    const fs::path path = source.parent_path() / image.name;
    const auto width = static_cast<int32_t>(image.width);
    const auto height = static_cast<int32_t>(image.height);
    // An image without indices is saved as RGBA. An indexed one needs a palette of exactly 32
    // bytes: the size test comes first because the fixed-size span requires that length, and
    // another size counts as a failed save.
    const bool saved =
        image.indices.empty()
            ? SaveRgbaPng(path, image.pixels, width, height)
            : image.palette.size() == 32 &&
                  SaveIndexedPng(path, image.indices, std::span<const uint8_t, 32>(image.palette.data(), 32), width,
                                 height);
    if (!saved) return fmt::format("{} does not read back as its texels.", path.string());
  }
  const auto readBackFailed = [&] { return fmt::format("{} does not read back as {}.", gltf.string(), source.string()); };
  // Both files are read again from disk, so the proof covers what was stored and not what is still
  // in memory.
  const auto text = LoadFileBytes(gltf);
  const auto meshBytes = LoadFileBytes(mesh);
  if (!text || !meshBytes) return readBackFailed();
  // Parsing with exceptions off yields a discarded value for broken JSON, which is reported like
  // any other failed read-back.
  const nlohmann::json document = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
  if (document.is_discarded()) return readBackFailed();
  const auto rebuilt = ReadBackConsoleVertices(document, *meshBytes);
  // The comparison spans the entire source file. For a car that includes the 32768 bytes before
  // the model.
  if (!rebuilt || *rebuilt != *bytes) return readBackFailed();
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s represents %llu of %llu triangles in glTF.",
              gltf.filename().string().c_str(),
              static_cast<unsigned long long>(CoverageCount(model->document, "exactTriangles")),
              static_cast<unsigned long long>(CoverageCount(model->document, "triangles")));
  // Reached after the rebuild has matched, so the source is then redundant. A failed removal is
  // ignored and leaves an extra file.
  if (!keepSource) {
    std::error_code ignored;
    fs::remove(source, ignored);
  }
  return std::nullopt;
}

std::optional<std::string> ConvertCarModels(const fs::path& destination) {
  const ModelDecoder decoder = [](std::span<const uint8_t> bytes, std::string_view meshName) {
    return ConvertCarModelFile(bytes, kDiscCarModelOffset, meshName);
  };
  for (const fs::path& car : FilesWithExtension(destination / "cars", ".rca")) {
    fs::path gltf = car, mesh = car;
    gltf.replace_extension(".gltf");
    mesh.replace_extension(".bin");
    if (auto failure = ConvertModelToGltf(car, decoder, gltf, mesh, true)) return failure;
  }
  return std::nullopt;
}

std::optional<std::string> ConvertDiscTracks(const fs::path& destination) {
  const ModelDecoder decoder = [](std::span<const uint8_t> bytes, std::string_view meshName) {
    return ConvertTrack(bytes, meshName);
  };
  for (const fs::path& track : FilesWithExtension(destination / "tracks", ".trk")) {
    fs::path gltf = track, mesh = track;
    gltf.replace_extension(".gltf");
    mesh.replace_extension(".bin");
    if (auto failure = ConvertModelToGltf(track, decoder, gltf, mesh, true)) return failure;
    const std::string stem = track.stem().string();
    if (stem == "race" || stem == "bonus") {
      if (auto failure = WriteTrackPreview(track)) return failure;
    }
  }
  return std::nullopt;
}

}  // namespace brackwind
