// The intro's rules without a window: the pack's intro description and its
// checks, the progress bar's geometry, the title's back-and-forth clock, the
// splash timeline stepped at 1/60 s as a script steps it (regions, skips,
// the wait for the wipe), the legal lines, and the credits read from a
// synthetic cartridge segment (pages, scrolling lines, damaged lists).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "frontend/credits_roll.h"
#include "frontend/intro_screen.h"
#include "frontend/intro_sequence.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json Video(const std::string& file) { return {{"type", "video"}, {"file", file}}; }

TEST(IntroSequenceDescription, DefaultsAndControls) {
  const json intro = json::array({Video("intro/movie.mp4"),
                                  {{"type", "image"}, {"file", "intro/legal.png"}, {"duration", 4}},
                                  {{"type", "model"}, {"file", "m.gltf"}, {"skippable", false}, {"scale", 2}, {"depth", -300}}});
  const json pack = {{"videoControls",
                      {{"seekSeconds", 5}, {"progressBar", false}, {"progressTop", {300, -4, 12.7}},
                       {"progressBottom", {1, 2, 3, 99}}}}};
  const auto d = ReadIntroSequence(PackTreeRoot("/packs/p"), intro, pack);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->items.size(), 3u);
  EXPECT_EQ(d->items[0].path.Name(), "/packs/p/intro/movie.mp4");
  EXPECT_EQ(d->items[0].duration, 0.0f);
  EXPECT_TRUE(d->items[0].skippable);
  EXPECT_EQ(d->items[0].scale, 0.03125f);
  EXPECT_EQ(d->items[0].depth, -50.0f);
  EXPECT_EQ(d->items[1].duration, 4.0f);
  EXPECT_FALSE(d->items[2].skippable);
  EXPECT_EQ(d->items[2].scale, 2.0f);
  EXPECT_EQ(d->items[2].depth, -300.0f);
  EXPECT_EQ(d->seekSeconds, 5.0);
  EXPECT_FALSE(d->progressBar);
  EXPECT_EQ(d->progressTop, (std::array<uint8_t, 4>{255, 0, 12, 255}));
  EXPECT_EQ(d->progressBottom, (std::array<uint8_t, 4>{1, 2, 3, 255}));

  // Without controls: the defaults; an image without a duration shows 2 s.
  const auto plain = ReadIntroSequence(PackTreeRoot("/p"), json::array({{{"type", "image"}, {"file", "a.png"}}}), json::object());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->items[0].duration, 2.0f);
  EXPECT_EQ(plain->seekSeconds, 2.0);
  EXPECT_TRUE(plain->progressBar);
  EXPECT_EQ(plain->progressTop, (std::array<uint8_t, 4>{255, 245, 0, 255}));
  EXPECT_EQ(plain->progressBottom, (std::array<uint8_t, 4>{190, 0, 0, 255}));
}

