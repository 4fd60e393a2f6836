/*
 * Answers the wizard's questions from file names and leading bytes alone, so a test can set up
 * discs and cartridges with tiny files. Loose files and zip entries go through the same head
 * comparison, so equal bytes give the same cartridge either way. The disc and cartridge checks
 * also bump counters that the test owns.
 */
#pragma once
// Wizard services over a fake table of releases: a cartridge image is
// recognised by its first four bytes ("USA!", "ASIA", "EUR!", "JPN!"), a
// disc source is a folder holding halerally.pod or a cue sheet starting
// with "FILE". Calls are counted so that tests can see which thread did
// what.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "setup/setup_paths.h"
#include "setup/wizard_types.h"
#include "setup/zip_scanner.h"
#include "support/temp_dir.h"
#include "sdl/text.h"

namespace brackwind::test {

// gcount() trims the buffer to what was really read: a three-byte file gives three bytes and an
// unopened one gives an empty string, so neither matches a four-byte mark.
inline std::string FirstBytes(const std::filesystem::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

inline std::optional<WizardCartridge> CartridgeOfBytes(std::string_view head) {
  if (head == "USA!" || head == "ASIA") return WizardCartridge::kUsa;
  if (head == "EUR!") return WizardCartridge::kEuropean;
  if (head == "JPN!") return WizardCartridge::kJapanese;
  return std::nullopt;
}

struct FakeCounters {
  std::atomic<int> discChecks{0};
  std::atomic<int> romChecks{0};
};

// The callbacks keep a reference to counters, which must outlive the returned services and their
// copies; extractTo is copied.
inline WizardServices FakeServices(FakeCounters& counters, const std::filesystem::path& extractTo) {
  namespace fs = std::filesystem;
  WizardServices services;
  services.checkDiscSource = [&counters](const fs::path& path) -> std::optional<std::string> {
    ++counters.discChecks;
    std::error_code error;
    if (fs::is_directory(path, error)) {
      for (const auto& entry : fs::directory_iterator(path, error)) {
        // Lowering the name first accepts HaleRally.pod in any mix of cases.
        if (LowerAscii(entry.path().filename().string()) == "halerally.pod") {
          return std::nullopt;
        }
      }
      return "Incomplete Hale Vavaz disc source. Missing HaleRally.pod.";
    }
    if (LowerExtension(path) == ".cue" && FirstBytes(path, 4) == "FILE") {
      return std::nullopt;
    }
    return "Not a Hale Vavaz disc.";
  };
  services.identifyRom = [&counters](const fs::path& path) {
    ++counters.romChecks;
    return CartridgeOfBytes(FirstBytes(path, 4));
  };
  services.checkRomPaths = [](const fs::path& first, const fs::path& second) {
    // Order counts: a swapped pair fails, and so does "USA!" twice, although CartridgeOfBytes
    // gives kUsa for both marks.
    return FirstBytes(first, 4) == "USA!" && FirstBytes(second, 4) == "ASIA";
  };
  services.scanZip = [extractTo](const fs::path& zip,
                                 const std::function<bool(WizardCartridge, const fs::path&)>& onRom,
                                 const WizardProgress& progress) {
    ScanZipForRoms(
        zip,
        [&](std::vector<uint8_t>& bytes) {
          const std::optional<WizardCartridge> cartridge =
              CartridgeOfBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(4, bytes.size())));
          if (!cartridge) {
            return true;
          }
          // The name is the enum's number, so "USA!" and "ASIA" entries share one path. The file
          // is written before onRom hears of it.
          const fs::path file = extractTo / (std::to_string(static_cast<int>(*cartridge)) + ".z64");
          WriteFile(file, std::string(bytes.begin(), bytes.end()));
          return onRom(*cartridge, file);
        },
        progress);
  };
  services.homeDirectory = "/home/player";
  services.version = "v0.0.3";
  services.buildTime = "2026-11-11T08:00:07Z";
  return services;
}

}  // namespace brackwind::test
