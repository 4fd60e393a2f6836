/*
 * Builds the pan and factor tables indexed by direction, keeps them and the environments
 * registered by number, and turns distances and positions into levels and table indexes. The
 * engine's maps hold both kinds as raw pointers that the free functions delete, so results of the
 * find functions are borrowed. EarDirectionEntry relies on the entry layout made by the fill
 * functions, so the ring bounds must change in both places together.
 */
#include "audio/ear_presets.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "audio/ear_engine.h"
#include "audio/ear_events.h"
#include "sdl/byte_order.h"

namespace brackwind::ear {

namespace {


void FillTable1(EarPresetTable& t) {
  static constexpr EarPresetEntry kRows[21] = {
      {0, 1.0f},       {-10000, 0.6f}, {-10000, 0.83f}, {-10000, 1.0f}, {0, 0.83f},    {10000, 1.0f},
      {10000, 0.83f},  {10000, 0.6f},  {0, 0.45f},      {0, 1.0f},      {0, 0.83f},    {-10000, 1.0f},
      {10000, 1.0f},   {-5000, 1.0f},  {5000, 1.0f},    {0, 1.0f},      {0, 0.83f},    {0, 1.0f},
      {0, 1.0f},       {0, 1.0f},      {0, 1.0f}};
  for (int i = 0; i < 21; ++i) t.entries[i] = kRows[i];
}

void FillTable4(EarPresetTable& t) {
  // EarLevelCurve(50) is about -1000, so the pans run -10000, -1000, 0, 1000, 10000, each used for
  // five entries in a row: entry 7 takes pans[1] and factor 1.0.
  const std::int32_t half = EarLevelCurve(50);
  const std::int32_t pans[5] = {-10000, half, 0, -half, 10000};
  static constexpr float kFactors[25] = {0.6f,   0.83f,  1.0f, 1.0f,    1.0f,   0.525f, 0.715f, 1.0f, 0.9575f,
                                         0.915f, 0.45f,  0.6f, 1.0f,    0.915f, 0.83f,  0.525f, 0.715f, 1.0f,
                                         0.9575f, 0.915f, 0.6f, 0.83f,   1.0f,   1.0f,   1.0f};
  for (int i = 0; i < 25; ++i) t.entries[i] = {pans[i / 5], kFactors[i]};
}

// One circle of n entries starting at `base`, built in n/8 + 1 steps: the
// same eight writes per step as the full circle, later writes winning.
void FillCircle(EarPresetTable& t, int base, int n, double percentStep, float dStep, float gStep) {
  const int eighth = n / 8;
  // Wraps round the circle because j - eighth starts below zero: with n = 64, -8 becomes 56.
  auto at = [&](int k) -> EarPresetEntry& { return t.entries[base + ((k % n) + n) % n]; };
  for (int j = 0; j <= eighth; ++j) {
    // Both callers make percentStep * eighth 100, so c runs from -6000 to 0. For n = 64 and j = 0,
    // entry 24 first takes pan -6000 and is then overwritten with -10000, so reordering the writes
    // below changes the table.
    const std::int32_t c = EarLevelCurve(percentStep * j);
    const float jf = static_cast<float>(j);
    const float d = 1.0f - dStep * jf;
    const float g = 0.6f - gStep * jf;
    const float m = 0.6f + dStep * jf;
    at(3 * eighth + j) = {c, d};
    at(5 * eighth - j) = {-c, d};
    at(j - eighth) = {-c, g};
    at(eighth - j) = {c, g};
    at(3 * eighth - j) = {-10000, d};
    at(eighth + j) = {-10000, m};
    at(5 * eighth + j) = {10000, d};
    at(7 * eighth - j) = {10000, m};
  }
}

// Ring tables: the outer ring is a circle; each inner ring takes the pans of
// every other entry of the ring outside it and factors halfway between that
// ring's factors and 0.83 at the centre.
void FillRings(EarPresetTable& t) {
  FillCircle(t, 61, 64, 12.5, 0.02125f, 0.01875f);
  // Goes inwards since each ring reads the finished one outside it: entries 29 to 60, then 13 to
  // 28, then 5 to 12. Entry 61 has factor 0.45, so entry 29 gets (0.45 + 0.83) / 2 = 0.64.
  for (int ring = 4; ring >= 2; --ring) {
    const int first = (1 << (ring + 1)) - 3;
    const int n = 1 << (ring + 1);
    const int outer = (1 << (ring + 2)) - 3;
    for (int k = 0; k < n; ++k) {
      const EarPresetEntry& o = t.entries[outer + 2 * k];
      t.entries[first + k] = {o.pan, (o.factor + 0.83f) * 0.5f};
    }
  }
}

void FillTable32(EarPresetTable& t) {
  FillRings(t);
  const int from[4] = {5, 7, 9, 11};
  for (int i = 0; i < 4; ++i) t.entries[1 + i] = t.entries[from[i]];
  t.entries[0] = {0, 0.83f};
  // Entries 125 to 127 lie beyond the outer ring, which ends at 124; their factors fall from 1.0
  // to about 0.887.
  for (int k = 3; k >= 1; --k) t.entries[128 - k] = {0, 0.83f + static_cast<float>(k) * 0.0566667f};
}

void FillTable64(EarPresetTable& t) {
  FillRings(t);
  const int from[4] = {5, 7, 9, 11};
  const float factors[4] = {0.83f, 0.83f, 0.6f, 0.6f};
  for (int i = 0; i < 4; ++i) t.entries[1 + i] = {t.entries[from[i]].pan, factors[i]};
  t.entries[0] = {0, 1.0f};
  for (int k = 3; k >= 1; --k) t.entries[128 - k] = {0, 1.0f - static_cast<float>(k) * 0.0566667f};
}

void FreeAllEnvironments() {
  EarEngine& e = Engine();
  MapPosition p = e.environments.Begin();
  while (p != nullptr) {
    std::uint16_t k;
    EarEnvironment* v;
    e.environments.Next(p, k, v);
    delete v;
  }
  e.environments.Clear();
}

EarEnvironment DefaultEnvironment() {
  EarEnvironment env;
  env.stored2 = 16000;
  env.speedOfSound = 33;
  env.stored14 = 500;
  env.randomPitchRange = 1500;
  env.linkedLevel = 6000;
  return env;
}

}  // namespace

// Evaluates a fourth-degree polynomial and cuts the result towards zero: 0 gives -6000, 50 about
// -1000 and 100 gives 0.
std::int32_t EarLevelCurve(double x) {
  const double v = -100.0 * (2.131e-6 * x * x * x * x - 5.8625e-4 * x * x * x + 0.058645625 * x * x - 2.73303125 * x + 60.0);
  // The negated test also catches NaN, which fails both comparisons; casting such a value would be
  // undefined.
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(v));
}

