/*
 * Schedules sound events on numbered channels and moves them along at each engine tick. A
 * descriptor becomes an event with its own playback object, and that event is stored in its
 * channel's map, in the engine-wide id map and, for queued channels, in the play queue. EarUpdate
 * counts down delays and lifetimes, opens and starts what is due, applies levels and pitch, and
 * frees what has ended. Stopping mostly sets marks that a later update acts on. Channels must
 * exist before events are started on them, and the flag holds keep API calls and the update apart.
 */
#include "audio/ear_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "audio/ear_engine.h"
#include "audio/ear_mix_buffer.h"
#include "audio/ear_playback.h"
#include "audio/ear_presets.h"
#include "audio/ear_samples.h"
#include "sdl/byte_order.h"

namespace brackwind::ear {

namespace {


// The result is the change in channel level per update, on a scale of 0.0 to 1.0. At the 50 ms
// tick, 0.05 takes a full fade through 20 ticks, about one second, and 0.01 takes 100 ticks, about
// five seconds. With none of the three patterns the step is 1.0, so the level reaches its target
// in a single tick.
double FadeStepOf(std::uint32_t bits) {
  switch (bits & 0x700u) {
    case 0x100: return 0.05;
    case 0x300: return 0.03;
    case 0x700: return 0.01;
    default: return 1.0;
  }
}

// The seed is fixed, so every run of the program draws the same sequence.
std::uint32_t RandomState = 0x2545F491u;
// Linear congruential generator that relies on unsigned wraparound at 32 bits. The lowest 8 bits
// are dropped because they repeat with short periods; the remaining 24 are divided by 2^24, which
// gives values from 0.0 up to but not including 1.0.
double RandomUnit() {
  RandomState = RandomState * 1664525u + 1013904223u;
  return static_cast<double>(RandomState >> 8) / static_cast<double>(1u << 24);
}

template <typename T, typename F>
void ForEach(EarWordPointerRegistry<T>& registry, F&& f) {
  // Next moves the position on before the callback runs, so the callback may erase the entry it
  // was handed. EarStopChannelEvents and EarUpdate depend on this when they drop events during the
  // walk. Erasing a different entry could take away the one the position already points to.
  MapPosition p = registry.Begin();
  while (p != nullptr) {
    std::uint16_t k;
    T* v;
    registry.Next(p, k, v);
    f(k, v);
  }
}

// Releases the playback before the event that owns it. The maps and the queue are not touched, so
// the caller must first remove the id from them or clear them afterwards, or they keep a dangling
// pointer.
void DeleteEvent(ScheduledEarEvent* ev) {
  if (ev->playback != nullptr) {
    ev->playback->Free();
    delete ev->playback;
  }
  delete ev;
}

// Marks the event as over without freeing it, which makes this usable while the event map is being
// walked. The event stays in its channel until EarUpdate sees finishedMark and calls DropEvent.
void EndEvent(ScheduledEarEvent* ev) {
  ev->looping = false;
  ev->finishedMark = true;
  if (ev->playback != nullptr) {
    ev->playback->SetLooping(false);
    ev->playback->finished = true;
  }
}

void RemoveFromQueue(EarChannel& ch, std::uint16_t id) {
  while (CWordList::Position p = ch.queue.Find(id)) ch.queue.Erase(p);
}

// Removes an event from its channel and frees it.
void DropEvent(EarChannel& ch, ScheduledEarEvent* ev) {
  // The counted mark is set once Play has succeeded, so dropping an event that was still waiting
  // leaves the number of playing events alone.
  if (ev->counted && ch.playing > 0) --ch.playing;
  ch.events.Erase(ev->id);
  RemoveFromQueue(ch, ev->id);
  Engine().activeEvents.Erase(ev->id);
  DeleteEvent(ev);
}

// Frees the events first, then empties the map and the queue that still refer to them, and deletes
// the channel last. The caller's channel pointer is dead afterwards, and the registry entry is
// gone, so this must not run inside a walk that still needs that channel.
void CloseChannelNow(std::uint16_t number, EarChannel* ch) {
  ForEach(ch->events, [&](std::uint16_t, ScheduledEarEvent* ev) {
    Engine().activeEvents.Erase(ev->id);
    DeleteEvent(ev);
  });
  ch->events.Clear();
  ch->queue.Clear();
  Engine().channels.Erase(number);
  delete ch;
}

// Combines the event's own pitch with a Doppler shift taken from how the distance changes between
// calls. The first call has nothing to compare with, so it stores distance and time and returns
// the plain pitch. Later calls add to running sums of distance and time, whose averages give the
// velocity in distance units per millisecond.
double PitchRatio(ScheduledEarEvent& ev) {
  if (!ev.doppler) return ev.pitch;
  const EarEnvironment* env = EarFindEnvironment(static_cast<std::uint16_t>(ev.environmentId));
  if (env == nullptr) {
    EarSetError(31);
    return ev.pitch;
  }
  const auto t = static_cast<std::int32_t>(EarClockMilliseconds());
  if (ev.previousDistance < 0) {
    ev.previousDistance = ev.distance;
    ev.previousTime = t;
    return ev.pitch;
  }
  ev.distanceSum += static_cast<std::uint32_t>(std::abs(ev.previousDistance - ev.distance));
  ev.timeSum += static_cast<std::uint32_t>(std::max(t - ev.previousTime, 0));
  ev.samples += 1;
  const std::uint32_t averageDistance = ev.distanceSum / ev.samples;
  const std::uint32_t averageTime = ev.timeSum / ev.samples;
  double rampVelocity = ev.velocity;
  const bool inPass = ev.passing || (env->passByDistance != 0 && ev.distance <= env->passByDistance);
  if (inPass) {
    if (!ev.passing) {
      ev.passing = true;
      ev.passStart = ev.velocity;
      // Splits the pass-by into steps that carry the velocity from its value on entry down through
      // zero to its negative. With passByDistance 100 and an average change of 10, changes is 10
      // and passStep a tenth of the entry velocity, so the ramp ends at the 20th count. An average
      // of zero uses a single step instead of dividing by zero.
      const double changes = averageDistance == 0 ? 1.0 : static_cast<double>(env->passByDistance) / averageDistance;
      ev.passStep = ev.velocity / (changes == 0.0 ? 1.0 : changes);
      ev.passCounter = 0.0;
    }
    ev.passCounter += 1.0;
    rampVelocity = ev.passStart - ev.passCounter * ev.passStep;
    if (rampVelocity <= -ev.passStart) ev.passing = false;
  }
  if (ev.distance != ev.previousDistance) {
    if (averageTime == 0) return ev.pitch;
    ev.velocity = inPass ? rampVelocity : static_cast<double>(averageDistance) / averageTime;
    // 1 means the source is coming closer and -1 that it is moving away.
    ev.direction = ev.distance > ev.previousDistance ? -1 : 1;
    ev.previousDistance = ev.distance;
    ev.previousTime = t;
    ev.samples += 1;
  }
  // During a pass-by the velocity carries its own sign, so the direction is fixed at 1. For an
  // approaching source at a tenth of speedOfSound the divisor is 0.9, and a pitch of 1.0 becomes
  // about 1.11; moving away gives 1.1 and about 0.91. A zero speedOfSound is replaced by 1.0, and
  // a zero divisor returns the unshifted pitch.
  const double d = inPass ? 1.0 : ev.direction;
  const double divisor = 1.0 - d * ev.velocity / (env->speedOfSound == 0 ? 1.0 : env->speedOfSound);
  if (divisor == 0.0) return ev.pitch;
  return ev.pitch / divisor;
}

// Hands the event's settings to its playback and then opens it, so that everything is in place
// when Open runs. On failure the id leaves the active map and finishedMark is set, which leaves
// the freeing to the next update; callers must not delete the event themselves.
bool OpenEventPlayback(ScheduledEarEvent& ev) {
  EarPlayback* pb = ev.playback;
  ev.started = true;
  pb->SetNotification(ev.notifyFlags, ev.id);
  if (ev.pitchGiven || ev.doppler) pb->SetTrackingFlag(1);
  bool stream = ev.streaming;
  bool loop = ev.looping;
  // A linked pair is the same sound played twice, both parts looping and streamed whatever the
  // descriptor asked for. The copy starts at fraction 0.5 with its frequency scaled by 0.96 and
  // uses another matrix entry, so the two parts do not run in step.
  if (ev.linked) {
    const EarEnvironment* env = EarFindEnvironment(static_cast<std::uint16_t>(ev.environmentId));
    if (!ev.isCopy) {
      if (env != nullptr) ev.level = env->linkedLevel;
      ev.matrixId = 1;
      ev.matrixEntry = 4;
    } else {
      ev.matrixEntry = 8;
      ev.startFraction = 0.5;
      ev.frequencyScale = 0.96;
    }
    stream = true;
    loop = true;
    pb->SetLinked(true, ev.isCopy ? 2 : 1);
  }
  // A kind 0 event without source mode bits opens the path text the event copied for itself.
  // Otherwise the 64-bit source value is passed on as a pointer, and what it refers to must still
  // be valid at this moment, which can be long after EarStartEvent returned.
  const void* source = ev.kind == 0 && ev.sourceMode == 0 ? static_cast<const void*>(ev.ownedPath.c_str())
                                                          : reinterpret_cast<const void*>(static_cast<std::uintptr_t>(ev.source));
  // For kind 3 the low 16 bits of the source are the number of a wave sample, looked up only now.
  // A sample that was removed while the event waited therefore ends the event here with error 41.
  if (ev.kind == 3) {
    const EarWaveSample* sample = EarFindWaveSample(static_cast<std::uint16_t>(ev.source & 0xFFFFu));
    if (sample == nullptr) {
      EarSetError(41);
      Engine().activeEvents.Erase(ev.id);
      ev.finishedMark = true;
      return false;
    }
    pb->AttachSample(*sample);
    stream = false;
  }
  pb->SetTag(ev.tag);
  pb->SetFrequencyScale(ev.frequencyScale);
  pb->SetAuxLevel(ev.auxLevel);
  pb->SetStartFraction(ev.startFraction);
  // The waiting time is capped at 65535 ms because the playback takes it as a 16-bit value; a
  // plain cast would wrap to a small number. It stays at its initial value unless the event has
  // keepTime set.
  pb->SetStartMilliseconds(static_cast<std::uint16_t>(std::min<std::uint32_t>(ev.waited, 0xFFFF)));
  pb->SetMatrixEntry(ev.matrixEntry, ev.matrixId);
  if (!pb->Open(source, stream, loop)) {
    Engine().activeEvents.Erase(ev.id);
    ev.finishedMark = true;
    pb->finished = true;
    return false;
  }
  return true;
}

void ApplyEventLevels(EarChannel& ch, ScheduledEarEvent& ev);

bool StartEventNow(EarChannel& ch, ScheduledEarEvent& ev) {
  // A playback id of 0 means it has not been opened yet. EarUpdate opens it beforehand, while
  // EarPlayPreparedEvent may get here before any update has done so.
  if (ev.playback->id == 0 && !OpenEventPlayback(ev)) {
    EarSetError(26);
    return false;
  }
  if (ev.playback->paused) return true;
  if (ev.pitchGiven || ev.doppler) ev.playback->SetFrequencyRatio(PitchRatio(ev));
  ev.playback->Tick();
  if (!ev.playback->Play()) return false;
  ev.counted = true;
  (void)ch;
  return true;
}

// Sends an event back to waiting by swapping its playback for a new, unopened one. The replacement
// is created first, so if that fails the event keeps its old playback. Source mode and mute state
// are carried over, and clearing started lets EarUpdate open the event again once its conditions
// hold.
void Refresh(ScheduledEarEvent& ev) {
  EarPlayback* fresh = CreatePlaybackForKind(ev.kind);
  if (fresh == nullptr) return;
  fresh->sourceMode = ev.sourceMode;
  const bool muted = ev.playback->muted;
  ev.playback->Free();
  delete ev.playback;
  ev.playback = fresh;
  fresh->muted = muted;
  ev.started = false;
}

void ApplyEventLevels(EarChannel& ch, ScheduledEarEvent& ev) {
  // Each call takes fadeRate off the level, and the comparison keeps the unsigned value from
  // wrapping below zero. From 10000 at a rate of 500 the level is 0 after 20 calls; that silence
  // is still sent to the playback, and the 21st call ends the event.
  if (ev.fadingOut) {
    if (ev.level == 0) {
      EndEvent(&ev);
      return;
    }
    ev.level = static_cast<std::uint16_t>(ev.level > ev.fadeRate ? ev.level - ev.fadeRate : 0);
  }
  // Event level and channel level multiply: 5000 on a channel at 0.5 gives 0.25.
  ev.playback->SetDirection(ev.matrixEntry, ev.level / 10000.0 * ch.level, ev.matrixId);
  if (ev.pitchGiven || ev.doppler) ev.playback->SetFrequencyRatio(PitchRatio(ev));
  ev.playback->Tick();
  ev.playback->SetAuxLevel(ev.auxLevel);
  // A restartable event that has become silent gives up its playback and waits to be heard again.
  // An event that is fading out is left alone here, since it has to end rather than come back.
  if (ev.restartable && ev.started && ev.level == 0 && !ev.fadingOut) Refresh(ev);
}

// Stops one event to make room for one of priority p and level l.
bool StealRoom(EarChannel& ch, std::int16_t p, std::uint16_t l) {
  // A queued channel plays its front event, and the others are meant to wait, so nothing has to be
  // stopped for a newcomer.
  if (ch.queued) return true;
  if (p == 0 && l == 0) return false;
  ScheduledEarEvent* lowest = nullptr;
  ScheduledEarEvent* quietest = nullptr;
  ForEach(ch.events, [&](std::uint16_t, ScheduledEarEvent* ev) {
    if (ev->finishedMark) return;
    // The lowest nonzero priority below p is the first choice, whatever its level. Only without
    // one is the quietest event taken, if it is quieter than l and its priority is not above p.
    // For a newcomer with priority 5 and level 3000, an event of priority 3 and level 9000 goes
    // before one of priority 0 and level 1000; had the first one priority 6, the second would go.
    if (ev->priority != 0 && ev->priority < p && (lowest == nullptr || ev->priority < lowest->priority)) lowest = ev;
    if (ev->level < l && (quietest == nullptr || ev->level < quietest->level)) quietest = ev;
  });
  ScheduledEarEvent* victim = lowest;
  if (victim == nullptr && quietest != nullptr && quietest->level < l && quietest->priority <= p) victim = quietest;
  if (victim == nullptr) return false;
  // Either way the victim stays in the channel's map for now, so the map can hold more than
  // maxEvents entries until an update drops the ended event.
  if (victim->restartable) Refresh(*victim);
  else EndEvent(victim);
  return true;
}

void ScalePosition(const EarEventDescriptor& d, std::int64_t* x, std::int64_t* z, std::int64_t* maxDistance,
                   std::int64_t* fullDistance) {
  *x = d.x;
  *z = d.z;
  *maxDistance = d.maxDistance;
  *fullDistance = d.fullLevelDistance;
  // Units 0 to 3 pick a factor set by EarSetUnitScale, and higher values leave the numbers as they
  // are. With a factor of 2.5 an x of 100 becomes 250. The results are 64 bits wide so that
  // scaling cannot overflow the descriptor's 32-bit fields before the callers clamp them.
  if (d.distanceUnit < 4) {
    const double s = Engine().unitScale[d.distanceUnit];
    *x = static_cast<std::int64_t>(static_cast<double>(*x) * s);
    *z = static_cast<std::int64_t>(static_cast<double>(*z) * s);
    *maxDistance = static_cast<std::int64_t>(static_cast<double>(*maxDistance) * s);
    *fullDistance = static_cast<std::int64_t>(static_cast<double>(*fullDistance) * s);
  }
}

std::uint32_t EventStatus(const EarChannel& ch, const ScheduledEarEvent& ev) {
  std::uint32_t s = 0;
  if (ev.playback != nullptr) {
    if (ev.playback->muted) s |= 1;
    if (ev.playback->paused) s |= 2;
    if (ev.playback->started) s |= 4;
    if (ev.playback->streaming) s |= 32;
  }
  if (ch.queued) s |= 8;
  if (ev.pitchGiven) s |= 16;
  if (ev.prepareOnly) s |= 64;
  if (ev.fadingOut) s |= 128;
  return s;
}

// The bits sit where EarChannelControl expects them for switching the same state on, so a status
// can be compared directly with control flags.
std::uint32_t ChannelStatus(const EarChannel& ch) {
  std::uint32_t s = 0;
  if (ch.muted) s |= 1;
  if (ch.paused) s |= 4;
  if (ch.modeValue == 1) s |= 0x10;
  else if (ch.modeValue == 50) s |= 0x30;
  else if (ch.modeValue == 100) s |= 0x70;
  if (ch.holdLevels) s |= 0x100;
  if (ch.queued) s |= 0x400;
  return s;
}

}  // namespace

EarChannel::~EarChannel() = default;

// Reads the packed little-endian form byte by byte, so neither the host's byte order nor its
// alignment matters. Short or null input returns false and leaves the target untouched. The size
// field is only copied; EarStartEvent and the other calls check it.
bool DecodeEventDescriptor(const std::uint8_t* b, std::size_t length, EarEventDescriptor* d) {
  if (b == nullptr || length < kEarDescriptorBytes) return false;
  d->size = LoadLittleEndian16(b);
  d->kind = b[2];
  d->mode = b[3];
  // Two 32-bit halves form the source, which leaves room for a full 64-bit pointer.
  d->source = static_cast<std::uint64_t>(LoadLittleEndian32(b + 4)) |
              (static_cast<std::uint64_t>(LoadLittleEndian32(b + 8)) << 32);
  d->id = LoadLittleEndian32(b + 12);
  d->channel = LoadLittleEndian16(b + 16);
  d->table = LoadLittleEndian16(b + 18);
  d->farLevel = LoadLittleEndian16(b + 20);
  d->level = LoadLittleEndian16(b + 22);
  d->maxDistance = LoadLittleEndian32(b + 24);
  d->fullLevelDistance = LoadLittleEndian32(b + 28);
  d->flags = LoadLittleEndian32(b + 32);
  d->tag = LoadLittleEndian32(b + 40);
  d->fixedEntry = LoadLittleEndian16(b + 44);
  d->extraDelay = LoadLittleEndian16(b + 46);
  d->timeToLive = static_cast<std::int32_t>(LoadLittleEndian32(b + 48));
  d->duration = static_cast<std::int32_t>(LoadLittleEndian32(b + 52));
  d->queueMode = LoadLittleEndian16(b + 56);
  d->queueReference = LoadLittleEndian16(b + 58);
  d->environment = LoadLittleEndian16(b + 60);
  d->stored = LoadLittleEndian16(b + 62);
  d->priority = LoadLittleEndian16(b + 64);
  d->pitch = LoadLittleEndian16(b + 66);
  d->frequencyScale = LoadLittleEndian16(b + 68);
  d->startFraction = LoadLittleEndian16(b + 70);
  d->rangeLimit = LoadLittleEndian16(b + 72);
  d->randomPitchRange = LoadLittleEndian16(b + 80);
  d->auxLevel = LoadLittleEndian16(b + 82);
  d->distanceUnit = LoadLittleEndian32(b + 100);
  d->x = static_cast<std::int32_t>(LoadLittleEndian32(b + 104));
  d->y = static_cast<std::int32_t>(LoadLittleEndian32(b + 108));
  d->z = static_cast<std::int32_t>(LoadLittleEndian32(b + 112));
  for (int i = 0; i < 7; ++i) d->bands[i] = LoadLittleEndian16(b + 116 + 2 * i);
  return true;
}

EarChannel* EarFindChannel(std::uint16_t number) {
  EarChannel* ch = nullptr;
  return Engine().channels.Find(number, &ch) ? ch : nullptr;
}

// Counts upward and skips ids that are still active. After 65535 it goes on with 1, because 0
// stands for no event in the return values and lookups. The counter starts at 1 and is raised
// before use, so the first id handed out is 2. An id is not reserved until the caller puts it in
// activeEvents.
std::uint16_t EarNextIdentifier() {
  EarEngine& e = Engine();
  do {
    e.nextId = static_cast<std::uint16_t>(e.nextId == 0xFFFF ? 1 : e.nextId + 1);
  } while (e.activeEvents.Find(e.nextId));
  return e.nextId;
}

bool EarCreateChannel(std::int32_t channel, std::uint32_t flags, std::uint32_t levelPercent, std::uint32_t limits) {
  EarSetError(0);
  if (!EarIsStarted()) return false;
  if (channel <= 0 || channel > 0xFFFF) {
    EarSetError(36);
    return false;
  }
  EarEngine& e = Engine();
  GrowWhenFull(e.channels);
  const auto number = static_cast<std::uint16_t>(channel);
  if (e.channels.Find(number)) {
    EarSetError(35);
    return false;
  }
  // Flag 0x2 makes a queued channel and cannot be combined with 0x4 (error 43) or 0x8 (error 44).
  if ((flags & 0x6u) == 0x6u) {
    EarSetError(43);
    return false;
  }
  if ((flags & 0xAu) == 0xAu) {
    EarSetError(44);
    return false;
  }
  auto* ch = new (std::nothrow) EarChannel();
  if (ch == nullptr) {
    EarSetError(16);
    return false;
  }
  ch->holdLevels = flags & 0x1u;
  ch->queued = flags & 0x2u;
  ch->level = ch->targetLevel = std::min(levelPercent / 100.0, 1.0);
  // The low half of limits caps the events held, the high half those playing at once, and zero in
  // either means 65535. For example, 0x00040010 allows 16 events with 4 playing.
  ch->maxEvents = (limits & 0xFFFFu) == 0 ? 0xFFFF : static_cast<std::uint16_t>(limits & 0xFFFFu);
  ch->maxPlaying = (limits >> 16) == 0 ? 0xFFFF : static_cast<std::uint16_t>(limits >> 16);
  ch->modeValue = (flags & 0x10u) ? 1 : (flags & 0x20u) ? 50 : (flags & 0x40u) ? 100 : 0;
  ch->fadeStep = FadeStepOf(flags);
  // Widened to 32 bits before adding, since 65535 + 5 would not fit in 16.
  ch->events.Resize(static_cast<std::uint32_t>(ch->maxEvents) + 5, false);
  e.channels.Put(number, ch);
  return true;
}

// The top bits of flags choose the kind of request: bit 31 asks about one event, bit 30 reads
// channel values or sets limits, and neither changes the channel's switches. Channel 0 addresses
// the whole engine: with bit 29 it handles immediateChanges, otherwise the request is repeated for
// every channel and the last result is returned.
std::uint32_t EarChannelControl(std::uint16_t channel, std::uint32_t flags) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  EarEngine& e = Engine();
  if (channel == 0 && !(flags & (1u << 29))) {
    if ((flags & 0xCu) == 0xCu) EarStartTimer();
    else if (flags & 0x4u) EarStopTimer();
    std::uint32_t last = 0;
    // The numbers are collected first, so the registry walk is over before the recursive calls
    // look the channels up again.
    std::vector<std::uint16_t> numbers;
    ForEach(e.channels, [&](std::uint16_t k, EarChannel*) { numbers.push_back(k); });
    for (std::uint16_t n : numbers) last = EarChannelControl(n, flags);
    return last;
  }
  if (channel == 0) {
    if (flags & (1u << 16)) return e.immediateChanges ? 0 : 1;
    e.immediateChanges = flags & 1u;
    return 1;
  }
  EarChannel* ch = EarFindChannel(channel);
  if (ch == nullptr) {
    EarSetError(27);
    return 0;
  }
  while (e.updateRunning.load()) {
  }
  const std::uint32_t low = flags & 0xFFFFu;
  if (!(flags & (1u << 31))) {
    if (flags & (1u << 30)) {
      // A nonzero low half sets the limit and goes on to return the channel status, while zero
      // reads a value instead. Note that the reading returns the number of events held, not the
      // limit.
      if (flags & (1u << 16)) {
        if (low != 0) ch->maxEvents = static_cast<std::uint16_t>(low);
        else return ch->events.Size();
      }
      if (flags & (1u << 18)) {
        if (low != 0) ch->maxPlaying = static_cast<std::uint16_t>(low);
        else return static_cast<std::uint32_t>(std::max<std::int16_t>(ch->playing, 0));
      }
      if (flags & (1u << 17)) return static_cast<std::uint32_t>(ch->level * 10000.0);
      return ChannelStatus(*ch);
    }
    const bool wasPaused = ch->paused;
    const bool wasMuted = ch->muted;
    // Two-bit switches: the lower bit alone turns a state on, both bits together turn it off, and
    // the upper bit alone does nothing. The wider pattern has to be tested first because it
    // contains the narrower one. The mode bits below nest in the same way, from 0xF0 down to 0x10.
    if ((low & 0xCu) == 0xCu) ch->paused = false;
    else if (low & 0x4u) ch->paused = true;
    if ((low & 0x3u) == 0x3u) ch->muted = false;
    else if (low & 0x1u) ch->muted = true;
    if ((low & 0xF0u) == 0xF0u) ch->modeValue = 0;
    else if ((low & 0x70u) == 0x70u) ch->modeValue = 100;
    else if ((low & 0x30u) == 0x30u) ch->modeValue = 50;
    else if (low & 0x10u) ch->modeValue = 1;
    // Bits 12 to 14 hold the fade choice here, and the shift brings them to where FadeStepOf
    // looks. 0x3000 becomes 0x300 and gives a step of 0.03.
    if (low & 0x1000u) ch->fadeStep = FadeStepOf((low >> 4) & 0x700u);
    if ((low & 0x300u) == 0x300u) ch->holdLevels = false;
    else if (low & 0x100u) ch->holdLevels = true;
    if ((low & 0xC00u) == 0xC00u) ch->queued = false;
    else if (low & 0x400u) ch->queued = true;
    // The events are told only about a real change, so repeating a pause request does not pause
    // their playbacks a second time.
    if (ch->paused != wasPaused) {
      ForEach(ch->events, [&](std::uint16_t, ScheduledEarEvent* ev) {
        if (ch->paused) ev->playback->Pause();
        else ev->playback->Resume();
      });
    }
    if (ch->muted != wasMuted) {
      ForEach(ch->events, [&](std::uint16_t, ScheduledEarEvent* ev) { ev->playback->SetMuted(ch->muted); });
    }
    return ChannelStatus(*ch);
  }
  ScheduledEarEvent* ev = nullptr;
  std::uint16_t eventId = static_cast<std::uint16_t>(low);
  // In a queued channel, event 0 stands for the one at the front of the queue.
  if (eventId == 0 && ch->queued && !ch->queue.Empty()) eventId = ch->queue.Front();
  if (!ch->events.Find(eventId, &ev)) return 0;
  if (flags & (1u << 16)) return ev->id;
  if (flags & (1u << 17)) return EventStatus(*ch, *ev);
  if (flags & (1u << 18)) return ev->playback->GetDataSize();
  return 0;
}

