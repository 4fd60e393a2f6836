/*
 * Plays music from two sources behind one set of calls: FLAC tracks streamed through SDL, or XM
 * modules handed to a mixer device. The player counts its users, so the first open sets it up and
 * the last stop tears it down. For FLAC, SDL's callback pulls samples through the decoder and
 * moves on to the next track by itself, so code that swaps the decoder or buffer must hold the
 * stream lock or destroy the stream first. The menu wraps its own player and falls back to a
 * module, while the race player is found through an SDL global property.
 */
#include "audio/music.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "audio/audio_links.h"
#include "audio/xm_player.h"
#include "sdl/pack_file.h"
#include "sdl/race_input.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace {

constexpr const char* kModuleNames[6] = {"menu", "race1", "race2", "race3", "race4", "race5"};
constexpr int kLastCdTrack = 13;
// Fills a callback request in at most this many decoder rounds.
constexpr int kFillRounds = 14;
// What a streamed track holds in memory at once: the decoder's read buffer
// and one decoded frame (at most 65,535 samples of 8 channels of 32 bits).
constexpr std::uint64_t kFlacWindowBytes = std::uint64_t{65535} * 8 * 4 + 65536;

bool MusicEnabled() { return audio_links::musicEnabled.load() != 0; }

// A music module, read whole through the pack read path; a file that is
// there but refused is noted with the path's reason.
std::optional<std::vector<std::uint8_t>> ReadModule(const PackEntry& entry) {
  auto bytes = ReadPackFile(entry, PackFileKind::kMusic);
  if (!bytes) {
    NoteRefusedEntry(entry, bytes.error().reason);
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace

std::filesystem::path CdTrackPath(const std::filesystem::path& directory, int track) {
  return directory / fmt::format("track{:02}.flac", track);
}

PackEntry CdTrackEntry(const PackEntry& directory, int track) {
  return directory / fmt::format("track{:02}.flac", track);
}

// --- FLAC tracks --------------------------------------------------------------

FlacFileDecoder::~FlacFileDecoder() { DeleteDecoder(); }

// The decoder goes before the file because its callbacks read through file_. Samples already
// decoded stay in decoded_, so Read can still hand them out after the stream has ended.
void FlacFileDecoder::DeleteDecoder() {
  if (decoder_ != nullptr) {
    FLAC__stream_decoder_delete(decoder_);
    decoder_ = nullptr;
  }
  file_.reset();
  filePosition_ = 0;
}

void FlacFileDecoder::Clear() {
  DeleteDecoder();
  decoded_.clear();
  readIndex_ = 0;
}

bool FlacFileDecoder::Open(const PackEntry& entry) {
  decoded_.clear();
  readIndex_ = 0;
  DeleteDecoder();
  const std::string name = entry.Name();
  // Streamed from the pack's file as the read path opened it, never opened
  // again by name (a named pipe put in its place would block the open).
  // The decoder holds a frame of it at a time.
  auto file = OpenPackFile(entry, PackFileKind::kMusic, PackHold::Window(kFlacWindowBytes));
  if (!file) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot play %s: %s", name.c_str(), file.error().reason.c_str());
    NoteRefusedEntry(entry, file.error().reason);
    return false;
  }
  decoder_ = FLAC__stream_decoder_new();
  if (decoder_ == nullptr) return false;
  // Stored in the object before the callbacks are registered, as they reach the file through this
  // pointer.
  file_ = std::make_unique<PackFile>(std::move(*file));
  const auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                       void* client) -> FLAC__StreamDecoderReadStatus {
    auto* self = static_cast<FlacFileDecoder*>(client);
    // An empty result is a failed read and aborts decoding, while a read of 0 bytes is the normal
    // end of the file.
    const std::optional<std::size_t> got = self->file_->ReadAt(self->filePosition_, buffer, *bytes);
    if (!got) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = *got;
    self->filePosition_ += *got;
    return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  const auto seek = [](const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    static_cast<FlacFileDecoder*>(client)->filePosition_ = offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  };
  const auto tell = [](const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<FlacFileDecoder*>(client)->filePosition_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  };
  const auto length = [](const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client) {
    *bytes = static_cast<FlacFileDecoder*>(client)->file_->size();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  };
  const auto atEnd = [](const FLAC__StreamDecoder*, void* client) -> FLAC__bool {
    const auto* self = static_cast<FlacFileDecoder*>(client);
    return self->filePosition_ >= self->file_->size();
  };
  // The null argument is the metadata callback: tags and stream info are not used. The decoder
  // keeps this object's address as its client pointer, so the object must stay in place while it
  // is open.
  const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_stream(
      decoder_, read, seek, tell, length, atEnd, WriteCallback, nullptr, ErrorCallback, this);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot play %s: %s", name.c_str(), FLAC__StreamDecoderInitStatusString[status]);
    DeleteDecoder();
    return false;
  }
  return true;
}

