/*
 * Checks race and menu music from three sides: CD tracks kept as FLAC files, tracker modules
 * played on the shared N64 mixer, and the choice between the two. The fixture gives each test an
 * empty directory, a new mixer and a captured log. Tests write tracks or modules there, drive a
 * player directly or through the race music functions, then read back samples, module channel
 * counts or log lines. The race functions act on the player that CreateRaceMusic registers, so it
 * must exist and be prepared before tracks are played. One test runs without the fixture because
 * it needs a different audio driver.
 */
#include <gtest/gtest.h>

#include "audio/music.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>

#include "audio/audio_links.h"
#include "sdl/refused_files.h"
#include "support/temp_dir.h"
#include "support/xm_writer.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Encodes interleaved samples with libFLAC's stream encoder.
void EncodeFlac(const fs::path& path, unsigned channels, unsigned bits, const std::vector<std::int32_t>& samples) {
  // The assertions below return from this helper only, so a failed encode is reported while the
  // calling test carries on.
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  ASSERT_NE(encoder, nullptr);
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, 44100);
  // Tracks longer than 576 frames span several FLAC blocks: the 1000-frame tracks below take one
  // full block and one of 424 frames, so decoding them has to carry on across a block boundary.
  FLAC__stream_encoder_set_blocksize(encoder, 576);
  ASSERT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  // libFLAC counts samples per channel here, so the interleaved total is divided by the channel
  // count: 128 values in stereo are 64 frames.
  ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                       static_cast<unsigned>(samples.size() / channels)));
  // Finishing writes out the last, partly filled block and completes the stream header, so the
  // file can be decoded only after this call.
  ASSERT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
}

// A stereo 16-bit track whose samples tell its number and position apart.
std::vector<std::int32_t> TrackSamples(int track, std::size_t frames) {
  std::vector<std::int32_t> samples;
  for (std::size_t f = 0; f < frames; ++f) {
    // The left value lies between track * 1000 and track * 1000 + 899, so neighbouring tracks
    // share no left value: frame 901 of track 3 gives 3001. Up to track 31 the values fit 16 bits.
    samples.push_back(static_cast<std::int32_t>(track * 1000 + static_cast<int>(f % 900)));
    // The right channel counts down from 0, so a lost or repeated frame shows up even where the
    // left value has started over after 900 frames.
    samples.push_back(-static_cast<std::int32_t>(f % 30000));
  }
  return samples;
}

// Narrows each value without scaling, which is exact only for input already within the 16-bit
// range, as TrackSamples makes it.
std::vector<std::int16_t> AsStereo16(const std::vector<std::int32_t>& samples) {
  return std::vector<std::int16_t>(samples.begin(), samples.end());
}

// SDL's log callback is a plain function with no fixture at hand, so the lines live in one static
// list. It outlasts each test, which is why SetUp empties it.
std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

void SDLCALL CaptureLog(void*, int, SDL_LogPriority, const char* message) { LogLines().push_back(message); }