void EarSetChannelLevel(std::uint16_t channel, std::uint32_t level) {
  EarSetError(0);
  if (!EarIsStarted()) return;
  // A level that is too high sets error 36 but is still carried out, at the maximum of 10000.
  if (level > 10000) {
    EarSetError(36);
    level = 10000;
  }
  UpdateFlagHold hold;
  // The master level takes effect at once. A channel only gets a new target, which EarUpdate
  // approaches by fadeStep per tick: from 1.0 to 0.5 at 0.05 takes about ten ticks.
  if (channel == 0) {
    Engine().masterLevel = level / 10000.0;
    return;
  }
  EarChannel* ch = EarFindChannel(channel);
  if (ch == nullptr) {
    EarSetError(27);
    return;
  }
  const double target = level / 10000.0;
  if (target != ch->targetLevel) {
    ch->targetLevel = target;
    ch->fading = true;
  }
}

// The low half is the channel, 0 meaning all of them, and a high half of 1 closes at once.
// Otherwise the channel fades to silence and EarUpdate closes it afterwards; a second call during
// that fade closes it immediately. The result is 0 in all cases, so failure shows only in the last
// error.
int EarCloseChannel(std::uint32_t channelAndOption) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  const auto number = static_cast<std::uint16_t>(channelAndOption & 0xFFFFu);
  const bool immediate = (channelAndOption >> 16) == 1;
  BusyFlagHold busy;
  EarEngine& e = Engine();
  // Gathered before closing, because CloseChannelNow erases entries from the registry being
  // walked.
  std::vector<std::pair<std::uint16_t, EarChannel*>> chosen;
  if (number == 0) {
    ForEach(e.channels, [&](std::uint16_t k, EarChannel* ch) { chosen.emplace_back(k, ch); });
  } else if (EarChannel* ch = EarFindChannel(number)) {
    chosen.emplace_back(number, ch);
  } else {
    EarSetError(27);
    return 0;
  }
  for (auto& [k, ch] : chosen) {
    if (immediate || ch->closing) {
      CloseChannelNow(k, ch);
    } else {
      ch->closing = true;
      ch->targetLevel = 0.0;
      ch->fading = true;
    }
  }
  return 0;
}