// Alternates between handing out decoded samples and decoding more until the target is reached.
// Samples are interleaved left and right, so 100 frames add 200 values. What a FLAC frame holds
// beyond the request waits in decoded_ at readIndex_ for the next call.
bool FlacFileDecoder::Read(std::vector<std::int16_t>& samples, std::size_t frames) {
  const std::size_t target = samples.size() + 2 * frames;
  while (samples.size() < target) {
    if (readIndex_ < decoded_.size()) {
      const std::size_t take = std::min<std::size_t>(decoded_.size() - readIndex_, target - samples.size());
      const auto from = decoded_.begin() + static_cast<std::ptrdiff_t>(readIndex_);
      samples.insert(samples.end(), from, from + static_cast<std::ptrdiff_t>(take));
      readIndex_ += take;
      continue;
    }
    decoded_.clear();
    readIndex_ = 0;
    if (decoder_ == nullptr) return false;
    // One call may process metadata and yield no samples, which is why the loop checks the buffer
    // again instead of expecting data.
    const bool ok = FLAC__stream_decoder_process_single(decoder_);
    // Every state from the end of the stream on is final.
    if (!ok || FLAC__stream_decoder_get_state(decoder_) >= FLAC__STREAM_DECODER_END_OF_STREAM) DeleteDecoder();
  }
  return decoder_ != nullptr;
}

// Appends one FLAC frame as 16-bit stereo. A mono track is written to both sides, and channels
// past the second are dropped.
FLAC__StreamDecoderWriteStatus FlacFileDecoder::WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                              const FLAC__int32* const buffer[], void* client) {
  auto* self = static_cast<FlacFileDecoder*>(client);
  const unsigned bits = frame->header.bits_per_sample;
  const unsigned channels = frame->header.channels;
  auto convert = [bits](FLAC__int32 v) {
    // Scales to 16 bits: an 8-bit 127 becomes 127 * 256 = 32512, and a 24-bit 8388607 shifted
    // right by 8 becomes 32767. Multiplying avoids a left shift of a negative sample.
    const std::int32_t wide = bits <= 16 ? v * (1 << (16 - bits)) : v >> (bits - 16);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(wide)));
  };
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    self->decoded_.push_back(convert(buffer[0][i]));
    self->decoded_.push_back(convert(channels > 1 ? buffer[1][i] : buffer[0][i]));
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacFileDecoder::ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void*) {
  SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Invalid FLAC audio: %s", FLAC__StreamDecoderErrorStatusString[status]);
}

// --- The music player ---------------------------------------------------------

MusicPlayer::~MusicPlayer() { Reset(); }

bool MusicPlayer::Active() const { return MusicEnabled() && useCount_ > 0 && available_ != 0; }

// The flag returns to 1 because SDL opens a device stream paused, so the next stream starts with
// the flag matching its device.
void MusicPlayer::DestroyStream() {
  if (stream_ != nullptr) {
    SDL_DestroyAudioStream(stream_);
    stream_ = nullptr;
  }
  streamPaused_ = 1;
}

