// The built-in 16 by 16 window icon: straight RGBA, row by row, with the tile's rounded corners clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "app/app_context.h"

namespace mb {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

Rgba pixel(std::size_t x, std::size_t y) {
  const std::size_t at = (y * kWindowIconSide + x) * 4;
  return {kDefaultWindowIcon[at], kDefaultWindowIcon[at + 1], kDefaultWindowIcon[at + 2],
          kDefaultWindowIcon[at + 3]};
}

TEST(DefaultWindowIcon, CornersAreClearAndTheMiddleIsOpaque) {
  constexpr std::size_t kLast = kWindowIconSide - 1;
  struct Case {
    std::size_t x, y;
    bool opaque;
  };
  for (const Case& c :
       {Case{0, 0, false}, Case{kLast, 0, false}, Case{0, kLast, false}, Case{kLast, kLast, false},
        Case{8, 8, true}, Case{8, 0, true}, Case{0, 8, true}, Case{kLast, 8, true}}) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y);
    EXPECT_EQ(pixel(c.x, c.y).a, c.opaque ? 255 : 0);
  }
}

TEST(DefaultWindowIcon, EdgePixelsKeepTheirColourUnderPartialAlpha) {
  // Premultiplied pixels could never have a colour channel above their alpha; the tile's anti-aliased
  // corners are dark, so only straight alpha shows a faint pixel brighter than its coverage.
  bool straight = false;
  for (std::size_t y = 0; y < kWindowIconSide; ++y) {
    for (std::size_t x = 0; x < kWindowIconSide; ++x) {
      const Rgba p = pixel(x, y);
      if (p.a > 0 && p.a < 64 && std::max({p.r, p.g, p.b}) > p.a) straight = true;
    }
  }
  EXPECT_TRUE(straight);
}

}  // namespace
}  // namespace mb
