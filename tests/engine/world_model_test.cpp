// Model data worked in place: track animations in their three modes, car
// paint recolouring, the paint-part table and the light snapshots; the
// loaders of named models and engine files.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/checked_file.h"
#include "engine/fatal_error.h"
#include "engine/offset_anchor.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "engine/world_animation.h"
#include "engine/vehicle.h"
#include "engine/world_paint_parts.h"
#include "engine/world_view.h"
#include "support/engine_error.h"
#include "support/temp_dir.h"
#include "support/engine_root.h"

namespace brackwind {
namespace {

// Static storage, so that the records can refer to each other by anchor
// offsets.
alignas(16) std::uint8_t arena[8192];

// One animated vertex with three keys at times 1, 2 and 3: x = 0, 4096,
// 8192 and normal x = 0, 64, 127.
struct AnimationFixture {
  TrackAnimation* animation;
  float* output;
  std::int32_t list[2];

  explicit AnimationFixture(std::uint16_t flags) {
    std::memset(arena, 0, sizeof arena);
    output = reinterpret_cast<float*>(arena);
    animation = reinterpret_cast<TrackAnimation*>(arena + 64);
    animation->vertexCount = 1;
    animation->output = AnchorOffset(output);
    animation->keyCount = 3;
    animation->flags = flags;
    animation->startTime = 1.0f;
    animation->endTime = 3.0f;
    const float times[3] = {1, 2, 3};
    const std::int16_t xs[3] = {0, 4096, 8192};
    const std::int8_t normals[3] = {0, 64, 127};
    for (int k = 0; k < 3; ++k) {
      std::uint8_t* key = arena + 256 + 64 * k;
      std::memcpy(key, &times[k], 4);
      std::memcpy(key + 4, &xs[k], 2);
      const std::int16_t z = 7;
      std::memcpy(key + 8, &z, 2);
      key[10] = static_cast<std::uint8_t>(normals[k]);
      animation->keys[k] = AnchorOffset(key);
    }
    list[0] = 1;
    list[1] = AnchorOffset(animation);
  }
  // Steps the animation and returns the output x after each step.
  std::vector<float> Run(int steps, float dt) {
    std::vector<float> xs;
    for (int i = 0; i < steps; ++i) {
      UpdateTrackAnimations(list, dt);
      xs.push_back(output[0]);
    }
    return xs;
  }
};

TEST(WorldAnimation, PlaysOnceLoopsAndGoesBackAndForth) {
  {
    AnimationFixture f(0);  // once
    f.output[6] = 99.0f;
    // Before the start the first key; between keys a 12-bit blend; past the
    // end the last key, kept.
    EXPECT_EQ(f.Run(8, 0.5f), std::vector<float>({0, 0, 2048, 4096, 6144, 8192, 8192, 8192}));
    EXPECT_EQ(f.output[2], 7.0f);
    EXPECT_EQ(f.output[3], 127.0f / 128.0f);
    EXPECT_EQ(f.output[6], 99.0f);  // the untouched floats
  }
  {
    AnimationFixture f(kAnimationLoop);
    // 2 s of keys: reaching the end at 3 it is back at the start.
    EXPECT_EQ(f.Run(7, 0.5f), std::vector<float>({0, 0, 2048, 4096, 6144, 0, 2048}));
    // A step longer than the loop wraps more than once: 5.75 is 1.75.
    f.Run(1, 4.25f);
    EXPECT_FLOAT_EQ(f.animation->time, 1.75f);
    EXPECT_EQ(f.output[0], 3072);
  }
  {
    AnimationFixture f(kAnimationLoop | kAnimationBackAndForth);
    // At the end it turns back through the end key, then forward again at
    // the start.
    const std::vector<float> xs = f.Run(10, 0.5f);
    EXPECT_EQ(xs, std::vector<float>({0, 0, 2048, 4096, 6144, 8192, 6144, 4096, 2048, 0}));
    EXPECT_NE(f.animation->flags & kAnimationBackwards, 0);
    f.Run(1, 0.5f);  // below the start: forwards again
    EXPECT_EQ(f.animation->flags & kAnimationBackwards, 0);
    EXPECT_EQ(f.output[0], 2048);
    // Normals blend as bytes: halfway from 64 to 127 is 64 + 31.
    f.Run(1, 0.75f);
    EXPECT_FLOAT_EQ(f.animation->time, 2.25f);
    EXPECT_EQ(f.output[3], (64 + ((63 * 1024) >> 12)) / 128.0f);
  }
  {
    AnimationFixture f(0);
    SetAnimationModes(f.list, 3, 0);
    EXPECT_EQ(f.animation->flags, 3);
    SetAnimationModes(f.list, 1, 2);
    EXPECT_EQ(f.animation->flags, 1);
    SetAnimationModes(f.list, 0, 3);
    EXPECT_EQ(f.animation->flags, 0);
  }
}

TEST(WorldAnimation, PaintRecoloursBothGroupsKeepingAlphaBits) {
  static CarData car;
  std::memset(&car, 0, sizeof car);
  std::memset(arena, 0, sizeof arena);
  auto* table = reinterpret_cast<TrackTexture*>(arena);
  std::uint8_t* palettes = arena + 1024;
  std::uint8_t* model = car.bytes + 0x8000;
  const std::int32_t tableOffset = AnchorOffset(table), count = 4;
  std::memcpy(model + 0x14, &tableOffset, 4);
  std::memcpy(model + 0x10, &count, 4);
  for (int i = 0; i < 4; ++i) {
    table[i].flags = (i == 3 ? 2u : 1u) << 24;  // entry 3 is not a paintable palette
    table[i].palette = AnchorOffset(palettes + 64 * i);
  }
  // Group 0 position 0 uses texture 0, group 1 position 2 texture 1; entry
  // (6 x group + position) of each palette carries the alpha bit kept.
  std::uint8_t* parts = car.bytes + car_file::kPaintTextures;
  std::memset(parts, 200, 12);  // out of the table
  parts[0] = 0;
  parts[8] = 1;
  parts[9] = 3;
  palettes[64 * 1 + 2 * 8 + 1] = 1;
  palettes[64 * 3] = 0xAB;
  race.vehicleCount = 0;
  SetCarPaint(car, 31, 31, 31);  // no vehicles: nothing
  EXPECT_EQ(palettes[0], 0);
  race.vehicleCount = 1;
  SetCarPaint(car, 31, 31, 31);
  auto big = [](const std::uint8_t* p) { return p[0] << 8 | p[1]; };
  EXPECT_EQ(big(palettes), 0xFFFE);
  EXPECT_EQ(big(palettes + 2), 0x7BDE);
  EXPECT_EQ(big(palettes + 64), 0xFFFF);
  EXPECT_EQ(big(palettes + 66), 0x7BDF);
  EXPECT_EQ(palettes[64 * 3], 0xAB);
  RecolourCarPaint(car, 1, 16, 3);
  EXPECT_EQ(big(palettes), 1 << 11 | 16 << 6 | 3 << 1);
  EXPECT_EQ(big(palettes + 2), 0 << 11 | 8 << 6 | 1 << 1);
  // A vehicle given the car paints it in its own colour, five bits a
  // component.
  static Vehicle v;
  v = Vehicle{};
  SetVehicleColor(v, 0x0F, 0x88, 0xFF);
  AssignVehicleCar(v, &car);
  EXPECT_EQ(v.car, &car);
  EXPECT_EQ(big(palettes), 1 << 11 | 17 << 6 | 31 << 1);
  race = RaceGlobals{};
}

TEST(WorldAnimation, DisplayListRebasingAndConversions) {
  GfxCommand list[5] = {{0x04000000u, 0x1000u}, {0xFD000000u, 0x2FFFu}, {0xFD000000u, 0x3000u},
                        {0xB8000000u, 0x1000u}, {0x04000000u, 0x1000u}};
  EXPECT_EQ(RebaseDisplayList(list, 5, 0x1000, 0x3000, 0x100), 3u);
  EXPECT_EQ(list[0].w1, 0x1100u);
  EXPECT_EQ(list[1].w1, 0x30FFu);
  EXPECT_EQ(list[2].w1, 0x3000u);  // the end of the range is outside it
  EXPECT_EQ(list[4].w1, 0x1000u);  // after the end command
  EXPECT_EQ(SwapHalfword(0x1234), 0x3412);
  EXPECT_EQ(ModelKind(0xA7), 7);
  EXPECT_EQ(FloatToInteger(-3.75f), -3);
  EXPECT_EQ(FloatToInteger(1e30f), 0);
  EXPECT_EQ(FloatToInteger(std::nanf("")), 0);
}

TEST(WorldPaintParts, DamageLookUpAndNames) {
  PartDamage d{};
  ASSERT_TRUE(LookUpPartDamage(0, 13, &d));  // "ce-front.bmp"
  EXPECT_EQ(d.kind, 0);
  EXPECT_EQ(std::vector<int>(d.region, d.region + 4), std::vector<int>({0, 0, 0, 0}));
  EXPECT_STREQ(paintParts[0][13].fileName, "ce-front.bmp");
  ASSERT_TRUE(LookUpPartDamage(9, 10, &d));
  EXPECT_EQ(std::vector<int>(d.region, d.region + 4), std::vector<int>({0, 128, 24, 64}));
  ASSERT_TRUE(LookUpPartDamage(13, 10, &d));
  EXPECT_EQ(d.kind, 3);
  EXPECT_STREQ(paintParts[13][10].fileName, "pj-lr-rr.bmp");
  EXPECT_FALSE(LookUpPartDamage(0, 2, &d));  // the hood shows no damage
  EXPECT_STREQ(paintParts[0][2].fileName, "ce-hood.bmp");
  EXPECT_FALSE(LookUpPartDamage(0, 0, &d));  // empty slot
  EXPECT_EQ(paintParts[0][0].fileName[0], 0);
  for (int car : {11, 12}) {
    for (int image = 0; image < kPaintPartSlots; ++image) EXPECT_FALSE(LookUpPartDamage(car, image, &d));
  }
  // Every other car has its eight damage directions (one car's rear
  // corners share one image).
  for (int car = 0; car < kPaintPartCars; ++car) {
    if (car == 9 || car == 11 || car == 12 || car == 13) continue;
    int seen = 0;
    for (int image = 0; image < kPaintPartSlots; ++image) {
      if (LookUpPartDamage(car, image, &d)) seen |= 1 << d.kind;
    }
    EXPECT_EQ(seen, 0xFF) << car;
  }
  for (int car = 0; car < kPaintPartCars; ++car) EXPECT_FALSE(LookUpPartDamage(car, 30, &d));
}

TEST(WorldPaintParts, LightSnapshotsCarryTheTableToTheDrawing) {
  engineLights.stateWord = 5;
  engineLights.counts[0] = 3, engineLights.counts[2] = 9;
  engineLights.records[255].bytes[31] = 0x77;
  static LightTable snapshot;
  SnapshotLights(snapshot);
  engineLights.records[255].bytes[31] = 0;  // the engine moves on
  EXPECT_EQ(snapshot.stateWord, 5);
  EXPECT_EQ(snapshot.records[255].bytes[31], 0x77);
  SetDrawLights(snapshot);
  EXPECT_EQ(drawingLights.counts[2], 9);
  EXPECT_EQ(drawingLights.records[255].bytes[31], 0x77);
  engineLights = LightTable{};
}

}  // namespace
}  // namespace brackwind


