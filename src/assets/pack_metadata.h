#pragma once
// pack.json, the settings a pack gives the game (intro, main menu, music
// gain), and what the import writes into it: the merge of the default and
// the selected pack's metadata, and the substitution of cartridge textures
// for chosen textures of the PC game, whose own images move to the PC
// game's pack.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brackwind {

// One substitution: a cartridge texture shown in place of a PC texture,
// optionally only on some meshes of a model.
struct TextureSubstitution {
  std::string_view cartridge;  // relative to a pack, under n64/usa or n64/jpn
  std::string_view pc;         // relative to a pack
  std::vector<int64_t> meshes; // when not empty, the model's meshes that switch
  std::string_view model;      // the model whose meshes switch
};

// The built-in substitution table, in the order it is applied.
std::span<const TextureSubstitution> TextureSubstitutionTable();

// Arrays and objects pack.json may nest: its settings are a few levels
// deep, and a deeper document would overflow the stack of the recursive
// copies its merge makes.
inline constexpr int kPackJsonDepthLimit = 64;

// Why a pack.json text cannot be used (nested past the limit, not a JSON
// object), as the end of a sentence; nothing when it can.
std::optional<std::string> PackJsonFault(std::string_view text);

// The default pack's pack.json overlaid key by key with the selected
// pack's. Never fails: a missing or broken file counts as empty.
nlohmann::json ReadPackMetadata(const std::filesystem::path& dataRoot, std::string_view packName,
                                const std::filesystem::path& overlayRoot);

// In one cartridge job's pack: applies the substitution table (the PC
// images go to the sibling pack "hale"), then writes both packs' pack.json.
std::optional<std::string> WritePcPackMetadata(const std::filesystem::path& pack);

// Points the entry's meshes at a copy of the cartridge image instead of the
// PC image; the hale pack keeps the unchanged model.
std::optional<std::string> RewriteGltfTextures(const std::filesystem::path& pack, const std::filesystem::path& halePack,
                                               const TextureSubstitution& entry,
                                               std::span<const uint8_t> cartridgeImage);

// Writes the bytes and reads them back; "<path> does not read back as
// written." when they differ or cannot be read.
std::optional<std::string> WriteGltfChecked(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// The document with sorted keys, UTF-8 unescaped, the indent given and a
// final line feed, through WriteGltfChecked.
std::optional<std::string> WriteJsonChecked(const std::filesystem::path& path, const nlohmann::json& document,
                                            int indent);

// The metadata the import gives the PC game's pack.
nlohmann::json HalePackMetadata();

}  // namespace brackwind
