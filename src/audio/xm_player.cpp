/*
 * Plays a tracker music module for the N64 mixer and keeps the effect channels' positions in
 * range. ParseXm checks the whole module first, then LoadXmModule copies it into the mixer state's
 * moduleSpace, and the pattern and sample pointers lead into that copy. StartModule loads and
 * rewinds, after which TickModule advances the song one tick at a time: it unpacks a row when one
 * is due and then applies slides and arpeggios to the voices. The pitch table must be built before
 * notes are ticked, because voice steps come from it. A step of 0 means stopped throughout, for
 * music voices and effect channels alike.
 */
#include "audio/xm_player.h"

#include <algorithm>
#include <cstring>
#include <expected>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sdl/debug_log.h"

namespace brackwind {

namespace {

constexpr std::uint16_t kStartOrder = 0xFFFF;  // the first tick moves to order 0
constexpr std::uint16_t kEmptyPatternRows = 64;

// Where one pattern lies in the module file. The offset counts from the start of the file, not of
// moduleSpace.
struct PatternRef {
  std::size_t offset = 0;
  std::uint32_t total = 0;         // header and packed data
  std::uint32_t headerLength = 0;
  std::uint32_t packedSize = 0;
  std::uint16_t rows = 0;
};

// The first sample of an instrument, as found in the file. Both offsets count from the start of
// the file, and the values are raw: LoadXmModule limits the volume and the loop length.
struct SampleRef {
  std::size_t headerOffset = 0;
  std::size_t dataOffset = 0;
  std::uint32_t length = 0;
  std::uint32_t loopLength = 0;
  std::uint8_t volume = 0;
  std::uint8_t type = 0;
  std::int8_t relativeNote = 0;
};

// What ParseXm hands to LoadXmModule once the offsets and limits have been checked, so the copying
// can go ahead without checks of its own.
struct XmLayout {
  std::uint16_t songLength = 0;
  std::uint16_t restart = 0;
  std::uint16_t channels = 0;
  std::uint8_t speed = 0;
  std::vector<PatternRef> patterns;
  std::vector<std::optional<SampleRef>> samples;  // one per instrument
  std::size_t spaceUsed = 0;
};

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t value) { return (value + 3) & ~std::size_t{3}; }

// Extra bytes kept behind a sample. Types 0 and 1 get them; LoadXmModule fills them with the
// loop's continuation or with zeros. ParseXm and LoadXmModule must both count them, or the space
// check no longer matches what is written.
std::uint32_t TailBytes(std::uint8_t type) { return type == 0 || type == 1 ? kSampleTail : 0; }

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  // Compares by subtracting from the size, so a huge count taken from a damaged file cannot wrap
  // around and pass.
  bool Has(std::size_t offset, std::size_t count) const {
    return offset <= data_.size() && count <= data_.size() - offset;
  }
  // Little-endian, like U32 below. Neither checks its range, so the caller must have asked Has for
  // these bytes first.
  std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8); }
  std::uint32_t U32(std::size_t at) const {
    return std::uint32_t{data_[at]} | std::uint32_t{data_[at + 1]} << 8 | std::uint32_t{data_[at + 2]} << 16 |
           std::uint32_t{data_[at + 3]} << 24;
  }
  std::size_t size() const { return data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
};

