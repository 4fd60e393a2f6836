// The intro's movie decoding without a window, so that it also runs under
// the sanitizers: pictures against the ffmpeg tool's own decode, sound in
// the player's format, seeking, and the refusal of oversized, truncated,
// foreign and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/movie_decoder.h"
#include "sdl/refused_files.h"
#include "support/movie_fixture.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

double MeanDifference(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

class MovieDecoderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    ASSERT_TRUE(test::MakeTestMovie(movie_, {}));
  }
  // Reads until the first picture at or after `seconds`; counts the sound.
  bool ReadPictureAt(MovieDecoder& decoder, double seconds, std::vector<uint8_t>& rgba, size_t* soundFrames) {
    for (int i = 0; i < 1000; ++i) {
      const MovieDecoder::Sample sample = decoder.Read();
      if (sample.kind == MovieDecoder::SampleKind::Audio && soundFrames != nullptr) {
        *soundFrames += decoder.Sound().size() / 2;
      }
      if (sample.kind == MovieDecoder::SampleKind::Video && sample.time >= static_cast<int64_t>(seconds * 1e7)) {
        return decoder.CopyVideo(rgba);
      }
      if (sample.kind == MovieDecoder::SampleKind::End || sample.kind == MovieDecoder::SampleKind::Error) return false;
    }
    return false;
  }
  test::TempDir dir_{"movie-decoder"};
  fs::path movie_ = dir_ / "movie.mp4";
};

TEST_F(MovieDecoderTest, PicturesMatchTheToolAndSoundComesAsStereoAt48k) {
  auto decoder = MovieDecoder::Open(test::EntryAt(movie_), {});
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->Width(), 320);
  EXPECT_EQ(decoder->Height(), 240);
  EXPECT_NEAR(decoder->Duration(), 2.0, 0.1);
  EXPECT_TRUE(decoder->HasSound());
  std::vector<uint8_t> rgba(320 * 240 * 4);
  size_t sound = 0;
  ASSERT_TRUE(ReadPictureAt(*decoder, 0.5, rgba, &sound));
  const auto reference = test::DecodeFrameWithFfmpeg(movie_, 0.5, 320, 240);
  const auto other = test::DecodeFrameWithFfmpeg(movie_, 1.0, 320, 240);
  ASSERT_TRUE(reference && other);
  const double same = MeanDifference(rgba, *reference);
  EXPECT_LT(same, 3.0);
  EXPECT_GT(MeanDifference(rgba, *other), 4.0 * same + 5.0);
  // The sound runs ahead of the pictures by no more than a few frames of it.
  EXPECT_GT(sound, 48000u * 4 / 10);
  EXPECT_LT(sound, 48000u * 8 / 10);

  // To the end: every stream drains, the video first or together.
  int pictures = 16;
  for (int i = 0; i < 2000; ++i) {
    const MovieDecoder::Sample sample = decoder->Read();
    if (sample.kind == MovieDecoder::SampleKind::Video) ++pictures;
    if (sample.kind == MovieDecoder::SampleKind::End) break;
    ASSERT_NE(sample.kind, MovieDecoder::SampleKind::Error);
  }
  EXPECT_EQ(pictures, 60);
  EXPECT_TRUE(decoder->VideoEnded());

  // A seek lands on the picture at or before the target and drops earlier sound.
  ASSERT_TRUE(decoder->Seek(1.0));
  EXPECT_FALSE(decoder->VideoEnded());
  ASSERT_TRUE(ReadPictureAt(*decoder, 1.0, rgba, nullptr));
  const auto atOne = test::DecodeFrameWithFfmpeg(movie_, 1.0, 320, 240);
  EXPECT_LT(MeanDifference(rgba, *atOne), 3.0);
  EXPECT_FALSE(decoder->Seek(-1.0));
  EXPECT_FALSE(decoder->Seek(NAN));

  // Without sound asked for, no sound comes.
  auto silent = MovieDecoder::Open(test::EntryAt(movie_), {.sound = false, .threads = 1});
  ASSERT_NE(silent, nullptr);
  EXPECT_FALSE(silent->HasSound());
  for (int i = 0; i < 20; ++i) EXPECT_NE(silent->Read().kind, MovieDecoder::SampleKind::Audio);
}