// Flags from 1 to 1023 are accepted, and bits without a table in the list are ignored. A table
// that is already registered sets error 22 but the call goes on and still returns true, so a
// caller has to read the error as well. If memory runs out, tables added before that stay
// registered.
bool EarRegisterDefaultPresets(std::uint32_t flags) {
  EarSetError(0);
  if (flags == 0) {
    EarSetError(21);
    return false;
  }
  if (flags >= 1024) {
    EarSetError(23);
    return false;
  }
  EarEngine& e = Engine();
  struct Wanted {
    std::uint32_t bit;
    std::uint16_t number;
    void (*fill)(EarPresetTable&);
  };
  const Wanted wanted[] = {{0x1, 1, FillTable1},
                           {0x4, 4, FillTable4},
                           {0x10, 16, [](EarPresetTable& t) { FillCircle(t, 0, 128, 6.25, 0.010625f, 0.009375f); }},
                           {0x20, 32, FillTable32},
                           {0x40, 64, FillTable64}};
  UpdateFlagHold hold;
  for (const Wanted& w : wanted) {
    if (!(flags & w.bit)) continue;
    if (e.presets.Find(w.number)) {
      EarSetError(22);
      continue;
    }
    auto* table = new (std::nothrow) EarPresetTable();
    if (table == nullptr) {
      EarSetError(16);
      return false;
    }
    w.fill(*table);
    table->number = w.number;
    GrowWhenFull(e.presets);
    e.presets.Put(w.number, table);
  }
  return true;
}

bool EarFreePreset(std::uint16_t number) {
  EarEngine& e = Engine();
  if (e.presets.Empty()) {
    if (number != 0) {
      EarSetError(39);
      return false;
    }
    return true;
  }
  if (number == 0) {
    MapPosition p = e.presets.Begin();
    while (p != nullptr) {
      std::uint16_t k;
      EarPresetTable* v;
      e.presets.Next(p, k, v);
      delete v;
    }
    e.presets.Clear();
    return true;
  }
  EarPresetTable* table = nullptr;
  if (!e.presets.Find(number, &table)) {
    EarSetError(39);
    return false;
  }
  e.presets.Erase(number);
  delete table;
  return true;
}