// Takes neither flag hold, so the caller has to make sure that no update is walking the channels
// meanwhile.
void EarCloseAllChannelsNow() {
  EarEngine& e = Engine();
  std::vector<std::pair<std::uint16_t, EarChannel*>> all;
  ForEach(e.channels, [&](std::uint16_t k, EarChannel* ch) { all.emplace_back(k, ch); });
  for (auto& [k, ch] : all) CloseChannelNow(k, ch);
  e.channels.Clear();
  e.activeEvents.Clear();
}

// Only sets the fades up. The channels are closed by later updates, so the update has to keep
// running until they are gone.
void EarFadeOutAllChannels() {
  ForEach(Engine().channels, [&](std::uint16_t, EarChannel* ch) {
    ch->closing = true;
    ch->targetLevel = 0.0;
    ch->fading = true;
  });
}

// Returns whether something was left playing. With keepPlaying, started events lose their looping
// and run to their end, and the rest are dropped. For channel 0 everything is dropped regardless
// of keepPlaying, and the result is false.
bool EarStopChannelEvents(std::uint16_t channel, bool keepPlaying) {
  EarSetError(0);
  if (!EarIsStarted()) return false;
  BusyFlagHold busy;
  EarEngine& e = Engine();
  if (channel == 0) {
    ForEach(e.channels, [&](std::uint16_t, EarChannel* ch) {
      ch->queue.Clear();
      ForEach(ch->events, [&](std::uint16_t, ScheduledEarEvent* ev) { DropEvent(*ch, ev); });
    });
    return false;
  }
  EarChannel* ch = EarFindChannel(channel);
  if (ch == nullptr) {
    EarSetError(27);
    return false;
  }
  ch->queue.Clear();
  bool kept = false;
  bool first = true;
  ForEach(ch->events, [&](std::uint16_t, ScheduledEarEvent* ev) {
    if (first && ch->queued && keepPlaying) {
      first = false;
      if (ev->playback->started) ch->queue.PushBack(ev->id);
      kept = true;
      return;
    }
    first = false;
    if (keepPlaying && ev->playback->started && !ev->finishedMark) {
      ev->looping = false;
      ev->playback->SetLooping(false);
      kept = true;
      return;
    }
    DropEvent(*ch, ev);
  });
  return kept;
}

