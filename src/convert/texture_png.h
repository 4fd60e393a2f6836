#pragma once
// The PNG files of converted pictures and painted decals: 32-bit RGBA
// pictures, and 16-colour console textures (4-bit indices, two a byte with
// the left pixel in the high nibble, and 16 big-endian RGBA5551 colours)
// kept as colour-indexed PNGs. The writers read their file back and succeed
// only when it gives exactly their input; every failure is a false result.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace brackwind {

// RGBA5551 (big-endian entry) to 8-bit RGBA and back; the round trip gives
// the entry back bit for bit, transparent colours included.
std::array<uint8_t, 4> ExpandRgba5551(uint16_t entry);
uint16_t ReduceToRgba5551(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

bool SaveRgbaPng(const std::filesystem::path& path, std::span<const uint8_t> pixels, int32_t width, int32_t height);
bool SaveIndexedPng(const std::filesystem::path& path, std::span<const uint8_t> texels,
                    std::span<const uint8_t, 32> palette, int32_t width, int32_t height);
// Fill `texels` (sized by the caller to ((width + 1) / 2) * height) and the
// palette from a colour-indexed PNG.
bool ReadIndexedPng(const std::filesystem::path& path, std::span<uint8_t> texels, std::span<uint8_t, 32> palette);
bool ReadIndexedPngFromMemory(std::span<const uint8_t> png, std::span<uint8_t> texels,
                              std::span<uint8_t, 32> palette);

}  // namespace brackwind
