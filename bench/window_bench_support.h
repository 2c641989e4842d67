#pragma once
// Set-up shared by the benchmarks that build the main window: a fresh home under the work
// folder, GStreamer and GTK on a display, quiet logging; and the figures' helpers.

#include <gst/gst.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Paths.h"
#include "bench_stats.h"
#include "console_printer.h"

namespace window_bench {

using bench_stats::median;

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory of this process.
inline double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The work folder (first argument, or `default_name` in the temporary folder), with an
// empty home in it; false when there is no display.
inline bool start(int& argc, char**& argv, const std::string& default_name, std::filesystem::path& work) {
  namespace fs = std::filesystem;
  work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / default_name;
  const fs::path home = work / "home";
  fs::remove_all(home);
  fs::create_directories(home);
  setenv(Paths::TEST_HOME_VARIABLE, home.c_str(), 1);
  gst_init(&argc, &argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s needs a display\n", argv[0]);
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  g_main_context_acquire(nullptr);
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  return true;
}

}  // namespace window_bench
