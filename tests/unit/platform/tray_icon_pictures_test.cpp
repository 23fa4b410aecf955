// The tray icon's larger pictures: the built-in PNG files decoded to straight RGBA, checked against the
// 16 by 16 default window icon, which scripts/make-icons wrote from the same rendering as icons/16x16.png.
#include "platform/linux/tray_icon_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "app/app_context.h"

namespace mb::platform {
namespace {

std::string icon_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(MB_FIXTURES_DIR) / ".." / ".." / "icons" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DecodeIconPng, GivesTheStraightRgbaOfThePicture) {
  // icons/16x16.png is the default window icon's source: the decoder must give exactly its bytes.
  auto decoded = decode_icon_png(icon_file("16x16.png"));
  ASSERT_TRUE(std::holds_alternative<IconPicture>(decoded)) << std::get<std::string>(decoded);
  const IconPicture& picture = std::get<IconPicture>(decoded);
  EXPECT_EQ(picture.side, 16);
  EXPECT_TRUE(std::ranges::equal(picture.rgba, kDefaultWindowIcon));
}

TEST(DecodeIconPng, RefusesWhatIsNoSquarePng) {
  const std::string png = icon_file("16x16.png");
  // Empty, no picture, cut after the size, cut amid the pixels.
  for (const std::string& bad :
       {std::string(), std::string("not a picture"), png.substr(0, 33), png.substr(0, png.size() / 2)}) {
    SCOPED_TRACE(bad.size());
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_icon_png(bad)));
  }
  // A well-formed PNG of 1 by 2 red pixels: not square.
  const unsigned char tall[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x99,
      0x81, 0xb6, 0x27, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8,
      0xcf, 0xc0, 0xf0, 0x9f, 0x01, 0x44, 0x00, 0x00, 0x13, 0xf6, 0x03, 0xfd, 0x50, 0xa7, 0x5e,
      0x45, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
  };
  const auto decoded = decode_icon_png(std::string(reinterpret_cast<const char*>(tall), sizeof tall));
  ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
  EXPECT_EQ(std::get<std::string>(decoded), "the picture is 1 by 2, not square");
}

TEST(LargerTrayIcons, AreTheCommittedPicturesAt22To64Pixels) {
  const std::vector<IconPicture> pictures = larger_tray_icons();
  ASSERT_EQ(pictures.size(), std::size(kLargerTrayIconSides));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::int32_t side = kLargerTrayIconSides[i];
    SCOPED_TRACE(side);
    EXPECT_EQ(pictures[i].side, side);
    const std::string name = std::to_string(side) + "x" + std::to_string(side) + ".png";
    const auto from_file = decode_icon_png(icon_file(name));
    ASSERT_TRUE(std::holds_alternative<IconPicture>(from_file));
    EXPECT_EQ(pictures[i], std::get<IconPicture>(from_file))
        << "the built-in " << name << " is not the file's";
    // The tile's rounded corners are clear, its middle opaque.
    const auto alpha = [&](std::int32_t x, std::int32_t y) {
      return pictures[i].rgba[(y * side + x) * 4 + 3];
    };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(side - 1, side - 1), 0);
    EXPECT_EQ(alpha(side / 2, side / 2), 255);
  }
  EXPECT_EQ(std::vector<std::int32_t>(std::begin(kLargerTrayIconSides), std::end(kLargerTrayIconSides)),
            (std::vector<std::int32_t>{22, 24, 32, 48, 64}));
}

}  // namespace
}  // namespace mb::platform
