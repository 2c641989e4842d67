#pragma once
// Helpers for tests that drive real widgets on a real display (Xvfb under scripts/test).

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <string>

namespace gui_support {

// Runs the main loop until `done` holds, for at most `bound` (a safety net so a broken
// test fails instead of hanging, not a time limit on the behaviour). Gives `done()`.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20));

// Runs the main loop for a while, for checks that something does NOT happen.
void run_for(std::chrono::milliseconds duration);

// Runs a shell command (xdotool moving the X server's pointer, say) while the main loop
// goes on, so the windows answer what it does; gives the command's exit status.
int run_command(const std::string& command);

// A click through the X server at the middle of a widget, as a user's pointer makes it;
// gives xdotool's exit status.
int real_click(Gtk::Widget& widget);

}  // namespace gui_support