std::uint16_t EarStartEvent(const EarEventDescriptor& descriptor) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  EarEventDescriptor d = descriptor;
  if (d.size != 128 || (d.source == 0 && d.kind != 30)) {
    EarSetError(29);
    return 0;
  }
  EarChannel* ch = EarFindChannel(d.channel);
  if (ch == nullptr) {
    EarSetError(27);
    return 0;
  }
  // Until the event enters the channel's map, each failure after the playback exists has to pass
  // the released pointer to DeleteEvent. The smart pointer alone would free the event but not its
  // playback.
  auto ev = std::make_unique<ScheduledEarEvent>();
  ev->source = d.source;
  ev->kind = d.kind;
  ev->sourceMode = static_cast<std::uint16_t>(((d.mode & 0x20u) ? kSourceMemory : 0) | ((d.mode & 0x40u) ? kSourceReader : 0));
  if ((ev->kind == 0 || ev->kind == 31) && ev->sourceMode == 0) {
    const char* path = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(d.source));
    // Copies at most 259 characters, so the caller's path text need not outlive this call even
    // though the file is opened later.
    ev->ownedPath.assign(path, strnlen(path, 259));
  }
  if (ev->kind == 0 && (ev->sourceMode & kSourceMemory)) ev->kind = 2;
  ev->playback = CreatePlaybackForKind(ev->kind);
  if (ev->playback == nullptr) return 0;
  ev->playback->sourceMode = ev->sourceMode;
  if (d.flags & (1u << 23)) {
    d.table = 1;
    d.fixedEntry = 4;
  }
  if (EarFindPreset(d.table) == nullptr) {
    EarSetError(39);
    DeleteEvent(ev.release());
    return 0;
  }
  const EarEnvironment* env = EarFindEnvironment(d.environment == 0 ? 1 : d.environment);
  if (env == nullptr) {
    EarSetError(31);
    DeleteEvent(ev.release());
    return 0;
  }
  ev->environmentId = static_cast<std::int16_t>(d.environment == 0 ? 1 : d.environment);
  std::int64_t x, z, maxDistance, fullDistance;
  ScalePosition(d, &x, &z, &maxDistance, &fullDistance);
  if (maxDistance == 0) maxDistance = 1;
  d.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
  d.z = static_cast<std::int32_t>(std::clamp<std::int64_t>(z, INT32_MIN, INT32_MAX));
  d.maxDistance = static_cast<std::uint32_t>(std::clamp<std::int64_t>(maxDistance, 0, UINT32_MAX));
  d.fullLevelDistance = static_cast<std::uint32_t>(std::clamp<std::int64_t>(fullDistance, 0, UINT32_MAX));
  // Distance lies in the x/z plane and is rounded up: 3 and 4 give 5, while 1 and 1 give 2. The y
  // value has no part in it.
  const auto distance = static_cast<std::int64_t>(std::ceil(std::hypot(static_cast<double>(x), static_cast<double>(z))));
  ev->distance = static_cast<std::int32_t>(std::min<std::int64_t>(distance, INT32_MAX));
  ev->maxDistance = static_cast<std::int32_t>(std::min<std::int64_t>(maxDistance, INT32_MAX));
  std::int32_t delay = 0;
  if (d.flags & 0x1u) {
    // Too far away and with no level for far sounds, the event is refused with 0 and no error
    // code. A restartable event (bit 11) is accepted, since it may come into range later.
    if (distance > maxDistance && d.farLevel == 0 && !(d.flags & (1u << 11))) {
      DeleteEvent(ev.release());
      return 0;
    }
    // speedOfSound is in distance units per millisecond: 680 units at 0.34 give 2000 ms. The value
    // takes effect only if flag 0x4 is set too.
    delay = env->speedOfSound == 0 ? 0 : static_cast<std::int32_t>(ev->distance / env->speedOfSound);
  }
  ev->delay = (d.flags & 0x4u) ? delay + d.extraDelay : 0;
  // The lifetime includes the delay, and -1000 marks an event without one. EarUpdate ends a
  // waiting event once the value is below -500, so a lifetime of 2000 with a delay of 500 allows
  // just over 3000 ms.
  ev->timeToLive = (d.flags & 0x8u) ? d.timeToLive + ev->delay : -1000;
  ev->looping = d.flags & (1u << 5);
  ev->streaming = !(d.flags & (1u << 6));
  ev->prepareOnly = d.flags & (1u << 7);
  ev->notifyFlags = ((d.flags & (1u << 22)) ? 1u : 0u) | ((d.flags & (1u << 8)) ? 2u : 0u);
  ev->doppler = d.flags & (1u << 9);
  ev->linked = d.flags & (1u << 10);
  ev->restartable = d.flags & (1u << 11);
  ev->keepTime = d.flags & (1u << 12);
  ev->rangeLimited = d.flags & (1u << 13);
  ev->rangeLimit = d.rangeLimit;
  ev->priority = (d.flags & (1u << 16)) ? static_cast<std::int16_t>(d.priority) : 0;
  ev->timed = d.flags & (1u << 19);
  ev->duration = d.duration;
  ev->pitchGiven = d.flags & (1u << 20);
  if (ev->pitchGiven) ev->pitch = d.pitch / 10000.0;
  if (d.flags & (1u << 21)) ev->frequencyScale = d.frequencyScale / 10000.0;
  if (d.flags & (1u << 24)) ev->startFraction = d.startFraction / 10000.0;
  if (d.flags & (1u << 25)) {
    // The range is in ten-thousandths, and zero falls back to the environment's value. 500 gives
    // 0.05, hence a factor between 0.95 and 1.05.
    const double range = (d.randomPitchRange != 0 ? d.randomPitchRange : env->randomPitchRange) / 10000.0;
    ev->frequencyScale *= 1.0 + (RandomUnit() * 2.0 - 1.0) * range;
  }
  if (d.flags & (1u << 26)) ev->auxLevel = d.auxLevel == 0xFFFF ? -1.0 : d.auxLevel / 10000.0;
  ev->tag = d.tag;
  ev->storedValue = static_cast<std::int16_t>(d.stored);
  ev->level = EarDistanceLevel(static_cast<std::uint32_t>(ev->distance), d);
  ev->matrixId = d.table;
  ev->matrixEntry = EarDirectionEntry(static_cast<std::uint32_t>(ev->distance), d.table, d);
  if (ch->muted || (d.flags & (1u << 18))) ev->playback->muted = true;
  if (ch->paused || (d.flags & (1u << 17))) ev->playback->paused = true;
  ev->id = EarNextIdentifier();

  // The event is fully built before the hold begins, so updates are kept out only while the maps
  // and the queue change.
  UpdateFlagHold hold;
  if (ch->events.Size() >= ch->maxEvents && !StealRoom(*ch, ev->priority, ev->level)) {
    EarSetError(38);
    DeleteEvent(ev.release());
    return 0;
  }
  // From here on the channel's map owns the event, and DropEvent or CloseChannelNow will free it.
  ScheduledEarEvent* placed = ev.release();
  ch->events.Put(placed->id, placed);
  if (placed->linked) {
    // The member-wise copy first shares the original's playback pointer, so it must get a playback
    // of its own or the same object would be freed twice. If either allocation fails, the original
    // goes on without a partner. The two linkedId values let the end of one part end the other.
    auto* copy = new (std::nothrow) ScheduledEarEvent(*placed);
    if (copy != nullptr) {
      copy->playback = CreatePlaybackForKind(copy->kind);
      if (copy->playback == nullptr) {
        delete copy;
      } else {
        copy->playback->sourceMode = copy->sourceMode;
        copy->playback->muted = placed->playback->muted;
        copy->playback->paused = placed->playback->paused;
        copy->isCopy = true;
        copy->id = EarNextIdentifier();
        Engine().activeEvents.Put(copy->id, d.channel);
        copy->linkedId = placed->id;
        placed->linkedId = copy->id;
        ch->events.Put(copy->id, copy);
      }
    }
  }
  if (ch->queued) {
    // Modes 1 and 2 place the event next to the front entry, 3 and 4 next to the reference, and
    // other modes or an unknown reference put it at the back. Take a queue of 7, 8 with 7 playing
    // and a new event 9: mode 1 gives 7, 9, 8, and mode 2 does the same but also ends 7. If 7 has
    // not started, both give 9, 7, 8. With reference 8, mode 3 gives 7, 9, 8 and mode 4 gives 7,
    // 8, 9.
    const std::uint16_t mode = d.queueMode;
    const std::uint16_t reference = d.queueReference;
    auto playingEvent = [&](std::uint16_t id) {
      ScheduledEarEvent* other = nullptr;
      return ch->events.Find(id, &other) && other->playback->started;
    };
    if (ch->queue.Empty()) {
      ch->queue.PushBack(placed->id);
    } else if (mode == 1 || mode == 2) {
      CWordList::Position head = ch->queue.FrontPosition();
      const std::uint16_t headId = head->value;
      if (playingEvent(headId)) {
        ch->queue.InsertAfter(head, placed->id);
        if (mode == 2) {
          ScheduledEarEvent* h = nullptr;
          if (ch->events.Find(headId, &h)) EndEvent(h);
        }
      } else {
        ch->queue.InsertBefore(head, placed->id);
      }
    } else if (mode == 3 || mode == 4) {
      CWordList::Position at = ch->queue.Find(reference);
      if (at == nullptr) ch->queue.PushBack(placed->id);
      else if (mode == 4 || playingEvent(reference)) ch->queue.InsertAfter(at, placed->id);
      else ch->queue.InsertBefore(at, placed->id);
    } else {
      ch->queue.PushBack(placed->id);
    }
  }
  Engine().activeEvents.Put(placed->id, d.channel);
  return placed->id;
}