// Reads the structure of the module and checks every offset and limit before
// anything is copied.
std::expected<XmLayout, std::string> ParseXm(std::span<const std::uint8_t> module) {
  const Bytes in(module);
  XmLayout layout;
  if (!in.Has(0, 80)) return std::unexpected("The music module is too short for its header.");
  // Every module begins with its identification text and an end-of-text
  // byte after its name: any other file would otherwise be taken for
  // counts and offsets and played as noise.
  constexpr std::string_view kIdentification = "Extended Module: ";
  // The identification takes 17 bytes and the name 20, which puts the end-of-text byte at offset
  // 37.
  if (!std::equal(kIdentification.begin(), kIdentification.end(), module.begin(),
                  [](char text, std::uint8_t byte) { return static_cast<std::uint8_t>(text) == byte; }) ||
      module[37] != 0x1A) {
    return std::unexpected("The file is not a music module: it does not begin as every module does.");
  }
  const std::uint32_t headerSize = in.U32(60);
  layout.songLength = in.U16(64);
  layout.restart = in.U16(66);
  layout.channels = in.U16(68);
  const std::uint16_t patternCount = in.U16(70);
  const std::uint16_t instrumentCount = in.U16(72);
  // Ticks per row at the start; only the low byte is kept.
  layout.speed = static_cast<std::uint8_t>(in.U16(76) & 0xFF);
  if (layout.songLength == 0 || layout.songLength > 256) {
    return std::unexpected(fmt::format("The music module has a song length of {}; 1 to 256 are allowed.", layout.songLength));
  }
  if (layout.channels == 0 || layout.channels > kMusicVoices) {
    return std::unexpected(fmt::format("The music module has {} channels; 1 to {} are supported.", layout.channels, kMusicVoices));
  }
  if (patternCount > 256) return std::unexpected(fmt::format("The music module has {} patterns; at most 256 are allowed.", patternCount));
  if (instrumentCount > 128) {
    return std::unexpected(fmt::format("The music module has {} instruments; at most 128 are allowed.", instrumentCount));
  }
  if (!in.Has(80, layout.songLength)) return std::unexpected("The music module is too short for its order table.");
  // An out-of-range restart position starts the song again from the top.
  if (layout.restart >= layout.songLength) layout.restart = 0;

  // The header size counts from offset 60, so the patterns start there plus that size, not
  // directly after the order table.
  std::size_t at = std::size_t{60} + headerSize;
  if (!in.Has(at, 0)) return std::unexpected("The music module ends before its patterns.");
  // From here on, space follows the same sums and roundings as the write position in LoadXmModule.
  // A change to the layout in one place has to be made in the other, or the copy could run past
  // moduleSpace.
  std::size_t space = Align4(layout.songLength);
  for (std::uint16_t i = 0; i < patternCount; ++i) {
    // Nine bytes cover the header fields read below, up to the packed size at offset 7.
    if (!in.Has(at, 9)) return std::unexpected(fmt::format("The music module ends inside pattern {}.", i));
    PatternRef pattern;
    pattern.offset = at;
    pattern.headerLength = in.U32(at);
    pattern.rows = in.U16(at + 5);
    pattern.packedSize = in.U16(at + 7);
    if (pattern.headerLength < 9 || pattern.headerLength > 0x10000) {
      return std::unexpected(fmt::format("Pattern {} of the music module has a damaged header.", i));
    }
    if (pattern.rows == 0 || pattern.rows > 256) {
      return std::unexpected(fmt::format("Pattern {} of the music module has {} rows; 1 to 256 are allowed.", i, pattern.rows));
    }
    // At most 0x10000 + 0xFFFF, so the sum cannot overflow 32 bits.
    pattern.total = pattern.headerLength + pattern.packedSize;
    if (!in.Has(at, pattern.total)) return std::unexpected(fmt::format("The music module ends inside pattern {}.", i));
    layout.patterns.push_back(pattern);
    at += pattern.total;
    space += pattern.total;
  }
  space = Align4(space);

  for (std::uint16_t i = 0; i < instrumentCount; ++i) {
    if (!in.Has(at, 29)) return std::unexpected(fmt::format("The music module ends inside instrument {}.", i + 1));
    const std::uint32_t instrumentSize = in.U32(at);
    const std::uint16_t sampleCount = in.U16(at + 27);
    if (instrumentSize < 29) return std::unexpected(fmt::format("Instrument {} of the music module has a damaged header.", i + 1));
    if (!in.Has(at, instrumentSize)) return std::unexpected(fmt::format("The music module ends inside instrument {}.", i + 1));
    if (sampleCount == 0) {
      // An empty entry keeps the numbering intact: instrument n has to stay at index n - 1.
      layout.samples.emplace_back();
      at += instrumentSize;
      continue;
    }
    // All sample headers come first, then all sample data; only the first
    // sample sounds.
    std::uint32_t sampleHeaderSize = instrumentSize >= 33 ? in.U32(at + 29) : 40;
    if (sampleHeaderSize == 0) sampleHeaderSize = 40;
    if (sampleHeaderSize < 40 || sampleHeaderSize > 0x10000) {
      return std::unexpected(fmt::format("Instrument {} of the music module has a damaged sample header.", i + 1));
    }
    std::size_t headers = at + instrumentSize;
    // 64 bits wide, so that adding up to 65535 lengths of 32 bits each cannot wrap.
    std::uint64_t dataBytes = 0;
    for (std::uint32_t s = 0; s < sampleCount; ++s) {
      const std::size_t header = headers + std::size_t{s} * sampleHeaderSize;
      if (!in.Has(header, sampleHeaderSize)) {
        return std::unexpected(fmt::format("The music module ends inside the samples of instrument {}.", i + 1));
      }
      dataBytes += in.U32(header);
    }
    const std::size_t dataStart = headers + std::size_t{sampleCount} * sampleHeaderSize;
    // The total is compared with the module size while still 64 bits wide, before the cast to
    // size_t could cut it.
    if (dataBytes > module.size() || !in.Has(dataStart, static_cast<std::size_t>(dataBytes))) {
      return std::unexpected(fmt::format("The music module ends inside the samples of instrument {}.", i + 1));
    }
    SampleRef sample;
    sample.headerOffset = headers;
    sample.dataOffset = dataStart;
    sample.length = in.U32(headers);
    sample.loopLength = in.U32(headers + 8);
    sample.volume = module[headers + 12];
    sample.type = module[headers + 14];
    sample.relativeNote = static_cast<std::int8_t>(module[headers + 16]);
    space = Align4(space + 40 + sample.length + TailBytes(sample.type));
    // Stops as soon as the space is exceeded; the check after the loop reports it, with the bytes
    // counted so far.
    if (space > kModuleSpaceBytes) break;
    layout.samples.push_back(sample);
    // Steps over the data of all the instrument's samples, including those that are not played, to
    // reach the next instrument.
    at = dataStart + static_cast<std::size_t>(dataBytes);
  }
  if (space > kModuleSpaceBytes) {
    return std::unexpected(fmt::format("The music module needs {} bytes; the sound driver holds {}.", space, kModuleSpaceBytes));
  }
  layout.spaceUsed = space;
  return layout;
}

