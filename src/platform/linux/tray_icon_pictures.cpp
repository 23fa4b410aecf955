#include "platform/linux/tray_icon_pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "embedded/_22x22_png.h"
#include "embedded/_24x24_png.h"
#include "embedded/_32x32_png.h"
#include "embedded/_48x48_png.h"
#include "embedded/_64x64_png.h"
#include "platform/linux/glib_handles.h"

namespace mb::platform {

namespace {

// The built-in PNG files, in the order of kLargerTrayIconSides.
constexpr const std::string_view* kLargerTrayIconFiles[] = {&kTrayIcon22Png, &kTrayIcon24Png, &kTrayIcon32Png,
                                                            &kTrayIcon48Png, &kTrayIcon64Png};
static_assert(std::size(kLargerTrayIconFiles) == std::size(kLargerTrayIconSides));

// The loader makes the picture as soon as it has read the size, and a file cut short ends without an
// error: the rows it reported decoded tell whether the picture is whole.
void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer rows_done) {
  int& done = *static_cast<int*>(rows_done);
  done = std::max(done, y + height);
}

}  // namespace

std::variant<IconPicture, std::string> decode_icon_png(std::string_view png) {
  GError* raw_error = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &raw_error));
  GErrorPtr error(raw_error);
  if (!loader) return error_text(error.get(), "no PNG decoder");
  int rows_done = 0;
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &rows_done);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), &raw_error);
  error.reset(raw_error);
  // Closed also after a failed write, which GdkPixbuf asks for; the first error is the one told.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  if (written) error.reset(raw_error);
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!decoded) return error_text(error.get(), "the picture is no PNG");

  // Four channels of 8 bits whatever the file holds, so that every row is copied alike.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf) return std::string("the picture could not be converted to RGBA");
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  if (rows_done < height) return std::string("the picture is cut short");
  if (width != height || width <= 0) {
    return "the picture is " + std::to_string(width) + " by " + std::to_string(height) + ", not square";
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  IconPicture picture{width, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (int row = 0; row < height; ++row) {
    std::memcpy(picture.rgba.data() + row * row_bytes, pixels + static_cast<std::ptrdiff_t>(row) * stride,
                row_bytes);
  }
  return picture;
}

std::vector<IconPicture> larger_tray_icons() {
  std::vector<IconPicture> pictures;
  for (std::size_t i = 0; i < std::size(kLargerTrayIconFiles); ++i) {
    auto decoded = decode_icon_png(*kLargerTrayIconFiles[i]);
    auto* picture = std::get_if<IconPicture>(&decoded);
    if (picture && picture->side == kLargerTrayIconSides[i]) {
      pictures.push_back(std::move(*picture));
      continue;
    }
    const std::string why =
        picture ? "it is " + std::to_string(picture->side) + " pixels wide" : std::get<std::string>(decoded);
    std::fprintf(stderr, "Meterbloom: the tray icon's %d-pixel picture is left out: %s\n",
                 kLargerTrayIconSides[i], why.c_str());
  }
  return pictures;
}

}  // namespace mb::platform
