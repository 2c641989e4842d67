// GUI tests need a display (scripts/test starts Xvfb) and run in a throw-away home.
#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Paths.h"
#include "PlayerEngine.h"

namespace {

// A critical of GStreamer's video library or of GLib is a fault of ours (a buffer that
// disagrees with its caps, an object used after it went): it fails the test it happens
// in, besides being logged. (GStreamer's core says more: playsink 1.22 disposes its own
// elements in PAUSED when a kind of track is switched off, now and then.)
GLogWriterOutput fail_on_criticals(GLogLevelFlags level, const GLogField* fields, gsize count,
                                   gpointer data) {
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    std::string domain, message;
    for (gsize i = 0; i < count; ++i) {
      const std::string key = fields[i].key;
      if (fields[i].length >= 0) continue;  // binary fields: none of the two
      if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    if (domain == "GStreamer-Video" || domain.starts_with("GLib"))
      ADD_FAILURE() << "critical logged: " << domain << ": " << message;
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

int main(int argc, char** argv) {
  g_log_set_writer_func(fail_on_criticals, nullptr, nullptr);
  std::string home = (std::filesystem::temp_directory_path() / "velmora-home-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 2;
  setenv(Paths::TEST_HOME_VARIABLE, home.c_str(), 1);
  // The desktop's trash (GIO) and other per-user data go into the throw-away home too.
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  gst_init(&argc, &argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "These tests need a display: run them through scripts/test.\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  // Own the main context throughout, as a running program does, so GStreamer's threads
  // hand their work to this thread (g_main_context_invoke) even between two loop runs.
  g_main_context_acquire(nullptr);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Players destroyed inside the main loop stop on their own threads: let them end before
  // the process does.
  PlayerEngine::finish_detached();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