// Holds a note within the pitch table's 120 entries, ten octaves of twelve. Arpeggios and relative
// notes can leave that range: note 118 with a relative note of 5 gives 119.
std::size_t NoteIndex(int note) { return static_cast<std::size_t>(std::clamp(note, 0, 119)); }

// Instruments count from 1, so the caller must rule out 0 first; otherwise the index wraps around.
int RelativeNote(const N64MixerState& state, std::uint8_t instrument) {
  return state.instrumentSamples[instrument - 1u].relativeNote;
}

// Points the voice at the silence buffer instead of at null, so it still has data and a limit that
// belong together. With step 0, TickModule's arpeggio and pitch slide leave it alone.
void SilenceVoice(N64MixerState& state, MixerVoice& voice) {
  voice.data = state.silence.data();
  voice.pos = 0;
  voice.limit = static_cast<std::uint32_t>(kSilenceBytes);
  voice.wrap = 0;
  voice.step = 0;
}

// LoadXmModule sets the header pointer only for instruments that have a sample, so null marks both
// an empty instrument and one beyond the module's count.
bool HasSample(const N64MixerState& state, std::uint8_t instrument) {
  return instrument >= 1 && instrument <= 128 && state.instrumentSamples[instrument - 1u].header != nullptr;
}

// Reads a pattern's packed bytes; past its end every byte is 0, so rows that
// the data does not hold are empty.
struct RowReader {
  const XmPattern* pattern;
  std::uint32_t cursor;
  bool AtEnd() const { return pattern == nullptr || pattern->data == nullptr || cursor >= pattern->size; }
  std::uint8_t Next() { return AtEnd() ? 0 : pattern->data[cursor++]; }
};