// Replaces the event's position and most of its options with those of the new descriptor, so flags
// left out switch things off. An id the channel does not hold returns 0 without an error code. The
// new level and direction are only stored; EarUpdate passes them to the playback.
std::uint16_t EarUpdateEvent(const EarEventDescriptor& descriptor) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  EarEventDescriptor d = descriptor;
  if (d.size != 128) {
    EarSetError(29);
    return 0;
  }
  if (d.id == 0) {
    EarSetError(28);
    return 0;
  }
  EarChannel* ch = EarFindChannel(d.channel);
  if (ch == nullptr) {
    EarSetError(27);
    return 0;
  }
  ScheduledEarEvent* ev = nullptr;
  if (d.id > 0xFFFF || !ch->events.Find(static_cast<std::uint16_t>(d.id), &ev)) return 0;
  if (d.flags & (1u << 23)) {
    d.table = 1;
    d.fixedEntry = 4;
  }
  UpdateFlagHold hold;
  if (d.table != ev->matrixId && EarFindPreset(d.table) == nullptr) {
    EarSetError(39);
    return 0;
  }
  const EarEnvironment* env = EarFindEnvironment(d.environment == 0 ? 1 : d.environment);
  if (env == nullptr) {
    EarSetError(31);
    return 0;
  }
  if (d.flags & (1u << 17)) ev->playback->Pause();
  else if (ev->playback->paused && !ch->paused) ev->playback->Resume();
  if ((d.flags & (1u << 18)) || ch->muted) ev->playback->SetMuted(true);
  else if (ev->playback->muted && !ch->muted) ev->playback->SetMuted(false);
  if (d.flags & (1u << 25)) {
    const double range = (d.randomPitchRange != 0 ? d.randomPitchRange : env->randomPitchRange) / 10000.0;
    ev->frequencyScale = 1.0 + (RandomUnit() * 2.0 - 1.0) * range;
  }
  ev->auxLevel = (d.flags & (1u << 26)) ? (d.auxLevel == 0xFFFF ? -1.0 : d.auxLevel / 10000.0) : 0.0;
  if (d.flags & (1u << 16)) ev->priority = static_cast<std::int16_t>(d.priority);
  if (d.flags & (1u << 19)) {
    // The stored duration is what remains, and an update can shorten it but not extend it. With
    // 1200 ms left, a new value of 3000 is ignored and 800 is taken.
    if (!ev->timed || d.duration < ev->duration) ev->duration = d.duration;
    ev->timed = true;
  } else {
    ev->timed = false;
  }
  std::int64_t x, z, maxDistance, fullDistance;
  ScalePosition(d, &x, &z, &maxDistance, &fullDistance);
  if (maxDistance == 0) maxDistance = 1;
  d.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
  d.z = static_cast<std::int32_t>(std::clamp<std::int64_t>(z, INT32_MIN, INT32_MAX));
  d.maxDistance = static_cast<std::uint32_t>(std::clamp<std::int64_t>(maxDistance, 0, UINT32_MAX));
  d.fullLevelDistance = static_cast<std::uint32_t>(std::clamp<std::int64_t>(fullDistance, 0, UINT32_MAX));
  const auto distance = static_cast<std::int32_t>(
      std::min<double>(std::ceil(std::hypot(static_cast<double>(x), static_cast<double>(z))), INT32_MAX));
  if ((d.flags & 0x1u) && ev->distance != distance && env->speedOfSound != 0) {
    // Moves the start of a waiting event to match the new distance: 170 units closer at a
    // speedOfSound of 0.34 takes 500 ms off the delay.
    ev->delay -= (ev->distance - distance) / env->speedOfSound;
  }
  ev->distance = distance;
  ev->pitchGiven = d.flags & (1u << 20);
  if (ev->pitchGiven) ev->pitch = d.pitch / 10000.0;
  ev->doppler = d.flags & (1u << 9);
  // A fade-out keeps its own level, as a level worked out from distance would undo the steps
  // already taken.
  if (!ev->fadingOut) ev->level = EarDistanceLevel(static_cast<std::uint32_t>(distance), d);
  ev->matrixId = d.table;
  ev->matrixEntry = EarDirectionEntry(static_cast<std::uint32_t>(distance), d.table, d);
  return ev->id;
}

