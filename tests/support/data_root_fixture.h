#pragma once
// A data root with a sealed default pack that the start-up check accepts:
// the disc's and the USA cartridge's probe files, a few strings, the pack
// metadata and the import record. Screens reuse it and add what they draw.
#include <filesystem>
#include <optional>
#include <string>

namespace brackwind::test {

struct DataRootOptions {
  std::string baseRegion = "usa";
  // Further packs with their own cartridge.ini ("eur", "jpn").
  bool europeanPack = false;
  std::string xmMusicGain;  // pack.json's "xmMusicGain" as JSON text, when set
};

// Writes root/assets/default (and the hale pack) and seals them with the
// import record. Nothing on success, else what failed.
std::optional<std::string> WriteFixtureDataRoot(const std::filesystem::path& root, const DataRootOptions& options = {});

}  // namespace brackwind::test