// Reads one row, one entry per channel, starting at cursor, and returns where the next row starts.
// Rows have no index in the packed data, so they can only be read in order and each channel's
// entry must be consumed even if it is ignored.
std::uint32_t UnpackXmRow(N64MixerContext& context, std::uint32_t cursor) {
  N64MixerState& state = context.state;
  RowReader reader{state.currentPattern, cursor};
  for (int c = 0; c < state.voiceCount; ++c) {
    XmChannel& ch = state.channels[static_cast<std::size_t>(c)];
    MixerVoice& voice = context.voices[static_cast<std::size_t>(c)];
    std::uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
    bool hasVolume = false;
    bool packed = true;
    // Entries that the pattern's data does not hold are empty.
    if (!reader.AtEnd()) {
      const std::uint8_t b = reader.Next();
      // With the top bit set, the low five bits tell which fields follow: 0x83 is followed by a
      // note and an instrument only. Otherwise the byte is itself the note and the four other
      // fields all follow.
      if (b & 0x80) {
        if (b & 0x01) note = reader.Next();
        if (b & 0x02) instrument = reader.Next();
        if (b & 0x04) { volume = reader.Next(); hasVolume = true; }
        if (b & 0x08) { effect = reader.Next(); ch.effect = effect; }
        if (b & 0x10) { parameter = reader.Next(); ch.parameter = parameter; }
      } else {
        packed = false;
        note = b;
        instrument = reader.Next();
        volume = reader.Next();
        hasVolume = true;
        effect = reader.Next();
        parameter = reader.Next();
        ch.effect = effect;
        ch.parameter = parameter;
      }
    }
    // Note 0 and instrument 0 mean none.
    if (instrument != 0) ch.rowInstrument = instrument;
    if (hasVolume) ch.volume = std::min<std::uint8_t>(volume, 64);
    // A note without a volume of its own starts at full volume, whatever an earlier slide left
    // behind.
    if (packed && !hasVolume && note != 0) ch.volume = 64;
    if (note != 0) ch.note = static_cast<std::uint8_t>(note - 1);
    // Naming an instrument lifts a volume of 0 to 64. Effect 12 below comes later and can still
    // set it to 0.
    if (instrument != 0 && ch.volume == 0) ch.volume = 64;

    // Slides and arpeggios last for one row: a row without the effect ends them.
    ch.pitchSlide = 0;
    ch.volumeSlide = 0;
    ch.arpeggioActive = 0;

    bool tonePortamento = false;
    // Tests this row's effect, not the stored ch.effect, so nothing carries over. A parameter
    // without an effect counts as effect 0, an arpeggio.
    switch (effect) {
      case 0:
        if (parameter != 0) {
          // The note itself, then the note raised by the high and by the low half of the
          // parameter: 0x47 on note 48 gives 48, 52 and 55.
          ch.arpeggioNotes = {ch.note, static_cast<std::uint8_t>(ch.note + (parameter >> 4)),
                              static_cast<std::uint8_t>(ch.note + (parameter & 0x0F))};
          ch.arpeggioActive = 1;
        }
        break;
      case 1:
        ch.pitchSlide = parameter;
        // Target 0 means the slide has no end point; a target left by an earlier effect 3 would
        // otherwise stop it.
        ch.portamentoTarget = 0;
        break;
      case 2:
        ch.pitchSlide = static_cast<std::int16_t>(-parameter);
        ch.portamentoTarget = 0;
        break;
      case 3:
        // Glides the sounding note towards the row's note instead of starting it anew. On a row
        // without a note ch.note is still the last one, so the glide goes on. With nothing
        // sounding, the note starts normally.
        if (ch.instrument != 0) {
          tonePortamento = true;
          ch.pitchSlide = parameter;
          ch.portamentoTarget = state.pitchTable[NoteIndex(ch.note + RelativeNote(state, ch.instrument))];
          // A target below the present pitch turns the slide downwards; TickModule reads the
          // direction from the sign.
          if (voice.step > ch.portamentoTarget) ch.pitchSlide = static_cast<std::int16_t>(-ch.pitchSlide);
        }
        break;
      case 6:
      case 10:
        // The high half slides up and wins if both are set: 0x35 gives +3 per tick, 0x05 gives -5.
        ch.volumeSlide = (parameter >> 4) != 0 ? static_cast<std::int16_t>(parameter >> 4)
                                               : static_cast<std::int16_t>(-(parameter & 0x0F));
        break;
      case 12:
        ch.volume = std::min<std::uint8_t>(parameter, 64);
        break;
      case 13:
        // Ends the pattern after this row. TickModule has already counted the row down, so the 0
        // stands and the next row comes from the next order position.
        state.rowsLeft = 0;
        break;
      case 15:
        state.speed = parameter;
        // TickModule loaded the countdown with the old speed before this call, so it is set here
        // too and the new speed already holds for this row.
        state.tickCountdown = parameter;
        break;
      default:
        break;
    }

    if (note != 0 && !tonePortamento) {
      ch.arpeggioPhase = 0;
      voice.fraction = 0;
      if (HasSample(state, ch.rowInstrument)) {
        ch.instrument = ch.rowInstrument;
        const XmSampleInfo& sample = state.instrumentSamples[ch.instrument - 1u];
        voice.data = sample.data;
        voice.pos = 0;
        voice.limit = sample.readable;
        voice.wrap = sample.wrap;
        voice.step = state.pitchTable[NoteIndex(ch.note + sample.relativeNote)];
      } else {
        // A note without a playable instrument cuts the channel.
        ch.instrument = 0;
        SilenceVoice(state, voice);
      }
    }
    // Done on rows without a note as well, so a new volume reaches a note that is already
    // sounding. Both factors go up to 64: 32 with a sample volume of 48 gives 24.
    if (ch.instrument != 0) {
      voice.baseVolume = ch.volume * state.instrumentSamples[ch.instrument - 1u].volume >> 6;
    }
  }
  return reader.cursor;
}

}  // namespace

