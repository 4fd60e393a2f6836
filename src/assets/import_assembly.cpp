/*
 * Handles the file-system side of an import, before and after the packs are filled. A staging
 * directory is claimed under the destination, progress passes through one reporter that holds the
 * highest fraction so far, and a regional pack can be thinned against a base pack by path, size
 * and then bytes. The layout record goes to import.ini first, then to the default pack's
 * pack.json, then to the sibling hale pack. Most failures come back as sentences or false, but the
 * thinning throws.
 */
#include "assets/import_assembly.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "assets/import_state.h"
#include "assets/pack_metadata.h"
#include "sdl/settings.h"
#include "sdl/file_system.h"

namespace brackwind {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that cannot be opened gives a null value and a parse failure gives a discarded one.
// Neither is an object, so a caller's single is_object() test covers both.
json ReadJsonObject(const fs::path& path) {
  std::ifstream in(path);
  if (!in) {
    return json();
  }
  return json::parse(in, nullptr, false);
}

bool WriteJsonDocument(const fs::path& path, const json& document) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  out << document.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  // Closing flushes the buffer, so a write that fails only at that point still shows in fail().
  out.close();
  return !out.fail();
}

}  // namespace

std::expected<ImportStaging, std::string> CreateImportStaging(const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) {
    return std::unexpected("Cannot create the import directory. " + ec.message());
  }
  const int64_t clock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        destination / (std::string(kImportStagingPrefix) + std::to_string(clock) + "-" + std::to_string(attempt));
    // A name that already exists returns false without setting ec, so the loop goes on to the next
    // attempt number; a real error ends it.
    if (fs::create_directory(path, ec)) {
      return ImportStaging(path);
    }
    if (ec) {
      return std::unexpected("Cannot stage the import. " + ec.message());
    }
  }
  return std::unexpected("Cannot allocate a staging directory for the import.");
}

bool ImportProgressReporter::Report(std::string_view label, double fraction) {
  // After 0.4, a report of 0.2 still passes 0.4, and 1.7 passes 1.0. NaN leaves best_ alone, but
  // the label is still reported.
  if (!std::isnan(fraction)) {
    best_ = std::max(best_, std::clamp(fraction, 0.0, 1.0));
  }
  return callback_ ? callback_(label, best_) : true;
}

bool FilesHaveSameContents(const fs::path& first, const fs::path& second) {
  const auto a = LoadFileBytes(first);
  const auto b = LoadFileBytes(second);
  // If either file fails to load the answer is false, so CleanPackTree keeps a file it could not
  // compare.
  return a && b && *a == *b;
}

void CleanPackTree(const fs::path& pack, const fs::path& base) {
  std::vector<fs::path> remove;
  for (fs::recursive_directory_iterator it(pack), end; it != end; ++it) {
    std::error_code ec;
    const fs::file_status status = fs::status(it->path(), ec);
    if (ec && status.type() != fs::file_type::not_found) {
      throw fs::filesystem_error("Cannot inspect a regional pack", it->path(), ec);
    }
    if (status.type() != fs::file_type::regular || it->path() == pack / "pack.json") {
      continue;
    }
    const fs::path other = base / it->path().lexically_relative(pack);
    const fs::file_status otherStatus = fs::status(other, ec);
    // A file absent from the base is the ordinary case of regional content, so not_found is no
    // error here.
    if (ec && otherStatus.type() != fs::file_type::not_found) {
      throw fs::filesystem_error("Cannot inspect the default pack", other, ec);
    }
    if (otherStatus.type() != fs::file_type::regular) {
      continue;
    }
    // Comparing sizes first avoids loading both files when they cannot match.
    if (fs::file_size(it->path()) == fs::file_size(other) && FilesHaveSameContents(it->path(), other)) {
      remove.push_back(it->path());
    }
  }
  // Removed after the walk, so that the walk never sees its own tree change.
  for (const fs::path& file : remove) {
    fs::remove(file);
  }
}

std::optional<std::string> WriteImportLayout(const fs::path& defaultPack, std::string_view baseRegion) {
  const std::string base = baseRegion == "asia" ? std::string("usa") : std::string(baseRegion);
  GameConfig ini = LoadIni(ImportIniPath(defaultPack));
  SetIniValue(ini, "Import", "Layout", std::to_string(kImportLayout));
  SetIniValue(ini, "Import", "BaseRegion", base);
  if (!SaveIni(ini, ImportIniPath(defaultPack))) {
    return "Cannot record the regional asset layout.";
  }
  json metadata = ReadJsonObject(defaultPack / "pack.json");
  if (!metadata.is_object()) {
    return "The imported pack metadata is invalid.";
  }
  metadata["baseRegion"] = base;
  if (!WriteJsonDocument(defaultPack / "pack.json", metadata)) {
    return "Cannot record the imported base region.";
  }
  const fs::path hale = defaultPack.parent_path() / "hale";
  std::error_code ec;
  fs::create_directories(hale, ec);
  if (ec) {
    return "Cannot create the Hale Vavaz pack. " + ec.message();
  }
  json haleMetadata = ReadJsonObject(hale / "pack.json");
  // Unlike the default pack, a missing or unparsable pack.json is no failure here: it is replaced
  // by a minimal one, while an existing object is written back with its members.
  if (!haleMetadata.is_object()) {
    haleMetadata = json{{"version", 1}};
  }
  if (!WriteJsonDocument(hale / "pack.json", haleMetadata)) {
    return "Cannot record the Hale Vavaz pack metadata.";
  }
  return std::nullopt;
}

}  // namespace brackwind