const EarPresetTable* EarFindPreset(std::uint16_t number) {
  EarPresetTable* t = nullptr;
  return Engine().presets.Find(number, &t) ? t : nullptr;
}

// An unknown table or an index above 127 gives pan 0 and factor 0, and sets no error.
EarPresetEntry EarGetPresetEntry(std::uint16_t table, std::uint32_t index) {
  const EarPresetTable* t = EarFindPreset(table);
  if (t == nullptr || index > 127) return {};
  return t->entries[index];
}

// The little-endian record starts with its own size, 64, and ends with the number. Number 0 is
// refused, 0xFFFFFFFF asks for a free one, and others must fit 16 bits. A taken number sets error
// 30 and is returned with the stored environment untouched; number 1 is the exception and is
// replaced.
std::uint16_t EarRegisterEnvironment(const std::uint8_t* record) {
  EarSetError(0);
  if (record == nullptr || LoadLittleEndian16(record) != kEarEnvironmentRecordBytes) {
    EarSetError(29);
    return 0;
  }
  EarEngine& e = Engine();
  UpdateFlagHold hold;
  std::uint32_t number = LoadLittleEndian32(record + 60);
  if (number == 0) {
    EarSetError(31);
    return 0;
  }
  if (number == 0xFFFFFFFFu) {
    std::uint16_t candidate;
    do {
      candidate = EarNextIdentifier();
    } while (e.environments.Find(candidate));
    number = candidate;
  } else if (number > 0xFFFF) {
    EarSetError(36);
    return 0;
  } else if (number != 1 && e.environments.Find(static_cast<std::uint16_t>(number))) {
    EarSetError(30);
    return static_cast<std::uint16_t>(number);
  }
  auto* env = new (std::nothrow) EarEnvironment();
  if (env == nullptr) {
    EarSetError(16);
    return 0;
  }
  env->stored2 = LoadLittleEndian16(record + 2);
  env->speedOfSound = LoadLittleEndian16(record + 4);
  env->stored6 = LoadLittleEndian32(record + 6);
  env->stored10 = LoadLittleEndian32(record + 10);
  env->stored14 = LoadLittleEndian32(record + 14);
  env->randomPitchRange = std::max<std::uint16_t>(LoadLittleEndian16(record + 22), 100);
  env->linkedLevel = LoadLittleEndian16(record + 24);
  env->stored26 = LoadLittleEndian16(record + 26);
  env->stored28 = LoadLittleEndian16(record + 28);
  env->passByDistance = LoadLittleEndian16(record + 30);
  env->stored32 = LoadLittleEndian16(record + 32);
  env->stored34 = LoadLittleEndian16(record + 34);
  env->stored36 = LoadLittleEndian16(record + 36);
  const auto key = static_cast<std::uint16_t>(number);
  EarEnvironment* old = nullptr;
  // Only number 1 can be found here, and deleting it ends pointers that EarFindEnvironment gave
  // out. Room is needed only for a new key.
  if (e.environments.Find(key, &old)) delete old;
  else GrowWhenFull(e.environments);
  e.environments.Put(key, env);
  return key;
}