// Fills one step for each of the 120 notes, octave by octave, from the twelve stored frequencies.
// In octave 4 the factor 16 cancels the 0.0625, so entries 48 to 59 use the frequencies as stored.
// The factor 2^32 leaves 32 fraction bits in the step.
void BuildPitchTable(N64MixerState& state) {
  for (int k = 0; k < 10; ++k) {
    const float m = static_cast<float>(1 << k);
    for (int j = 0; j < 12; ++j) {
      const float mf = m * state.noteFrequencies[static_cast<std::size_t>(j)];
      const double step = static_cast<double>(mf) * 0.0625 / 261.7 * 0.3801709246295118 * 4294967296.0;
      state.pitchTable[static_cast<std::size_t>(12 * k + j)] = static_cast<std::uint64_t>(step);
    }
  }
}

// Runs the same checks as loading does, without touching any mixer state. Returns the reason for a
// refusal, or nothing when the module is accepted.
std::optional<std::string> ValidateXmModule(std::span<const std::uint8_t> module) {
  auto layout = ParseXm(module);
  if (!layout) return layout.error();
  return std::nullopt;
}

// Parses before it changes anything, so a refused module leaves the state as it was. The copy in
// moduleSpace holds the order table, then the patterns, then each sample's 40-byte header with its
// data and tail.
std::optional<std::string> LoadXmModule(N64MixerContext& context, std::span<const std::uint8_t> module) {
  auto parsed = ParseXm(module);
  if (!parsed) {
    DebugPrintf("%s\n", parsed.error().c_str());
    return parsed.error();
  }
  const XmLayout& layout = *parsed;
  N64MixerState& state = context.state;
  std::uint8_t* space = state.moduleSpace.data();

  state.orderTable = space;
  state.songLength = layout.songLength;
  state.speed = layout.speed;
  state.voiceCount = layout.channels;
  std::memcpy(space, module.data() + 80, layout.songLength);
  std::size_t write = Align4(layout.songLength);
  DebugPrintf("Length = %d\n", layout.songLength);
  state.restartPosition = layout.restart;
  DebugPrintf("Restartfrom = %d\n", layout.restart);
  DebugPrintf("%d Patterns found\n", static_cast<int>(layout.patterns.size()));
  DebugPrintf("%d Instruments found\n", static_cast<int>(layout.samples.size()));

  // Entries the module does not fill keep 0 rows, which is how TickModule recognises a missing
  // pattern.
  state.patterns.fill(XmPattern{});
  for (std::size_t i = 0; i < layout.patterns.size(); ++i) {
    const PatternRef& ref = layout.patterns[i];
    std::memcpy(space + write, module.data() + ref.offset, ref.total);
    state.patterns[i] = XmPattern{space + write + ref.headerLength, ref.packedSize, ref.rows};
    write += ref.total;
  }
  write = Align4(write);

  DebugPrintf("Now doSamples");
  state.instrumentSamples.fill(XmSampleInfo{});
  for (std::size_t i = 0; i < layout.samples.size(); ++i) {
    DebugPrintf(".");
    if (!layout.samples[i]) continue;
    const SampleRef& ref = *layout.samples[i];
    std::uint8_t* header = space + write;
    std::memcpy(header, module.data() + ref.headerOffset, 40);
    auto* data = reinterpret_cast<std::int8_t*>(header + 40);
    // Samples are stored as differences from the byte before, so a running sum restores them,
    // wrapping at 256: 10, 5, 250 becomes 10, 15, 9.
    std::uint8_t running = 0;
    for (std::uint32_t b = 0; b < ref.length; ++b) {
      running = static_cast<std::uint8_t>(running + module[ref.dataOffset + b]);
      data[b] = static_cast<std::int8_t>(running);
    }
    // A loop longer than the sample loops the whole sample.
    const std::uint32_t loop = std::min(ref.loopLength, ref.length);
    const std::uint32_t tail = TailBytes(ref.type);
    if (ref.type == 1 && loop != 0) {
      // Continues the loop behind the sample's end, for reads that pass it before
      // CheckMusicVoiceEnds moves the voice back. It must go forward byte by byte: with a loop
      // shorter than the tail, later bytes copy ones just written here.
      for (std::uint32_t b = 0; b < tail; ++b) data[ref.length + b] = data[ref.length + b - loop];
    } else {
      std::memset(data + ref.length, 0, tail);
      if (ref.type > 1) {
        DebugPrintf("Sample type %d: 16-bit samples and ping-pong loops are not supported.\n",
                       ref.type);
      }
    }
    XmSampleInfo& info = state.instrumentSamples[i];
    info.header = header;
    info.data = data;
    info.length = ref.length;
    info.loopLength = ref.type == 0 ? 0 : loop;
    // Becomes the voice's limit, so it includes the tail; the length alone marks where the sample
    // ends.
    info.readable = ref.length + tail;
    info.wrap = info.loopLength;
    info.volume = std::min<std::uint8_t>(ref.volume, 64);
    info.type = ref.type;
    info.relativeNote = ref.relativeNote;
    write = Align4(write + 40 + ref.length + tail);
  }
  DebugPrintf("\n\nSample Space used = %d bytes\n", static_cast<int>(write));
  return std::nullopt;
}

