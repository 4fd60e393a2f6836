#pragma once
// Builds small XM modules in memory for the audio tests, the fuzz seeds and
// the benchmark. Cells are written packed (only the fields that are set) or,
// on request, in the unpacked five-byte form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brackwind::test {

struct XmCell {
  std::uint8_t note = 0;        // 1..96, 97 key-off, 0 none
  std::uint8_t instrument = 0;  // 1..128, 0 none
  std::optional<std::uint8_t> volume;  // volume byte as stored, absent when unset
  std::uint8_t effect = 0;
  std::uint8_t parameter = 0;
  bool unpacked = false;        // write the five-byte form
};

struct XmSampleDef {
  std::vector<std::int8_t> data;  // sample bytes (stored as deltas)
  std::uint32_t loopStart = 0;
  std::uint32_t loopLength = 0;
  std::uint8_t volume = 64;
  std::uint8_t type = 0;          // 0 none, 1 forward loop, 2 ping-pong, 16 16-bit
  std::int8_t relativeNote = 0;
  std::int8_t finetune = 0;
  std::uint8_t panning = 128;
};

struct XmModuleDef {
  std::uint16_t channels = 4;
  std::uint16_t speed = 6;
  std::uint16_t bpm = 125;
  std::uint16_t restart = 0;
  std::vector<std::uint8_t> order{0};
  // patterns[p][row][channel]; rows shorter than `channels` are padded.
  std::vector<std::vector<std::vector<XmCell>>> patterns;
  // One entry per instrument; nullopt writes an instrument without samples.
  std::vector<std::optional<XmSampleDef>> instruments;
  bool linearFrequencies = true;
};

std::vector<std::uint8_t> WriteXm(const XmModuleDef& module);
// An empty pattern of the given number of rows and channels.
std::vector<std::vector<XmCell>> EmptyPattern(std::size_t rows, std::size_t channels);
// A square wave of `length` bytes, `period` bytes per cycle, at the given amplitude.
std::vector<std::int8_t> SquareWave(std::size_t length, std::size_t period, std::int8_t amplitude);
// XM note number (1 = C-0) of a name such as "C-4" or "A#3".
std::uint8_t XmNote(const std::string& name);

}  // namespace brackwind::test
