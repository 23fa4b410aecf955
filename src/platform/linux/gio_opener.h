#pragma once
// Opens files and URLs with the desktop's default program for their type or scheme, through GIO (the
// user's mimeapps.list and the installed desktop entries).
#include <string_view>

#include "app/app_handle.h"

namespace mb {

class GioOpener final : public Opener {
 public:
  // Starts the default program for the file and returns once it is started (or, for a program that D-Bus
  // starts, once it has taken the file), without waiting for it to end. A file GIO cannot read the type
  // of, or one no program handles, answers GIO's error text. Call it on the main loop's thread or any
  // other; it runs on a private main context and does not dispatch the caller's.
  PlatformError open_path(std::string_view path) override;
  // The same for a URI ("https://…", "mailto:…"): the default program for its scheme. Which URIs may be
  // opened at all is the caller's to decide.
  PlatformError open_uri(std::string_view uri);
};

}  // namespace mb
