/*
 * Converts three small kinds of cartridge data into common formats: raw sound samples to WAV,
 * light records to JSON and two greyscale textures to PNG. The converters share no state and can
 * run in any order. ConvertRomSounds works on a single asset file and builds its output with
 * BuildRomSoundWav, ConvertLights loads segment.bin itself, and ConvertEffectImages is given the
 * segment by its caller. Each returns an error message, or nothing on success.
 */
#include "convert/cartridge_media.h"

#include <system_error>

#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "convert/import_files.h"
#include "convert/texture_png.h"
#include "sdl/file_system.h"

namespace brackwind {

namespace fs = std::filesystem;

// Fills a fixed 44-byte header followed by the samples. With 5 samples, pad is 1, the whole file
// is 50 bytes, the RIFF size is 42 and the data size stays 5.
std::vector<uint8_t> BuildRomSoundWav(std::span<const uint8_t> samples) {
  const auto n = static_cast<uint32_t>(samples.size());
  const uint32_t pad = n % 2;
  std::vector<uint8_t> wav(44 + size_t{n} + pad, 0);
  const auto put = [&wav](size_t at, std::string_view text) { std::copy(text.begin(), text.end(), wav.begin() + static_cast<ptrdiff_t>(at)); };
  const auto put16 = [&wav](size_t at, uint16_t value) {
    wav[at] = static_cast<uint8_t>(value);
    wav[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  put(0, "RIFF");
  // The RIFF size counts everything after its own eight bytes, including the pad byte, while the
  // data size below leaves the pad byte out.
  StoreLittleEndian32(wav, 4, 36 + n + pad);
  put(8, "WAVE");
  put(12, "fmt ");
  StoreLittleEndian32(wav, 16, 16);
  // Format 1 is plain PCM, followed by the channel count.
  put16(20, 1);
  put16(22, 1);
  StoreLittleEndian32(wav, 24, kRomSoundRate);
  // The byte rate equals the sample rate, because one mono 8-bit sample is one byte. The block
  // size of 1 below follows from the same.
  StoreLittleEndian32(wav, 28, kRomSoundRate);
  put16(32, 1);
  put16(34, 8);
  put(36, "data");
  StoreLittleEndian32(wav, 40, n);
  for (size_t i = 0; i < n; ++i) {
    // Flipping the top bit moves signed samples to the unsigned range that 8-bit WAV uses: -128
    // becomes 0, 0 becomes 128 and 127 becomes 255.
    wav[44 + i] = static_cast<uint8_t>(samples[i] ^ 0x80);
  }
  return wav;
}

// The asset is deleted only after SDL has loaded the written WAV and every sample matched. On a
// mismatch both files stay, so the source samples are not lost.
std::optional<std::string> ConvertRomSounds(const fs::path& asset) {
  const auto samples = LoadFileBytes(asset);
  if (!samples) {
    return fmt::format("{} cannot be read.", asset.string());
  }
  fs::path wavPath = asset;
  wavPath.replace_extension(".wav");
  if (!WriteFileChecked(wavPath, BuildRomSoundWav(*samples))) {
    return fmt::format("{} cannot be written.", wavPath.string());
  }
  SDL_AudioSpec spec{};
  Uint8* data = nullptr;
  Uint32 length = 0;
  bool same = SDL_LoadWAV(wavPath.c_str(), &spec, &data, &length);
  if (same) {
    // The length must match before the loop runs, since the loop indexes the asset's samples by
    // the WAV's length.
    same = spec.format == SDL_AUDIO_U8 && spec.channels == 1 && spec.freq == static_cast<int>(kRomSoundRate) &&
           length == samples->size();
    for (size_t i = 0; same && i < length; ++i) {
      same = data[i] == static_cast<uint8_t>((*samples)[i] ^ 0x80);
    }
    SDL_free(data);
  }
  if (!same) {
    return fmt::format("{} does not read back as {}.", wavPath.string(), asset.string());
  }
  std::error_code ignored;
  // A failed removal is not an error, as the WAV has already been proved by then.
  fs::remove(asset, ignored);
  return std::nullopt;
}

// Each scene has a 24-byte record: the ambient colour at byte 0, the directional colour at byte 8
// and the light's direction at byte 16. The bytes between them are not used.
std::optional<std::string> ConvertLights(const fs::path& regionDirectory, RomRelease release) {
  const fs::path segmentPath = regionDirectory / "segment.bin";
  const auto segment = LoadFileBytes(segmentPath);
  if (!segment) {
    return fmt::format("{} cannot be read.", segmentPath.string());
  }
  const SceneLightAddresses& addresses = SceneLightAddressesOf(release);
  nlohmann::ordered_json lights = nlohmann::ordered_json::object();
  const std::pair<const char*, uint32_t> scenes[] = {{"splash", addresses.splash}, {"menu", addresses.menu}};
  for (const auto& [scene, address] : scenes) {
    if (address < kSegmentBaseAddress || uint64_t{address - kSegmentBaseAddress} + 24 > segment->size()) {
      return fmt::format("The lights of the {} are outside the main segment.", scene);
    }
    const uint8_t* record = segment->data() + (address - kSegmentBaseAddress);
    lights[scene] = {
        {"ambient", {record[0], record[1], record[2]}},
        {"directional", {record[8], record[9], record[10]}},
        {"direction",
         {static_cast<int8_t>(record[16]), static_cast<int8_t>(record[17]), static_cast<int8_t>(record[18])}},
    };
  }
  return WriteJsonFile(regionDirectory / "lights.json", lights, 1);
}

// The offsets count from the start of the segment, so no base address is subtracted here.
std::optional<std::string> ConvertEffectImages(const fs::path& regionDirectory, std::span<const uint8_t> segment,
                                               RomRelease release) {
  const fs::path effects = regionDirectory / "effects";
  std::error_code error;
  fs::create_directories(effects, error);
  if (error) {
    return fmt::format("{} cannot be created.", effects.string());
  }
  const EffectImageOffsets& offsets = EffectImageOffsetsOf(release);
  struct Image {
    const char* name;
    uint32_t offset;
    int bits;
    int32_t width;
    int32_t height;
  };
  const Image images[] = {{"smoke", offsets.smoke, 8, 64, 64}, {"spray", offsets.spray, 4, 32, 64}};
  for (const Image& image : images) {
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    // At 8 bits the 64 x 64 smoke takes 4096 bytes; at 4 bits the 32 x 64 spray takes 1024.
    const size_t bytes = count * static_cast<size_t>(image.bits) / 8;
    // Testing the offset first keeps the subtraction from wrapping.
    if (segment.size() < image.offset || segment.size() - image.offset < bytes) {
      return fmt::format("The {} texture is outside the main segment.", image.name);
    }
    const uint8_t* texels = segment.data() + image.offset;
    std::vector<uint8_t> pixels(count * 4);
    for (size_t i = 0; i < count; ++i) {
      // Two 4-bit texels share a byte, the even one in the high half. A byte of 0xA3 gives 170 and
      // then 51.
      const uint8_t v = image.bits == 8 ? texels[i]
                                        : static_cast<uint8_t>(((i % 2 == 0 ? texels[i / 2] >> 4 : texels[i / 2]) & 0xF) * 17);
      // The value goes into alpha as well as the three colours, so dark texels are also the
      // transparent ones.
      std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(i * 4), 4, v);
    }
    const fs::path pngPath = effects / (std::string(image.name) + ".png");
    if (!SaveRgbaPng(pngPath, pixels, image.width, image.height)) {
      return fmt::format("{} does not read back as its pixels.", pngPath.string());
    }
  }
  return std::nullopt;
}

}  // namespace brackwind