TEST(IntroSequenceDescription, ItemCountLimits) {
  json many = json::array();
  for (int i = 0; i < 64; ++i) many.push_back(Video("m.mp4"));
  EXPECT_TRUE(ReadIntroSequence(PackTreeRoot("/p"), many, json::object()));
  many.push_back(Video("m.mp4"));
  EXPECT_FALSE(ReadIntroSequence(PackTreeRoot("/p"), many, json::object()));
  const auto empty = ReadIntroSequence(PackTreeRoot("/p"), json::array(), json::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

TEST(IntroSequenceDescription, EveryBrokenRuleRejectsTheWholeSequence) {
  struct Case {
    const char* what;
    json item;
    json controls;
  };
  const json ok = Video("m.mp4");
  auto with = [&](const char* key, json value) {
    json item = ok;
    item[key] = std::move(value);
    return item;
  };
  const std::vector<Case> cases = {
      {"an image lasting 0 s", {{"type", "image"}, {"file", "a.png"}, {"duration", 0}}, nullptr},
      {"a model at depth -1", {{"type", "model"}, {"file", "a.gltf"}, {"depth", -1}}, nullptr},
      {"a model beyond depth -100000", {{"type", "model"}, {"file", "a.gltf"}, {"depth", -100001}}, nullptr},
      {"an empty file", with("file", ""), nullptr},
      {"an absolute file", with("file", "/etc/passwd"), nullptr},
      {"a drive", with("file", "C:intro.mp4"), nullptr},
      {"a .. element", with("file", "intro/../../x.mp4"), nullptr},
      {"a .. between backslashes", with("file", "intro\\..\\x.mp4"), nullptr},
      {"an unknown type", with("type", "sound"), nullptr},
      {"a number for the file", with("file", 3), nullptr},
      {"no type", {{"file", "m.mp4"}}, nullptr},
      {"no file", {{"type", "video"}}, nullptr},
      {"a duration past an hour", with("duration", 3601), nullptr},
      {"a negative duration", with("duration", -1), nullptr},
      {"a text duration", with("duration", "2"), nullptr},
      {"a text for skippable", with("skippable", "yes"), nullptr},
      {"a scale of 0", with("scale", 0), nullptr},
      {"a scale past 1000", with("scale", 1000.5), nullptr},
      {"an item that is no object", json::array({1}), nullptr},
      {"a seek step of 0", ok, {{"seekSeconds", 0}}},
      {"a seek step past an hour", ok, {{"seekSeconds", 4000}}},
      {"a progress switch as a number", ok, {{"progressBar", 1}}},
      {"a colour of two numbers", ok, {{"progressTop", {1, 2}}}},
      {"a colour with a text", ok, {{"progressBottom", {1, "2", 3}}}},
      {"controls that are no object", ok, json::array()},
  };
  for (const Case& c : cases) {
    json pack = json::object();
    if (!c.controls.is_null()) pack["videoControls"] = c.controls;
    EXPECT_FALSE(ReadIntroSequence(PackTreeRoot("/p"), json::array({ok, c.item}), pack)) << c.what;
  }
  EXPECT_FALSE(ReadIntroSequence(PackTreeRoot("/p"), json::object(), json::object())) << "an intro that is no array";
}

TEST(IntroProgressBar, FitsThePictureAreaAndFillsToTheFraction) {
  // 1280 x 720 showing a 4:3 picture: the area is 960 wide from x 160.
  const std::array<uint8_t, 4> top{255, 245, 0, 255};
  const std::array<uint8_t, 4> bottom{190, 0, 0, 255};
  const std::vector<FlatVertex> q = ProgressBarQuads(1280, 720, 4.0f / 3.0f, 0.25, top, bottom);
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(q[0].x, 160.0f);
  EXPECT_EQ(q[1].x, 1120.0f);
  EXPECT_EQ(q[0].y, 718.0f);
  EXPECT_EQ(q[2].y, 720.0f);
  EXPECT_EQ(q[0].colour[3], 220);
  EXPECT_EQ(q[4].x, 160.0f);
  EXPECT_EQ(q[5].x, 400.0f);
  EXPECT_EQ(q[4].colour[1], 245);  // upper corners: the top colour
  EXPECT_EQ(q[6].colour[0], 190);  // lower corners: the bottom colour
  // A tall output: the area is letterboxed, its bottom edge moves up.
  const auto tall = ProgressBarQuads(640, 960, 4.0f / 3.0f, 1.0, top, bottom);
  EXPECT_EQ(tall[2].y, 240.0f + 480.0f);
  EXPECT_EQ(tall[5].x, 640.0f);
  // No ratio: the whole output; nothing filled at 0; nothing for a zero size.
  const auto whole = ProgressBarQuads(300, 200, 0.0f, 0.0, top, bottom);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[1].x, 300.0f);
  EXPECT_TRUE(ProgressBarQuads(0, 200, 0.0f, 0.5, top, bottom).empty());
}

TEST(IntroTitleClock, RunsBackAndForthAndStandsStillOnAnEmptySpan) {
  float clock = 0.5f;
  bool backwards = false;
  StepTitleClock(clock, backwards, 0.0f, 1.0f, 0.7f);  // 1.2: reflected to 0.8
  EXPECT_FLOAT_EQ(clock, 0.8f);
  EXPECT_TRUE(backwards);
  StepTitleClock(clock, backwards, 0.0f, 1.0f, 1.0f);  // -0.2: reflected to 0.2
  EXPECT_FLOAT_EQ(clock, 0.2f);
  EXPECT_FALSE(backwards);
  // Overshooting by whole cycles: reduced first, then reflected.
  clock = 0.5f;
  StepTitleClock(clock, backwards, 0.0f, 1.0f, 4.6f);  // 5.1 -> 1.1 -> 0.9
  EXPECT_NEAR(clock, 0.9f, 1e-5);
  EXPECT_TRUE(backwards);
  // An end not after the start: no animation, and no endless loop.
  for (const float end : {1.0f, 0.5f, NAN}) {
    clock = 1.0f;
    backwards = false;
    StepTitleClock(clock, backwards, 1.0f, end, 0.1f);
    EXPECT_EQ(clock, 1.0f);
    EXPECT_FALSE(backwards);
  }
}

// The splash without models: its timeline alone, stepped at 1/60 s.
struct SplashRun {
  IntroScreen intro;
  int frames = 0;
  explicit SplashRun(const char* region) {
    intro.timeline = SplashTimelineFor(region);
    intro.usaLayout = std::string(region) == "usa";
    RestartIntro(intro);
  }
  IntroResult Step(bool skip = false) {
    ++frames;
    IntroInput input;
    input.skip = skip;
    return TickIntro(intro, 1.0f / 60.0f, input);
  }
  // Steps until the clock reaches `clock` (or the intro ends); the last answer.
  IntroResult RunTo(float clock) {
    IntroResult answer = IntroResult::kRunning;
    while (answer == IntroResult::kRunning && intro.clock < clock && frames < 100000) answer = Step();
    return answer;
  }
};

TEST(IntroSplash, EachRegionEndsAtItsTableTimeWithoutInput) {
  struct Case {
    const char* region;
    float end;
  };
  for (const Case c : {Case{"usa", 24.2f}, Case{"eur", 18.2f}, Case{"jpn", 16.8f}, Case{"asia", 18.2f}}) {
    SplashRun run(c.region);
    IntroResult answer = IntroResult::kRunning;
    float fadeStartedAt = -1.0f;
    while (answer == IntroResult::kRunning && run.frames < 100000) {
      answer = run.Step();
      if (run.intro.fadingOut && fadeStartedAt < 0.0f) fadeStartedAt = run.intro.clock;
    }
    EXPECT_EQ(answer, IntroResult::kFinished) << c.region;
    EXPECT_NEAR(fadeStartedAt, c.end, 1.0f / 60.0f + 1e-3) << c.region;
    // 0.2 s of opening wipe, the timeline, 0.2 s of closing wipe, each wipe's
    // first step (which does not move) and the step that notices the end.
    const float seconds = static_cast<float>(run.frames) / 60.0f;
    EXPECT_NEAR(seconds, c.end + 0.4f + 4.0f / 60.0f, 1.5f / 60.0f) << c.region;
  }
}

TEST(IntroSplash, TheClockWaitsWhileThePictureOpens) {
  SplashRun run("usa");
  for (int i = 0; i < 12; ++i) run.Step();
  EXPECT_EQ(run.intro.clock, 0.0f);
  for (int i = 0; i < 4; ++i) run.Step();
  EXPECT_GT(run.intro.clock, 0.0f);
  EXPECT_LT(run.intro.clock, 4.0f / 60.0f + 1e-4f);
}

TEST(IntroSplash, SkipJumpsToTheLegalScreenAndASecondSkipEndsIt) {
  SplashRun run("usa");
  run.RunTo(3.0f);
  EXPECT_EQ(run.Step(true), IntroResult::kRunning);
  EXPECT_FLOAT_EQ(run.intro.clock, 17.2f);
  EXPECT_TRUE(run.intro.skipped);
  EXPECT_FALSE(run.intro.fadingOut);
  // Within the first 2 s of the legal screen a skip does not end it.
  run.RunTo(18.0f);
  EXPECT_EQ(run.Step(true), IntroResult::kRunning);
  EXPECT_FALSE(run.intro.fadingOut);
  // Without another press, the fade starts as soon as the threshold passes.
  run.RunTo(19.2f);
  run.Step();
  EXPECT_TRUE(run.intro.fadingOut);
  EXPECT_LT(run.intro.clock, 19.3f);
  IntroResult answer = IntroResult::kRunning;
  while (answer == IntroResult::kRunning && run.frames < 10000) answer = run.Step();
  EXPECT_EQ(answer, IntroResult::kSkipped);

  // A skip after the threshold ends the intro at once.
  SplashRun late("eur");
  late.RunTo(15.5f);
  late.Step(true);
  EXPECT_TRUE(late.intro.fadingOut);
  IntroResult lateAnswer = IntroResult::kRunning;
  while (lateAnswer == IntroResult::kRunning && late.frames < 10000) lateAnswer = late.Step();
  EXPECT_EQ(lateAnswer, IntroResult::kSkipped);
  EXPECT_LT(late.intro.clock, 15.9f);
}

TEST(IntroSplash, CaptionsFadeInHoldAndFadeOut) {
  EXPECT_LE(IntroCaptionBrightness(4.0f, 4.0f), 0);
  EXPECT_EQ(IntroCaptionBrightness(4.0f, 5.875f), 73);
  EXPECT_EQ(IntroCaptionBrightness(4.0f, 7.0f), 200);
  EXPECT_EQ(IntroCaptionBrightness(4.0f, 7.625f), 73);
  EXPECT_LE(IntroCaptionBrightness(4.0f, 8.0f), 0);
}

TEST(IntroSplash, LegalLinesByLayout) {
  const auto usa = LegalScreenLines(true, true);
  ASSERT_EQ(usa.size(), 7u);
  EXPECT_EQ(usa[0].y, 40);
  EXPECT_EQ(usa[0].size, 10);
  EXPECT_NE(usa[0].text.find("0.0."), std::string::npos);
  EXPECT_EQ(usa[1].text.front(), 'O');
  EXPECT_EQ(usa[1].y, 190);
  EXPECT_EQ(usa[2].y, 197);
  EXPECT_EQ(usa[3].y, 204);
  EXPECT_EQ(usa[4].y, 211);
  EXPECT_EQ(usa[5].y, 224);
  EXPECT_EQ(usa[6].text, "c");
  EXPECT_EQ(usa[6].x, 78);
  EXPECT_EQ(usa[6].size, 3);
  const auto eur = LegalScreenLines(false, false);
  ASSERT_EQ(eur.size(), 4u);
  EXPECT_EQ(eur[0].y, 195);
  EXPECT_EQ(eur[1].y, 202);
  EXPECT_EQ(eur[2].y, 214);
  EXPECT_EQ(eur[3].y, 195);
}

// A main segment with the credits lists at a release's addresses.
struct CreditsSegment {
  CartridgeSegment segment;
  explicit CreditsSegment(size_t bytes) { segment.bytes.assign(bytes, 0); }
  uint32_t text = 0;  // next free string address
  void Word(uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      segment.bytes[address - kSegmentBaseAddress + static_cast<uint32_t>(i)] =
          static_cast<uint8_t>(value >> (24 - 8 * i));
    }
  }
  uint32_t String(const std::string& s) {
    const uint32_t at = text;
    std::memcpy(&segment.bytes[at - kSegmentBaseAddress], s.c_str(), s.size() + 1);
    text += static_cast<uint32_t>(s.size() + 1);
    return at;
  }
};

