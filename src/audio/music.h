#pragma once
// Menu and race music: the cartridge's XM modules ("menu", "race1" to
// "race5") played by the XM driver on an N64 mixer device, or the PC disc's
// CD audio tracks 2 to 13 ("track02.flac" ...) decoded with libFLAC into an
// SDL audio stream at 44100 Hz. The race music is published as the SDL
// global property "brackwind.race-music" and driven through plain functions.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <SDL3/SDL.h>

#include "audio/n64_mixer.h"
#include "sdl/pack_file.h"

namespace brackwind {

inline constexpr const char* kRaceMusicProperty = "brackwind.race-music";
inline constexpr int kCdMusicRate = 44100;
inline constexpr int kMusicSourceN64 = 0;
inline constexpr int kMusicSourceCd = 1;

// The file of a CD track in the music directory.
std::filesystem::path CdTrackPath(const std::filesystem::path& directory, int track);
PackEntry CdTrackEntry(const PackEntry& directory, int track);

class FlacFileDecoder {
 public:
  FlacFileDecoder() = default;
  ~FlacFileDecoder();
  FlacFileDecoder(const FlacFileDecoder&) = delete;
  FlacFileDecoder& operator=(const FlacFileDecoder&) = delete;

  bool Open(const PackEntry& entry);
  // Appends up to `frames` stereo frames; false once the track has ended
  // (what it held is still appended).
  bool Read(std::vector<std::int16_t>& samples, std::size_t frames);
  void Clear();

 private:
  static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                      const FLAC__int32* const buffer[], void* client);
  static void ErrorCallback(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status, void* client);
  void DeleteDecoder();

  FLAC__StreamDecoder* decoder_ = nullptr;
  std::unique_ptr<PackFile> file_;
  std::uint64_t filePosition_ = 0;
  std::vector<std::int16_t> decoded_;
  std::uint64_t readIndex_ = 0;
};

class MusicPlayer {
 public:
  MusicPlayer() = default;
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

  bool Open(const PackEntry& directory, int source, int trackOverride);
  bool PlayCd(int track);
  void PlayXm(int track);
  bool Step(int offset);
  void Stop();
  void Reset();
  void SetVolume(std::uint8_t volume);
  bool Pause();
  bool Resume();
  bool ApplyCdPause();
  void FillCd(std::vector<std::int16_t>& samples, std::size_t frames);
  int PickTrack();
  void SetSharedDevice(N64MixerDevice* device) { sharedDevice_ = device; }

  int currentTrack() const { return currentTrack_; }
  int firstTrack() const { return firstTrack_; }
  int lastTrack() const { return lastTrack_; }
  int useCount() const { return useCount_; }
  bool available() const { return available_ != 0; }
  int source() const { return source_; }
  int currentModule() const { return currentModule_; }
  int streamTrack() const { return streamTrack_; }
  SDL_AudioStream* stream() const { return stream_; }
  bool streamPaused() const { return streamPaused_ != 0; }
  std::uint8_t volume() const { return volume_; }
  N64MixerDevice* ownDevice() const { return ownDevice_.get(); }

 private:
  friend void SDLCALL CdMusicCallback(void* player, SDL_AudioStream* stream, int additional, int total);
  bool Active() const;
  N64MixerDevice* Device() const { return sharedDevice_ != nullptr ? sharedDevice_ : ownDevice_.get(); }
  void DestroyStream();

  int currentTrack_ = 2;
  int firstTrack_ = 2;
  int lastTrack_ = 1;
  int useCount_ = 0;
  PackEntry directory_;
  int trackOverride_ = -1;
  int source_ = kMusicSourceN64;
  std::uint8_t available_ = 0;
  std::unique_ptr<N64MixerDevice> ownDevice_;
  N64MixerDevice* sharedDevice_ = nullptr;
  std::vector<std::uint8_t> module_;
  std::optional<int> moduleOverride_;
  int currentModule_ = 0;
  SDL_AudioStream* stream_ = nullptr;
  FlacFileDecoder decoder_;
  int streamTrack_ = 0;
  std::vector<std::int16_t> callbackBuffer_;
  std::uint8_t volume_ = 48;
  std::uint8_t pausedByEngine_ = 0;
  std::uint8_t streamPaused_ = 1;
};

void SDLCALL CdMusicCallback(void* player, SDL_AudioStream* stream, int additional, int total);

class MenuMusic {
 public:
  MenuMusic(N64MixerDevice* device, PackEntry directory, int source);
  ~MenuMusic();
  MenuMusic(const MenuMusic&) = delete;
  MenuMusic& operator=(const MenuMusic&) = delete;

  bool Play();
  void SetSource(int source);
  void SetVolume(std::uint8_t volume);
  void Stop();

  bool cdOpen() const { return cdOpen_ != 0; }
  const MusicPlayer& inner() const { return inner_; }

 private:
  N64MixerDevice* device_;
  PackEntry directory_;
  int source_;
  MusicPlayer inner_;
  std::uint8_t cdOpen_ = 0;
  std::uint8_t volume_ = 48;
  std::vector<std::uint8_t> menuModule_;
  // The device's music change count right after the menu module started on
  // it; the module still plays while the count is unchanged.
  std::optional<std::uint64_t> playingSince_;
};

// The race music's plain entry functions. All but the first two look the
// player up by its property and do nothing (returning the value shown in
// their comment) when it is not registered.
struct RaceMusicDeleter {
  void operator()(MusicPlayer* player) const;
};
using RaceMusicOwner = std::unique_ptr<MusicPlayer, RaceMusicDeleter>;
RaceMusicOwner CreateRaceMusic();
void DestroyRaceMusic(RaceMusicOwner owner);
MusicPlayer* GetRaceMusic();
void SetRaceMusicDevice(N64MixerDevice* device);
void ResetRaceMusic();
bool PrepareRaceMusic(const PackEntry& directory, bool cdWanted, int trackOverride);  // false
void RestartRaceMusic();
void StopRaceMusic();
bool SetRaceMusicVolume(std::uint8_t volume);  // true
bool PauseRaceMusic();                         // true
bool ResumeRaceMusic();                        // true
int PickRaceMusicTrack();                      // 0
bool PlayRaceMusicTrack(int track);            // true
bool NextRaceMusicTrack();                     // true
bool PreviousRaceMusicTrack();                 // true

}  // namespace brackwind