void EarRegisterDefaultEnvironment() {
  const EarEnvironment d = DefaultEnvironment();
  std::uint8_t record[kEarEnvironmentRecordBytes] = {};
  auto put16 = [&](int at, std::uint16_t v) {
    record[at] = static_cast<std::uint8_t>(v);
    record[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0, kEarEnvironmentRecordBytes);
  put16(2, d.stored2);
  put16(4, d.speedOfSound);
  put16(14, static_cast<std::uint16_t>(d.stored14));
  put16(18, 22050);
  put16(20, 16);
  put16(22, d.randomPitchRange);
  put16(24, d.linkedLevel);
  put16(60, 1);
  // EarRegisterEnvironment resets the last error, so the caller's is put back afterwards.
  const std::uint32_t keep = Engine().lastError.load();
  EarRegisterEnvironment(record);
  Engine().lastError = keep;
}

bool EarFreeEnvironment(std::uint32_t number) {
  EarSetError(0);
  EarEngine& e = Engine();
  if (e.environments.Empty()) {
    EarSetError(31);
    return false;
  }
  {
    // The block ends this hold before the default environment is registered, which takes its own.
    UpdateFlagHold hold;
    if (number == 0) {
      FreeAllEnvironments();
    } else {
      EarEnvironment* env = nullptr;
      if (number > 0xFFFF || !e.environments.Find(static_cast<std::uint16_t>(number), &env)) {
        EarSetError(31);
        return false;
      }
      e.environments.Erase(static_cast<std::uint16_t>(number));
      delete env;
    }
  }
  // Freeing environment 1, alone or with the rest, puts the default back unless apiBusy is set.
  if ((number == 0 || number == 1) && e.apiBusy.load() == 0) EarRegisterDefaultEnvironment();
  return true;
}

void EarFreeAllEnvironmentsQuietly() { FreeAllEnvironments(); }

const EarEnvironment* EarFindEnvironment(std::uint16_t number) {
  EarEnvironment* env = nullptr;
  return Engine().environments.Find(number, &env) ? env : nullptr;
}

std::uint16_t EarDistanceLevel(std::uint32_t distance, EarEventDescriptor& d) {
  // The cap is written back to the caller's descriptor.
  if (d.level > 10000) d.level = 10000;
  const std::uint16_t level = d.level;
  if (!(d.flags & 0x2u) || distance <= d.fullLevelDistance) return level;
  if (distance >= d.maxDistance) return d.farLevel;
  // Here fullLevelDistance < distance < maxDistance, so span is above zero. With level 10000,
  // farLevel 2000 and distances 100 and 500, a distance of 200 drops 8000 / 400 * 100 = 2000 and
  // gives 8000.
  const double span = static_cast<double>(d.maxDistance) - static_cast<double>(d.fullLevelDistance);
  const auto drop = static_cast<std::int64_t>((static_cast<double>(level) - static_cast<double>(d.farLevel)) / span *
                                              (static_cast<double>(distance) - static_cast<double>(d.fullLevelDistance)));
  const std::int64_t result = static_cast<std::int64_t>(level) - drop;
  if (result >= 10000) return 10000;
  return static_cast<std::uint16_t>(std::max<std::int64_t>(result, 0));
}

std::uint16_t EarDirectionEntry(std::uint32_t distance, std::uint16_t table, const EarEventDescriptor& d) {
  if (!(d.flags & 0x10u)) return d.fixedEntry;
  int a;
  int b;
  if (table == 16) {
    a = 0;
    b = 127;
  } else if (table == 32 || table == 64) {
    // A maxDistance of 0 counts as 1 to avoid a division by zero. The distance becomes a share of
    // 10000, so 500 out of 2000 gives 2500; if no band holds it, ring 5 stays.
    const double maxDistance = d.maxDistance == 0 ? 1.0 : static_cast<double>(d.maxDistance);
    const auto e = static_cast<std::int64_t>(static_cast<double>(distance) / maxDistance * 10000.0);
    int ring = 5;
    for (int i = 0; i <= 5; ++i) {
      if (d.bands[i] <= e && e < d.bands[i + 1]) {
        ring = i;
        break;
      }
    }
    if (ring == 0) return 0;
    // Ring 1 is entries 1 to 4, ring 2 5 to 12, ... ring 5 61 to 124.
    a = (1 << (ring + 1)) - 3;
    b = (1 << (ring + 2)) - 4;
  } else {
    return 0;
  }
  const int n = b - a + 1;
  int q;
  if (d.z > 0 && d.x > 0) q = 3;
  else if (d.z > 0) q = 2;
  else if (d.x < 0) q = 1;
  else q = 4;
  if (n == 4) return static_cast<std::uint16_t>(q);
  const double ax = std::fabs(static_cast<double>(d.x));
  const double az = std::fabs(static_cast<double>(d.z));
  // Swapping the axes in alternate quarters makes the angle grow against the entry order in all
  // four, so k is subtracted below.
  const double u = (q == 2 || q == 4) ? ax : az;
  const double v = (q == 2 || q == 4) ? az : ax;
  // In table 16, x = 100 and z = 0 are in quarter 4: (1.5708 - 0.78525) / 0.04908 floors to 16,
  // and raw is 96 + 16 - 16 - 1 = 95.
  const int k = static_cast<int>(std::floor((std::atan2(u, v) - 0.78525) / (6.282 / n)));
  const int raw = (q - 1) * (n / 4) + n / 8 - k - 1;
  // raw can fall to -1, as for x = -1 and z = -10000 in table 16, which wraps to entry 127.
  return static_cast<std::uint16_t>(a + ((raw % n) + n) % n);
}

}  // namespace brackwind::ear
