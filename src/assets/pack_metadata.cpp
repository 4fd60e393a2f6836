/*
 * Merges the pack.json settings of the default and the selected pack, and applies a fixed table of
 * texture substitutions to an imported pack. WritePcPackMetadata walks the table: an entry without
 * meshes swaps a whole picture file, one with meshes goes to RewriteGltfTextures, which edits the
 * model. What is replaced is first saved in the sibling pack "hale". All output passes through
 * WriteGltfChecked, which compares the file on disk with the bytes meant for it. A result of
 * nothing means success, and a string is the sentence of the failure.
 */
#include "assets/pack_metadata.h"

#include <SDL3/SDL_log.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <expected>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <nlohmann/json.hpp>

#include "assets/asset_store.h"
#include "assets/pack_directories.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/json_integer.h"
#include "sdl/refusal_text.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Built once and kept for the life of the program, so the span that TextureSubstitutionTable
// returns stays valid. Only the last entry lists meshes; the others replace their picture wherever
// it is used.
const std::array<TextureSubstitution, 20>& Table() {
  static const std::array<TextureSubstitution, 20> table = {{
      {"n64/usa/cars/type-ce/mesh-19.png", "cars/ce-19.png", {}, {}},
      {"n64/usa/cars/type-ce/mesh-21.png", "cars/ce-21.png", {}, {}},
      {"n64/usa/cars/type-ce/mesh-5.png", "cars/ce-5.png", {}, {}},
      {"n64/usa/cars/type-ce/mesh-9.png", "cars/ce-9.png", {}, {}},
      {"n64/usa/cars/type-ip/mesh-5.png", "cars/ip-5.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-10.png", "cars/pj-10.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-12.png", "cars/pj-12.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-14.png", "cars/pj-14.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-16.png", "cars/pj-16.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-18.png", "cars/pj-18.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-20.png", "cars/pj-20.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-22.png", "cars/pj-22.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-5.png", "cars/pj-5.png", {}, {}},
      {"n64/jpn/cars/type-pj/mesh-6.png", "cars/pj-6.png", {}, {}},
      {"n64/usa/cars/type-sp/mesh-6.png", "cars/sp-6.png", {}, {}},
      {"n64/usa/tracks/desert/track-161.png", "tracks/desert-161.png", {}, {}},
      {"n64/usa/tracks/desert/track-162.png", "tracks/desert-162.png", {}, {}},
      {"n64/usa/tracks/desert/track-163.png", "tracks/desert-163.png", {}, {}},
      {"n64/usa/tracks/desert/track-164.png", "tracks/desert-164.png", {}, {}},
      {"n64/usa/tracks/load-and-gamewin/track-2.png", "tracks/gamewin-2.png",
       {2, 4, 6, 27, 30, 32, 34, 36, 38, 40, 41, 43, 45, 46, 48, 51, 52, 53, 86}, "tracks/gamewin.gltf"},
  }};
  return table;
}

// A model of the pack through the pack read path; null when it is not
// there or cannot be read, discarded when it is no JSON.
json ParseFile(const fs::path& path) {
  auto document = ReadPackJson(PackFileAt(path), PackFileKind::kModel);
  if (!document) {
    return document.error().fault == PackReadFault::kJson ? json(json::value_t::discarded) : json();
  }
  return std::move(*document);
}

// Drops the reason of a failure: callers treat a missing file and an unreadable one alike.
std::optional<std::vector<uint8_t>> ReadPackBytes(const fs::path& path, PackFileKind kind) {
  auto bytes = ReadPackFile(PackFileAt(path), kind);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string DumpDocument(const json& document, int indent) {
  // Invalid UTF-8 in a string is written as the replacement character; with the default handler,
  // dump would throw instead.
  return document.dump(indent, ' ', false, json::error_handler_t::replace) + "\n";
}

// Throws when the state of the path cannot be determined, and gives false for a missing path.
// WritePcPackMetadata can therefore raise as well as return an error sentence.
bool IsDirectoryOrRaise(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    throw fs::filesystem_error("Cannot inspect the pack", path, ec);
  }
  return status.type() == fs::file_type::directory;
}

// An index into a document array, checked: a model with an index past the
// end is refused rather than grown with nulls.
const json* Element(const json& document, std::string_view key, const json& index) {
  const std::optional<int64_t> i = JsonIntegerValue<int64_t>(index, JsonFloats::kRefused);
  if (!document.is_object() || !i) {
    return nullptr;
  }
  const auto it = document.find(key);
  if (it == document.end() || !it->is_array()) {
    return nullptr;
  }
  if (*i < 0 || static_cast<uint64_t>(*i) >= it->size()) {
    return nullptr;
  }
  return &(*it)[static_cast<size_t>(*i)];
}

}  // namespace