// Counts users: just the first open sets anything up, and a nested one returns true with its
// arguments ignored. With music switched off it reports success without counting.
bool MusicPlayer::Open(const PackEntry& directory, int source, int trackOverride) {
  if (!MusicEnabled()) return true;
  if (++useCount_ != 1) return true;
  std::srand(static_cast<unsigned>(MillisecondClock()));
  directory_ = directory;
  trackOverride_ = trackOverride;
  source_ = source;
  moduleOverride_.reset();
  module_.clear();
  currentModule_ = 0;
  // The range 2 to 1 is empty, which stands for no track found until the source below extends it.
  currentTrack_ = 2;
  firstTrack_ = 2;
  lastTrack_ = 1;
  // Tracks count as present up to the first gap: with files 2 to 5 and 7, lastTrack_ ends at 5.
  // With no track 2 it stays at 1, below firstTrack_, and the music is unavailable.
  if (source_ == kMusicSourceCd) {
    while (lastTrack_ < kLastCdTrack && CdTrackEntry(directory_, lastTrack_ + 1).Exists()) ++lastTrack_;
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, kCdMusicRate};
    stream_ = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, CdMusicCallback, this);
    if (stream_ == nullptr) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot open music device: %s", SDL_GetError());
    } else {
      // The device starts out paused, and ApplyCdPause sets it running unless the volume is 0 or
      // the engine has asked for a pause.
      streamPaused_ = 1;
      ApplyCdPause();
    }
  } else {
    // Modules have no files to count here, so the whole track range is offered. A device of its
    // own is opened just when no shared one was set beforehand.
    lastTrack_ = kLastCdTrack;
    if (sharedDevice_ == nullptr) {
      ownDevice_ = std::make_unique<N64MixerDevice>();
      ownDevice_->OpenMixerDevice();
    }
  }
  available_ = lastTrack_ >= firstTrack_ ? 1 : 0;
  if (!available_) {
    const std::string dir = directory_.Name();
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "CD music unavailable in %s.", dir.c_str());
    // Takes back the use counted above, so a later open starts afresh.
    Stop();
    return false;
  }
  return true;
}

// Starts a track on whichever source is open, despite its name. The return value is false just
// when the FLAC file cannot be opened; a closed or unavailable player counts as success.
bool MusicPlayer::PlayCd(int track) {
  if (!MusicEnabled() || useCount_ == 0) return true;
  // Not std::clamp, whose bounds must be in order: with no tracks the range is 2 to 1, and this
  // form then gives 1.
  currentTrack_ = std::min(std::max(track, firstTrack_), lastTrack_);
  if (!available_) return true;
  if (source_ != kMusicSourceCd) {
    PlayXm(currentTrack_);
    return true;
  }
  // SDL holds this lock while it runs the callback, so the callback cannot read from the decoder
  // or the buffer while both are replaced.
  if (stream_ != nullptr) SDL_LockAudioStream(stream_);
  callbackBuffer_.clear();
  streamTrack_ = currentTrack_;
  const PackEntry path = CdTrackEntry(directory_, currentTrack_);
  const std::string name = path.Name();
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Playing CD music %s.", name.c_str());
  const bool opened = decoder_.Open(path);
  if (stream_ != nullptr) {
    SDL_UnlockAudioStream(stream_);
    // Starting a track lifts an earlier engine pause, though a volume of 0 still keeps the device
    // paused.
    pausedByEngine_ = 0;
    ApplyCdPause();
  }
  return opened;
}

// Picks one of the six modules, reads it if it is not the one in memory, and starts it on the
// mixer device. On a failure it logs and returns, leaving the device as it was unless PlayModule
// itself failed.
void MusicPlayer::PlayXm(int track) {
  if (!MusicEnabled()) return;
  // The override or the linked track number decides first: 0 to 4 and 6 to 10 both map to race1 to
  // race5. Other values fall back to the given track, where 3 gives 1, 7 gives 5 and 8 gives 1
  // again. Track 2 matches nothing and keeps index 0, the menu module.
  const int v = trackOverride_ >= 0 ? trackOverride_ : audio_links::currentTrackNumber.load();
  int index = 0;
  if (v >= 0 && v <= 4) {
    index = v + 1;
  } else if (v >= 6 && v <= 10) {
    index = v - 5;
  } else if (track >= 3 && track <= 13) {
    index = (track - 3) % 5 + 1;
  }
  // A module chosen by Step outranks the mapping above until the player is opened anew.
  if (moduleOverride_) index = std::clamp(*moduleOverride_, 0, 5);
  const PackEntry path = directory_ / (std::string(kModuleNames[index]) + ".xm");
  const std::string name = path.Name();
  // The module a race already read (at its load) starts again from memory
  // when the race restarts its music after the opening fade.
  if (module_.empty() || index != currentModule_) {
    auto bytes = ReadModule(path);
    if (!bytes) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot read music module %s.", name.c_str());
      return;
    }
    // A module the mixer could never play is the file's fault; a mixer that
    // is not running is not.
    if (const std::optional<std::string> invalid = ValidateXmModule(*bytes)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot play %s: %s", name.c_str(), invalid->c_str());
      NoteRefusedEntry(path, *invalid);
      return;
    }
    // Replaced after the checks have passed, so a refused file leaves the earlier module and its
    // index paired.
    module_ = std::move(*bytes);
    currentModule_ = index;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Playing the race music %s.", name.c_str());
  }
  if (N64MixerDevice* device = Device()) {
    if (auto error = device->PlayModule(module_)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot play %s: %s", name.c_str(), error->c_str());
      return;
    }
    device->Resume();
  }
}