// Members are built before SetUp runs, so the mixer already exists when SDL starts. The order of
// declaration matters too: the shell goes before the mixer it renders, and the directory goes
// last.
class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hint has to be set before SDL_Init, which picks the driver. The dummy driver needs no
    // sound hardware.
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_INFO);
    SDL_SetLogOutputFunction(CaptureLog, nullptr);
    LogLines().clear();
    // Both values are globals that a test may change, so they are set again for each test. With
    // musicEnabled at 0 the race functions would succeed without playing anything.
    audio_links::musicEnabled = 2;
    audio_links::currentTrackNumber = 0;
  }
  void TearDown() override {
    SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  // Matches a whole line exactly, so the expected text must include the closing full stop.
  bool Logged(const std::string& line) const {
    return std::find(LogLines().begin(), LogLines().end(), line) != LogLines().end();
  }
  // Race modules whose channel counts tell them apart: module i has i + 1.
  void WriteModules() {
    // The position in this list is the number that currentModule() reports: menu is 0 and race5 is
    // 5. Module n therefore shows as n + 1 playing channels.
    const char* names[] = {"menu", "race1", "race2", "race3", "race4", "race5"};
    for (int i = 0; i < 6; ++i) {
      test::XmModuleDef def;
      def.channels = static_cast<std::uint16_t>(i + 1);
      def.patterns = {test::EmptyPattern(4, def.channels)};
      const auto bytes = test::WriteXm(def);
      test::WriteFile(dir / (std::string(names[i]) + ".xm"), std::string(bytes.begin(), bytes.end()));
    }
  }
  void WriteTracks(int last, std::size_t frames = 64) {
    // Tracks are numbered from 2, the lowest number the player accepts, so a last of 1 or less
    // writes nothing.
    for (int t = 2; t <= last; ++t) EncodeFlac(CdTrackPath(dir.path(), t), 2, 16, TrackSamples(t, frames));
  }
  // The playing flag has to be asked first, because a new mixer already has a voice count of 16
  // with no module loaded.
  int PlayingChannels() const { return mixer->state.musicPlaying ? mixer->state.voiceCount : 0; }

  test::TempDir dir{"music"};
  N64MixerOwner mixer = CreateN64Mixer();
  N64MixerDevice shell;
};

// Tracks 2 to 7 and 9 exist. The gap at 8 ends the run, so 9 is out of reach, and requests outside
// the range are clamped: 20 becomes 7 and 0 becomes 2.
TEST_F(MusicTest, LastTrackIsTheEndOfTheUnbrokenRunOfFiles) {
  WriteTracks(7);
  EncodeFlac(CdTrackPath(dir.path(), 9), 2, 16, TrackSamples(9, 16));
  MusicPlayer player;
  EXPECT_TRUE(player.Open(PackTreeRoot(dir.path()), kMusicSourceCd, -1));
  EXPECT_EQ(player.lastTrack(), 7);
  EXPECT_NE(player.stream(), nullptr);
  player.PlayCd(20);
  EXPECT_EQ(player.currentTrack(), 7);
  player.PlayCd(0);
  EXPECT_EQ(player.currentTrack(), 2);
}

// A failed CD open must give back the use it counted, leaving 0, so that the same player can then
// be opened for N64 music. That open succeeds with no module files in the directory, since modules
// are read only when played.
TEST_F(MusicTest, MissingCdTracksFailTheRaceAndN64MusicStillOpens) {
  auto owner = CreateRaceMusic();
  EXPECT_FALSE(PrepareRaceMusic(PackTreeRoot(dir.path()), true, -1));
  EXPECT_TRUE(Logged("CD music unavailable in " + dir.path().string() + "."));
  EXPECT_TRUE(Logged("Stopping the race music."));
  EXPECT_TRUE(Logged("Stopped the race music."));
  EXPECT_EQ(owner->useCount(), 0);
  EXPECT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), false, -1));
  EXPECT_NE(owner->ownDevice(), nullptr);  // no shared device was given
  DestroyRaceMusic(std::move(owner));
  // With the player gone, the race functions have nothing to act on: preparing reports failure and
  // picking a track gives 0 instead of a track number.
  EXPECT_EQ(GetRaceMusic(), nullptr);
  EXPECT_FALSE(PrepareRaceMusic(PackTreeRoot(dir.path()), false, -1));
  EXPECT_EQ(PickRaceMusicTrack(), 0);
}

// Each successful prepare adds a use and each stop takes one away. After two prepares the first
// stop leaves the music available, and only the second closes it.
TEST_F(MusicTest, OpenAndStopAreCounted) {
  auto owner = CreateRaceMusic();
  SetRaceMusicDevice(&shell);
  EXPECT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), false, -1));
  EXPECT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), false, -1));
  StopRaceMusic();
  EXPECT_EQ(owner->useCount(), 1);
  EXPECT_TRUE(owner->available());
  StopRaceMusic();
  EXPECT_EQ(owner->useCount(), 0);
  EXPECT_FALSE(owner->available());
}

