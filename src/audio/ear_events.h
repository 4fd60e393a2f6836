#pragma once
// EAR channels and scheduled events: channels group events under one level,
// pause, mute and capacity policy; events wait for their delay, start, move
// their levels and pitch, and end; the 50 ms update drives them all.
#include <cstdint>
#include <string>

#include "audio/ear_containers.h"
#include "audio/ear_descriptor.h"

namespace brackwind::ear {

class EarPlayback;

struct ScheduledEarEvent {
  std::uint64_t source = 0;
  std::uint16_t kind = 0;
  std::uint16_t sourceMode = 0;
  std::string ownedPath;  // a file source: a name under EarFileRoot()
  EarPlayback* playback = nullptr;
  bool started = false, counted = false, looping = false, streaming = true, pitchGiven = false, doppler = false,
       fadingOut = false, prepareOnly = false, timed = false, restartable = false, rangeLimited = false,
       keepTime = false, linked = false;
  bool isCopy = false;
  std::uint16_t linkedId = 0;
  std::uint16_t level = 0;
  std::uint16_t matrixEntry = 0;
  std::uint16_t matrixId = 16;
  std::int32_t delay = 0;
  std::int32_t timeToLive = -1000;
  std::int32_t duration = 0;
  std::uint32_t waited = 0;
  std::uint16_t fadeRate = 0;
  std::int32_t distance = 0;
  std::int32_t maxDistance = 0;
  std::int32_t rangeLimit = 0;
  std::int32_t previousDistance = -1;
  double velocity = 0.0;
  std::int32_t previousTime = 0;
  std::uint32_t distanceSum = 0, timeSum = 0, samples = 0;
  bool passing = false;
  double passStart = 0.0, passStep = 0.0, passCounter = 0.0;
  std::int32_t direction = 1;
  std::int16_t environmentId = 1;
  std::int16_t storedValue = 0;
  double pitch = 1.0, frequencyScale = 1.0, startFraction = 0.0, auxLevel = 0.0;
  std::uint32_t notifyFlags = 0;
  std::uint32_t tag = 0;
  std::int16_t priority = 0;
  std::uint16_t id = 0;
  bool finishedMark = false;
};

class EarChannel {
 public:
  EarChannel() : events(10), queue(10) {}
  ~EarChannel();
  bool holdLevels = false, queued = false, paused = false, muted = false, fading = false, closing = false;
  double level = 1.0, targetLevel = 1.0, fadeStep = 1.0;
  std::uint16_t maxEvents = 0xFFFF, maxPlaying = 0xFFFF;
  std::int16_t playing = 0;
  std::int16_t modeValue = 0;
  EarWordPointerRegistry<ScheduledEarEvent> events;
  CWordList queue;
};

bool EarCreateChannel(std::int32_t channel, std::uint32_t flags, std::uint32_t levelPercent, std::uint32_t limits);
std::uint32_t EarChannelControl(std::uint16_t channel, std::uint32_t flags);
void EarSetChannelLevel(std::uint16_t channel, std::uint32_t level);
int EarCloseChannel(std::uint32_t channelAndOption);
bool EarStopChannelEvents(std::uint16_t channel, bool keepPlaying);
std::uint16_t EarStartEvent(const EarEventDescriptor& descriptor);
std::uint16_t EarUpdateEvent(const EarEventDescriptor& descriptor);
// By record (mode 0 in the high half of `flags`) or by identifier (mode 1).
std::uint16_t EarStopEvent(const EarEventDescriptor* descriptor, std::uint16_t eventId, std::uint32_t flags);
std::uint16_t EarPlayPreparedEvent(const EarEventDescriptor& descriptor);
std::uint32_t EarGetEventStatus(std::uint16_t channel, std::uint16_t event);
void EarSetUnitScale(std::uint32_t unit, std::uint32_t scaleTimes100);
void EarUpdate();
std::uint16_t EarNextIdentifier();

// Used by the engine's stop and reset.
void EarCloseAllChannelsNow();
void EarFadeOutAllChannels();
EarChannel* EarFindChannel(std::uint16_t channel);

}  // namespace brackwind::ear