// With a high half of 1 in flags the event id is enough, and its channel comes from activeEvents;
// otherwise the descriptor names both. The low half picks the manner: 0 ends the event, bit 0 lets
// it play to its end without looping, and other values fade it out.
std::uint16_t EarStopEvent(const EarEventDescriptor* descriptor, std::uint16_t eventId, std::uint32_t flags) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  EarEngine& e = Engine();
  std::uint16_t channel = 0;
  std::uint16_t id = eventId;
  if ((flags >> 16) == 1) {
    if (!e.activeEvents.Find(eventId, &channel)) return 0;
  } else {
    if (descriptor == nullptr || descriptor->size != 128) {
      EarSetError(29);
      return 0;
    }
    channel = descriptor->channel;
    id = static_cast<std::uint16_t>(descriptor->id);
  }
  EarChannel* ch = EarFindChannel(channel);
  if (ch == nullptr) {
    EarSetError(27);
    return 0;
  }
  ScheduledEarEvent* ev = nullptr;
  if (!ch->events.Find(id, &ev)) return 0;
  const std::uint32_t low = flags & 0xFFFFu;
  if (low == 0) {
    EndEvent(ev);
    // Lookups by id alone stop finding the event at once, although it stays in its channel until
    // the next update.
    e.activeEvents.Erase(ev->id);
  } else if (low & 0x1u) {
    ev->looping = false;
    ev->playback->SetLooping(false);
    if (!ev->started) {
      if (ev->playback->id != 0 || OpenEventPlayback(*ev)) StartEventNow(*ch, *ev);
    }
  } else {
    ev->fadingOut = true;
    switch (low & 0xFu) {
      // Rates are level steps per tick. From full level, 500 takes 20 ticks, 250 takes 40 and 125
      // takes 80, which is one, two and four seconds at 50 ms. Quieter events finish sooner.
      case 2: ev->fadeRate = 500; break;
      case 4: ev->fadeRate = 250; break;
      case 8: ev->fadeRate = 125; break;
      case 14: {
        // Bits 4 to 15 give the fade time in milliseconds, and 0.02 turns it into 50 ms ticks:
        // 1000 ms is 20 ticks and a rate of 500. Zero silences the event in one step. The cap
        // matters for very short times, as 1 ms would give 500000, too large for 16 bits.
        const double ticks = ((flags >> 4) & 0xFFFu) * 0.02;
        ev->fadeRate = ticks == 0.0 ? std::uint16_t{10000} : static_cast<std::uint16_t>(std::min(10000.0 / ticks, 65535.0));
        break;
      }
      default: ev->fadeRate = 0; break;
    }
  }
  return id;
}

