#pragma once
// Direction tables (presets), the level curve, distance levels and direction
// entries, and the acoustic environments of the EAR engine.
#include <cstdint>

#include "audio/ear_descriptor.h"

namespace brackwind::ear {

struct EarPresetEntry {
  std::int32_t pan = 0;
  float factor = 0.0f;
};

struct EarPresetTable {
  EarPresetEntry entries[128] = {};
  std::uint16_t number = 0;
};

struct EarEnvironment {
  std::uint16_t stored2 = 0;
  std::uint16_t speedOfSound = 0;
  std::uint32_t stored6 = 0;
  std::uint32_t stored10 = 0;
  std::uint32_t stored14 = 0;
  std::uint16_t randomPitchRange = 0;
  std::uint16_t linkedLevel = 0;
  std::uint16_t stored26 = 0;
  std::uint16_t stored28 = 0;
  std::uint16_t passByDistance = 0;
  std::uint16_t stored32 = 0;
  std::uint16_t stored34 = 0;
  std::uint16_t stored36 = 0;
};

inline constexpr std::size_t kEarEnvironmentRecordBytes = 64;

bool EarRegisterDefaultPresets(std::uint32_t flags);
bool EarFreePreset(std::uint16_t number);
EarPresetEntry EarGetPresetEntry(std::uint16_t table, std::uint32_t index);
// Registers from a 64-byte record; returns the number, 0 on failure.
std::uint16_t EarRegisterEnvironment(const std::uint8_t* record);
bool EarFreeEnvironment(std::uint32_t number);
void EarRegisterDefaultEnvironment();
// Frees every environment without registering the default one again.
void EarFreeAllEnvironmentsQuietly();
const EarEnvironment* EarFindEnvironment(std::uint16_t number);
const EarPresetTable* EarFindPreset(std::uint16_t number);

std::int32_t EarLevelCurve(double percent);
std::uint16_t EarDistanceLevel(std::uint32_t distance, EarEventDescriptor& descriptor);
std::uint16_t EarDirectionEntry(std::uint32_t distance, std::uint16_t table, const EarEventDescriptor& descriptor);

}  // namespace brackwind::ear
