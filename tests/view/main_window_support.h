#pragma once
// Shared set-up for tests of the main window: playlist files in the test home, and a window
// whose start-up loading has run to its end.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Playlist.h"
#include "VelmoraPlayer.h"

namespace main_window_support {

struct VideoSpec {
  std::string path;
  long long duration = 100;
  long long progress = 0;
  bool ignore = false;
};

// A 64-character hash made from a number, unique per number.
std::string fake_hash(int n);

// Makes a playlist record, writes its file into the playlists folder and gives it.
PlaylistPtr write_playlist(const std::string& name, const std::vector<VideoSpec>& videos,
                           const std::vector<std::string>& folders = {}, bool hidden = false,
                           bool startup_discover = false);

// Writes the configuration file with these lines under the program's section.
void write_configuration(const std::string& lines);

std::vector<std::string> grid_names(const VelmoraPlayer& window);

// The playlist of the window's table with that name, or none.
PlaylistPtr by_name(VelmoraPlayer& window, const std::string& name);

// A key press as the window receives it.
void press_key(VelmoraPlayer& window, guint keyval, guint state = 0);

// Answers every message dialog that opens while it lives (Close, or `yes_no_answer` to a
// question) and records the dialogs' texts in order.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(int yes_no_answer = Gtk::RESPONSE_YES);
  ~DialogAnswerer();
  const std::vector<std::string>& texts() const { return *texts_; }

 private:
  std::shared_ptr<std::vector<std::string>> texts_ = std::make_shared<std::vector<std::string>>();
  sigc::connection timer_;
};

// Answers the next file or folder chooser that opens: `path` chosen with OK, or Cancel
// when empty.
void answer_chooser(const std::string& path);

// A press of the first pointer button on a widget, as a click delivers it.
void press_widget(Gtk::Widget& widget);

// Holds a playlist's save lock on a thread of its own, as a long write of its file does,
// until released (or for 10 s at most, so a window that waits for it is freed and the
// test fails instead of hanging). `release` tells whether the lock was still held when it
// came: whatever ran before went on without waiting for the file to be written.
class SaveHeld {
 public:
  explicit SaveHeld(const PlaylistPtr& playlist);
  ~SaveHeld();
  bool release();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false, gave_up_ = false;
  std::thread thread_;
};

class MainWindowTest : public testing::Test {
 protected:
  // Builds the window and runs the main loop until start-up loading has ended and its
  // posted work has run.
  void start();
  void TearDown() override;
  VelmoraPlayer& w() { return *window_; }

  std::unique_ptr<VelmoraPlayer> window_;
};

}  // namespace main_window_support