// An override of -1 leaves the choice to the engine's track and the request together: with engine
// track 5, request 8 gives module 1 but request 2 gives module 0. Another override decides
// instead, as 10 and 5 do here, both giving module 5.
TEST_F(MusicTest, N64MusicChoosesTheModuleFromTheTrackValue) {
  WriteModules();
  struct Case {
    int engineTrack, override, requested, module;
  } cases[] = {{7, -1, 9, 2}, {0, -1, 13, 1}, {3, -1, 2, 4}, {5, -1, 8, 1}, {5, -1, 2, 0},
               {14, -1, 13, 1}, {0, 10, 4, 5}, {0, 5, 12, 5}, {0, 11, 3, 1}};
  for (const Case& c : cases) {
    audio_links::currentTrackNumber = c.engineTrack;
    MusicPlayer player;
    player.SetSharedDevice(&shell);
    ASSERT_TRUE(player.Open(PackTreeRoot(dir.path()), kMusicSourceN64, c.override));
    player.PlayCd(c.requested);
    EXPECT_EQ(player.currentModule(), c.module) << c.engineTrack << " " << c.override << " " << c.requested;
    // The channel count comes from the mixer, so it shows that the chosen module's file was really
    // loaded, not just that its number was stored.
    EXPECT_EQ(PlayingChannels(), c.module + 1);
  }
}

// The override 9 starts at module 4. One step reaches 5, the next has no module to go to and
// leaves 5 playing, and a step back returns to 4.
TEST_F(MusicTest, StepMovesThroughModulesAndStopsAtTheLast) {
  WriteModules();
  auto owner = CreateRaceMusic();
  SetRaceMusicDevice(&shell);
  ASSERT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), false, 9));  // module 4
  PlayRaceMusicTrack(5);
  EXPECT_EQ(owner->currentModule(), 4);
  NextRaceMusicTrack();
  EXPECT_EQ(owner->currentModule(), 5);
  NextRaceMusicTrack();
  EXPECT_EQ(owner->currentModule(), 5);
  EXPECT_EQ(PlayingChannels(), 6);
  PreviousRaceMusicTrack();
  EXPECT_EQ(owner->currentModule(), 4);
  // The requested track was 5, and two steps up and one down come to 6, although the module could
  // not follow the second step.
  EXPECT_EQ(owner->currentTrack(), 6);
}

// Race1 plays with two channels while race2 is first missing and then unreadable. A failed step
// must leave both the music and the position alone: had the first one moved on, the second would
// have reached race3, which is intact, and four channels would play.
TEST_F(MusicTest, BrokenOrMissingModulesKeepThePreviousOnePlaying) {
  WriteModules();
  MusicPlayer player;
  player.SetSharedDevice(&shell);
  ASSERT_TRUE(player.Open(PackTreeRoot(dir.path()), kMusicSourceN64, 0));
  player.PlayCd(3);
  ASSERT_EQ(PlayingChannels(), 2);
  fs::remove(dir / "race2.xm");
  player.Step(1);
  EXPECT_TRUE(Logged("Cannot read music module " + (dir / "race2.xm").string() + "."));
  EXPECT_EQ(PlayingChannels(), 2);
  test::WriteFile(dir / "race2.xm", "Extended Module: but nothing more");
  player.Step(1);
  EXPECT_EQ(PlayingChannels(), 2);
  EXPECT_TRUE(std::any_of(LogLines().begin(), LogLines().end(),
                          [](const std::string& l) { return l.starts_with("Cannot play ") && l.ends_with("."); }));
}