// Moves by offset and stops at the ends instead of wrapping, so stepping on from the last track
// starts that track again.
bool MusicPlayer::Step(int offset) {
  if (!MusicEnabled()) return true;
  if (source_ != kMusicSourceCd) {
    const int index = std::clamp(currentModule_ + offset, 0, 5);
    // PlayCd leads to PlayXm, which would map the track number to a module by its own rules; the
    // override makes it take this index. From module 2, a step of 1 gives module 3 and track 5.
    moduleOverride_ = index;
    currentTrack_ = index + 2;
    return PlayCd(index + 2);
  }
  const int t = std::min(std::max((available_ ? currentTrack_ : 0) + offset, firstTrack_), lastTrack_);
  currentTrack_ = t;
  return PlayCd(t);
}

// Drops one use, and the last one tears the player down. The stream goes before the decoder and
// buffer are cleared, because its callback uses both.
void MusicPlayer::Stop() {
  if (!MusicEnabled() || useCount_ == 0) return;
  if (--useCount_ != 0) return;
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Stopping the race music.");
  DestroyStream();
  // After FLAC music the shared device gets a module to play. PlayXm is called directly since
  // PlayCd would go by source_ and open a FLAC track again.
  if (source_ == kMusicSourceCd && available_ && sharedDevice_ != nullptr) PlayXm(currentTrack_);
  if (sharedDevice_ != nullptr) sharedDevice_->Resume();
  ownDevice_.reset();
  decoder_.Clear();
  callbackBuffer_.clear();
  available_ = 0;
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Stopped the race music.");
}

// Closes at once, whatever the use count or the music switch says. The shared device is forgotten
// without being resumed, and must be set again before the next open if it is wanted.
void MusicPlayer::Reset() {
  sharedDevice_ = nullptr;
  useCount_ = 0;
  available_ = 0;
  DestroyStream();
  ownDevice_.reset();
  decoder_.Clear();
  callbackBuffer_.clear();
}

// The range is 0 to 48, and higher values are cut to 48; a volume of 24 gives a gain of 0.5. The
// lock keeps the callback, which reads volume_, out during the change.
void MusicPlayer::SetVolume(std::uint8_t volume) {
  if (!MusicEnabled()) return;
  if (stream_ != nullptr) SDL_LockAudioStream(stream_);
  volume_ = std::min<std::uint8_t>(volume, 48);
  if (Active() && stream_ != nullptr) SDL_SetAudioStreamGain(stream_, static_cast<float>(volume_) / 48.0f);
  if (stream_ != nullptr) SDL_UnlockAudioStream(stream_);
  ApplyCdPause();
}

// Brings the device in line with two reasons for silence, an engine pause or a volume of 0. The
// flag changes just when SDL succeeds, so a failed attempt is repeated at the next call.
bool MusicPlayer::ApplyCdPause() {
  const bool wantPaused = pausedByEngine_ != 0 || volume_ == 0;
  if (stream_ == nullptr || wantPaused == (streamPaused_ != 0)) return true;
  const bool ok = wantPaused ? SDL_PauseAudioStreamDevice(stream_) : SDL_ResumeAudioStreamDevice(stream_);
  if (ok) streamPaused_ = wantPaused ? 1 : 0;
  return ok;
}

bool MusicPlayer::Pause() {
  if (!MusicEnabled()) return true;
  // Recorded before the check below, so a pause asked for while nothing is open still holds back a
  // stream opened later.
  pausedByEngine_ = 1;
  if (!Active()) return true;
  if (source_ == kMusicSourceCd) {
    if (stream_ != nullptr && !streamPaused_) {
      if (!SDL_PauseAudioStreamDevice(stream_)) return false;
      streamPaused_ = 1;
    }
    return true;
  }
  N64MixerDevice* device = Device();
  return device == nullptr || device->Pause();
}

bool MusicPlayer::Resume() {
  if (!MusicEnabled()) return true;
  pausedByEngine_ = 0;
  if (!Active()) return true;
  // Goes through ApplyCdPause because a volume of 0 must keep the stream paused even after the
  // engine resumes.
  if (source_ == kMusicSourceCd) return ApplyCdPause();
  N64MixerDevice* device = Device();
  return device == nullptr || device->Resume();
}