// A picture converted in bands of rows on several threads is byte for
// byte the picture converted whole.
TEST_F(MovieDecoderTest, BandedConversionEqualsTheWholePicture) {
  std::vector<std::vector<uint8_t>> pictures;
  for (const int32_t threads : {1, 3, 2}) {
    auto decoder = MovieDecoder::Open(test::EntryAt(movie_), {.sound = false, .threads = 1, .conversionThreads = threads});
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> rgba(320 * 240 * 4, 0);
    ASSERT_TRUE(ReadPictureAt(*decoder, 0.5, rgba, nullptr));
    pictures.push_back(std::move(rgba));
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_TRUE(pictures[0] == pictures[2]);
  // Not a black picture taken for the expected one.
  std::vector<uint8_t> black(pictures[0].size(), 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  EXPECT_GT(MeanDifference(pictures[0], black), 20.0);
}

TEST_F(MovieDecoderTest, OversizedTruncatedForeignAndDamagedFiles) {
  TakeRefusedFiles();
  ASSERT_TRUE(test::MakeTestMovie(dir_ / "wide.mp4", {.width = 4098, .height = 16, .seconds = 0.2, .sound = false}));
  EXPECT_EQ(MovieDecoder::Open(test::EntryAt(dir_ / "wide.mp4"), {}), nullptr);
  EXPECT_EQ(RefusalReason(dir_ / "wide.mp4"), "its pictures are 4098 x 16, larger than the 4096 x 4096 the game plays");
  TakeRefusedFiles();
  ASSERT_TRUE(test::MakeTestMovie(dir_ / "edge.mp4", {.width = 4096, .height = 16, .seconds = 0.2, .sound = false}));
  EXPECT_NE(MovieDecoder::Open(test::EntryAt(dir_ / "edge.mp4"), {}), nullptr);

  const std::string bytes = test::ReadFile(movie_);
  test::WriteFile(dir_ / "half.mp4", std::string_view(bytes).substr(0, bytes.size() / 2));
  test::WriteFile(dir_ / "noise.mp4", std::string(4096, '\x5a'));
  // A list that names other files must not be followed.
  test::WriteFile(dir_ / "list.mp4", "ffconcat version 1.0\nfile '" + movie_.string() + "'\n");
  test::WriteFile(dir_ / "empty.mp4", "");
  for (const char* name : {"half.mp4", "noise.mp4", "list.mp4", "empty.mp4", "missing.mp4"}) {
    EXPECT_EQ(MovieDecoder::Open(test::EntryAt(dir_ / name), {}), nullptr) << name;
  }

  // Damage after the header: the movie opens, then ends (or fails) within
  // a bounded number of reads instead of decoding garbage for ever.
  ASSERT_TRUE(test::MakeTestMovie(dir_ / "mkv.mkv", {.seconds = 2.0}));
  std::string mkv = test::ReadFile(dir_ / "mkv.mkv");
  for (size_t i = mkv.size() / 3; i < mkv.size(); i += 7) mkv[i] = static_cast<char>(mkv[i] ^ 0x5A);
  test::WriteFile(dir_ / "damaged.mkv", mkv);
  if (auto damaged = MovieDecoder::Open(test::EntryAt(dir_ / "damaged.mkv"), {})) {
    std::vector<uint8_t> rgba(static_cast<size_t>(damaged->Width()) * static_cast<size_t>(damaged->Height()) * 4);
    bool over = false;
    for (int i = 0; i < 2000 && !over; ++i) {
      const MovieDecoder::Sample sample = damaged->Read();
      if (sample.kind == MovieDecoder::SampleKind::Video) damaged->CopyVideo(rgba);
      over = sample.kind == MovieDecoder::SampleKind::End || sample.kind == MovieDecoder::SampleKind::Error;
    }
    EXPECT_TRUE(over);
  }
}

}  // namespace
}  // namespace brackwind