TEST_F(MusicTest, CdMusicPlaysTracksInOrderAndWrapsAfterTheLast) {
  WriteTracks(4, 1000);
  MusicPlayer player;
  ASSERT_TRUE(player.Open(PackTreeRoot(dir.path()), kMusicSourceCd, -1));
  ASSERT_NE(player.stream(), nullptr);
  // Holding the stream keeps its callback from taking samples meanwhile.
  SDL_LockAudioStream(player.stream());
  ASSERT_TRUE(player.PlayCd(3));
  EXPECT_TRUE(Logged("Playing CD music " + CdTrackPath(dir.path(), 3).string() + "."));
  std::vector<std::int16_t> out;
  player.FillCd(out, 700);
  // FillCd appends to the buffer and continues where the last call stopped, so the two requests
  // together give 3200 frames.
  player.FillCd(out, 2500);  // the rest of 3, all of 4, then 2 again
  // After 3200 frames the stream has wrapped and is 200 frames into its second pass of track 3.
  EXPECT_EQ(player.streamTrack(), 3);
  SDL_UnlockAudioStream(player.stream());
  std::vector<std::int16_t> expected;
  for (int t : {3, 4, 2, 3}) {
    auto track = AsStereo16(TrackSamples(t, 1000));
    expected.insert(expected.end(), track.begin(), track.end());
  }
  // Four tracks of 1000 frames were joined, and the cut to 3200 frames of two values leaves only
  // the first 200 frames of the last one.
  expected.resize(2 * 3200);
  EXPECT_EQ(out, expected);
}

// Through SDL's disk driver at the CD rate: after the silence before the
// track starts, the device receives the tracks' samples unchanged.
TEST(CdMusicDiskDevice, TheDeviceReceivesTheTracks) {
  test::TempDir dir("cd-disk");
  const fs::path raw = dir / "out.raw";
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
  SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, raw.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DISK_TIMESCALE, "0.05");  // twenty times real time
  ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
  EncodeFlac(CdTrackPath(dir.path(), 2), 2, 16, TrackSamples(2, 3000));
  EncodeFlac(CdTrackPath(dir.path(), 3), 2, 16, TrackSamples(3, 3000));
  // Declared outside the block because the format is checked after the player has been destroyed.
  SDL_AudioSpec spec{};
  {
    // The inner block destroys the player, and with it its stream, before the audio subsystem is
    // shut down and the output file is read.
    MusicPlayer player;
    ASSERT_TRUE(player.Open(PackTreeRoot(dir.path()), kMusicSourceCd, -1));
    ASSERT_NE(player.stream(), nullptr);
    int frames = 0;
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(player.stream()), &spec, &frames));
    ASSERT_TRUE(player.PlayCd(2));
    std::error_code ec;
    // Polls 500 times at 10 ms, so about 5 seconds at the longest, for 60000 bytes. That is 15000
    // stereo frames, more than the 6000 in the two tracks, which leaves room for the silence in
    // front.
    for (int i = 0; i < 500 && fs::file_size(raw, ec) < 60000; ++i) SDL_Delay(10);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // The comparison below is sample for sample, so the device must run at the track's own format,
  // channel count and rate. Any conversion would change the values.
  ASSERT_EQ(spec.format, SDL_AUDIO_S16LE);
  ASSERT_EQ(spec.channels, 2);
  ASSERT_EQ(spec.freq, kCdMusicRate);
  const std::string bytes = test::ReadFile(raw);
  std::vector<std::int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  // Track 2 begins with the left value 2000, so the first non-zero sample is the start of the
  // track. It must also sit at an even index, or the channels would be swapped.
  const auto start = std::find_if(played.begin(), played.end(), [](std::int16_t s) { return s != 0; });
  ASSERT_NE(start, played.end());
  ASSERT_EQ((start - played.begin()) % 2, 0);
  std::vector<std::int16_t> expected = AsStereo16(TrackSamples(2, 3000));
  const auto three = AsStereo16(TrackSamples(3, 3000));
  expected.insert(expected.end(), three.begin(), three.end());
  // Two tracks of 3000 stereo frames are 12000 values, and anything recorded after them is left
  // out.
  const std::vector<std::int16_t> got(start, start + std::min<std::ptrdiff_t>(played.end() - start, 12000));
  // Track 2 fills the first 6000 values, so at least 8000 are needed to cover the change to track
  // 3.
  ASSERT_GE(got.size(), 8000u);
  EXPECT_EQ(got, std::vector<std::int16_t>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(got.size())));
}

