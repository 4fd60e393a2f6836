/*
 * Serialises a module description into XM bytes in memory, low byte first. WriteXm appends the
 * header, the patterns and then each instrument with its sample to one buffer, passing cells
 * through PutCell. The other public functions prepare its input: blank patterns, waves and note
 * numbers. Block sizes are written ahead of their contents, so a changed field needs its size
 * changed too.
 */
#include "support/xm_writer.h"

#include <cstring>
#include <stdexcept>

namespace brackwind::test {

namespace {

void XmPut16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void XmPut32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Cuts long text at `size` and zero-fills short text, so the fields that follow keep their
// offsets.
void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

void PutCell(std::vector<std::uint8_t>& out, const XmCell& cell) {
  // This form has no flag byte; a reader knows it by the clear top bit of the note, which holds
  // for notes up to 97.
  if (cell.unpacked) {
    out.push_back(cell.note);
    out.push_back(cell.instrument);
    out.push_back(cell.volume.value_or(0));
    out.push_back(cell.effect);
    out.push_back(cell.parameter);
    return;
  }
  std::uint8_t flags = 0x80;
  if (cell.note != 0) flags |= 0x01;
  if (cell.instrument != 0) flags |= 0x02;
  // Tested for presence, not value, so a set volume of 0 is still written. Note 49 with instrument
  // 1 alone packs to 0x83, 49, 1; an empty cell is just 0x80.
  if (cell.volume) flags |= 0x04;
  if (cell.effect != 0) flags |= 0x08;
  if (cell.parameter != 0) flags |= 0x10;
  out.push_back(flags);
  if (cell.note != 0) out.push_back(cell.note);
  if (cell.instrument != 0) out.push_back(cell.instrument);
  if (cell.volume) out.push_back(*cell.volume);
  if (cell.effect != 0) out.push_back(cell.effect);
  if (cell.parameter != 0) out.push_back(cell.parameter);
}

}  // namespace

std::vector<std::uint8_t> WriteXm(const XmModuleDef& module) {
  std::vector<std::uint8_t> out;
  PutText(out, "Extended Module: ", 17);
  PutText(out, "brackwind test", 20);
  out.push_back(0x1A);
  PutText(out, "brackwind", 20);
  XmPut16(out, 0x0104);
  // Counted from this field itself: 4 bytes, eight 16-bit fields and the 256-byte order table.
  XmPut32(out, 276);
  XmPut16(out, static_cast<std::uint16_t>(module.order.size()));
  XmPut16(out, module.restart);
  XmPut16(out, module.channels);
  XmPut16(out, static_cast<std::uint16_t>(module.patterns.size()));
  XmPut16(out, static_cast<std::uint16_t>(module.instruments.size()));
  XmPut16(out, module.linearFrequencies ? 1 : 0);
  XmPut16(out, module.speed);
  XmPut16(out, module.bpm);
  for (std::size_t i = 0; i < 256; ++i) out.push_back(i < module.order.size() ? module.order[i] : 0);

  for (const auto& pattern : module.patterns) {
    // Packed into its own buffer because the byte count must precede the cells.
    std::vector<std::uint8_t> packed;
    for (const auto& row : pattern) {
      for (std::size_t c = 0; c < module.channels; ++c) PutCell(packed, c < row.size() ? row[c] : XmCell{});
    }
    XmPut32(out, 9);
    out.push_back(0);
    XmPut16(out, static_cast<std::uint16_t>(pattern.size()));
    XmPut16(out, static_cast<std::uint16_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }

  for (std::size_t i = 0; i < module.instruments.size(); ++i) {
    const auto& sample = module.instruments[i];
    const std::size_t start = out.size();
    XmPut32(out, sample ? 263 : 29);
    PutText(out, "instrument " + std::to_string(i + 1), 22);
    out.push_back(0);
    XmPut16(out, sample ? 1 : 0);
    if (!sample) continue;
    XmPut32(out, 40);
    // Measured from the instrument's start, so the sample header begins exactly at the declared
    // 263 bytes.
    out.resize(start + 263, 0);  // key map, envelopes, vibrato, fade-out: all zero
    XmPut32(out, static_cast<std::uint32_t>(sample->data.size()));
    XmPut32(out, sample->loopStart);
    XmPut32(out, sample->loopLength);
    out.push_back(sample->volume);
    out.push_back(static_cast<std::uint8_t>(sample->finetune));
    out.push_back(sample->type);
    out.push_back(sample->panning);
    out.push_back(static_cast<std::uint8_t>(sample->relativeNote));
    out.push_back(0);
    PutText(out, "sample", 22);
    std::int8_t previous = 0;
    for (std::int8_t value : sample->data) {
      // Stores the difference from the previous byte modulo 256: samples 10, -20 become 10, 226.
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(value) - static_cast<std::uint8_t>(previous)));
      previous = value;
    }
  }
  return out;
}

std::vector<std::vector<XmCell>> EmptyPattern(std::size_t rows, std::size_t channels) {
  return std::vector<std::vector<XmCell>>(rows, std::vector<XmCell>(channels));
}

// `period` must not be zero. An odd period gives the low half the extra byte: 5 yields two high,
// three low.
std::vector<std::int8_t> SquareWave(std::size_t length, std::size_t period, std::int8_t amplitude) {
  std::vector<std::int8_t> wave(length);
  for (std::size_t i = 0; i < length; ++i) {
    wave[i] = (i % period) < period / 2 ? amplitude : static_cast<std::int8_t>(-amplitude);
  }
  return wave;
}

std::uint8_t XmNote(const std::string& name) {
  static const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  if (name.size() != 3) throw std::invalid_argument("note name");
  for (int i = 0; i < 12; ++i) {
    // "C-4" gives 1 + 0 + 12 * 4 = 49, and "A#3" gives 1 + 10 + 36 = 47.
    if (name.compare(0, 2, kNames[i]) == 0) return static_cast<std::uint8_t>(1 + i + 12 * (name[2] - '0'));
  }
  throw std::invalid_argument("note name");
}

}  // namespace brackwind::test
