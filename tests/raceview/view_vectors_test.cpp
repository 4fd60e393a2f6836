#include <gtest/gtest.h>

#include "raceview/view_vectors.h"

#include <cmath>
#include <limits>

namespace brackwind {
namespace {

TEST(ViewVectors, NormaliseGivesUnitLengthAndLeavesAVectorWithoutALengthAsItIs) {
  const Vec3d unit = Normalise({3.0, 0.0, -4.0});
  EXPECT_DOUBLE_EQ(unit[0], 0.6);
  EXPECT_DOUBLE_EQ(unit[2], -0.8);

  // The camera and the light code both meet a zero axis (a camera looking
  // straight down) and must not turn it into NaNs.
  const Vec3d zero = Normalise({0.0, 0.0, 0.0});
  EXPECT_TRUE(IsZero(zero));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Vec3d partlyNan = Normalise({nan, 1.0, 0.0});
  EXPECT_TRUE(std::isnan(partlyNan[0]));
  EXPECT_EQ(partlyNan[1], 1.0) << "the other components are kept";
  EXPECT_EQ(partlyNan[2], 0.0);
}

}  // namespace
}  // namespace brackwind