std::optional<std::string> StartModule(N64MixerContext& context, std::span<const std::uint8_t> module) {
  DebugPrintf("Creating I entries\n");
  if (auto error = LoadXmModule(context, module)) return error;
  DebugPrintf("Starting Mod\n");
  N64MixerState& state = context.state;
  // A countdown of 1 and no rows left make the very first tick open a pattern and play its first
  // row.
  state.tickCountdown = 1;
  state.rowsLeft = 0;
  state.orderPosition = kStartOrder;
  state.currentPattern = nullptr;
  state.rowCursor = 0;
  state.songLoops = 0;
  state.rowsPlayed = 0;
  for (int c = 0; c < state.voiceCount; ++c) {
    XmChannel& ch = state.channels[static_cast<std::size_t>(c)];
    ch.instrument = 0;
    ch.volume = 64;
    ch.portamentoTarget = 0;
    context.voices[static_cast<std::size_t>(c)].baseVolume = 32;
  }
  // Set last, so a module that failed to load never marks the music as playing. TickModule does
  // not test this flag itself.
  state.musicPlaying = 1;
  return std::nullopt;
}

// Silences the voices but keeps the module loaded. Clearing the instruments makes
// CheckMusicVoiceEnds pass over these channels.
void StopSequencer(N64MixerContext& context) {
  N64MixerState& state = context.state;
  state.musicPlaying = 0;
  const int count = std::clamp(state.voiceCount, 0, kMusicVoices);
  for (int c = 0; c < count; ++c) {
    MixerVoice& voice = context.voices[static_cast<std::size_t>(c)];
    SilenceVoice(state, voice);
    voice.baseVolume = 0;
    state.channels[static_cast<std::size_t>(c)].instrument = 0;
  }
}