// Narrow samples are scaled up by 256 and wide ones lose their low 8 bits; a mono sample goes to
// both channels. So 127 becomes 32512, and -0x123456 becomes -0x1235 because the shift rounds
// down, not toward zero.
TEST_F(MusicTest, NarrowAndWideFlacSamplesBecome16BitStereo) {
  std::vector<std::int32_t> mono8 = {-128, -1, 0, 1, 127};
  EncodeFlac(CdTrackPath(dir.path(), 2), 1, 8, mono8);
  std::vector<std::int32_t> stereo24 = {0x7FFFFF, -0x800000, 0x123456, -0x123456};
  EncodeFlac(CdTrackPath(dir.path(), 3), 2, 24, stereo24);
  FlacFileDecoder decoder;
  ASSERT_TRUE(decoder.Open(test::EntryAt(CdTrackPath(dir.path(), 2))));
  std::vector<std::int16_t> out;
  EXPECT_FALSE(decoder.Read(out, 10));  // the track ends inside the request
  EXPECT_EQ(out, (std::vector<std::int16_t>{-32768, -32768, -256, -256, 0, 0, 256, 256, 32512, 32512}));
  ASSERT_TRUE(decoder.Open(test::EntryAt(CdTrackPath(dir.path(), 3))));
  // Read appends to the buffer, so the first track's samples have to be cleared away.
  out.clear();
  decoder.Read(out, 2);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0x7FFF, -0x8000, 0x1234, -0x1235}));
}

TEST_F(MusicTest, DamagedOrMissingFlacEndsTheTrackWithAWarning) {
  test::WriteFile(CdTrackPath(dir.path(), 2), std::string("fLaC") + std::string(200, '\x55'));
  FlacFileDecoder decoder;
  std::vector<std::int16_t> out;
  // The bytes after the FLAC marker are junk. Whether the decoder refuses them on opening or on
  // the first read is left open; either way no sample may come out and a warning must be logged.
  if (decoder.Open(test::EntryAt(CdTrackPath(dir.path(), 2)))) {
    EXPECT_FALSE(decoder.Read(out, 100));
  }
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(decoder.Open(test::EntryAt(dir / "none.flac")));
  EXPECT_TRUE(std::any_of(LogLines().begin(), LogLines().end(),
                          [](const std::string& l) { return l.starts_with("Cannot play ") || l.starts_with("Invalid FLAC audio: "); }));
}

// Two separate reasons can hold the stream: a volume of zero and the engine's pause. It runs only
// when neither applies, so starting a track at volume zero leaves it paused.
TEST_F(MusicTest, VolumeZeroPausesTheCdStreamAndFillsSilence) {
  WriteTracks(3, 500);
  auto owner = CreateRaceMusic();
  ASSERT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), true, -1));
  MusicPlayer& player = *owner;
  EXPECT_FALSE(player.streamPaused());
  SetRaceMusicVolume(0);
  EXPECT_TRUE(player.streamPaused());
  PlayRaceMusicTrack(2);
  EXPECT_TRUE(player.streamPaused());
  // The three sevens stand for samples already in the buffer. FillCd must leave them alone and
  // append 100 silent frames, 200 values, which makes 203.
  std::vector<std::int16_t> out(3, 7);
  player.FillCd(out, 100);
  EXPECT_EQ(out.size(), 203u);
  EXPECT_TRUE(std::all_of(out.begin() + 3, out.end(), [](std::int16_t s) { return s == 0; }));

  PauseRaceMusic();
  SetRaceMusicVolume(24);
  // Full volume is 48, so 24 gives a gain of 0.5.
  EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(player.stream()), 0.5f);
  EXPECT_TRUE(player.streamPaused());  // the engine's pause holds
  ResumeRaceMusic();
  EXPECT_FALSE(player.streamPaused());
  StopRaceMusic();
  EXPECT_EQ(player.stream(), nullptr);
}