std::span<const TextureSubstitution> TextureSubstitutionTable() { return Table(); }

std::optional<std::string> PackJsonFault(std::string_view text) {
  // The depth is measured on the raw text, before the parser builds any nested value from it.
  if (!JsonDepthWithin(text, kPackJsonDepthLimit)) {
    return fmt::format("it nests arrays and objects more than {} deep", kPackJsonDepthLimit);
  }
  const std::expected<json, std::string> document = ParsePackJson(text);
  if (!document || !document->is_object()) {
    return "it is not a JSON object";
  }
  return std::nullopt;
}

json HalePackMetadata() {
  // The library turns a brace list into an object only when each element is a pair that starts
  // with a string, so {190, 0, 0} becomes an array of three numbers.
  return json{
      {"intro", json::array({json{{"file", "intro/hrally.mp4"}, {"type", "video"}},
                             json{{"duration", 4.0}, {"file", "intro/legal.png"}, {"type", "image"}}})},
      {"introOnce", true},
      {"mainMenuAttractDemo", true},
      {"mainMenuIdleSeconds", 90},
      {"mainMenuTitle", "HALE RALLY"},
      {"version", 1},
      {"videoControls",
       json{{"progressBar", true}, {"progressBottom", {190, 0, 0}}, {"progressTop", {255, 245, 0}}, {"seekSeconds", 2}}},
  };
}

// The default pack is read first and the selected one second, so the latter wins. Only top-level
// keys are merged: a selected pack that sets "videoControls" to an object with just "seekSeconds"
// replaces the default's whole object, and the progress bar settings are gone from the result.
json ReadPackMetadata(const fs::path& dataRoot, std::string_view packName, const fs::path& overlayRoot) {
  json result = json::object();
  const fs::path defaultPack = DefaultPackDirectory(dataRoot);
  const fs::path pack = ResolvePackDirectory(dataRoot, packName, overlayRoot);
  for (const fs::path* each : {&defaultPack, &pack}) {
    const fs::path& directory = *each;
    // When both names resolve to one directory, a second pass would change nothing except to log
    // and note a damaged file twice.
    if (each == &pack && pack == defaultPack) {
      break;
    }
    // A pack without the file has no metadata; one whose file is damaged
    // is run without it, the log says so, and the file is noted as any
    // reader notes what it refuses, so that the pass takes its pack's way.
    const fs::path file = directory / "pack.json";
    std::error_code ec;
    // The link itself is examined, so a dangling link is not taken for a missing file; it goes on
    // to the read below.
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) {
      continue;
    }
    // Parsed once, its members moved into the result: the file is held to
    // a description's bound, and nothing of it is copied or parsed again.
    auto document = ReadPackJson(PackFileAt(file), PackFileKind::kPackDescription);
    std::optional<std::string> fault;
    if (!document) {
      fault = PlainRefusalReason(document.error().reason);
    } else if (!document->is_object()) {
      fault = "it is not a JSON object";
    }
    if (fault) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Ignoring %s: %s.", file.string().c_str(), fault->c_str());
      NoteRefusedFile(file, *fault);
      // Only this file is dropped: a damaged description in the selected pack leaves the default's
      // settings in force.
      continue;
    }
    for (auto it = document->begin(); it != document->end(); ++it) {
      result[it.key()] = std::move(it.value());
    }
  }
  return result;
}

// Serves pictures and pack.json as well as models. Errors from creating the directory, opening or
// writing are not looked at one by one, since the comparison at the end catches a file that lacks
// the right bytes.
std::optional<std::string> WriteGltfChecked(const fs::path& path, std::span<const uint8_t> bytes) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  {
    // The scope closes the stream, and so flushes it, before the file is read back.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto back = ReadPackBytes(path, PackFileKind::kModel);
  if (!back || !std::ranges::equal(*back, bytes)) {
    return fmt::format("{} does not read back as written.", path.string());
  }
  return std::nullopt;
}