std::uint16_t EarPlayPreparedEvent(const EarEventDescriptor& d) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  if (d.size != 128 || d.id == 0) {
    EarSetError(29);
    return 0;
  }
  EarChannel* ch = EarFindChannel(d.channel);
  if (ch == nullptr) {
    EarSetError(27);
    return 0;
  }
  ScheduledEarEvent* ev = nullptr;
  if (d.id > 0xFFFF || !ch->events.Find(static_cast<std::uint16_t>(d.id), &ev)) {
    EarSetError(20);
    return 0;
  }
  // A prepared event has normally been opened by EarUpdate and held back. Its levels are applied
  // again before it starts, since the event or the channel may have changed while it waited.
  ev->prepareOnly = false;
  if (ev->playback->id != 0) ApplyEventLevels(*ch, *ev);
  if (!StartEventNow(*ch, *ev)) {
    EarSetError(20);
    return 0;
  }
  ++ch->playing;
  return ev->id;
}

std::uint32_t EarGetEventStatus(std::uint16_t channel, std::uint16_t event) {
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  UpdateFlagHold hold;
  EarChannel* ch = EarFindChannel(channel);
  if (ch == nullptr) {
    EarSetError(27);
    return 0;
  }
  // Event 0 asks about the front of the queue, and an empty queue gives 0.
  if (event == 0) {
    if (ch->queue.Empty()) return 0;
    event = ch->queue.Front();
  }
  ScheduledEarEvent* ev = nullptr;
  if (!ch->events.Find(event, &ev)) return 0;
  return EventStatus(*ch, *ev);
}

