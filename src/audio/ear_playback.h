#pragma once
// EAR playbacks: one sounding wave each, owning a mix buffer that it fills
// from a wave file, a wave image in memory, a registered wave sample or an
// IMA ADPCM wave, streaming long data through a double-buffered block, and
// moving volume, pan and pitch gradually over the engine's update ticks.
#include <cstdint>
#include <vector>

#include "audio/ear_mix_buffer.h"
#include "audio/ear_presets.h"
#include "audio/ear_samples.h"

namespace brackwind::ear {

inline constexpr std::uint16_t kSourceMemory = 0x2000;
inline constexpr std::uint16_t kSourceReader = 0x4000;

class EarPlayback {
 public:
  EarPlayback() = default;
  EarPlayback(const EarPlayback&) = delete;
  EarPlayback& operator=(const EarPlayback&) = delete;
  virtual ~EarPlayback();

  virtual void Reset();
  virtual void Cleanup() {}
  virtual void Close();
  virtual void SetMatrixEntry(std::uint16_t entry, std::uint16_t matrixId);
  virtual void SetDirection(std::uint16_t entry, double level, std::uint16_t matrixId);
  virtual void ApplyLevels();
  virtual void Tick();
  virtual void StartRamp() { rampStep = 1; }
  virtual void SetLinked(bool isLinked, std::uint16_t role);
  virtual void SetStartFraction(double fraction);
  virtual void SetStartMilliseconds(std::uint16_t ms) { startMilliseconds = ms; }
  virtual void SetTag(std::uint32_t value) { tag = value; }
  // Opens the source; the common tail registers the playback.
  bool Open(const void* source, bool stream, bool loop);
  virtual std::uint32_t CreateBuffer();
  virtual void ApplyFrequency();
  virtual bool Play();
  virtual bool StartBuffer();
  virtual void Pause();
  virtual bool StopBuffer();
  virtual bool Resume();
  virtual void Free();
  virtual void DestroyBuffer();
  virtual void FillHalf() {}
  virtual void UploadHalf() {}
  virtual void EndOfData() {}
  virtual bool CountEnd() { return IsBufferStopped(); }
  virtual void AttachSample(const EarWaveSample&) {}
  virtual void SampleAttached() {}
  virtual std::uint32_t GetDataSize() { return 0; }
  virtual void SetMuted(bool mute);
  virtual void SetTrackingFlag(std::uint32_t flag) { trackingFlag = flag; }
  virtual void SetFrequencyRatio(double ratio);
  virtual void SetFrequencyScale(double scale) { frequencyScale = scale; }
  virtual void SetAuxLevel(double level);
  virtual void AuxLevelChanged(double) {}
  virtual bool Poll();
  virtual bool IsBufferStopped();
  virtual void SetLooping(bool loop) { looping = loop; }
  virtual void SetNotification(std::uint32_t flags, std::uint16_t value);

  std::uint32_t id = 0;
  std::uint32_t tag = 0;
  std::uint32_t notifyFlags = 0;
  std::uint16_t userValue = 0;
  std::uint16_t sourceMode = 0;
  bool looping = false;
  bool streaming = false;
  bool finished = false;
  std::uint32_t nextHalf = 1;
  bool started = false;
  bool muted = false;
  bool paused = false;
  std::uint32_t trackingFlag = 0;
  bool linked = false;
  std::uint16_t linkRole = 0;
  std::uint16_t startMilliseconds = 0;
  bool startPending = false;
  double startFraction = 0.0;
  std::uint16_t matrixId = 16;
  std::uint16_t matrixEntry = 0;
  double appliedLevel = 0.0;
  double targetLevel = 0.0;
  EarPresetEntry appliedEntry{};
  EarPresetEntry targetEntry{};
  std::int32_t targetFrequency = 0;
  std::int32_t appliedFrequency = 0;
  std::uint16_t rampStep = 0;
  std::uint32_t blockBytes = 0;
  std::uint32_t halfBytes = 0;
  double frequencyRatio = 1.0;
  double frequencyScale = 1.0;
  std::int32_t baseFrequency = 0;
  double auxLevel = -1.0;
  std::uint32_t endCount = 0;
  EarMixBuffer* buffer = nullptr;
  std::uint32_t cursor = 0;
  std::uint32_t cursorCopy = 1;

