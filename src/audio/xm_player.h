#pragma once
// The cartridge's sound driver on the N64 mixer: loads XM modules into the
// mixer's module space and sequences them at a fixed 50 ticks a second. It
// plays a subset of XM: 8-bit samples (one per instrument), no loop or a
// forward loop, and the effects arpeggio, portamento up and down, tone
// portamento, volume slide, set volume, pattern break and set speed.
//
// Every function runs with the mixer lock held by its caller.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "audio/n64_mixer.h"

namespace brackwind {

// 32.32 period constant of the portamento: period = kPortamentoK / step.
inline constexpr std::uint64_t kPortamentoK = 0xEE9FCFF0B5ull;
// Bytes behind every no-loop and forward-loop sample, so that a voice may run
// a chunk past its end before the end check catches it.
inline constexpr std::uint32_t kSampleTail = 1200;

void BuildPitchTable(N64MixerState& state);

// Checks the whole module first: a module that is malformed or exceeds the
// driver's limits gives an error and leaves the state untouched.
std::optional<std::string> ValidateXmModule(std::span<const std::uint8_t> module);
std::optional<std::string> LoadXmModule(N64MixerContext& context, std::span<const std::uint8_t> module);
std::optional<std::string> StartModule(N64MixerContext& context, std::span<const std::uint8_t> module);
void StopSequencer(N64MixerContext& context);
void ResetSequencer(N64MixerContext& context);
void TickModule(N64MixerContext& context);
void CheckMusicVoiceEnds(N64MixerContext& context);
void CheckEffectChannelEnds(N64MixerContext& context);

std::int16_t FindFreeSoundChannel(N64MixerContext& context);
void StartSoundChannel(N64MixerContext& context, std::int16_t channel, const std::int8_t* start,
                       std::uint32_t length, std::uint32_t loopLength);

}  // namespace brackwind