std::optional<std::string> WriteJsonChecked(const fs::path& path, const json& document, int indent) {
  const std::string text = DumpDocument(document, indent);
  return WriteGltfChecked(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Works in three stages: find the PC image in the model, check each index that will be followed,
// then write. Instead of changing shared textures and materials it appends copies, so meshes
// outside the entry keep the PC image.
std::optional<std::string> RewriteGltfTextures(const fs::path& pack, const fs::path& halePack,
                                               const TextureSubstitution& entry,
                                               std::span<const uint8_t> cartridgeImage) {
  const fs::path model = pack / entry.model;
  // For "tracks/gamewin-2.png" these become "gamewin-2.png" and "gamewin-2-n64.png". Both are bare
  // file names because they are compared with image URIs, and the new picture is stored next to
  // the model.
  const std::string pcName = fs::path(entry.pc).filename().string();
  const std::string newName = fs::path(entry.pc).stem().string() + "-n64.png";

  json document = ParseFile(model);
  if (document.is_discarded() || document.is_null()) {
    return fmt::format("{} is not a glTF document.", model.string());
  }
  if (!document.is_object()) {
    return fmt::format("{} is not a glTF document.", model.string());
  }
  std::optional<int64_t> replaced;
  const auto images = document.find("images");
  if (images != document.end() && images->is_array()) {
    for (size_t i = 0; i < images->size(); ++i) {
      const json& image = (*images)[i];
      // The contains test has to come first: operator[] on a const object must not be given a key
      // that is absent.
      if (!image.is_object() || !image.contains("uri") || !image["uri"].is_string()) {
        continue;
      }
      const std::string& uri = image["uri"].get_ref<const std::string&>();
      if (uri == newName) {
        // A model that already lists the new image was rewritten by an earlier run. Stopping here
        // keeps that run's model from being saved to the hale pack as the original.
        return std::nullopt;
      }
      if (uri == pcName) {
        replaced = static_cast<int64_t>(i);
      }
    }
  }
  if (!replaced) {
    return fmt::format("{} does not have the image {}.", model.string(), pcName);
  }
  // The bytes are taken from the file rather than dumped from the parsed document, so the hale
  // pack receives the model exactly as it was, key order and spacing included.
  const auto original = ReadPackBytes(model, PackFileKind::kModel);
  if (!original) {
    return fmt::format("{} cannot be read.", model.string());
  }

  // Every index the rewrite follows is checked before anything is written,
  // so that a broken model is refused and the hale pack is left as it was.
  for (int64_t m : entry.meshes) {
    const json* mesh = Element(document, "meshes", json(m));
    if (mesh == nullptr || !mesh->is_object() || !mesh->contains("primitives") || !(*mesh)["primitives"].is_array()) {
      return fmt::format("{} does not have the mesh {}.", model.string(), m);
    }
    for (const json& primitive : (*mesh)["primitives"]) {
      if (!primitive.is_object() || !primitive.contains("material")) {
        continue;
      }
      const json* material = Element(document, "materials", primitive["material"]);
      if (material == nullptr || !material->is_object()) {
        return fmt::format("{} refers to a material it does not have.", model.string());
      }
      const auto pbr = material->find("pbrMetallicRoughness");
      // A material without a base colour texture is valid and has nothing to replace; only an
      // index that leads nowhere is an error.
      if (pbr == material->end() || !pbr->is_object() || !pbr->contains("baseColorTexture")) {
        continue;
      }
      const json& base = (*pbr)["baseColorTexture"];
      const json* texture = base.is_object() && base.contains("index") ? Element(document, "textures", base["index"]) : nullptr;
      if (texture == nullptr || !texture->is_object()) {
        return fmt::format("{} refers to a texture it does not have.", model.string());
      }
    }
  }

  // The order matters: the original model is saved before it is overwritten, and the new picture
  // exists before the model that names it is written.
  if (auto error = WriteGltfChecked(halePack / entry.model, *original)) {
    return error;
  }
  if (auto error = WriteGltfChecked(model.parent_path() / newName, cartridgeImage)) {
    return error;
  }
  json& imageList = document["images"];
  imageList.push_back(json{{"uri", newName}});
  // The new image takes the next free index: in a model with 3 images it becomes 3, and no
  // existing reference shifts.
  const int64_t newImage = static_cast<int64_t>(imageList.size() - 1);

  // Maps each replaced material to its copy, across all meshes of the entry. If two primitives use
  // material 4 and the model has 10 materials, the first appends number 10 and the second reuses
  // it.
  std::map<int64_t, int64_t> copies;
  for (int64_t m : entry.meshes) {
    json& primitives = document["meshes"][static_cast<size_t>(m)]["primitives"];
    for (json& primitive : primitives) {
      if (!primitive.is_object() || !primitive.contains("material")) {
        continue;
      }
      const int64_t k = JsonInteger<int64_t>(primitive["material"], "material");  // checked above
      if (const auto found = copies.find(k); found != copies.end()) {
        primitive["material"] = found->second;
        continue;
      }
      const json& material = document["materials"][static_cast<size_t>(k)];
      const auto pbr = material.find("pbrMetallicRoughness");
      if (pbr == material.end() || !pbr->is_object() || !pbr->contains("baseColorTexture")) {
        continue;
      }
      const json& textureIndex = (*pbr)["baseColorTexture"]["index"];
      const json& texture = document["textures"][static_cast<size_t>(JsonInteger<int64_t>(textureIndex, "index"))];
      const auto source = texture.find("source");
      // A source that is no valid integer yields an empty optional, which differs from the index
      // in `replaced`, so such a texture is passed over rather than reported.
      if (source == texture.end() || JsonIntegerValue<int64_t>(*source, JsonFloats::kRefused) != replaced) {
        continue;
      }
      // Copied before the push_back, which may reallocate the array that `texture` refers into.
      // The same holds for `material` below.
      json textureCopy = texture;
      textureCopy["source"] = newImage;
      document["textures"].push_back(std::move(textureCopy));
      json materialCopy = material;
      materialCopy["pbrMetallicRoughness"]["baseColorTexture"]["index"] =
          static_cast<int64_t>(document["textures"].size() - 1);
      document["materials"].push_back(std::move(materialCopy));
      const int64_t newMaterial = static_cast<int64_t>(document["materials"].size() - 1);
      copies[k] = newMaterial;
      primitive["material"] = newMaterial;
    }
  }
  return WriteJsonChecked(model, document, 1);
}

// Can be repeated after a failure partway: pictures already swapped are recognised by their equal
// bytes, and a rewritten model by its image list. It stops at the first error and leaves earlier
// substitutions in place.
std::optional<std::string> WritePcPackMetadata(const fs::path& pack) {
  const fs::path hale = pack.parent_path() / "hale";
  for (const TextureSubstitution& entry : Table()) {
    const auto pcImage = ReadPackBytes(pack / entry.pc, PackFileKind::kPicture);
    std::string cartridge(entry.cartridge);
    constexpr std::string_view kUsaPrefix = "n64/usa/";
    // Without a "usa" directory, the first of "asia", "eur" and "jpn" that exists stands in. With
    // only "eur", "n64/usa/cars/type-ce/mesh-19.png" becomes "n64/eur/cars/type-ce/mesh-19.png".
    // Entries under "n64/jpn" are used as they are.
    if (cartridge.starts_with(kUsaPrefix) && !IsDirectoryOrRaise(pack / "n64" / "usa")) {
      for (std::string_view region : {"asia", "eur", "jpn"}) {
        if (IsDirectoryOrRaise(pack / "n64" / region)) {
          cartridge = "n64/" + std::string(region) + "/" + cartridge.substr(kUsaPrefix.size());
          break;
        }
      }
    }
    const auto cartridgeImage = ReadPackBytes(pack / cartridge, PackFileKind::kPicture);
    // Equal pictures are what an earlier run leaves behind. Going on would overwrite the PC image
    // saved in the hale pack with the cartridge one. An entry whose pictures cannot both be read
    // is skipped without an error.
    if (!pcImage || !cartridgeImage || *pcImage == *cartridgeImage) {
      continue;
    }
    // This branch leaves the PC picture in its place, since meshes not listed in the entry may
    // still show it.
    if (!entry.meshes.empty()) {
      if (auto error = RewriteGltfTextures(pack, hale, entry, *cartridgeImage)) {
        return error;
      }
      continue;
    }
    // Saved before the next write replaces it; in the reverse order a failure between the two
    // would lose the PC image.
    if (auto error = WriteGltfChecked(hale / entry.pc, *pcImage)) {
      return error;
    }
    if (auto error = WriteGltfChecked(pack / entry.pc, *cartridgeImage)) {
      return error;
    }
  }
  // Replaces any pack.json already there instead of merging with it.
  if (auto error = WriteJsonChecked(pack / "pack.json", json{{"version", 1}, {"xmMusicGain", 1.5}}, 2)) {
    return error;
  }
  std::error_code ec;
  // The directory appears once a substitution has saved something in it. When none applied and it
  // does not exist, no hale pack is made just to hold a description.
  if (fs::is_directory(hale, ec)) {
    return WriteJsonChecked(hale / "pack.json", HalePackMetadata(), 2);
  }
  return std::nullopt;
}

}  // namespace brackwind