// Rewinds to the top of the loaded song. The old pattern and row cursor may stay, since the next
// tick replaces them; the loop and row counters run on.
void ResetSequencer(N64MixerContext& context) {
  N64MixerState& state = context.state;
  state.tickCountdown = 1;
  state.rowsLeft = 0;
  state.orderPosition = kStartOrder;
  const int count = std::clamp(state.voiceCount, 0, kMusicVoices);
  for (int c = 0; c < count; ++c) {
    XmChannel& ch = state.channels[static_cast<std::size_t>(c)];
    ch.instrument = 0;
    ch.volume = 64;
    ch.portamentoTarget = 0;
  }
}

// One step of the song's clock. A row is read once every speed ticks, while the effects below run
// on each tick, including the one that read the row: at speed 6, a volume slide of 1 changes the
// volume by 6 over the row.
void TickModule(N64MixerContext& context) {
  N64MixerState& state = context.state;
  if (state.orderTable == nullptr || state.songLength == 0) return;
  --state.tickCountdown;
  if (state.tickCountdown == 0) {
    state.tickCountdown = static_cast<std::uint16_t>(state.speed);
    if (state.rowsLeft == 0) {
      ++state.orderPosition;
      // With a song length of 3, positions 0 to 2 play and the next one goes to the restart
      // position.
      if (state.orderPosition >= state.songLength) {
        state.orderPosition = state.restartPosition;
        ++state.songLoops;
      }
      // Static because currentPattern keeps pointing at it for the following rows.
      static const XmPattern kEmpty{nullptr, 0, kEmptyPatternRows};
      const XmPattern& pattern = state.patterns[state.orderTable[state.orderPosition]];
      state.currentPattern = pattern.rows != 0 ? &pattern : &kEmpty;
      state.rowCursor = 0;
      state.rowsLeft = static_cast<std::int16_t>(state.currentPattern->rows);
    }
    // Must come before the row is unpacked, because effect 13 sets rowsLeft to 0 and a later
    // decrement would take it below zero.
    --state.rowsLeft;
    ++state.rowsPlayed;
    state.rowCursor = UnpackXmRow(context, state.rowCursor);
  }

  for (int c = 0; c < state.voiceCount; ++c) {
    XmChannel& ch = state.channels[static_cast<std::size_t>(c)];
    MixerVoice& voice = context.voices[static_cast<std::size_t>(c)];
    if (ch.arpeggioActive && ch.instrument != 0 && voice.step != 0) {
      voice.step = state.pitchTable[NoteIndex(ch.arpeggioNotes[ch.arpeggioPhase] + RelativeNote(state, ch.instrument))];
      ch.arpeggioPhase = static_cast<std::uint8_t>((ch.arpeggioPhase + 1) % 3);
    }
    if (ch.pitchSlide != 0 && voice.step != 0) {
      // Slides work on the period, the inverse of the step, so a positive slide shortens it and
      // raises the pitch. The step is tested for 0 above and the new period is held to at least 1,
      // which keeps both divisions valid.
      const std::uint64_t period = kPortamentoK / voice.step;
      const std::int64_t next = std::max<std::int64_t>(static_cast<std::int64_t>(period) - ch.pitchSlide, 1);
      std::uint64_t step = kPortamentoK / static_cast<std::uint64_t>(next);
      if (ch.portamentoTarget != 0) {
        // Stops a glide at its target: a falling one may not go below it, a rising one not above.
        step = ch.pitchSlide < 0 ? std::max(step, ch.portamentoTarget) : std::min(step, ch.portamentoTarget);
      }
      voice.step = step;
    }
    if (ch.volumeSlide != 0) {
      ch.volume = static_cast<std::uint8_t>(std::clamp(ch.volume + ch.volumeSlide, 0, 64));
      if (ch.instrument != 0) {
        voice.baseVolume = ch.volume * state.instrumentSamples[ch.instrument - 1u].volume >> 6;
      }
    }
  }
}