namespace brackwind {
namespace {

TEST(WorldLoaders, NamedModelsAndEngineFiles) {
  static std::uint8_t buffer[64];
  // The converters install the reader; it fills the caller's buffer within
  // its capacity.
  SetConvertedModelReader([](const char* name, std::uint8_t* out, std::size_t capacity) {
    if (std::strcmp(name, "misc\\modelLights.blob") != 0 || capacity < 4) return false;
    std::memcpy(out, "MDL1", 4);
    return true;
  });
  EXPECT_EQ(LoadModelByName(buffer, sizeof buffer, "misc\\modelLights.blob"), buffer);
  EXPECT_EQ(std::memcmp(buffer, "MDL1", 4), 0);

  test::TempDir dir;
  const test::EngineRootAt root(dir.path());
  test::WriteFile(dir / "engine.dat", "0123456789");
  std::uint8_t bytes[16] = {};
  EXPECT_EQ(ReadEngineFile(bytes, "engine.dat", -1), 10u);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes), "0123456789");
  std::memset(bytes, 0, sizeof bytes);
  EXPECT_EQ(ReadEngineFile(bytes, "engine.dat", 4), 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes), "0123");
  SetConvertedModelReader(nullptr);
}

TEST(WorldLoadersErrors, MissingModelsAndFilesAreEngineErrors) {
  static std::uint8_t buffer[64];
  using testing::ContainsRegex;
  EXPECT_THAT(test::EngineErrorOf([] { LoadModelByName(buffer, sizeof buffer, "misc\\modelLights.blob"); }),
              ContainsRegex("GetNumForName: misc.modelLights.blob not found!"));
  SetConvertedModelReader([](const char*, std::uint8_t*, std::size_t) { return false; });
  EXPECT_EQ(test::EngineErrorOf([] { LoadModelByName(buffer, sizeof buffer, "sky.blob"); }),
            "GetNumForName: sky.blob not found!");
  SetConvertedModelReader(nullptr);
  std::uint8_t bytes[4];
  EXPECT_THAT(test::EngineErrorOf([&] { ReadEngineFile(bytes, "/nonexistent/RallyConfig.dat", -1); }),
              ContainsRegex("File /nonexistent/RallyConfig.dat missing"));
  // A file longer than its buffer is refused before a byte is read.
  test::TempDir dir;
  const test::EngineRootAt root(dir.path());
  test::WriteFile(dir / "long.dat", "0123456789");
  EXPECT_THAT(test::EngineErrorOf([&] { ReadEngineFile(bytes, "long.dat", -1); }),
              ContainsRegex("File .*long.dat has 10 bytes; its buffer holds 4\\."));
}

