/*
 * Builds a pack's audio out of computed tones. WriteGameSounds makes the music module once and
 * writes the same bytes under each music name asked for, then encodes sawtooth waves as 8-bit WAV
 * files for the cars and the effects. The options choose which of these groups are written.
 */
#include "support/game_sounds_fixture.h"

#include <string>

#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"
#include "support/xm_writer.h"

namespace brackwind::test {
namespace fs = std::filesystem;

namespace {

// Unsigned 8-bit samples of a sawtooth of `period` samples, `count` long.
std::vector<uint8_t> SoundFixtureSawtooth(size_t count, size_t period, int amplitude) {
  std::vector<uint8_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const int phase = static_cast<int>(i % period);
    // Climbs from 128 - amplitude towards 128 + amplitude and drops back when the phase wraps.
    // With period 200 and amplitude 90, phase 0 gives 38, 100 gives 128 and 199 gives 217. An
    // amplitude above 128 would overflow the byte; a zero period would divide by zero.
    samples[i] = static_cast<uint8_t>(128 - amplitude + 2 * amplitude * phase / static_cast<int>(period));
  }
  return samples;
}

void WriteSoundFixtureFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::vector<uint8_t> LoopingMusicModule() {
  XmModuleDef def;
  def.channels = 2;
  def.patterns = {EmptyPattern(16, 2)};
  static constexpr const char* kNotes[] = {"C-4", "E-4", "G-4", "C-5"};
  for (size_t row = 0; row < 16; row += 4) {
    XmCell& cell = def.patterns[0][row][0];
    // Rows 0, 4, 8 and 12 take the four notes in turn; the rows between stay empty in this
    // channel.
    cell.note = XmNote(kNotes[row / 4]);
    cell.instrument = 1;
    cell.volume = 0x40;
  }
  XmCell bass;
  bass.note = XmNote("C-3");
  bass.instrument = 1;
  bass.volume = 0x40;
  def.patterns[0][0][1] = bass;
  XmSampleDef wave;
  wave.data = SquareWave(256, 32, 80);
  wave.loopLength = 256;
  wave.type = 1;
  def.instruments = {wave};
  return WriteXm(def);
}

void WriteGameSounds(const fs::path& pack, const GameSoundOptions& options) {
  const std::vector<uint8_t> module = LoopingMusicModule();
  if (options.menuMusic) WriteSoundFixtureFile(pack / "music" / "menu.xm", module);
  if (options.raceMusic) {
    for (int k = 1; k <= 5; ++k) WriteSoundFixtureFile(pack / "music" / ("race" + std::to_string(k) + ".xm"), module);
  }
  if (!options.effects) return;
  // A second of each at 22050 Hz: engines loop, the effects are one shot.
  static constexpr const char* kCars[] = {"ce", "es", "ns", "rs", "sp", "ps", "m3", "ip",
                                          "ld", "hm", "mt", "cu", "bb", "pj", "tr", "mn"};
  for (const char* car : kCars) {
    const std::string code(car);
    // At 22050 Hz the period sets the pitch: 200 samples give about 110 Hz here, 50 give 441 Hz
    // for the horn and 150 give 147 Hz for the reverse sound.
    WriteSoundFixtureFile(pack / "sfx" / (code + ".wav"),
                          EncodeWav8(SoundFixtureSawtooth(options.engineSamples, 200, 90), 22050));
    WriteSoundFixtureFile(pack / "sfx" / (code + "h.wav"), EncodeWav8(SoundFixtureSawtooth(22050, 50, 60), 22050));
    WriteSoundFixtureFile(pack / "sfx" / (code + "r.wav"), EncodeWav8(SoundFixtureSawtooth(22050, 150, 60), 22050));
  }
  static constexpr const char* kEffects[] = {
      "hit-another-car1.wav", "hit-another-car2.wav", "hit-another-car3.wav", "big-impact1.wav", "big-impact2.wav",
      "big-impact3.wav",      "bottom-out.wav",       "s_dirtz.wav",          "s_dirt.wav",      "s_snow.wav",
      "s_tarmc.wav",          "rn_dirt.wav",          "rn_tarm.wav",          "rn_snow.wav",     "rn_watr.wav",
      "beep.wav",             "beep2.wav",            "water.wav",            "taunt1.wav",      "taunt2.wav",
      "taunt3.wav",           "taunt4.wav"};
  for (const char* effect : kEffects) {
    // Half a second each: 11025 samples at 22050 Hz.
    WriteSoundFixtureFile(pack / "sfx" / effect, EncodeWav8(SoundFixtureSawtooth(11025, 40, 70), 22050));
  }
}

}  // namespace brackwind::test
