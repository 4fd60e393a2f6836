/*
 * Reads RIFF wave data from pack files or memory images and keeps whole PCM samples registered by
 * number. EarRegisterWaveSample calls LoadSample, which walks the chunks through a RiffReader in
 * fixed order: RIFF, then fmt, then data. The sample enters the engine's map only once it is fully
 * loaded, and FreeSample must undo both the allocation and the memory reservation. A path is taken
 * relative to the root given to SetEarFileRoot, so that has to be set first.
 */
#include "audio/ear_samples.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "audio/ear_engine.h"
#include "audio/ear_events.h"
#include "sdl/byte_order.h"
#include "sdl/refused_files.h"

namespace brackwind::ear {

namespace {


struct ReaderCloser {
  void operator()(RiffReader* r) const { RiffReader::Close(r); }
};
using ReaderOwner = std::unique_ptr<RiffReader, ReaderCloser>;

// Gives back as much as size says, for registered samples and failed loads alike, so size must
// match what EarReserveSampleMemory was asked for.
void FreeSample(EarWaveSample* sample) {
  EarReleaseSampleMemory(sample->size);
  delete sample;
}

// Loads the wave into the sample; returns the error code, 0 on success.
std::uint32_t LoadSample(EarWaveSample& sample, const void* source) {
  ReaderOwner reader;
  if (sample.sourceKind == 2) {
    const auto* image = static_cast<const EarWaveImage*>(source);
    // Sixteen bytes are needed for the two comparisons, which reach offset 15. They also make fmt
    // the first chunk of an image, while a file may have others before it.
    if (image == nullptr || image->bytes == nullptr || image->length < 16 ||
        std::memcmp(image->bytes, "RIFF", 4) != 0 || std::memcmp(image->bytes + 8, "WAVEfmt ", 8) != 0) {
      return 15;
    }
    reader.reset(RiffReader::OpenMemory(image->bytes, image->length));
  } else {
    if (source == nullptr) return 13;
    reader.reset(RiffReader::OpenFile(EarFileRoot() / static_cast<const char*>(source)));
    if (!reader) return 13;
  }
  RiffChunk riff;
  if (reader->Descend(riff, nullptr, 0) != 0) return 14;
  if (riff.id != FourCc("RIFF") || riff.formType != FourCc("WAVE")) return 15;
  RiffChunk fmt;
  fmt.id = FourCc("fmt ");
  if (reader->Descend(fmt, &riff, kRiffFind) != 0) return 14;
  std::uint8_t raw[18] = {};
  // Reads at most 18 bytes of the format; a 16-byte chunk leaves the rest zero, and Ascend below
  // skips the remainder of a longer one.
  const std::int32_t want = static_cast<std::int32_t>(std::min<std::uint32_t>(fmt.size, 18));
  if (reader->Read(raw, want) != want) return 14;
  sample.format = ParseWaveFormat(raw, static_cast<std::size_t>(want));
  if (sample.format.formatTag != 1) return 15;
  if (reader->Ascend(fmt) != 0) return 14;
  RiffChunk data;
  data.id = FourCc("data");
  if (reader->Descend(data, &riff, kRiffFind) != 0) return 14;
  if (!EarReserveSampleMemory(data.size)) return 16;
  // Set only after the reservation succeeds, because FreeSample releases this amount if a later
  // step fails.
  sample.size = data.size;
  if (data.size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return 16;
  try {
    sample.data.assign(data.size, sample.format.bitsPerSample == 16 ? std::uint8_t{0} : std::uint8_t{128});
  } catch (const std::bad_alloc&) {
    return 16;
  }
  // A short read counts as failure, so a data chunk that claims more bytes than the source has
  // gives error 14.
  if (reader->Read(sample.data.data(), static_cast<std::int32_t>(data.size)) != static_cast<std::int32_t>(data.size)) {
    return 14;
  }
  return 0;
}

}  // namespace

namespace {
PackEntry earFileRoot;
}  // namespace

void SetEarFileRoot(const PackEntry& root) { earFileRoot = root; }

const PackEntry& EarFileRoot() { return earFileRoot; }

RiffReader* RiffReader::OpenFile(const PackEntry& entry, PackFileKind kind) {
  // A sample is read whole into memory; a wave streamed as music holds
  // one read of it at a time.
  const PackHold hold = kind == PackFileKind::kSound ? PackHold::Whole() : PackHold::Window(kStreamWindowBytes);
  auto file = OpenPackFile(entry, kind, hold);
  if (!file) {
    // A missing file passes quietly with null; other failures are noted first.
    if (file.error().fault != PackReadFault::kMissing) NoteRefusedFile(file.error().file, file.error().reason);
    return nullptr;
  }
  auto* reader = new RiffReader();
  reader->file_ = std::make_unique<PackFile>(std::move(*file));
  return reader;
}

// The image is borrowed and must outlive the reader. The reader covers the smaller of the given
// length and the size in the RIFF header plus 8: a header size of 36 in a 100-byte image covers 44
// bytes.
RiffReader* RiffReader::OpenMemory(const std::uint8_t* image, std::uint32_t length) {
  auto* reader = new RiffReader();
  reader->memory_ = image;
  std::uint32_t covered = length;
  if (image != nullptr && length >= 8) {
    const std::uint64_t declared = static_cast<std::uint64_t>(LoadLittleEndian32(image + 4)) + 8;
    covered = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, length));
  }
  reader->length_ = image == nullptr ? 0 : covered;
  return reader;
}

