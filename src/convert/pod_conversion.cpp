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
#include "model/parts_model.h"
#include "sdl/file_system.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

// Rebuilds the archive from the document and the unpacked files and
// compares it with the original.
bool ReadsBack(const nlohmann::ordered_json& document, const fs::path& unpacked, std::span<const uint8_t> archive) {
  std::vector<uint8_t> image(archive.size(), 0);
  std::memcpy(image.data(), "POD", 4);
  StoreLittleEndian32(image, 4, document["version"].get<uint32_t>());
  std::memcpy(image.data() + 8, archive.data() + 8, 8);
  const uint64_t directory = LoadLittleEndian32(archive, 12);
  const auto& entries = document["entries"];
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const auto data = ReadConvertedModelData(unpacked / entry["file"].get<std::string>());
    const uint64_t offset = entry["offset"].get<uint32_t>();
    if (!data || offset > image.size() || data->size() > image.size() - offset) return false;
    std::copy(data->begin(), data->end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    const size_t record = directory + kPodRecordBytes * i;
    StoreLittleEndian32(image, record, static_cast<uint32_t>(offset));
    StoreLittleEndian32(image, record + 4, static_cast<uint32_t>(data->size()));
    image[record + 8] = entry["attributes"][0].get<uint8_t>();
    image[record + 9] = entry["attributes"][1].get<uint8_t>();
    image[record + 10] = entry["reserved"][0].get<uint8_t>();
    image[record + 11] = entry["reserved"][1].get<uint8_t>();
    const std::string name = entry["name"].get<std::string>();
    std::memcpy(image.data() + record + 12, name.data(), std::min(name.size(), kPodNameBytes));
  }
  return std::equal(image.begin(), image.end(), archive.begin(), archive.end());
}

}  // namespace

std::optional<std::string> ConvertPodArchive(const fs::path& destination) {
  const fs::path archivePath = destination / "HaleRally.pod";
  const auto archive = LoadFileBytes(archivePath);
  if (!archive) return std::nullopt;
  const std::span<const uint8_t> bytes(*archive);
  const std::string shown = archivePath.string();
  if (bytes.size() < kPodHeaderBytes || std::memcmp(bytes.data(), "POD", 3) != 0) {
    return fmt::format("{} is not a POD archive.", shown);
  }
  const uint64_t count = LoadLittleEndian32(bytes, 8);
  const uint64_t directory = LoadLittleEndian32(bytes, 12);
  if (directory > bytes.size() || (bytes.size() - directory) / kPodRecordBytes < count) {
    return fmt::format("{} has a directory outside it.", shown);
  }
  const fs::path unpacked = destination / "HaleRally";
  std::error_code ignored;
  fs::create_directories(unpacked, ignored);

  nlohmann::ordered_json document;
  document["version"] = LoadLittleEndian32(bytes, 4);
  document["entries"] = nlohmann::ordered_json::array();
  const ModelDecoder decoder = [](std::span<const uint8_t> file, std::string_view meshName) {
    return ConvertPartsModel(file, meshName);
  };
  for (uint64_t i = 0; i < count; ++i) {
    const size_t record = static_cast<size_t>(directory + kPodRecordBytes * i);
    const uint64_t offset = LoadLittleEndian32(bytes, record);
    const uint64_t size = LoadLittleEndian32(bytes, record + 4);
    if (offset > bytes.size() || size > bytes.size() - offset) return fmt::format("{} has an entry outside it.", shown);
    const auto* nameField = reinterpret_cast<const char*>(bytes.data() + record + 12);
    const std::string name(nameField, strnlen(nameField, kPodNameBytes));
    // The stored name is data: it becomes a file name below HaleRally only
    // when it is a plain name that cannot reach outside that folder.
    const std::string lowered = LowerAscii(name);
    if (!IsSafeDiscName(lowered) || lowered == "pod.json") return fmt::format("{} has an entry that cannot be unpacked: {}.", shown, name);
    const fs::path extracted = unpacked / lowered;
    if (!WriteFileChecked(extracted, bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(size)))) {
      return fmt::format("{} cannot be written.", extracted.string());
    }
    const fs::path converted = ConvertedModelName(name);
    if (converted.extension() == ".gltf") {
      const fs::path mesh = unpacked / (converted.stem().string() + "-mesh.bin");
      if (auto failure = ConvertModelToGltf(extracted, decoder, unpacked / converted, mesh, false)) return failure;
    }
    nlohmann::ordered_json entry;
    entry["name"] = name;
    entry["file"] = converted.string();
    entry["offset"] = offset;
    entry["attributes"] = {bytes[record + 8], bytes[record + 9]};
    entry["reserved"] = {bytes[record + 10], bytes[record + 11]};
    document["entries"].push_back(std::move(entry));
  }
  document["directory"] = directory;
  document["size"] = bytes.size();
  if (!ReadsBack(document, unpacked, bytes)) return fmt::format("{} does not read back.", shown);
  // A failed write fails the import here rather than at its final check,
  // which would only find the index missing.
  if (auto failure = WriteJsonFile(unpacked / "pod.json", document, 2)) return failure;
  fs::remove(archivePath, ignored);
  return std::nullopt;
}

}  // namespace brackwind
