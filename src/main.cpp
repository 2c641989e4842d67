// Velmora Player: entry point.
//
// The main window is not built yet: the program checks its libraries, initialises
// GStreamer and GTK, and exits cleanly.

#include <gst/gst.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "console_printer.h"
#include "env.h"

int main(int argc, char* argv[]) {
  if (const std::string problem = env::check(); !problem.empty()) {
    print_error(problem);
    return 1;
  }
  gst_init(&argc, &argv);
  if (!gtk_init_check(&argc, &argv)) {
    print_error("Can not open a display");
    return 1;
  }
  print_info("Velmora Player started");
  gst_deinit();
  return 0;
}
