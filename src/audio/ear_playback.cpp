/*
 * Plays waves from a file, a caller's reader, memory or a loaded sample through the mix buffers.
 * Open has OpenSource parse the wave and prepare a PCM block, has CreateBuffer write it to a mix
 * buffer, then enters the playback in the engine's table under a nonzero id. After Play, Tick
 * moves rate, volume and pan towards their targets, while Poll follows the play cursor to refill a
 * streamed sound half by half or to notice the end. The ADPCM class decodes to 16-bit PCM first
 * and shares the rest. Start positions are used up while opening, so they must be set before Open.
 */
#include "audio/ear_playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "audio/ear_engine.h"
#include "sdl/byte_order.h"

namespace brackwind::ear {

namespace {

// Largest PCM block kept for a streamed wave, refilled in halves of 24,576 bytes. A wave that fits
// in it is loaded whole instead.
constexpr std::uint32_t kStreamBlock = 49152;

// A rate or a position worked out in floating point, as the integer it
// becomes: cut to the integer's range (nothing for NaN), since a scale or a
// fraction read from a file can carry it anywhere.
template <typename Integer>
Integer SaturatingCast(double value) {
  // All three tests must come before the final cast: converting a NaN or an out-of-range double to
  // an integer is undefined behaviour in C++.
  if (std::isnan(value)) return Integer{0};
  if (value <= static_cast<double>(std::numeric_limits<Integer>::lowest())) return std::numeric_limits<Integer>::lowest();
  if (value >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

// Change of step index for each nibble. Bit 3 is only the sign, so the second eight entries repeat
// the first: small differences shrink the step slowly, large ones widen it quickly.
constexpr std::int16_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr std::int32_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The chunks met in one walk; riff is kept because it is passed as the parent in the searches for
// the other two.
struct WaveChunks {
  RiffChunk riff;
  RiffChunk fmt;
  RiffChunk data;
};

// Walks RIFF/WAVE, reads up to `fmtBytes` of "fmt " into `fmtOut` and finds
// "data"; returns the error code, 0 on success.
std::uint32_t WalkWave(RiffReader& reader, std::uint8_t* fmtOut, std::uint32_t fmtBytes, WaveChunks& c,
                       std::uint32_t* fmtSize) {
  // A wave that is not RIFF/WAVE or has no "fmt " gives 15; one that breaks off after that gives
  // 14. On success the reader stands at the first data byte, and a load from the start reads on
  // from there without seeking.
  if (reader.Descend(c.riff, nullptr, 0) != 0) return 15;
  if (c.riff.id != FourCc("RIFF") || c.riff.formType != FourCc("WAVE")) return 15;
  c.fmt.id = FourCc("fmt ");
  if (reader.Descend(c.fmt, &c.riff, kRiffFind) != 0) return 15;
  *fmtSize = c.fmt.size;
  // A "fmt " shorter than the caller's record is read only as far as it goes, so the caller must
  // zero its bytes beforehand.
  const auto want = static_cast<std::int32_t>(std::min(c.fmt.size, fmtBytes));
  if (reader.Read(fmtOut, want) != want) return 14;
  // Leaving "fmt " first matters when the record is longer than what was read: the search for
  // "data" must begin at the next chunk.
  if (reader.Ascend(c.fmt) != 0) return 14;
  c.data.id = FourCc("data");
  if (reader.Descend(c.data, &c.riff, kRiffFind) != 0) return 14;
  return 0;
}

}  // namespace

std::uint16_t EarTakeCounterIdentifier() {
  EarEngine& e = Engine();
  // Id 0 means "not open" throughout this code, so a counter standing at 0 moves on to 1.
  if (e.nextId == 0) e.nextId = 1;
  return e.nextId++;
}

// Decodes one 4-bit code into a sample and updates the channel's state for the next. From
// predictor 0 and index 0 (step 7), nibble 7 adds 0 + 7 + 3 + 1 = 11 and moves the index to 8
// (step 16); nibble 15 then subtracts 2 + 16 + 8 + 4 = 30, giving -19. The order of calls
// therefore matters.
std::int16_t ImaAdpcmStep(std::uint8_t nibble, ImaChannelState& s) {
  const std::int32_t step = kStepTable[std::clamp<int>(s.stepIndex, 0, 88)];
  std::int32_t diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  if (nibble & 8) diff = -diff;
  // The sum is held in 32 bits and clamped before it is narrowed, so a loud passage flattens at
  // the limit instead of wrapping to the opposite sign.
  const std::int32_t sample = std::clamp<std::int32_t>(s.predictor + diff, -32768, 32767);
  s.predictor = static_cast<std::int16_t>(sample);
  s.stepIndex = static_cast<std::int16_t>(std::clamp<int>(s.stepIndex + kIndexTable[nibble & 15], 0, 88));
  return s.predictor;
}

// ---- EarPlayback -----------------------------------------------------------

EarPlayback::~EarPlayback() { Cleanup(); }

// Forgets the buffer without stopping or releasing it; a buffer still owned has to go through
// DestroyBuffer.
void EarPlayback::Reset() {
  buffer = nullptr;
  cursorCopy = 1;
  cursor = 0;
}

void EarPlayback::Close() { Free(); }

void EarPlayback::SetMatrixEntry(std::uint16_t entry, std::uint16_t matrix) {
  matrixEntry = entry;
  matrixId = matrix;
}

void EarPlayback::SetLinked(bool isLinked, std::uint16_t role) {
  linked = isLinked;
  linkRole = role;
}

// A fraction of 0 is ignored, so it does not cancel one set earlier. A streamed source uses the
// fraction in OpenSource, a block loaded whole in CreateBuffer.
void EarPlayback::SetStartFraction(double fraction) {
  if (fraction == 0.0) return;
  startFraction = fraction;
  startPending = true;
}

// Bit 0 of the flags posts event 1 on Play, and so again when Resume restarts a paused sound; bit
// 1 posts event 2 on Free.
void EarPlayback::SetNotification(std::uint32_t flags, std::uint16_t value) {
  notifyFlags = flags;
  userValue = value;
}

// Aims the playback at a new matrix entry and level. A level above 1.0 means "keep the present
// level", and such a call goes through even when the entry and matrix are unchanged. The new
// target is reached gradually only once the playback has started.
void EarPlayback::SetDirection(std::uint16_t entry, double level, std::uint16_t matrix) {
  if (id == 0) return;
  const bool keepLevel = level > 1.0;
  if (matrix == matrixId && entry == matrixEntry && (keepLevel || level == targetLevel)) {
    if (!keepLevel || level == targetLevel) return;
  }
  // The old target becomes the start of the new ramp, so this must run before targetEntry and
  // targetLevel are overwritten.
  if (started) {
    StartRamp();
    appliedLevel = targetLevel;
    appliedEntry = targetEntry;
  }
  targetEntry = EarGetPresetEntry(matrix, entry);
  matrixEntry = entry;
  // While muted, a new level is not stored, so unmuting returns to the level held before.
  if (!keepLevel && !muted) targetLevel = level;
  matrixId = matrix;
}

// Blends from the applied to the target level and pan by RampFactor. With master 1 and both
// factors 1, going from level 0.5 to 1.0 gives 50 and 100, so a ramp factor of 0.5 passes 75 to
// the level curve. Muting makes both ends 0, so it does not fade.
void EarPlayback::ApplyLevels() {
  if (id == 0 || buffer == nullptr) return;
  const double master = Engine().masterLevel;
  double target = 0.0;
  double applied = 0.0;
  if (!muted) {
    target = master * targetLevel * targetEntry.factor * 100.0;
    applied = master * appliedLevel * appliedEntry.factor * 100.0;
  }
  const double e = RampFactor();
  buffer->SetVolume(EarLevelCurve(applied + (target - applied) * e));
  buffer->SetPan(static_cast<std::int32_t>(appliedEntry.pan + (targetEntry.pan - appliedEntry.pan) * e));
}

// One step of the ramp. Before the start the step is held at 0, so applied values snap to their
// targets and the sound begins without a slide.
void EarPlayback::Tick() {
  const std::uint16_t steps = Engine().rampSteps;
  if (!started) rampStep = 0;
  if (rampStep == 0 || rampStep == steps) {
    appliedLevel = targetLevel;
    appliedEntry = targetEntry;
    appliedFrequency = targetFrequency;
  }
  ApplyFrequency();
  // Once the ramp is over, volume and pan are left alone until a new ramp starts, but the
  // frequency above is still set on every tick.
  if (rampStep > steps) return;
  ApplyLevels();
  // With immediate changes the step jumps past the end, so the ramp is over after this single
  // tick.
  rampStep = Engine().immediateChanges ? static_cast<std::uint16_t>(steps + 1) : static_cast<std::uint16_t>(rampStep + 1);
}

void EarPlayback::ApplyFrequency() {
  std::int64_t f = appliedFrequency;
  // The difference is taken in 64 bits, where two 32-bit rates cannot overflow. Halfway from 22050
  // to 44100 this gives 33075.
  if (f != targetFrequency) f += static_cast<std::int64_t>(static_cast<double>(targetFrequency - f) * RampFactor());
  // A ratio of 0 would ask for 0 Hz; the clamp turns it into the lowest rate the buffer accepts,
  // 100 Hz.
  f = std::clamp<std::int64_t>(f, kEarLowestRate, kEarHighestRate);
  if (buffer != nullptr) buffer->SetFrequency(static_cast<std::uint32_t>(f));
}

// Returns false with the error set and the id 0 on failure. The two flags are stored first because
// OpenSource reads them, and it may clear streaming for a sound that fits in one block.
bool EarPlayback::Open(const void* source, bool stream, bool loop) {
  streaming = stream;
  looping = loop;
  if (!OpenSource(source)) return false;
  // A rate the mix buffer cannot play is a damaged format record.
  if (!EarPlaysRate(SamplesPerSecond())) {
    EarSetError(15);
    DropBlock();
    return false;
  }
  // Must be set before CreateBuffer, which takes its first target frequency from it.
  baseFrequency = SaturatingCast<std::int32_t>(SamplesPerSecond() * frequencyScale);
  id = CreateBuffer();
  EarEngine& e = Engine();
  // The table takes no more playbacks than it has buckets; beyond that the new one is given up
  // with error 26.
  if (id != 0 && e.playbacks.Size() >= e.playbacks.BucketCount()) {
    EarSetError(26);
    id = 0;
  }
  if (id == 0) {
    // CreateBuffer can return 0 after it has made a buffer, when the start position is refused, so
    // the buffer is released here too.
    DestroyBuffer();
    DropBlock();
    return false;
  }
  e.playbacks.Put(id, this);
  return true;
}

std::uint32_t EarPlayback::CreateBuffer() { return EarTakeCounterIdentifier(); }

bool EarPlayback::Play() {
  if (notifyFlags & 1u) EarPostNotification(userValue, 1);
  if (!StartBuffer()) return false;
  started = true;
  paused = false;
  return true;
}

bool EarPlayback::StartBuffer() {
  if (buffer == nullptr) {
    EarSetError(19);
    return false;
  }
  // A streamed buffer has to loop even when the sound does not, because its two halves are
  // refilled in turn. A linked playback in role 1 is not started here, yet the call succeeds and
  // Play marks it as started.
  if (!(linked && linkRole == 1)) buffer->Play(looping || streaming);
  return true;
}

// The started flag stays set, which is how Resume tells a paused sound from one that never played.
void EarPlayback::Pause() {
  paused = true;
  StopBuffer();
}

bool EarPlayback::StopBuffer() {
  if (buffer == nullptr) return false;
  if (started) buffer->Stop();
  return true;
}

bool EarPlayback::Resume() {
  if (paused && started) Play();
  paused = false;
  return true;
}

// The id guards against a second call, and it must stay valid until the table entry is erased. The
// buffer goes first, so it is already gone when the notification is posted.
void EarPlayback::Free() {
  if (id == 0) return;
  DestroyBuffer();
  if (notifyFlags & 2u) EarPostNotification(userValue, 2);
  Engine().playbacks.Erase(id);
  id = 0;
}

void EarPlayback::DestroyBuffer() {
  if (buffer == nullptr) return;
  buffer->Stop();
  buffer->Release();
  buffer = nullptr;
}

void EarPlayback::SetMuted(bool mute) {
  muted = mute;
  // 2.0 is above 1.0, so SetDirection keeps targetLevel and still starts a ramp for a playing
  // sound. Without that, a Tick whose ramp is over would never apply the mute.
  SetDirection(matrixEntry, 2.0, matrixId);
}

// Slides from the old target frequency once started. Call it after Open:
// PcmWaveStream::CreateBuffer resets the target to the base frequency. Unlike SetDirection, this
// starts no ramp.
void EarPlayback::SetFrequencyRatio(double ratio) {
  if (ratio == frequencyRatio) return;
  frequencyRatio = std::clamp(ratio, 0.0, 6.5535);
  if (started) appliedFrequency = targetFrequency;
  targetFrequency = SaturatingCast<std::int32_t>(baseFrequency * frequencyRatio);
}

void EarPlayback::SetAuxLevel(double level) {
  if (level == auxLevel) return;
  auxLevel = level;
  AuxLevelChanged(level);
}

// Returns true once the sound has ended; a looping sound held whole never does. A streamed sound
// must be polled at least once per half, or old data is heard again: at 22,050 Hz stereo 16-bit,
// 24,576 bytes last about 0.28 s.
bool EarPlayback::Poll() {
  if (finished) return true;
  if ((looping && !streaming) || !started) return false;
  if (id != 0 && buffer != nullptr) cursor = buffer->GetPosition();
  if (streaming) {
    // nextHalf names the half the cursor must be in, and FillHalf writes the other one. With
    // halves of 24,576 bytes and nextHalf 1, a cursor from 24,576 to 49,152 lets bytes 0 to 24,575
    // be replaced.
    const std::uint32_t s = halfBytes * nextHalf;
    if (s <= cursor && cursor <= s + halfBytes) FillHalf();
  } else {
    finished = IsBufferStopped();
  }
  return finished;
}

bool EarPlayback::IsBufferStopped() { return buffer == nullptr || !buffer->IsPlaying(); }

// ---- PcmWaveStream -----------------------------------------------------------

PcmWaveStream::~PcmWaveStream() {
  // Released here because the base destructor runs after this class's part is gone and can no
  // longer reach its overrides.
  ReleaseReader();
}

// Running out of memory becomes error 16 instead of an exception. The silence byte is 128 for
// 8-bit PCM, which is unsigned, and 0 for 16-bit.
bool PcmWaveStream::AllocateBlock(std::uint32_t bytes, std::uint8_t silence) {
  try {
    ownedBlock.assign(bytes, silence);
  } catch (const std::bad_alloc&) {
    EarSetError(16);
    return false;
  }
  block = ownedBlock.data();
  return true;
}

// A reader lent by the caller is put back where it stood and left open; one opened here is closed.
// The null pointer afterwards also tells FillHalf that the data has run out.
void PcmWaveStream::ReleaseReader() {
  if (reader == nullptr) return;
  if (sourceMode & kSourceReader) reader->Seek(static_cast<std::int32_t>(callerReaderPosition), 0);
  else RiffReader::Close(reader);
  reader = nullptr;
}

// Clean-up for an open that fails: the id is still 0 then, so Free would return without doing
// anything.
void PcmWaveStream::DropBlock() {
  ownedBlock.clear();
  ownedBlock.shrink_to_fit();
  block = nullptr;
  ReleaseReader();
}

// Never reads past the data chunk, so chunks that follow it are not played as sound. With 60,000
// bytes of data and 49,152 already read, a request for 24,576 is cut to 10,848. Returns 0 at the
// end and -1 on a failed read.
std::int32_t PcmWaveStream::ReadData(std::uint8_t* into, std::uint32_t count) {
  const std::uint32_t n = std::min(count, dataBytes > bytesRead ? dataBytes - bytesRead : 0u);
  if (n == 0) return 0;
  const std::int32_t got = reader->Read(into, static_cast<std::int32_t>(n));
  if (got < 0) return -1;
  bytesRead += static_cast<std::uint32_t>(got);
  return got;
}

bool PcmWaveStream::OpenSource(const void* source) {
  if (source == nullptr) {
    EarSetError(13);
    return false;
  }
  if (sourceMode & kSourceReader) {
    reader = static_cast<RiffReader*>(const_cast<void*>(source));
  } else {
    reader = RiffReader::OpenFile(EarFileRoot() / static_cast<const char*>(source), PackFileKind::kMusic);
    if (reader == nullptr) {
      EarSetError(13);
      return false;
    }
  }
  // Every failure from here on goes through this, so the reader and the block are given up
  // whichever step went wrong.
  auto fail = [&](std::uint32_t code) {
    EarSetError(code);
    DropBlock();
    return false;
  };
  // Noted before the walk moves the reader, so that ReleaseReader can restore it.
  callerReaderPosition = static_cast<std::uint32_t>(std::max(reader->Tell(), 0));
  WaveChunks c;
  std::uint8_t raw[18] = {};
  std::uint32_t fmtSize = 0;
  if (const std::uint32_t error = WalkWave(*reader, raw, 18, c, &fmtSize); error != 0) return fail(error);
  format = ParseWaveFormat(raw, std::min<std::uint32_t>(fmtSize, 18));
  if (format.formatTag != 1 || format.blockAlign == 0) return fail(15);
  dataBytes = c.data.size;
  if (streaming && dataBytes > kStreamBlock) {
    blockBytes = kStreamBlock;
  } else {
    // The whole sound fits, so it becomes an ordinary buffer that needs no refills.
    blockBytes = dataBytes;
    streaming = false;
  }
  halfBytes = blockBytes / 2;
  if (!AllocateBlock(blockBytes, format.bitsPerSample == 16 ? 0 : 128)) return fail(16);
  dataStart = c.data.dataStart;
  std::uint64_t offset = 0;
  if (startMilliseconds != 0 && dataBytes != 0) {
    // A start time beyond the end wraps round the data: 1,500 ms at 88,200 bytes a second is
    // 132,300, which in 100,000 bytes of data becomes 32,300. The product is formed in 64 bits so
    // that it cannot overflow.
    offset = static_cast<std::uint64_t>(format.averageBytesPerSecond) * startMilliseconds / 1000 % dataBytes;
    startPending = true;
  }
  if (startPending && streaming) {
    offset += SaturatingCast<std::uint32_t>(dataBytes * startFraction);
    offset &= ~std::uint64_t{1};
    // A start fraction of 1.0 or more begins at the top.
    if (offset >= dataBytes) offset = 0;
    if (reader->Seek(static_cast<std::int32_t>(dataStart + offset), 0) < 0) return fail(14);
    startPending = false;
    startFraction = 0.0;
  } else {
    // A block loaded whole is read from its first byte; CreateBuffer moves the play position by
    // the start fraction instead.
    offset = 0;
  }
  bytesRead = static_cast<std::uint32_t>(offset);
  const std::int32_t got = ReadData(ownedBlock.data(), blockBytes);
  if (got < 0) return fail(14);
  // Happens when a stream starts near its end. Without looping, the rest of the block keeps its
  // silence and is played once; with looping, it is filled from the top of the data.
  if (static_cast<std::uint32_t>(got) < blockBytes) {
    if (!looping) {
      streaming = false;
    } else {
      if (reader->Seek(static_cast<std::int32_t>(dataStart), 0) < 0) return fail(14);
      bytesRead = 0;
      if (ReadData(ownedBlock.data() + got, blockBytes - static_cast<std::uint32_t>(got)) < 0) return fail(14);
    }
  }
  if (!streaming) ReleaseReader();
  return true;
}

// Returns the new id, or 0 on failure; a buffer already made is then left for Open to release.
std::uint32_t PcmWaveStream::CreateBuffer() {
  buffer = EarMixBuffer::Create(format, blockBytes);
  if (buffer == nullptr) {
    EarSetError(17);
    return 0;
  }
  targetFrequency = baseFrequency;
  // The playback has not started, so this Tick copies the targets over the applied values and sets
  // the rate. While the id is 0, ApplyLevels returns at once, so volume and pan wait for a later
  // call.
  Tick();
  buffer->Write(0, block, static_cast<std::int32_t>(blockBytes));
  if (startPending && !streaming) {
    if (!buffer->SetPosition(SaturatingCast<std::uint32_t>(blockBytes * startFraction))) return 0;
    startPending = false;
    startFraction = 0.0;
  }
  return EarTakeCounterIdentifier();
}

void PcmWaveStream::Free() {
  // Tested before the base Free, which sets the id to 0.
  if (id == 0) return;
  EarPlayback::Free();
  ReleaseReader();
  ownedBlock.clear();
  ownedBlock.shrink_to_fit();
  block = nullptr;
}

// Picks the same half as FillHalf from nextHalf, so it must be called before nextHalf is flipped.
void PcmWaveStream::UploadHalf() {
  if (buffer == nullptr || block == nullptr) return;
  const std::uint32_t at = nextHalf == 1 ? 0 : halfBytes;
  buffer->Write(static_cast<std::int32_t>(at), block + at, static_cast<std::int32_t>(halfBytes));
}

// Refills the half that is not being heard. It is silenced first, so a short final read leaves
// quiet after the sound instead of old data.
void PcmWaveStream::FillHalf() {
  fillOffset = nextHalf == 1 ? 0 : halfBytes;
  std::fill(ownedBlock.begin() + fillOffset, ownedBlock.begin() + fillOffset + halfBytes,
            format.bitsPerSample == 16 ? std::uint8_t{0} : std::uint8_t{128});
  // An earlier fill used up the data, so this half is silence and only counts towards the end.
  if (reader == nullptr) {
    EndOfData();
    nextHalf ^= 1u;
    return;
  }
  std::uint8_t* into = ownedBlock.data() + fillOffset;
  const std::int32_t got = ReadData(into, halfBytes);
  // nextHalf is left as it is, so the next Poll in the same half tries again; a second failure
  // stops the buffer through CountEnd.
  if (got < 0) {
    EarSetError(14);
    EndOfData();
    return;
  }
  if (static_cast<std::uint32_t>(got) < halfBytes) {
    if (looping) {
      if (reader->Seek(static_cast<std::int32_t>(dataStart), 0) < 0) {
        EarSetError(14);
        EndOfData();
        return;
      }
      bytesRead = 0;
      // One restart is enough: a streamed sound has more than 49,152 bytes of data, and a half is
      // 24,576.
      if (ReadData(into + got, halfBytes - static_cast<std::uint32_t>(got)) < 0) {
        EarSetError(14);
        EndOfData();
        return;
      }
    } else {
      ReleaseReader();
    }
  }
  UploadHalf();
  nextHalf ^= 1u;
}

// The flags change only when CountEnd reports the buffer stopped; a playback that is not open is
// not counted at all.
void PcmWaveStream::EndOfData() {
  if (block != nullptr && id != 0 && CountEnd()) {
    looping = false;
    finished = true;
  }
}

// The end is counted twice so that the last data is heard. On the first call the cursor has just
// entered the half with that data, so silence goes into the other; on the second the cursor has
// reached the silence, and the buffer can stop.
bool PcmWaveStream::CountEnd() {
  if (++endCount > 1) {
    if (buffer != nullptr) buffer->Stop();
    looping = false;
  } else {
    UploadHalf();
  }
  return IsBufferStopped();
}

// ---- MemoryWaveStream ------------------------------------------------------

bool MemoryWaveStream::OpenSource(const void* source) {
  const auto* image = static_cast<const EarWaveImage*>(source);
  if (image == nullptr || image->bytes == nullptr) {
    EarSetError(13);
    return false;
  }
  // The length test comes first because the comparisons read 16 bytes. "fmt " must be the first
  // chunk here, which the file path does not require.
  if (image->length < 16 || std::memcmp(image->bytes, "RIFF", 4) != 0 ||
      std::memcmp(image->bytes + 8, "WAVEfmt ", 8) != 0) {
    EarSetError(15);
    return false;
  }
  RiffReader* memoryReader = RiffReader::OpenMemory(image->bytes, image->length);
  WaveChunks c;
  std::uint8_t raw[18] = {};
  std::uint32_t fmtSize = 0;
  const std::uint32_t error = WalkWave(*memoryReader, raw, 18, c, &fmtSize);
  RiffReader::Close(memoryReader);
  if (error != 0) {
    EarSetError(error);
    return false;
  }
  format = ParseWaveFormat(raw, std::min<std::uint32_t>(fmtSize, 18));
  // The data must lie inside the image; it is played in place.
  if (format.formatTag != 1 || static_cast<std::uint64_t>(c.data.dataStart) + c.data.size > image->length) {
    EarSetError(15);
    return false;
  }
  streaming = false;
  dataBytes = blockBytes = c.data.size;
  halfBytes = blockBytes / 2;
  // Points into the caller's image without owning it, so the image must outlive every use of the
  // block.
  block = image->bytes + c.data.dataStart;
  return true;
}

// ---- SampleWavePlayback ----------------------------------------------------

void SampleWavePlayback::AttachSample(const EarWaveSample& sample) {
  format = sample.format;
  block = sample.data.data();
  dataBytes = blockBytes = sample.size;
  halfBytes = sample.size / 2;
}

bool SampleWavePlayback::OpenSource(const void*) {
  streaming = false;
  return true;
}

// ---- ImaAdpcmWaveStream ----------------------------------------------------

ImaAdpcmWaveStream::~ImaAdpcmWaveStream() {
  // Called here because this class's Free can still run now; by the time the base destructor runs
  // it is out of reach.
  Free();
  channelStates.clear();
}

void ImaAdpcmWaveStream::Close() {
  Free();
  channelStates.clear();
}

void ImaAdpcmWaveStream::Free() {
  if (id == 0) return;
  PcmWaveStream::Free();
  // In memory mode the compressed data belongs to the caller's image, so only the pointer is
  // dropped.
  if (!inMemory) compressedOwned.clear();
  compressed = nullptr;
}

void ImaAdpcmWaveStream::DropBlock() {
  PcmWaveStream::DropBlock();
  compressedOwned.clear();
  compressed = nullptr;
}

// Decodes whole blocks and returns the PCM bytes written; a partial block at the end, or one that
// would overrun the capacity, is left out. A mono block of 256 bytes holds 505 samples and so
// gives 1,010 bytes.
std::uint32_t ImaAdpcmWaveStream::DecodeBlocks(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t* out,
                                               std::uint32_t capacity) {
  const std::uint32_t channels = adpcmFormat.channels;
  const std::uint32_t align = adpcmFormat.blockAlign;
  const std::uint32_t perBlock = adpcmFormat.samplesPerBlock;
  const std::uint32_t blockPcm = perBlock * channels * 2;
  std::uint32_t written = 0;
  for (std::uint32_t b = 0; b + align <= count && written + blockPcm <= capacity; b += align) {
    const std::uint8_t* in = bytes + b;
    auto put = [&](std::uint32_t frame, std::uint32_t ch, std::int16_t v) {
      std::uint8_t* at = out + written + (frame * channels + ch) * 2;
      at[0] = static_cast<std::uint8_t>(v);
      at[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    };
    // Each block opens with four bytes per channel: the predictor, which is also the first output
    // sample, and the step index. This fresh state is what lets decoding begin at any block. The
    // index is capped at 88, the last entry of the step table.
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
      channelStates[ch].predictor = static_cast<std::int16_t>(LoadLittleEndian16(in + 4 * ch));
      channelStates[ch].stepIndex = static_cast<std::int16_t>(std::min<int>(in[4 * ch + 2], 88));
      put(0, ch, channelStates[ch].predictor);
    }
    const std::uint8_t* word = in + 4 * channels;
    std::uint32_t frame = 1;
    // Channels take turns with words of four bytes, and each word holds eight samples, so one
    // round over the channels advances eight frames.
    for (std::int32_t w = 0; w + static_cast<std::int32_t>(channels) <= wordsPerBlock; w += static_cast<std::int32_t>(channels)) {
      for (std::uint32_t ch = 0; ch < channels; ++ch, word += 4) {
        for (std::uint32_t k = 0; k < 8; ++k) {
          // The low nibble of each byte comes first.
          lastNibble = static_cast<std::uint8_t>((word[k / 2] >> ((k & 1) * 4)) & 15);
          put(frame + k, ch, ImaAdpcmStep(lastNibble, channelStates[ch]));
        }
      }
      frame += 8;
    }
    written += blockPcm;
  }
  return written;
}

// Supplies the next compressed bytes: in memory mode a pointer into the image, otherwise data read
// into compressedOwned. Returns the byte count, 0 when the data is used up, or -1 on a failed
// read.
std::int32_t ImaAdpcmWaveStream::NextCompressed(std::uint32_t count, const std::uint8_t** from) {
  if (inMemory) {
    std::uint32_t n = std::min(count, compressedBytes - memoryConsumed);
    if (n < count && looping) {
      // Restart at the top of the data: a fill never straddles the loop point.
      if (n == 0) memoryConsumed = 0, n = std::min(count, compressedBytes);
    }
    *from = compressed + memoryConsumed;
    memoryConsumed += n;
    return static_cast<std::int32_t>(n);
  }
  std::uint8_t* into = compressedOwned.data();
  const std::uint32_t before = bytesRead;
  const std::uint32_t saved = dataBytes;
  // dataBytes normally holds the decoded size, so it is swapped for the duration of the reads and
  // must be restored before returning.
  dataBytes = compressedBytes;  // ReadData bounds reads by the compressed data
  std::int32_t got = reader == nullptr ? 0 : ReadData(into, count);
  if (got >= 0 && static_cast<std::uint32_t>(got) < count && reader != nullptr) {
    if (looping) {
      if (reader->Seek(static_cast<std::int32_t>(dataStart), 0) < 0) got = -1;
      else {
        bytesRead = 0;
        const std::int32_t more = ReadData(into + got, count - static_cast<std::uint32_t>(got));
        got = more < 0 ? -1 : got + more;
      }
    } else {
      // With no reader left, the next FillHalf knows that the data has ended.
      ReleaseReader();
    }
  }
  dataBytes = saved;
  (void)before;
  *from = into;
  return got;
}

void ImaAdpcmWaveStream::DecodeFillInto(std::uint32_t offset, std::uint32_t count, const std::uint8_t* from) {
  // Blocks that the input does not supply stay silent; 0 is silence because the output here is
  // 16-bit.
  std::fill(ownedBlock.begin() + offset, ownedBlock.begin() + offset + halfBytes, std::uint8_t{0});
  DecodeBlocks(from, count, ownedBlock.data() + offset, halfBytes);
}

bool ImaAdpcmWaveStream::OpenSource(const void* source) {
  inMemory = (sourceMode & kSourceMemory) != 0;
  auto fail = [&](std::uint32_t code) {
    EarSetError(code);
    DropBlock();
    return false;
  };
  RiffReader* walker = nullptr;
  const EarWaveImage* image = nullptr;
  if (source == nullptr) return fail(13);
  if (inMemory) {
    image = static_cast<const EarWaveImage*>(source);
    if (image->bytes == nullptr || image->length < 16 || std::memcmp(image->bytes, "RIFF", 4) != 0 ||
        std::memcmp(image->bytes + 8, "WAVEfmt ", 8) != 0) {
      return fail(15);
    }
    walker = RiffReader::OpenMemory(image->bytes, image->length);
  } else if (sourceMode & kSourceReader) {
    reader = static_cast<RiffReader*>(const_cast<void*>(source));
    walker = reader;
  } else {
    reader = RiffReader::OpenFile(EarFileRoot() / static_cast<const char*>(source), PackFileKind::kMusic);
    if (reader == nullptr) return fail(13);
    walker = reader;
  }
  callerReaderPosition = static_cast<std::uint32_t>(std::max(walker->Tell(), 0));
  WaveChunks c;
  std::uint8_t raw[20] = {};
  std::uint32_t fmtSize = 0;
  const std::uint32_t error = WalkWave(*walker, raw, 20, c, &fmtSize);
  if (inMemory) RiffReader::Close(walker);
  if (error != 0) return fail(error);
  if (fmtSize != 20) EarSetError(15);
  adpcmFormat.formatTag = LoadLittleEndian16(raw);
  adpcmFormat.channels = LoadLittleEndian16(raw + 2);
  adpcmFormat.samplesPerSecond = LoadLittleEndian32(raw + 4);
  adpcmFormat.averageBytesPerSecond = LoadLittleEndian32(raw + 8);
  adpcmFormat.blockAlign = LoadLittleEndian16(raw + 12);
  adpcmFormat.bitsPerSample = LoadLittleEndian16(raw + 14);
  adpcmFormat.extraSize = LoadLittleEndian16(raw + 16);
  adpcmFormat.samplesPerBlock = LoadLittleEndian16(raw + 18);
  if (adpcmFormat.formatTag != 17) return fail(15);
  const std::uint32_t channels = adpcmFormat.channels;
  if (channels == 0 || channels > 2 || adpcmFormat.bitsPerSample != 4) return fail(23);
  const std::uint32_t align = adpcmFormat.blockAlign;
  // A block holds the channel headers and whole rounds of words; the samples
  // per block must be what those words decode to, or the output would not fit.
  if (align <= 4 * channels || (align - 4 * channels) % (4 * channels) != 0 ||
      adpcmFormat.samplesPerBlock != 1 + (align - 4 * channels) / (4 * channels) * 8) {
    return fail(23);
  }
  compressedBytes = c.data.size;
  if (inMemory) {
    if (static_cast<std::uint64_t>(c.data.dataStart) + compressedBytes > image->length) return fail(15);
    compressed = image->bytes + c.data.dataStart;
  }
  dataStart = c.data.dataStart;
  // Describes the decoded sound, not the file, so the inherited buffer code can treat it as
  // ordinary 16-bit PCM.
  format = EarWaveFormat{1, static_cast<std::uint16_t>(channels), adpcmFormat.samplesPerSecond,
                         2 * channels * adpcmFormat.samplesPerSecond, static_cast<std::uint16_t>(2 * channels), 16, 0};
  const std::uint64_t pcm = static_cast<std::uint64_t>(compressedBytes / align) * adpcmFormat.samplesPerBlock * channels * 2;
  // Sizes are later passed as signed 32-bit lengths, so larger sounds are refused.
  if (pcm > 0x7FFFFFFFu) return fail(16);
  dataBytes = static_cast<std::uint32_t>(pcm);
  if (streaming && dataBytes > kStreamBlock) {
    // Sizes the two fills from a quarter of the PCM block, in an even number of blocks. With
    // 256-byte blocks, 12,288 / 256 = 48, so each fill takes 24 blocks, or 6,144 bytes, and
    // decodes in mono to 24,240. Blocks above 6,144 bytes leave fewer than two, and the sound is
    // loaded whole.
    std::uint32_t r = kStreamBlock / 4 / align;
    if (r & 1u) --r;
    if (r < 2) {
      streaming = false;
    } else {
      compressedPerFill = r / 2 * align;
    }
  } else {
    streaming = false;
  }
  if (!streaming) compressedPerFill = compressedBytes / align * align;
  // Data shorter than one block has nothing to decode.
  if (compressedPerFill == 0) return fail(15);
  blocksPerFill = static_cast<std::int16_t>(std::min<std::uint32_t>(compressedPerFill / align, 0x7FFF));
  wordsPerBlock = static_cast<std::int32_t>((align - 4 * channels) / 4);
  const std::uint64_t fillPcm = static_cast<std::uint64_t>(adpcmFormat.samplesPerBlock) * static_cast<std::uint32_t>(blocksPerFill) * channels * 2;
  if (fillPcm * 2 > 0x7FFFFFFFu) return fail(16);
  blockBytes = static_cast<std::uint32_t>(streaming ? fillPcm * 2 : fillPcm);
  // Without streaming, the "half" is the whole block, because DecodeFillInto clears and decodes
  // halfBytes at a time.
  halfBytes = streaming ? blockBytes / 2 : blockBytes;
  channelStates.assign(channels, ImaChannelState{});
  if (!AllocateBlock(blockBytes, 0)) return fail(16);
  if (!inMemory) {
    try {
      compressedOwned.assign(compressedPerFill, 0);
    } catch (const std::bad_alloc&) {
      return fail(16);
    }
    if (startPending && streaming) {
      // The start is rounded down to a block, since decoding needs a block's header. Half of
      // 100,000 bytes with 256-byte blocks is block 195, at byte 49,920.
      const std::uint32_t blocks = SaturatingCast<std::uint32_t>(compressedBytes * startFraction) / align;
      bytesRead = blocks * align;
      if (reader->Seek(static_cast<std::int32_t>(dataStart + bytesRead), 0) < 0) return fail(14);
      startPending = false;
      startFraction = 0.0;
    }
  }
  // A stream has both halves decoded before it can start.
  const std::uint32_t fills = streaming ? 2 : 1;
  for (std::uint32_t f = 0; f < fills; ++f) {
    const std::uint8_t* from = nullptr;
    const std::int32_t got = NextCompressed(compressedPerFill, &from);
    if (got < 0) return fail(14);
    DecodeFillInto(f * halfBytes, static_cast<std::uint32_t>(got), from);
  }
  if (!streaming && !inMemory) ReleaseReader();
  return true;
}

void ImaAdpcmWaveStream::FillHalf() {
  fillOffset = nextHalf == 1 ? 0 : halfBytes;
  // A sound in memory never has a reader, so a null one marks the end only for the other sources.
  if (!inMemory && reader == nullptr) {
    std::fill(ownedBlock.begin() + fillOffset, ownedBlock.begin() + fillOffset + halfBytes, std::uint8_t{0});
    EndOfData();
    nextHalf ^= 1u;
    return;
  }
  const std::uint8_t* from = nullptr;
  const std::int32_t got = NextCompressed(compressedPerFill, &from);
  if (got < 0) {
    EarSetError(14);
    EndOfData();
    return;
  }
  DecodeFillInto(fillOffset, static_cast<std::uint32_t>(got), from);
  // The end of a sound in memory shows up here as an empty fill. DecodeFillInto has already
  // cleared the half, so EndOfData uploads silence.
  if (got == 0) {
    EndOfData();
    nextHalf ^= 1u;
    return;
  }
  UploadHalf();
  nextHalf ^= 1u;
}

// ---- creation ---------------------------------------------------------------

EarPlayback* CreatePcmWaveStream() { return new (std::nothrow) PcmWaveStream(); }
EarPlayback* CreateMemoryWaveStream() { return new (std::nothrow) MemoryWaveStream(); }
EarPlayback* CreateSampleWavePlayback() { return new (std::nothrow) SampleWavePlayback(); }
EarPlayback* CreateImaAdpcmWaveStream() { return new (std::nothrow) ImaAdpcmWaveStream(); }

// Returns nullptr for an unknown kind, with error 23, and when memory runs out, with no error set
// here. The object it returns is not yet open.
EarPlayback* CreatePlaybackForKind(std::uint16_t kind) {
  switch (kind) {
    case 0: return CreatePcmWaveStream();
    case 2: return CreateMemoryWaveStream();
    case 3: return CreateSampleWavePlayback();
    case 31: return CreateImaAdpcmWaveStream();
    default: EarSetError(23); return nullptr;
  }
}

}  // namespace brackwind::ear
