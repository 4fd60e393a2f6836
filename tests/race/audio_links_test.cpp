// The audio's shared values: its own until the layer above both points them
// at the race engine's, then the engine's.
#include <gtest/gtest.h>

#include "audio/audio_links.h"
#include "engine/race_globals.h"
#include "race/race_services.h"

namespace brackwind {
namespace {

TEST(AudioLinks, TheAudioReadsAndWritesTheEnginesValuesOnceLinked) {
  audio_links::LinkAudioValues(nullptr, nullptr, nullptr);
  musicSwitch = 0;
  race.trackNumber = 4;
  audio_links::musicEnabled = 2;
  audio_links::currentTrackNumber = 1;
  EXPECT_EQ(audio_links::musicEnabled.load(), 2);  // its own value: the engine's is not seen
  EXPECT_EQ(musicSwitch, 0);

  LinkAudioToEngine();
  EXPECT_EQ(audio_links::musicEnabled.load(), 0);
  EXPECT_EQ(audio_links::currentTrackNumber.load(), 4);
  audio_links::audioFadeLevel = 7;
  EXPECT_EQ(audioFadeLevel, 7);
  musicSwitch = 2;
  EXPECT_EQ(audio_links::musicEnabled.load(), 2);

  audio_links::LinkAudioValues(nullptr, nullptr, nullptr);
  audioFadeLevel = 255;
  race.trackNumber = 0;
}

}  // namespace
}  // namespace brackwind