// The file an engine error names is the one being read when it was raised:
// the innermost scope's, the outer one's again once the inner scope ends,
// none once every scope ended; a named model that cannot be found is the
// model reader's to refuse, never the file whose reading asked for it.
TEST(WorldLoadersErrors, AnErrorNamesTheFileBeingReadAndAMissingModelNamesNone) {
  static std::uint8_t buffer[64];
  const auto fileOf = [](const auto& step) -> std::filesystem::path {
    try {
      step();
    } catch (const EngineError& error) {
      return error.File();
    }
    return "(no engine error)";
  };
  const auto fail = [] { FatalError("Error: damaged\n"); };
  {
    const EngineFileScope track("tracks/desert.trk");
    {
      const EngineFileScope car("cars/ce.rca");
      EXPECT_EQ(fileOf(fail), EngineFilePath("cars/ce.rca"));
    }
    EXPECT_EQ(fileOf(fail), EngineFilePath("tracks/desert.trk"));
    SetConvertedModelReader([](const char*, std::uint8_t*, std::size_t) { return false; });
    EXPECT_EQ(fileOf([] { LoadModelByName(buffer, sizeof buffer, "sky.blob"); }), std::filesystem::path());
    SetConvertedModelReader(nullptr);
    EXPECT_EQ(fileOf(fail), EngineFilePath("tracks/desert.trk"));
  }
  EXPECT_EQ(fileOf(fail), std::filesystem::path());
}

}  // namespace
}  // namespace brackwind