CreditsSegment UsaCredits() {
  const CreditsAddresses usa = *CreditsAddressesOf("usa");
  CreditsSegment s(usa.lines + 0x400 - kSegmentBaseAddress);
  s.text = usa.lines + 0x100;
  // Page 0: a title and three lines, 2 s; page 1: no title, one line, 1 s.
  s.Word(usa.pages, s.String("DIRECTOR"));
  s.Word(usa.pages + 4, std::bit_cast<uint32_t>(2.0f));
  s.Word(usa.pages + 8, s.String("ONE"));
  s.Word(usa.pages + 12, s.String("TWO"));
  s.Word(usa.pages + 16, s.String("THREE"));
  s.Word(usa.pages + 32, s.String(""));
  s.Word(usa.pages + 36, std::bit_cast<uint32_t>(1.0f));
  s.Word(usa.pages + 40, s.String("ALONE"));
  // Lines: sizes 20 and 10 with gaps 40 and 5, then the end mark.
  s.Word(usa.lines + 4, 20);
  s.Word(usa.lines + 8, 40);
  s.Word(usa.lines + 12, s.String("STAFF"));
  s.Word(usa.lines + 16 + 4, 10);
  s.Word(usa.lines + 16 + 8, 5);
  s.Word(usa.lines + 16 + 12, s.String("NAME"));
  return s;
}