// Stops or loops music voices that have run past their sample. The mixer moves the positions, so
// this has to run often enough that a voice does not outrun the tail.
void CheckMusicVoiceEnds(N64MixerContext& context) {
  N64MixerState& state = context.state;
  for (int c = 0; c < state.voiceCount; ++c) {
    const XmChannel& ch = state.channels[static_cast<std::size_t>(c)];
    if (ch.instrument == 0) continue;
    MixerVoice& voice = context.voices[static_cast<std::size_t>(c)];
    const XmSampleInfo& sample = state.instrumentSamples[ch.instrument - 1u];
    // A voice that plays other data, such as the silence buffer, is not measured against this
    // sample. A position equal to the length still counts as inside.
    if (voice.data != sample.data || voice.pos <= sample.length) continue;
    if (sample.type == 0) {
      voice.step = 0;
    } else if (sample.loopLength != 0) {
      // Usually one loop length back; a voice that ran further falls back
      // as many loops as it takes to be inside the sample again.
      const std::uint32_t over = voice.pos - sample.length;
      // Rounds the number of loops up. With length 100 and loop 30, position 135 is 35 over and
      // goes back two loops to 75, while 130 goes back one to 100.
      voice.pos -= sample.loopLength * ((over + sample.loopLength - 1) / sample.loopLength);
    }
  }
}

// The same for effect channels, but here a position equal to the length is already past the end,
// as these samples have no tail. The step becomes 0 when a sound without a loop ends, which frees
// its channel.
void CheckEffectChannelEnds(N64MixerContext& context) {
  for (std::size_t i = 0; i < context.effects.size(); ++i) {
    EffectChannel& channel = context.effects[i];
    const EffectSample& sample = context.state.effectSamples[i];
    if (channel.step == 0 || channel.pos < sample.length) continue;
    const std::uint32_t loop = std::min(sample.loopLength, sample.length);
    if (loop != 0) {
      const std::uint32_t over = channel.pos - sample.length;
      // Lands strictly before the end: with length 100 and loop 30, position 100 goes to 70 and
      // 135 goes to 75.
      channel.pos -= loop * (over / loop + 1);
    } else {
      channel.step = 0;
    }
  }
}

// Returns the lowest free channel, or -1 when all are busy. It reserves nothing: the channel stays
// free until StartSoundChannel sets its step.
std::int16_t FindFreeSoundChannel(N64MixerContext& context) {
  for (std::size_t i = 0; i < context.effects.size(); ++i) {
    if (context.effects[i].step == 0) return static_cast<std::int16_t>(i);
  }
  return -1;
}

// Ignores a channel out of range, so the -1 from FindFreeSoundChannel can be passed on directly.
// The sample is not copied, so its bytes must stay valid while the channel plays.
void StartSoundChannel(N64MixerContext& context, std::int16_t channel, const std::int8_t* start,
                       std::uint32_t length, std::uint32_t loopLength) {
  if (channel < 0 || channel >= kEffectChannels || start == nullptr) return;
  const auto index = static_cast<std::size_t>(channel);
  // CheckEffectChannelEnds takes the length and loop from here, since the channel itself holds no
  // loop length.
  context.state.effectSamples[index] = EffectSample{start, length, loopLength};
  EffectChannel& ch = context.effects[index];
  ch.volume = 0;
  ch.data = start;
  ch.pos = 0;
  ch.fraction = 0;
  ch.baseVolume = 0x00200020;
  ch.step = kStepOne;
  ch.limit = length;
}

}  // namespace brackwind
