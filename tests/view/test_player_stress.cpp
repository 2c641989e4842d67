// Random sequences of what a user and the main window do to the player, in a real window on
// real files, good and broken. The player must never hang (the fixture's watchdog aborts
// with every thread's stack), never crash, start every video where it was asked to, and
// still play at the end. VELMORA_STRESS_SEEDS="1,2,3" picks the seeds; each runs 500
// operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "player_fixture.h"

using gui_support::run_for;
using gui_support::run_until;
using namespace std::chrono_literals;
using test_support::media;

namespace {

std::vector<unsigned> seeds() {
  const char* text = std::getenv("VELMORA_STRESS_SEEDS");
  std::vector<unsigned> result;
  std::stringstream in(text ? text : "11,22");
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) result.push_back(static_cast<unsigned>(std::stoul(item)));
  }
  return result;
}

constexpr int OPERATIONS = 500;

}  // namespace

class PlayerStress : public Player {
 protected:
  void run_seed(unsigned seed);
  std::vector<std::string> problems_;
};

void PlayerStress::run_seed(unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
  // dark.mkv has a subtitle file beside it, shown by the player itself; the langs files
  // switch to a preferred language once their streams' languages are known.
  const std::vector<std::string> good = {"clip.mkv",    "clip.webm",        "ff-h264.mp4",  "ff-hevc.mkv",
                                         "ff-vp9.webm", "ff-mpeg4.avi",     "ff-multi.mkv", "multi.mkv",
                                         "dark.mkv",    "langs-jpn-eng.mkv"};
  const std::vector<std::string> broken = {"truncated.mp4", "empty.mp4", "movie.mkv"};
  const std::vector<std::string> subtitles = {"cues.srt", "tiny.srt", "notes.txt", "red.ass", "dark.srt", ""};
  const auto load_good = [&] {
    player_->set_video(media(good[static_cast<std::size_t>(pick(static_cast<int>(good.size())))]),
                       pick(6) - 1, pick(3) - 1, pick(4) - 1, pick(2) == 0);
  };
  player_->set_multiple_videos(true);

  // The first position reported for every load is its start (lowered to the duration).
  unsigned checked = player_->get_generation();
  std::vector<sigc::connection> connections;
  connections.push_back(player_->signal_video_time_changed().connect([&](int seconds) {
    const auto* record = player_->get_video_runtime_prop();
    if (!record || player_->get_generation() == checked) return;
    checked = player_->get_generation();
    if (seconds != record->start_at_ms / 1000) {
      problems_.push_back(record->path + " started at " + std::to_string(seconds) + " s instead of " +
                          std::to_string(record->start_at_ms / 1000) + " s");
    }
  }));
  // The main window's answers: next and previous load another video; so does the end of a
  // video now and then (keep playing).
  connections.push_back(player_->signal_video_next().connect(load_good));
  connections.push_back(player_->signal_video_previous().connect(load_good));
  connections.push_back(player_->signal_video_end().connect([&](bool, bool) {
    if (pick(2) == 0) Glib::signal_idle().connect_once(load_good);
  }));

  for (int step = 0; step < OPERATIONS; ++step) {
    auto c = player_->controls();
    switch (pick(19)) {
      case 0:
      case 1:
      case 2:
        load_good();
        break;
      case 3:
        player_->set_video(media(broken[static_cast<std::size_t>(pick(3))]), 0, 0, 0, true);
        break;
      case 4:
        player_->set_video(media("no-such-video.mkv"), 2);
        break;
      case 5:
        player_->play();
        break;
      case 6:
        player_->pause();
        break;
      case 7:
        player_->play_pause();
        break;
      case 8:
        player_->set_video_position(pick(6));
        break;
      case 9:
        (pick(2) ? c.end : c.start).set_active(true);
        break;
      case 10:
        (pick(2) ? c.next : c.previous).set_active(true);
        break;
      case 11:
      case 12: {
        // A track choice in the menu as it is now: audio, subtitles, Disable or Default.
        const char* title = pick(2) ? "Audio" : "Subtitles";
        if (Gtk::Menu* popup = c.tracks.get_popup()) {
          for (Gtk::Widget* child : popup->get_children()) {
            auto* item = dynamic_cast<Gtk::MenuItem*>(child);
            if (!item || item->get_label() != title) continue;
            auto entries = item->get_submenu()->get_children();
            auto* radio = dynamic_cast<Gtk::RadioMenuItem*>(
                entries[static_cast<std::size_t>(pick(static_cast<int>(entries.size())))]);
            if (radio && radio->get_label() != "From file...") radio->set_active(true);
          }
        }
        break;
      }
      case 13:
        // (Only when the chooser will open: one answer per chooser.)
        if (auto* item = menu_item("Subtitles", "From file...");
            item && !item->get_active() && player_->get_video_runtime_prop()) {
          const std::string& file =
              subtitles[static_cast<std::size_t>(pick(static_cast<int>(subtitles.size())))];
          main_window_support::answer_chooser(file.empty() ? "" : media(file));
          item->set_active(true);
        }
        break;
      case 14:
        player_->stop();
        break;
      case 15:
        player_->set_fullscreen(pick(2) == 0);
        break;
      case 17:
        // Delays and sizes, from the keys and the menu.
        switch (pick(3)) {
          case 0:
            player_->step_subtitle_delay(pick(3) - 1);
            break;
          case 1:
            player_->step_audio_delay(pick(3) - 1);
            break;
          default:
            player_->set_subtitle_size(static_cast<CueOverlay::Size>(pick(4)));
            break;
        }
        break;
      case 18:
        player_->set_preferred_languages(pick(2) ? "jpn" : "", pick(2) ? "en" : "");
        break;
      case 16: {
        // The user drags the progress scale.
        gboolean handled = FALSE;
        const double upper = c.progress.get_adjustment()->get_upper();
        g_signal_emit_by_name(c.progress.gobj(), "change-value", GTK_SCROLL_JUMP, upper * pick(11) / 10.0,
                              &handled);
        break;
      }
    }
    run_for(std::chrono::milliseconds(pick(40)));
  }
  for (auto& connection : connections) connection.disconnect();
  player_->set_fullscreen(false);

  // Whatever happened, the player still plays a good file from its start.
  player_->stop();
  events_.clear();
  player_->set_video(media("clip.webm"), 1, 0, 0, true);
  const bool plays = run_until([&] { return player_->is_playing() && has("time 2"); });
  if (!plays) MainLoopWatchdog::dump_threads();
  EXPECT_TRUE(plays) << describe();
  EXPECT_EQ(times_since(0).front(), 1);
}

TEST_F(PlayerStress, RandomOperationsNeverHangCrashOrLoseTheStart) {
  for (const unsigned seed : seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VELMORA_STRESS_SEEDS=" + std::to_string(seed) +
                 " repeats it)");
    problems_.clear();
    run_seed(seed);
    for (const auto& problem : problems_) ADD_FAILURE() << problem;
    std::printf("stress seed %u: %d operations, %zu problems\n", seed, OPERATIONS, problems_.size());
  }
}