struct DemoMode {
  DemoMode(int32_t kind) {
    race.gameMode = kModeDemo;
    raceLoad.demoKind = kind;
  }
  ~DemoMode() {
    race.gameMode = kModeSeason;
    raceLoad.demoKind = 0;
  }
};

TEST(CreditsRoll, PagesFromTheSegmentLaidOutByTheirLineCount) {
  CreditsSegment s = UsaCredits();
  CreditsRoll roll;
  roll.Read(s.segment, *CreditsAddressesOf("usa"));
  ASSERT_EQ(roll.Pages().size(), 2u);
  EXPECT_EQ(roll.Pages()[0].title, "DIRECTOR");
  EXPECT_EQ(roll.Pages()[0].lines, (std::vector<std::string>{"ONE", "TWO", "THREE"}));
  EXPECT_EQ(roll.Pages()[1].duration, 1.0f);

  DemoMode mode(1);
  // Each page starts with half a second of nothing.
  auto emptyForHalfASecond = [&roll] {
    for (int i = 0; i < 14; ++i) {
      EXPECT_TRUE(roll.VisibleTexts().empty()) << "step " << i;
      roll.Advance(1.0f / 30.0f);
    }
    EXPECT_TRUE(roll.VisibleTexts().empty()) << "0.47 s";
    roll.Advance(1.0f / 30.0f);
    roll.Advance(1.0f / 30.0f);
    EXPECT_FALSE(roll.VisibleTexts().empty()) << "0.53 s";
  };
  emptyForHalfASecond();
  auto texts = roll.VisibleTexts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].y, 102);
  EXPECT_EQ(texts[1].y, 122);
  EXPECT_EQ(texts[2].y, 142);
  EXPECT_EQ(texts[0].size, 20);
  EXPECT_EQ(texts[3].text, "DIRECTOR");
  EXPECT_EQ(texts[3].y, 82);
  EXPECT_EQ(texts[3].size, 15);
  while (roll.CurrentPage() == 0) roll.Advance(1.0f / 30.0f);
  emptyForHalfASecond();
  texts = roll.VisibleTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].y, 127 - 10);  // no title: 5 higher
  while (roll.CurrentPage() == 1) roll.Advance(1.0f / 30.0f);
  for (int i = 0; i < 100; ++i) roll.Advance(1.0f / 30.0f);
  EXPECT_TRUE(roll.VisibleTexts().empty());
  EXPECT_EQ(roll.CurrentPage(), 2u);
}