// With 13 tracks and 5 playing, picks run from 3 to 10 without 5. With 6 tracks only 3 can be
// picked, so it comes back even though it is playing, and with a single track the pick is 2.
TEST_F(MusicTest, RandomRaceTracksAvoidTheCurrentOne) {
  struct Case {
    int last, current, low, high;
    bool avoidsCurrent;
  } cases[] = {{13, 5, 3, 10, true}, {6, 3, 3, 3, false}, {2, 2, 2, 2, false}};
  for (const Case& c : cases) {
    // Each case needs its own directory, since the files of the 13-track case would lengthen the
    // run found in the later ones.
    test::TempDir tracks("music-pick");
    for (int t = 2; t <= c.last; ++t) EncodeFlac(CdTrackPath(tracks.path(), t), 2, 16, TrackSamples(t, 8));
    auto owner = CreateRaceMusic();
    ASSERT_TRUE(PrepareRaceMusic(PackTreeRoot(tracks.path()), true, -1));
    PlayRaceMusicTrack(c.current);
    std::set<int> picks;
    // With so many draws, missing the lowest or highest possible track is practically ruled out,
    // so the ends of the set can be compared exactly.
    for (int i = 0; i < 3000; ++i) picks.insert(PickRaceMusicTrack());
    EXPECT_EQ(*picks.begin(), c.low) << c.last;
    EXPECT_EQ(*picks.rbegin(), c.high) << c.last;
    if (c.avoidsCurrent) {
      EXPECT_EQ(picks.count(c.current), 0u);
    }
  }
}

TEST_F(MusicTest, MenuMusicFallsBackFromCdToTheModule) {
  WriteModules();
  {
    MenuMusic menu(&shell, PackTreeRoot(dir.path()), kMusicSourceCd);
    EXPECT_TRUE(menu.Play());
    EXPECT_TRUE(Logged("PC CD audio unavailable; using N64 menu music."));
    EXPECT_TRUE(Logged("Playing the menu music."));
    EXPECT_FALSE(menu.cdOpen());
    EXPECT_EQ(PlayingChannels(), 1);
  }
  EXPECT_EQ(PlayingChannels(), 0);  // destruction stops it
  WriteTracks(2);
  MenuMusic menu(&shell, PackTreeRoot(dir.path()), kMusicSourceN64);
  EXPECT_TRUE(menu.Play());
  EXPECT_EQ(PlayingChannels(), 1);
  // Changing the source while the menu plays takes effect at once: the module stops and CD track 2
  // starts without another call to Play.
  menu.SetSource(kMusicSourceCd);
  EXPECT_TRUE(menu.cdOpen());
  EXPECT_EQ(PlayingChannels(), 0);
  EXPECT_EQ(menu.inner().streamTrack(), 2);
  menu.SetVolume(12);
  EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(menu.inner().stream()), 0.25f);
  fs::remove(dir / "menu.xm");
  MenuMusic missing(&shell, PackTreeRoot(dir.path()), kMusicSourceN64);
  EXPECT_FALSE(missing.Play());
  EXPECT_TRUE(Logged("Cannot read " + (dir / "menu.xm").string() + "."));
}

// A menu module that is there but cannot be played is refused as the file
// it is (the game goes on without it, and the player learns which file);
// one that is not there is only missing.
TEST_F(MusicTest, AMenuModuleThatCannotBePlayedIsRefusedAndAMissingOneIsNot) {
  WriteModules();
  (void)TakeRefusedFiles();
  fs::remove(dir / "menu.xm");
  MenuMusic missing(&shell, PackTreeRoot(dir.path()), kMusicSourceN64);
  EXPECT_FALSE(missing.Play());
  EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{});
  const auto module = test::WriteXm(test::XmModuleDef{});
  // The first 40 bytes end inside the module's header, so the file exists but cannot be loaded.
  test::WriteFile(dir / "menu.xm", std::string(module.begin(), module.begin() + 40));
  MenuMusic cut(&shell, PackTreeRoot(dir.path()), kMusicSourceN64);
  EXPECT_FALSE(cut.Play());
  EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{dir / "menu.xm"});
  EXPECT_EQ(PlayingChannels(), 0);
}