void RiffReader::Close(RiffReader* reader) {
  delete reader;
}

std::int32_t RiffReader::Read(void* destination, std::int32_t count) {
  if (count < 0) return -1;
  if (file_ != nullptr) {
    const std::optional<std::size_t> got = file_->ReadAt(filePosition_, destination, static_cast<std::size_t>(count));
    if (!got) return -1;
    filePosition_ += *got;
    return static_cast<std::int32_t>(*got);
  }
  // Seek keeps position_ within length_, so the subtraction can't go below zero; near the end
  // fewer bytes come back, and 0 at it.
  const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(count), length_ - position_);
  if (n > 0) std::memcpy(destination, memory_ + position_, n);
  position_ += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t RiffReader::Seek(std::int32_t offset, int origin) {
  if (file_ != nullptr) {
    // As a stream seeks: anywhere from the start on, past the end too.
    const std::int64_t base = origin == 0   ? 0
                              : origin == 1 ? static_cast<std::int64_t>(filePosition_)
                                            : static_cast<std::int64_t>(file_->size());
    const std::int64_t target = base + offset;
    if (target < 0) return -1;
    filePosition_ = static_cast<std::uint64_t>(target);
    if (target > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(target);
  }
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : length_;
  const std::int64_t target = base + offset;
  // A memory reader never moves before its start or past its end.
  if (target < 0 || target > static_cast<std::int64_t>(length_)) return -1;
  position_ = static_cast<std::uint32_t>(target);
  return static_cast<std::int32_t>(position_);
}

std::int32_t RiffReader::Tell() {
  if (file_ != nullptr) {
    return filePosition_ > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? -1
               : static_cast<std::int32_t>(filePosition_);
  }
  return static_cast<std::int32_t>(position_);
}

// With kRiffFind it walks sibling chunks until the id that the caller put in chunk.id turns up;
// without it, the next chunk is taken whatever its id. On success the reader stands at the chunk's
// data, or past the form type for RIFF and LIST. On failure chunk may hold the last header read.
int RiffReader::Descend(RiffChunk& chunk, const RiffChunk* parent, std::uint32_t flags) {
  // Saved first because each header overwrites chunk.id.
  const std::uint32_t wanted = chunk.id;
  for (;;) {
    const std::int32_t p = Tell();
    if (p < 0) return 1;
    const auto at = static_cast<std::uint64_t>(p);
    if (parent != nullptr && at + 8 > static_cast<std::uint64_t>(parent->dataStart) + parent->size) return 1;
    std::uint8_t head[8];
    if (Read(head, 8) != 8) return 1;
    chunk.id = LoadLittleEndian32(head);
    chunk.size = LoadLittleEndian32(head + 4);
    chunk.dataStart = static_cast<std::uint32_t>(at + 8);
    chunk.flags = 0;
    if (chunk.id == FourCc("RIFF") || chunk.id == FourCc("LIST")) {
      std::uint8_t form[4];
      if (Read(form, 4) != 4) return 1;
      chunk.formType = LoadLittleEndian32(form);
    }
    if (!(flags & kRiffFind) || chunk.id == wanted) return 0;
    // Chunks are padded to even length: data at 20 with size 5 puts the next header at 26.
    const std::uint64_t next = static_cast<std::uint64_t>(chunk.dataStart) + chunk.size + (chunk.size & 1u);
    if (next > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 1;
    if (Seek(static_cast<std::int32_t>(next), 0) < 0) return 1;
  }
}

// Moves to the header after the chunk, wherever reading stopped inside it.
int RiffReader::Ascend(const RiffChunk& chunk) {
  const std::uint64_t next = static_cast<std::uint64_t>(chunk.dataStart) + chunk.size + (chunk.size & 1u);
  if (next > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 1;
  return Seek(static_cast<std::int32_t>(next), 0) < 0 ? 1 : 0;
}

// The low 16 bits are the number, with 0 asking for a free one, and the high 16 the source kind:
// 0x00020005 registers number 5 from a memory image. Returns 0 on failure, with error 40 when the
// number is taken.
std::uint16_t EarRegisterWaveSample(const void* source, std::uint32_t numberAndMode) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  EarEngine& e = Engine();
  GrowWhenFull(e.samples);
  auto number = static_cast<std::uint16_t>(numberAndMode & 0xFFFFu);
  if (number == 0) {
    do {
      number = EarNextIdentifier();
    } while (e.samples.Find(number));
  } else if (e.samples.Find(number)) {
    EarSetError(40);
    return 0;
  }
  auto* sample = new (std::nothrow) EarWaveSample();
  if (sample == nullptr) {
    EarSetError(16);
    return 0;
  }
  sample->sourceKind = static_cast<std::uint16_t>(numberAndMode >> 16);
  const std::uint32_t error = LoadSample(*sample, source);
  if (error != 0) {
    FreeSample(sample);
    EarSetError(error);
    return 0;
  }
  e.samples.Put(number, sample);
  return number;
}

// Number 0 frees all samples and succeeds with none registered; an unknown number gives error 41.
bool EarFreeWaveSample(std::uint16_t number) {
  EarSetError(0);
  if (!EarIsStarted()) return false;
  EarEngine& e = Engine();
  if (e.samples.Empty() && number != 0) {
    EarSetError(41);
    return false;
  }
  BusyFlagHold busy;
  if (number == 0) {
    MapPosition p = e.samples.Begin();
    while (p != nullptr) {
      std::uint16_t k;
      EarWaveSample* v;
      e.samples.Next(p, k, v);
      FreeSample(v);
    }
    e.samples.Clear();
    return true;
  }
  EarWaveSample* sample = nullptr;
  if (!e.samples.Find(number, &sample)) {
    EarSetError(41);
    return false;
  }
  e.samples.Erase(number);
  FreeSample(sample);
  return true;
}

// The pointer is borrowed and ends with EarFreeWaveSample; null means not registered.
const EarWaveSample* EarFindWaveSample(std::uint16_t number) {
  EarWaveSample* s = nullptr;
  return Engine().samples.Find(number, &s) ? s : nullptr;
}

}  // namespace brackwind::ear
