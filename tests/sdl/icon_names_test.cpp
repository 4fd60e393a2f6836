// The names of imported icon images, which come from the user's files.
#include <gtest/gtest.h>

#include "sdl/icon_names.h"

namespace brackwind {
namespace {

TEST(IconNames, ParseAndCompose) {
  EXPECT_EQ(ParseIconPngName("32x32x8.png"), (IconImageInfo{32, 32, 8}));
  EXPECT_EQ(ComposeIconPngName({48, 16, 32}), "48x16x32.png");
  for (const char* bad : {"48x48.png", "0x16x32.png", "16x16x32x1.png", "16x16x32.PNG", "16X16x32.png",
                          "-1x16x32.png", "16x16x4294967296.png", " 16x16x32.png", "16x16x.png", "x16x16.png"}) {
    EXPECT_EQ(ParseIconPngName(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brackwind