// Appends exactly the requested frames, running on into following tracks and padding with silence.
// At volume 0 the decoder is not read, so the track keeps its position.
void MusicPlayer::FillCd(std::vector<std::int16_t>& samples, std::size_t frames) {
  const std::size_t target = samples.size() + 2 * frames;
  if (volume_ != 0) {
    // A round ends the loop by filling the request or moves on one track. The limit keeps a run of
    // tracks that open but give no samples from holding up the audio callback without end.
    for (int round = 0; round < kFillRounds && samples.size() < target; ++round) {
      if (decoder_.Read(samples, (target - samples.size()) / 2)) continue;
      // The track has ended: on to the next, and round to the first after the last.
      streamTrack_ = streamTrack_ + 1 > lastTrack_ ? firstTrack_ : std::max(streamTrack_ + 1, firstTrack_);
      // A track that fails to open leaves the rest of this request silent. The next request finds
      // no decoder and tries the track after it.
      if (!decoder_.Open(CdTrackEntry(directory_, streamTrack_))) break;
    }
  }
  samples.resize(target, 0);
}

// Draws a race track at random, leaving out track 2, which the menu uses, unless it is the last
// one.
int MusicPlayer::PickTrack() {
  for (;;) {
    const int r = std::rand() & 0x7FFF;
    // The mask keeps 15 bits whatever RAND_MAX is, so the division scales evenly. With lastTrack_
    // at 13, r = 0 gives 3 and r = 32767 gives 3 + 7 = 10.
    int pick = 3 + (r * (lastTrack_ - 5)) / 32768;
    pick = std::max(pick, 3);
    pick = std::min(pick, lastTrack_);
    // A repeat of the current track is drawn again just when there is a choice. With lastTrack_ at
    // 6 the formula yields 3 alone, and refusing it would loop forever.
    if (!(lastTrack_ > 6 && pick == currentTrack_)) return pick;
  }
}

void SDLCALL CdMusicCallback(void* userdata, SDL_AudioStream* stream, int additional, int /*total*/) {
  auto* player = static_cast<MusicPlayer*>(userdata);
  // streamTrack_ is 0 until a first track is started, so a stream opened earlier gets no data.
  if (additional <= 0 || player->streamTrack_ == 0) return;
  player->callbackBuffer_.clear();
  // A stereo 16-bit frame takes 4 bytes, and the extra frame covers a remainder: 4098 bytes ask
  // for 1025 frames, or 4100 bytes.
  player->FillCd(player->callbackBuffer_, static_cast<std::size_t>(additional) / 4 + 1);
  SDL_PutAudioStreamData(stream, player->callbackBuffer_.data(),
                         static_cast<int>(player->callbackBuffer_.size() * sizeof(std::int16_t)));
}

// --- Menu music ---------------------------------------------------------------

MenuMusic::MenuMusic(N64MixerDevice* device, PackEntry directory, int source)
    : device_(device), directory_(std::move(directory)), source_(source) {}

MenuMusic::~MenuMusic() { Stop(); }

// Tries the CD tracks first if they are the chosen source and falls back to the menu module. The
// fallback leaves source_ alone, so the next call tries the CD again.
bool MenuMusic::Play() {
  if (source_ == kMusicSourceCd) {
    // Opened once and remembered, which keeps the inner player's use count from growing with
    // repeated calls.
    if (!cdOpen_) cdOpen_ = inner_.Open(directory_, kMusicSourceCd, -1) ? 1 : 0;
    if (cdOpen_) inner_.SetVolume(volume_);
    if (cdOpen_ && inner_.PlayCd(2)) {
      if (device_ != nullptr) device_->StopMusic();
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Playing the menu music.");
      return true;
    }
    // Drops the stream and the use count, so that a later attempt can open from the start.
    inner_.Reset();
    cdOpen_ = 0;
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "PC CD audio unavailable; using N64 menu music.");
  }
  const PackEntry path = directory_ / "menu.xm";
  const std::string name = path.Name();
  // Asked again while its module still plays (the main menu asks each time
  // it is entered), the menu music goes on rather than starting over.
  if (device_ != nullptr && playingSince_ == device_->musicChanges()) {
    device_->Resume();
    return true;
  }
  if (menuModule_.empty()) {
    auto bytes = ReadModule(path);
    if (!bytes) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot read %s.", name.c_str());
      return false;
    }
    if (const std::optional<std::string> invalid = ValidateXmModule(*bytes)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot play %s: %s", name.c_str(), invalid->c_str());
      NoteRefusedEntry(path, *invalid);
      return false;
    }
    menuModule_ = std::move(*bytes);
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Playing the menu music.");
  if (device_ == nullptr) return false;
  if (auto error = device_->PlayModule(menuModule_)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot play %s: %s", name.c_str(), error->c_str());
    // Forgets the refused module, so the next call reads the file again.
    menuModule_.clear();
    return false;
  }
  playingSince_ = device_->musicChanges();
  device_->Resume();
  return true;
}