void EarSetUnitScale(std::uint32_t unit, std::uint32_t scaleTimes100) {
  EarSetError(0);
  if (unit > 3) {
    EarSetError(36);
    return;
  }
  // 250 is stored as 2.5. Events already scheduled keep their distances, because the factor is
  // applied only when a descriptor is read.
  Engine().unitScale[unit] = scaleTimes100 / 100.0;
}

void EarUpdate() {
  EarEngine& e = Engine();
  if (!EarIsAudioRunning() || e.apiBusy.load() != 0) return;
  // The exchange lets one update in at a time, and a second one returns at once. The busy count is
  // then checked again, because a call may have raised it between the first test and the exchange.
  if (e.updateRunning.exchange(true)) return;
  if (e.apiBusy.load() != 0) {
    e.updateRunning = false;
    return;
  }
  const std::uint32_t now = EarClockMilliseconds();
  // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 16 is 32
  // ms.
  e.elapsed = now - e.lastTick;
  e.lastTick = now;
  const auto elapsed = static_cast<std::int32_t>(std::min<std::uint32_t>(e.elapsed, 0x7FFFFFFF));
  std::vector<std::pair<std::uint16_t, EarChannel*>> toClose;
  ForEach(e.channels, [&](std::uint16_t number, EarChannel* ch) {
    if (ch->fading) {
      // The fading flag is cleared one tick after the target is reached. In the tick that reaches
      // it, events therefore still get the final level, even on a channel with holdLevels, and a
      // closing channel is not closed before its silence has been applied.
      if (ch->level != ch->targetLevel) {
        if (ch->level < ch->targetLevel) ch->level = std::min(ch->level + ch->fadeStep, ch->targetLevel);
        else ch->level = std::max(ch->level - ch->fadeStep, ch->targetLevel);
      } else {
        ch->fading = false;
      }
    }
    if (!ch->paused) {
      ForEach(ch->events, [&](std::uint16_t, ScheduledEarEvent* ev) {
        // Time stands still for a paused event: delay, lifetime and duration are not counted down.
        if (ev->playback->paused) return;
        if (!ev->started) {
          ev->delay -= elapsed;
          if (ev->keepTime) ev->waited += static_cast<std::uint32_t>(elapsed);
          if (ev->timeToLive != -1000) {
            // An event that is only to be prepared keeps its lifetime, so it cannot expire while
            // it waits to be played.
            if (!ev->prepareOnly) ev->timeToLive -= elapsed;
            if (ev->timeToLive < -500) EndEvent(ev);
          }
        } else if (ev->timed) {
          ev->duration -= elapsed;
          if (ev->duration <= 0) EndEvent(ev);
        }
        const bool done = ev->finishedMark || ev->playback->Poll();
        if (done) {
          // The partner is only marked here, because dropping it could invalidate the walk. Its
          // link is cleared so that it does not later look up an id that is already gone.
          if (ev->linkedId != 0) {
            ScheduledEarEvent* other = nullptr;
            if (ch->events.Find(ev->linkedId, &other)) {
              EndEvent(other);
              other->linkedId = 0;
            }
          }
          DropEvent(*ch, ev);
          return;
        }
        // Besides the delay, a restartable event waits while it is silent and a range-limited one
        // while it is at or beyond its limit. They are tested again on each tick, so a new
        // position from EarUpdateEvent can release them.
        const bool ready = !ev->started && ev->delay <= 0 && !(ev->restartable && ev->level == 0) &&
                           !(ev->rangeLimited && ev->distance >= ev->rangeLimit);
        if (ready) {
          if (ch->playing >= static_cast<std::int32_t>(ch->maxPlaying) && !StealRoom(*ch, ev->priority, ev->level)) {
            EarSetError(38);
            EndEvent(ev);
            return;
          }
          if (!ch->queued || (!ch->queue.Empty() && ch->queue.Front() == ev->id)) {
            // Levels are applied between opening and starting, so the sound does not begin with
            // stale ones. A failed open has already marked the event, and the next update drops
            // it. A prepared event stops after the levels and waits for EarPlayPreparedEvent.
            if (!OpenEventPlayback(*ev)) return;
            ApplyEventLevels(*ch, *ev);
            if (!ev->prepareOnly) {
              if (StartEventNow(*ch, *ev)) ++ch->playing;
              else EndEvent(ev);
            }
          }
        } else if (ev->started && (!ch->holdLevels || ch->fading || ev->fadingOut)) {
          ApplyEventLevels(*ch, *ev);
        }
      });
    }
    // Only noted here, because closing deletes the channel and erases its entry from the registry
    // being walked.
    if (ch->closing && !ch->fading) toClose.emplace_back(number, ch);
  });
  e.updateRunning = false;
  // Runs after the update flag is cleared, since EarCloseChannel takes the busy flag itself. The 1
  // in the high half asks for an immediate close.
  for (auto& [number, ch] : toClose) EarCloseChannel(static_cast<std::uint32_t>(number) | 0x10000u);
}

}  // namespace brackwind::ear