 protected:
  // Class-specific opening; sets the error and returns false on failure.
  virtual bool OpenSource(const void*) { return true; }
  virtual std::uint32_t SamplesPerSecond() const { return 0; }
  // Releases what OpenSource allocated when the playback is not registered.
  virtual void DropBlock() {}
  double RampFactor() const { return rampStep == 1 ? 0.5 : 1.0; }
};

class PcmWaveStream : public EarPlayback {
 public:
  ~PcmWaveStream() override;
  std::uint32_t CreateBuffer() override;
  void Free() override;
  void FillHalf() override;
  void UploadHalf() override;
  void EndOfData() override;
  bool CountEnd() override;
  std::uint32_t GetDataSize() override { return dataBytes; }

  RiffReader* reader = nullptr;
  std::uint32_t bytesRead = 0;
  std::uint32_t dataStart = 0;
  std::uint32_t callerReaderPosition = 0;
  std::vector<std::uint8_t> ownedBlock;
  const std::uint8_t* block = nullptr;
  std::uint32_t dataBytes = 0;
  EarWaveFormat format{};
  std::uint32_t fillOffset = 0;

 protected:
  bool OpenSource(const void* source) override;
  std::uint32_t SamplesPerSecond() const override { return format.samplesPerSecond; }
  void DropBlock() override;
  bool AllocateBlock(std::uint32_t bytes, std::uint8_t silence);
  void ReleaseReader();
  // Reads up to `count` bytes of wave data into the block at `at`, looping
  // back to the start of the data when asked; -1 on a read error.
  std::int32_t ReadData(std::uint8_t* into, std::uint32_t count);
};

class MemoryWaveStream : public PcmWaveStream {
 public:
  void Free() override { EarPlayback::Free(); }

 protected:
  bool OpenSource(const void* source) override;
};

class SampleWavePlayback : public PcmWaveStream {
 public:
  void AttachSample(const EarWaveSample& sample) override;
  void Free() override { EarPlayback::Free(); }

 protected:
  bool OpenSource(const void* source) override;
};

// IMA ADPCM: 20-byte format record with tag 17 and 4-bit samples.
struct ImaAdpcmFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSecond = 0;
  std::uint32_t averageBytesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;
  std::uint16_t samplesPerBlock = 0;
};

struct ImaChannelState {
  std::int16_t predictor = 0;
  std::int16_t stepIndex = 0;
};

class ImaAdpcmWaveStream : public PcmWaveStream {
 public:
  ~ImaAdpcmWaveStream() override;
  void Close() override;
  void Free() override;
  void FillHalf() override;
  std::uint32_t GetDataSize() override { return compressedBytes; }

  // Decodes whole ADPCM blocks of `bytes` compressed bytes into `out`
  // (16-bit interleaved); returns the PCM bytes written.
  std::uint32_t DecodeBlocks(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t* out, std::uint32_t capacity);

  ImaAdpcmFormat adpcmFormat{};
  std::vector<std::uint8_t> compressedOwned;
  const std::uint8_t* compressed = nullptr;
  std::uint32_t compressedBytes = 0;
  std::uint32_t compressedPerFill = 0;
  std::int32_t lastDelta = 0;
  std::uint8_t lastNibble = 0;
  std::vector<ImaChannelState> channelStates;
  std::int16_t blocksPerFill = 0;
  std::int32_t wordsPerBlock = 0;
  bool inMemory = false;
  std::uint32_t memoryConsumed = 0;

 protected:
  bool OpenSource(const void* source) override;
  void DropBlock() override;

 private:
  // Takes the next compressed bytes of a fill (from the file or the image),
  // looping when asked; returns the count or -1 on a read error.
  std::int32_t NextCompressed(std::uint32_t count, const std::uint8_t** from);
  void DecodeFillInto(std::uint32_t offset, std::uint32_t compressedCount, const std::uint8_t* from);
};

// One sample of the standard IMA ADPCM step (exposed for tests).
std::int16_t ImaAdpcmStep(std::uint8_t nibble, ImaChannelState& state);

EarPlayback* CreatePcmWaveStream();
EarPlayback* CreateMemoryWaveStream();
EarPlayback* CreateSampleWavePlayback();
EarPlayback* CreateImaAdpcmWaveStream();
// The playback for an event's source kind, null (error 23) for others.
EarPlayback* CreatePlaybackForKind(std::uint16_t kind);

// The engine's shared identifier counter (post-increment, never 0).
std::uint16_t EarTakeCounterIdentifier();

}  // namespace brackwind::ear
