#pragma once
// The application icon at the sizes panels draw a tray icon at (22 to 32 pixels, more on HiDPI screens),
// offered beside the 16 × 16 default window icon so that a panel picks the size it draws instead of
// scaling up 16 pixels. They are the committed icons/<n>x<n>.png (scripts/make-icons), built into the
// program and decoded with GdkPixbuf.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mb::platform {

// A square picture: side × side pixels of red, green, blue and alpha (not premultiplied), row by row.
struct IconPicture {
  std::int32_t side = 0;
  std::vector<std::uint8_t> rgba;

  bool operator==(const IconPicture&) const = default;
};

// The sides of the larger pictures, smallest first.
inline constexpr std::int32_t kLargerTrayIconSides[] = {22, 24, 32, 48, 64};

// Decodes a square PNG picture; the decoder's error text when it is no PNG, is cut short or is not square.
std::variant<IconPicture, std::string> decode_icon_png(std::string_view png);

// The larger pictures, in the order of kLargerTrayIconSides. One that does not decode (a broken build)
// is left out and reported on standard error: the tray icon still has its 16 × 16 picture.
std::vector<IconPicture> larger_tray_icons();

}  // namespace mb::platform