TEST(CreditsRoll, ScrollingLinesEnterAndLeaveTheScreen) {
  CreditsSegment s = UsaCredits();
  CreditsRoll roll;
  roll.Read(s.segment, *CreditsAddressesOf("usa"));
  ASSERT_EQ(roll.Lines().size(), 2u);
  EXPECT_EQ(roll.Lines()[0].y, 240 + 15);
  EXPECT_EQ(roll.Lines()[1].y, 240 + 60 + 7);
  DemoMode mode(2);
  EXPECT_EQ(roll.VisibleTexts().size(), 1u);
  // The second line starts at 307: visible after 28 steps at 279.
  for (int i = 0; i < 27; ++i) roll.Advance(1.0f / 30.0f);
  EXPECT_EQ(roll.VisibleTexts().size(), 1u);
  roll.Advance(1.0f / 30.0f);
  EXPECT_EQ(roll.VisibleTexts().size(), 2u);
  EXPECT_EQ(roll.VisibleTexts()[1].y, 279);
  while (roll.Lines()[1].y >= -79) roll.Advance(0.0f);
  EXPECT_TRUE(roll.VisibleTexts().empty());
  // Outside a demo race nothing moves or shows.
  race.gameMode = kModeArcade;
  const int32_t y = roll.Lines()[0].y;
  roll.Advance(1.0f / 30.0f);
  EXPECT_EQ(roll.Lines()[0].y, y);
  EXPECT_TRUE(roll.VisibleTexts().empty());
}

