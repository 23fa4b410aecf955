#pragma once
// The single-instance guard: a GtkApplication with the application's id, which the first process of the
// user's session owns on the session bus. A later start of the program hands its arguments and working
// directory to that process (the primary) and ends with the primary's answer, exit code 0; the primary
// gets them through its callback, on the event-loop thread.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.h"

namespace mb::platform {

class SingleInstance {
 public:
  // A second launch's argument list (the program path first) and its working directory (empty when it
  // sent none).
  using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Creates the application object; nothing happens on the bus until register_instance().
  SingleInstance(std::string_view app_id, SecondInstanceHandler on_second_instance);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Takes the id on the session bus: true when this process is now the primary, false when another
  // process already is. The error's text when there is no session bus.
  std::variant<bool, std::string> register_instance();

  // In a second instance: hands the command line to the primary and answers the exit status the primary
  // gives back (0), or 1 when the hand-over failed.
  int hand_over(int argc, char** argv);

  // In the primary: gives the id up, so that a program started next becomes the primary (a restart),
  // and takes it back when that start failed. Each answers the bus's error text on failure.
  PlatformError release();
  PlatformError reclaim();

 private:
  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer self);

  std::string app_id_;
  SecondInstanceHandler on_second_instance_;
  GtkApplication* application_;
};

}  // namespace mb::platform