// Silences both the inner player and the device before switching, so the old source does not sound
// along with the new one.
void MenuMusic::SetSource(int source) {
  if (source == source_) return;
  inner_.Reset();
  cdOpen_ = 0;
  if (device_ != nullptr) device_->StopMusic();
  source_ = source;
  Play();
}

// Kept even while no CD music is open, as Play applies it after opening. The module on the device
// is not affected.
void MenuMusic::SetVolume(std::uint8_t volume) {
  volume_ = volume;
  if (cdOpen_) inner_.SetVolume(volume);
}

void MenuMusic::Stop() {
  inner_.Reset();
  cdOpen_ = 0;
  if (device_ != nullptr) device_->StopMusic();
}

// --- Race music entry functions ----------------------------------------------

void RaceMusicDeleter::operator()(MusicPlayer* player) const {
  if (player == nullptr) return;
  player->Reset();
  SDL_PropertiesID globals = SDL_GetGlobalProperties();
  // Cleared just if it still names this player: a later CreateRaceMusic may have registered
  // another one.
  if (SDL_GetPointerProperty(globals, kRaceMusicProperty, nullptr) == player) SDL_ClearProperty(globals, kRaceMusicProperty);
  delete player;
}

// The property holds a bare pointer and owns nothing. The returned owner must be kept, since
// destroying it removes both the player and its registration.
RaceMusicOwner CreateRaceMusic() {
  RaceMusicOwner owner(new MusicPlayer());
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kRaceMusicProperty, owner.get());
  return owner;
}

void DestroyRaceMusic(RaceMusicOwner owner) { owner.reset(); }

MusicPlayer* GetRaceMusic() {
  return static_cast<MusicPlayer*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kRaceMusicProperty, nullptr));
}

void SetRaceMusicDevice(N64MixerDevice* device) {
  if (MusicPlayer* player = GetRaceMusic()) player->SetSharedDevice(device);
}

void ResetRaceMusic() {
  if (MusicPlayer* player = GetRaceMusic()) player->Reset();
}

bool PrepareRaceMusic(const PackEntry& directory, bool cdWanted, int trackOverride) {
  MusicPlayer* player = GetRaceMusic();
  return player != nullptr && player->Open(directory, cdWanted ? kMusicSourceCd : kMusicSourceN64, trackOverride);
}

// Starts the current track from its beginning. A closed player gets track 0, and PlayCd then
// returns without playing.
void RestartRaceMusic() {
  MusicPlayer* player = GetRaceMusic();
  if (player == nullptr) return;
  const bool open = MusicEnabled() && player->useCount() > 0 && player->available();
  player->PlayCd(open ? player->currentTrack() : 0);
}

void StopRaceMusic() {
  if (MusicPlayer* player = GetRaceMusic()) player->Stop();
}

bool SetRaceMusicVolume(std::uint8_t volume) {
  if (MusicPlayer* player = GetRaceMusic()) player->SetVolume(volume);
  return true;
}

bool PauseRaceMusic() {
  MusicPlayer* player = GetRaceMusic();
  return player == nullptr || player->Pause();
}

bool ResumeRaceMusic() {
  MusicPlayer* player = GetRaceMusic();
  return player == nullptr || player->Resume();
}

int PickRaceMusicTrack() {
  MusicPlayer* player = GetRaceMusic();
  return player != nullptr ? player->PickTrack() : 0;
}

bool PlayRaceMusicTrack(int track) {
  MusicPlayer* player = GetRaceMusic();
  return player == nullptr || player->PlayCd(track);
}

bool NextRaceMusicTrack() {
  MusicPlayer* player = GetRaceMusic();
  return player == nullptr || player->Step(1);
}

bool PreviousRaceMusicTrack() {
  MusicPlayer* player = GetRaceMusic();
  return player == nullptr || player->Step(-1);
}

}  // namespace brackwind