TEST(CreditsRoll, ListsThatRunOffTheSegmentOrOverflowStopSafely) {
  const CreditsAddresses usa = *CreditsAddressesOf("usa");
  // A segment that ends 20 bytes into the second page record and 8 into the
  // second line record: one whole record of each.
  CreditsSegment s(usa.lines + 16 + 8 - kSegmentBaseAddress);
  s.text = usa.pages + 0x40;
  s.Word(usa.pages, s.String("A"));
  s.Word(usa.pages + 32, s.String("B"));  // lies past the cut below
  s.segment.bytes.resize(usa.pages + 32 + 20 - kSegmentBaseAddress);
  CreditsRoll roll;
  roll.Read(s.segment, usa);
  EXPECT_EQ(roll.Pages().size(), 1u);

  // Sizes and gaps at the ends of the 32-bit range: the running position
  // does not wrap, the line positions saturate.
  CreditsSegment big(usa.lines + 0x200 - kSegmentBaseAddress);
  big.text = usa.lines + 0x100;
  for (uint32_t k = 0; k < 4; ++k) {
    big.Word(usa.lines + 16 * k + 4, 0x7FFFFFFF);
    big.Word(usa.lines + 16 * k + 8, 0x7FFFFFFF);
    big.Word(usa.lines + 16 * k + 12, big.String("X"));
  }
  roll.Read(big.segment, usa);
  ASSERT_EQ(roll.Lines().size(), 4u);
  EXPECT_EQ(roll.Lines()[0].y, 240 + 0x7FFFFFFF / 4 * 3 + 2);  // 240 + (2^31 - 1) x 3 / 4
  for (size_t k = 1; k < 4; ++k) EXPECT_EQ(roll.Lines()[k].y, 0x7FFFFFFF);
}

TEST(CreditsRoll, LoadKeysTheTableOnTheReleaseAndReportsMissingSegments) {
  test::TempDir dir("credits");
  CreditsSegment s = UsaCredits();
  // The release's whole length, as the import writes it.
  s.segment.bytes.resize(std::max<size_t>(s.segment.bytes.size(), FindRomReleaseInfo(RomRelease::Usa)->segmentLength), 0);
  const fs::path usa = dir / "usa";
  test::WriteFile(usa / "cartridge.ini", "[Cartridge]\r\nRegion=usa\r\nRelease=usa\r\n");
  test::WriteFile(usa / "segment.bin",
                  std::string_view(reinterpret_cast<const char*>(s.segment.bytes.data()), s.segment.bytes.size()));
  CreditsRoll roll;
  EXPECT_TRUE(roll.Load(PackTreeRoot(usa)));
  EXPECT_EQ(roll.Pages().size(), 2u);

  // The asia release is recorded as usa but has its own addresses: no table.
  const fs::path asia = dir / "asia";
  test::WriteFile(asia / "cartridge.ini", "[Cartridge]\r\nRegion=usa\r\nRelease=asia\r\n");
  test::WriteFile(asia / "segment.bin", test::ReadFile(usa / "segment.bin"));
  test::LogCapture log;
  EXPECT_FALSE(roll.Load(PackTreeRoot(asia)));
  EXPECT_TRUE(roll.Pages().empty());
  EXPECT_EQ(log.Count("Missing credits segment in " + asia.string() + "."), 1u);
  // No segment at all.
  const fs::path none = dir / "none";
  test::WriteFile(none / "cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");
  EXPECT_FALSE(roll.Load(PackTreeRoot(none)));
  EXPECT_EQ(log.Count("Missing credits segment in " + none.string() + "."), 1u);
}

}  // namespace
}  // namespace brackwind