// The main menu asks for its music each time it is entered: while the menu
// module still plays it goes on; once another module took the device, or
// the music stopped, it starts again.
TEST_F(MusicTest, MenuMusicAskedAgainWhilePlayingGoesOn) {
  WriteModules();
  const auto plays = [] { return std::ranges::count(LogLines(), std::string("Playing the menu music.")); };
  MenuMusic menu(&shell, PackTreeRoot(dir.path()), kMusicSourceN64);
  ASSERT_TRUE(menu.Play());
  // The order position reads 255 until the module has begun, so a few chunks are rendered first.
  // Without them, an unchanged position would not show that the module went on.
  for (int tick = 0; tick < 5; ++tick) shell.Render(256);
  const auto position = mixer->state.orderPosition;
  ASSERT_NE(position, 255) << "the module has not started";
  EXPECT_TRUE(menu.Play());
  EXPECT_EQ(plays(), 1);
  EXPECT_EQ(mixer->state.orderPosition, position) << "the module started over";
  EXPECT_EQ(PlayingChannels(), 1);

  MusicPlayer race;
  race.SetSharedDevice(&shell);
  ASSERT_TRUE(race.Open(PackTreeRoot(dir.path()), kMusicSourceN64, 0));
  // The race module takes over the shared device with two channels, so the menu can no longer
  // count its own module as playing and must load it again.
  race.PlayCd(3);
  ASSERT_EQ(PlayingChannels(), 2);
  EXPECT_TRUE(menu.Play());
  EXPECT_EQ(plays(), 2);
  EXPECT_EQ(PlayingChannels(), 1);
  menu.Stop();
  EXPECT_TRUE(menu.Play());
  EXPECT_EQ(plays(), 3);
  EXPECT_EQ(PlayingChannels(), 1);
}

// A race plays its music at its load and starts it again after the opening
// fade: the module is read once a race, and read again by the next race.
TEST_F(MusicTest, RaceMusicRestartDoesNotReadItsModuleAgain) {
  WriteModules();
  const fs::path module = dir / "race2.xm";
  const std::string playing = "Playing the race music " + module.string() + ".";
  auto owner = CreateRaceMusic();
  SetRaceMusicDevice(&shell);
  ASSERT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), false, 1));  // module 2
  ASSERT_TRUE(PlayRaceMusicTrack(3));
  ASSERT_EQ(PlayingChannels(), 3);
  const std::string bytes = test::ReadFile(module);
  // Deleting the file makes a second read visible: a restart that went back to the disk would log
  // an error. The three channels must come from the copy in memory.
  fs::remove(module);
  PauseRaceMusic();
  RestartRaceMusic();
  EXPECT_EQ(std::ranges::count(LogLines(), playing), 1);
  EXPECT_FALSE(Logged("Cannot read music module " + module.string() + "."));
  EXPECT_EQ(PlayingChannels(), 3);
  // Stopping ends the last use and drops the module kept in memory, so the next race needs the
  // file back and logs the playing line a second time.
  StopRaceMusic();

  test::WriteFile(module, bytes);
  ASSERT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), false, 1));
  ASSERT_TRUE(PlayRaceMusicTrack(3));
  EXPECT_EQ(std::ranges::count(LogLines(), playing), 2);
  StopRaceMusic();
}

TEST_F(MusicTest, DisabledMusicDoesNothingAndSucceeds) {
  WriteModules();
  audio_links::musicEnabled = 0;
  auto owner = CreateRaceMusic();
  SetRaceMusicDevice(&shell);
  // CD music is asked for with no tracks on disk, which would fail if music were enabled. Disabled
  // music reports success first and counts no use.
  EXPECT_TRUE(PrepareRaceMusic(PackTreeRoot(dir.path()), true, -1));
  EXPECT_TRUE(PlayRaceMusicTrack(4));
  EXPECT_TRUE(NextRaceMusicTrack());
  EXPECT_EQ(owner->useCount(), 0);
  EXPECT_EQ(PlayingChannels(), 0);
  audio_links::musicEnabled = 2;
}

}  // namespace
}  // namespace brackwind
