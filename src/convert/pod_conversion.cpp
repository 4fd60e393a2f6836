/*
 * Unpacks the archive into a folder, converts the models among its entries and describes the rest
 * of its layout in a JSON index. ConvertPodArchive reads the directory, then writes each entry and
 * records what its file alone cannot tell. ReadsBack next assembles an archive image from that
 * index and the files on disk. The index is written once the image equals the original, and the
 * archive is deleted last, so a failure at any step leaves it in place.
 */
#include "convert/pod_conversion.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/converted_models.h"
#include "convert/disc_source.h"
#include "convert/import_files.h"
#include "convert/pc_models.h"
#include "engine/pod_archive.h"
#include "model/parts_model.h"
#include "sdl/file_system.h"
#include "sdl/json_integer.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

// Rebuilds the archive from the document and the unpacked files and
// compares it with the original.
bool ReadsBack(const nlohmann::ordered_json& document, const fs::path& unpacked, std::span<const uint8_t> archive,
               const PodDirectory& directory) {
  // Starts out zeroed, so bytes of the archive that belong to neither header, directory nor an
  // entry have to be zero for the comparison to succeed.
  std::vector<uint8_t> image(archive.size(), 0);
  const auto& entries = document["entries"];
  // The count and the directory offset as read: they equal the document's.
  StorePodHeader(image, JsonInteger<uint32_t>(document["version"], "version"), static_cast<uint32_t>(directory.entries.size()),
                 directory.directoryOffset);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    // For an entry converted to glTF this has to yield the model's original bytes, since the
    // extracted file is gone by now.
    const auto data = ReadConvertedModelData(PackTreeRoot(unpacked) / entry["file"].get<std::string>());
    const uint64_t offset = JsonInteger<uint32_t>(entry["offset"], "offset");
    // The bounds are checked before the copy, with a subtraction that cannot wrap because offset
    // has already been compared with the size.
    if (!data || offset > image.size() || data->size() > image.size() - offset) return false;
    std::copy(data->begin(), data->end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    PodEntry record;
    record.offset = static_cast<uint32_t>(offset);
    // The index holds no entry size. It follows from the data, so a file of another length shows
    // up as a difference in the record.
    record.size = static_cast<uint32_t>(data->size());
    record.attributes = {JsonInteger<uint8_t>(entry["attributes"][0], "attributes"),
                         JsonInteger<uint8_t>(entry["attributes"][1], "attributes")};
    record.reserved = {JsonInteger<uint8_t>(entry["reserved"][0], "reserved"),
                       JsonInteger<uint8_t>(entry["reserved"][1], "reserved")};
    const std::string name = entry["name"].get<std::string>();
    // The copy is capped at the field's size, so a longer name from the document cannot write past
    // it.
    std::memcpy(record.name.data(), name.data(), std::min(name.size(), kPodNameSize));
    // Record i goes to slot i, so the entries of the document must keep the order of the
    // directory.
    StorePodRecord(image, directory.directoryOffset + kPodEntrySize * i, record);
  }
  return std::equal(image.begin(), image.end(), archive.begin(), archive.end());
}

}  // namespace

std::optional<std::string> ConvertPodArchive(const fs::path& destination) {
  const fs::path archivePath = destination / "HaleRally.pod";
  const auto archive = LoadFileBytes(archivePath);
  // No readable archive counts as success: there is nothing to unpack.
  if (!archive) return std::nullopt;
  const std::span<const uint8_t> bytes(*archive);
  const std::string shown = archivePath.string();
  const auto directory = ReadPodDirectory(bytes);
  if (!directory) {
    switch (directory.error()) {
      case PodReadError::kNotAnArchive: return fmt::format("{} is not a POD archive.", shown);
      case PodReadError::kTooManyEntries: return fmt::format("{} has more than {} entries.", shown, kPodMaxEntries);
      case PodReadError::kDirectoryOutside: return fmt::format("{} has a directory outside it.", shown);
      case PodReadError::kEntryOutside: return fmt::format("{} has an entry outside it.", shown);
    }
    return fmt::format("{} is not a POD archive.", shown);
  }
  const fs::path unpacked = destination / "HaleRally";
  std::error_code ignored;
  // An error here is not reported by itself; without the folder the first write into it fails with
  // a message.
  fs::create_directories(unpacked, ignored);

  // The ordered type keeps keys in the order they are added, which fixes the layout of pod.json.
  nlohmann::ordered_json document;
  document["version"] = directory->version;
  document["entries"] = nlohmann::ordered_json::array();
  const ModelDecoder decoder = [](std::span<const uint8_t> file, std::string_view meshName) {
    return ConvertPartsModel(file, meshName);
  };
  for (const PodEntry& record : directory->entries) {
    const std::string name(record.NameText());
    // The stored name is data: it becomes a file name below HaleRally only
    // when it is a plain name that cannot reach outside that folder.
    const std::string lowered = LowerAscii(name);
    // An entry called pod.json is refused because the index written at the end would replace it.
    if (!IsSafeDiscName(lowered) || lowered == "pod.json") return fmt::format("{} has an entry that cannot be unpacked: {}.", shown, name);
    const fs::path extracted = unpacked / lowered;
    // The range needs no check here, because ReadPodDirectory reports entries outside the archive
    // as kEntryOutside.
    if (!WriteFileChecked(extracted, bytes.subspan(record.offset, record.size))) {
      return fmt::format("{} cannot be written.", extracted.string());
    }
    const fs::path converted = ConvertedModelName(name);
    if (converted.extension() == ".gltf") {
      // The suffix keeps the mesh apart from an entry with the same stem: a model converted to
      // car.gltf gets car-mesh.bin and leaves an entry car.bin alone.
      const fs::path mesh = unpacked / (converted.stem().string() + "-mesh.bin");
      // Passing false deletes the extracted model once its glTF has been proven, so the folder
      // holds one form of it.
      if (auto failure = ConvertModelToGltf(extracted, decoder, unpacked / converted, mesh, false)) return failure;
    }
    nlohmann::ordered_json entry;
    // The name is recorded as stored, with its upper and lower case, since the rebuilt record must
    // match byte for byte. The file on disk may be called something else, hence the separate key.
    entry["name"] = name;
    entry["file"] = converted.string();
    entry["offset"] = record.offset;
    entry["attributes"] = {record.attributes[0], record.attributes[1]};
    entry["reserved"] = {record.reserved[0], record.reserved[1]};
    document["entries"].push_back(std::move(entry));
  }
  document["directory"] = directory->directoryOffset;
  document["size"] = bytes.size();
  // Runs on the document in memory but on the files from disk, and before anything is deleted.
  if (!ReadsBack(document, unpacked, bytes, *directory)) return fmt::format("{} does not read back.", shown);
  // A failed write fails the import here rather than at its final check,
  // which would only find the index missing.
  if (auto failure = WriteJsonFile(unpacked / "pod.json", document, 2)) return failure;
  // The index is in place by now. A failed removal is ignored and merely leaves the archive beside
  // its unpacked folder.
  fs::remove(archivePath, ignored);
  return std::nullopt;
}

}  // namespace brackwind
