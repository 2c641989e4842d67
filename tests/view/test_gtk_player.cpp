#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "GtkPlayer.h"
#include "PicturePath.h"
#include "PictureScaler.h"
#include "Playlist.h"
#include "console_printer.h"
#include "gst_support.h"
#include "gtk_utils.h"
#include "gui_support.h"
#include "main_window_support.h"
#include "player_fixture.h"
#include "test_support.h"

using gui_support::run_for;
using gui_support::run_until;
using namespace std::chrono_literals;
using test_support::media;

TEST_F(Player, LoadsPausedOrPlaying) {
  load("clip.mkv", false);
  EXPECT_TRUE(player_->controls().toolbox.get_sensitive());
  EXPECT_TRUE(run_until([&] { return has("time 0"); }));
  run_for(300ms);
  EXPECT_TRUE(player_->is_paused());
  EXPECT_FALSE(has("play"));
  EXPECT_EQ(player_->controls().time.get_max_seconds(), 4);

  player_->play();
  EXPECT_TRUE(player_->is_playing());
  EXPECT_TRUE(has("play"));
  EXPECT_TRUE(run_until([&] { return has("time 1"); }));
  EXPECT_EQ(player_->controls().play.get_tooltip_text(), "Pause");
  player_->pause();
  EXPECT_EQ(events_.back(), "pause");
  EXPECT_EQ(player_->controls().play.get_tooltip_text(), "Play");
}

TEST_F(Player, PlaysToTheEndReportingEachSecondOnce) {
  load("clip.mkv", true);
  ASSERT_TRUE(run_until([&] { return has("end 0 1"); }, 30s));
  std::vector<std::string> times;
  for (const auto& e : events_) {
    if (e.starts_with("time")) times.push_back(e);
  }
  EXPECT_EQ(times, (std::vector<std::string>{"time 0", "time 1", "time 2", "time 3", "time 4"}));
  // The end of the stream pauses first, then reports the end.
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[events_.size() - 2], "pause");
  EXPECT_EQ(events_.back(), "end 0 1");
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "play"), 1);
}

TEST_F(Player, AStartBeyondTheEndEndsAtOnce) {
  player_->set_video(media("clip.mkv"), 100, 0, 0, true);
  ASSERT_TRUE(run_until([&] { return has("end 0 1"); }));
  EXPECT_EQ(player_->get_video_runtime_prop()->start_at_ms, 4600);
  const auto pause = std::find(events_.begin(), events_.end(), "pause");
  const auto end = std::find(events_.begin(), events_.end(), "end 0 1");
  EXPECT_LT(pause, end);
}

TEST_F(Player, StartsAtTheRequestedPosition) {
  load("clip.mkv", false, 2);
  EXPECT_TRUE(run_until([&] { return has("time 2"); }));
  EXPECT_FALSE(has("time 0"));
  player_->set_video_position(2);  // already there: nothing to do
  player_->set_video_position(1);
  EXPECT_TRUE(run_until([&] { return has("time 1"); }));
}

TEST_F(Player, EndButtonWhilePausedAndPushButtonsResetThemselves) {
  load("clip.mkv", false);
  player_->set_multiple_videos(true);
  auto c = player_->controls();
  c.end.set_active(true);
  EXPECT_EQ(events_.back(), "end 1 0");
  EXPECT_EQ(events_[events_.size() - 2], "pause");
  for (Gtk::MenuButton* b : {&c.previous, &c.next, &c.start, &c.end}) {
    b->set_active(true);
    EXPECT_FALSE(b->get_active());
  }
  EXPECT_TRUE(has("previous"));
  EXPECT_TRUE(has("next"));
  EXPECT_TRUE(has("start"));
  // Toggles stay, and report every change; a call with the same state reports nothing.
  player_->set_random(true);
  player_->set_random(true);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "random 1"), 1);
  EXPECT_TRUE(player_->get_random());
}

// The widget hands every request on at once and names the latest at once; the engine
// loads only that one.
TEST_F(Player, OnlyTheLatestOfQuickRequestsIsLoaded) {
  player_->set_video(media("clip.mkv"), 0, 0, 0, false);
  player_->set_video(media("clip.webm"), 0, 0, 0, false);
  player_->set_video(media("noext"), 0, 0, 0, true);
  ASSERT_NE(player_->get_video_runtime_prop(), nullptr);
  EXPECT_EQ(player_->get_video_runtime_prop()->path, media("noext"));
  ASSERT_TRUE(run_until([&] { return loaded() && has("time 1"); }));
  EXPECT_EQ(player_->get_video_runtime_prop()->path, media("noext"));
  gchar* uri = nullptr;
  g_object_get(player_->get_pipeline(), "current-uri", &uri, nullptr);
  ASSERT_NE(uri, nullptr);
  EXPECT_TRUE(std::string(uri).ends_with("/noext")) << uri;
  g_free(uri);
  EXPECT_TRUE(player_->is_playing());  // the latest request's wish, not an earlier one's
}

TEST_F(Player, StopDropsAPendingRequestAndAlwaysReports) {
  player_->stop();
  EXPECT_EQ(events_, (std::vector<std::string>{"stop"}));
  player_->set_video(media("clip.mkv"), 0, 0, 0, false);
  player_->set_video(media("clip.webm"), 0, 0, 0, true);
  player_->stop();
  run_for(800ms);
  EXPECT_EQ(player_->get_video_runtime_prop(), nullptr);
  EXPECT_FALSE(has("time 0"));  // nothing of the dropped requests reached the user
  EXPECT_FALSE(player_->controls().toolbox.get_sensitive());
  EXPECT_TRUE(run_until([&] {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(player_->get_pipeline(), &state, nullptr, 0);
    return state == GST_STATE_NULL;
  }));
}

TEST_F(Player, MissingAndBrokenFilesNeverWedgeThePlayer) {
  player_->set_video(media("no-such-file.mkv"));
  EXPECT_EQ(player_->get_video_runtime_prop(), nullptr);
  EXPECT_FALSE(player_->controls().toolbox.get_sensitive());

  player_->set_video(media("movie.mkv"));  // a text file
  ASSERT_TRUE(run_until(
      [&] { return player_->get_video_runtime_prop() == nullptr && player_->get_pipeline_ready(); }));
  load("clip.webm", true);
  EXPECT_TRUE(run_until([&] { return has("play") && has("time 1"); }));
}

TEST_F(Player, VolumeLabelsAndLimits) {
  load("clip.mkv", false);
  auto c = player_->controls();
  for (int i = 0; i < 70; ++i) player_->volume_up();
  EXPECT_EQ(player_->get_volume(), 100);
  EXPECT_EQ(c.volume_label.get_text(), " Vol: 100% ");
  player_->hide_volume_label();
  player_->volume_up();
  EXPECT_EQ(player_->get_volume(), 100);
  EXPECT_TRUE(c.volume_label.get_visible());
  for (int i = 0; i < 101; ++i) player_->volume_down();
  EXPECT_EQ(player_->get_volume(), 0);
  EXPECT_EQ(c.volume_label.get_text(), " Muted ");
  c.volume.set_value(0.29);
  EXPECT_EQ(player_->get_volume(), 29);
  EXPECT_EQ(c.volume_label.get_text(), " Vol: 29% ");
  double pipeline_volume = 0;
  EXPECT_TRUE(run_until([&] {
    g_object_get(player_->get_pipeline(), "volume", &pipeline_volume, nullptr);
    return std::abs(pipeline_volume - 0.29) < 1e-6;
  })) << pipeline_volume;
}

TEST_F(Player, TrackMenusOfAMultiStreamFile) {
  load("multi.mkv", false);
  ASSERT_TRUE(run_until([&] { return player_->controls().tracks.get_sensitive(); }));
  // GStreamer's Matroska muxer stores an untagged track as English, titled "Audio".
  EXPECT_EQ(menu("Audio"), std::make_pair(std::vector<std::string>{"Disable", "Default",
                                                                   "1)  EN - Commentary", "2)  EN - Audio"},
                                          std::string("Default")));
  EXPECT_EQ(menu("Subtitles"), std::make_pair(std::vector<std::string>{"Disable", "Default", "From file..."},
                                              std::string("Default")));
  EXPECT_TRUE(flags() & gst_support::PlayFlags::TEXT);
}

TEST_F(Player, PreferredTracksAndTheirFallback) {
  load("multi.mkv", false, 0, Track::DISABLED, 2);
  ASSERT_TRUE(run_until([&] { return player_->controls().tracks.get_sensitive(); }));
  EXPECT_EQ(menu("Audio").second, "2)  EN - Audio");
  EXPECT_EQ(player_->get_video_runtime_prop()->audio_track, 2);
  EXPECT_EQ(menu("Subtitles").second, "Disable");
  EXPECT_FALSE(flags() & gst_support::PlayFlags::TEXT);
  EXPECT_TRUE(player_->get_video_runtime_prop()->get_subtitles_stream_id().empty());

  load("clip.mkv", false, 0, 0, 2);  // one audio stream only
  ASSERT_TRUE(run_until(
      [&] { return player_->controls().tracks.get_sensitive() && menu("Audio").second == "Default"; }));
  EXPECT_EQ(menu("Subtitles"),
            std::make_pair(std::vector<std::string>{"Disable", "From file..."}, std::string("Disable")));
}

TEST_F(Player, DisablingAudio) {
  load("multi.mkv", false);
  ASSERT_TRUE(run_until([&] { return player_->controls().tracks.get_sensitive(); }));
  menu_item("Audio", "Disable")->set_active(true);
  EXPECT_FALSE(player_->controls().volume.get_sensitive());
  // Paused, the video is reloaded in place without audio; the menu is rebuilt with it.
  EXPECT_TRUE(
      run_until([&] { return !(flags() & gst_support::PlayFlags::AUDIO) && player_->get_pipeline_ready(); }));
  EXPECT_EQ(menu("Audio").second, "Disable");
  EXPECT_FALSE(player_->controls().volume.get_sensitive());
  const int volume = player_->get_volume();
  player_->volume_up();
  EXPECT_EQ(player_->controls().volume_label.get_text(), "Audio Disabled");
  EXPECT_EQ(player_->get_volume(), volume);
  menu_item("Audio", "Default")->set_active(true);
  EXPECT_TRUE(player_->controls().volume.get_sensitive());
  EXPECT_TRUE(run_until([&] { return flags() & gst_support::PlayFlags::AUDIO; }));
  EXPECT_TRUE(run_until([&] { return menu("Audio").second == "Default"; }));
}

TEST_F(Player, FullScreenMovesTheBarIntoThePicture) {
  load("clip.mkv", false);
  auto c = player_->controls();
  EXPECT_EQ(c.toolbox.get_parent(), player_);
  player_->set_fullscreen(true);
  EXPECT_EQ(c.toolbox.get_parent(), &c.overlay);
  EXPECT_EQ(c.fullscreen.get_tooltip_text(), "Un-Fullscreen");
  EXPECT_TRUE(run_until([&] { return gtk_utils::window_is_fullscreen(*window_); }));
  player_->set_fullscreen(false);
  EXPECT_EQ(c.toolbox.get_parent(), player_);
  EXPECT_TRUE(c.toolbox.get_visible());
  EXPECT_EQ(c.fullscreen.get_tooltip_text(), "Fullscreen");
  EXPECT_TRUE(run_until([&] { return !gtk_utils::window_is_fullscreen(*window_); }));
}

TEST_F(Player, ControlsHideAfterThreeQuietSeconds) {
  double now = 1000;
  player_->clock = [&] { return now; };
  load("clip.mkv", false);
  auto c = player_->controls();
  player_->volume_up();  // activity, shows the label
  now += 2.9;
  player_->glib_timeout_scan_motion();
  EXPECT_FALSE(player_->get_hidden_controls());
  EXPECT_TRUE(c.volume_label.get_visible());
  now += 0.2;
  player_->glib_timeout_scan_motion();
  // In a window the bar stays under the picture; the label and the pointer go.
  EXPECT_TRUE(player_->get_hidden_controls());
  EXPECT_EQ(player_->get_widgets_shown(), WidgetsShown::TOOLBOX);
  EXPECT_TRUE(c.toolbox.get_visible());
  EXPECT_FALSE(c.volume_label.get_visible());

  // Full screen while resting: the bar lies over the picture and stays until the pointer
  // has moved and rested again.
  player_->set_fullscreen(true);
  ASSERT_TRUE(run_until([&] { return gtk_utils::window_is_fullscreen(*window_); }));
  player_->glib_timeout_scan_motion();
  EXPECT_TRUE(c.toolbox.get_visible());
  GdkEventMotion motion{};
  motion.type = GDK_MOTION_NOTIFY;
  motion.window = window_->get_window()->gobj();
  window_->event(reinterpret_cast<GdkEvent*>(&motion));
  EXPECT_FALSE(player_->get_hidden_controls());
  player_->volume_down();
  now += 3.1;
  player_->glib_timeout_scan_motion();
  EXPECT_EQ(player_->get_widgets_shown(), WidgetsShown::NONE);
  EXPECT_FALSE(c.toolbox.get_visible());
  EXPECT_FALSE(c.volume_label.get_visible());
  // Pointer motion brings the bar back, not the label.
  window_->event(reinterpret_cast<GdkEvent*>(&motion));
  EXPECT_FALSE(player_->get_hidden_controls());
  EXPECT_EQ(player_->get_widgets_shown(), WidgetsShown::TOOLBOX);
  EXPECT_TRUE(c.toolbox.get_visible());
  EXPECT_FALSE(c.volume_label.get_visible());
  player_->set_fullscreen(false);
}

TEST_F(Player, KeysClicksAndScrollingFollowTheirTables) {
  auto key = [&](guint keyval) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.window = window_->get_window()->gobj();
    event.keyval = keyval;
    window_->event(reinterpret_cast<GdkEvent*>(&event));
  };
  auto scroll = [&](GdkScrollDirection direction, double delta_y) {
    GdkEventScroll event{};
    event.type = GDK_SCROLL;
    event.window = window_->get_window()->gobj();
    event.direction = direction;
    event.delta_y = delta_y;
    gtk_widget_event(player_->controls().overlay.get_child()->gobj(), reinterpret_cast<GdkEvent*>(&event));
  };
  auto click = [&](GdkEventType type) {
    GdkEventButton event{};
    event.type = type;
    event.window = window_->get_window()->gobj();
    event.button = 1;
    gtk_widget_event(player_->controls().overlay.get_child()->gobj(), reinterpret_cast<GdkEvent*>(&event));
  };
  // Nothing loaded: F11, clicks and scrolling do nothing.
  key(GDK_KEY_F11);
  scroll(GDK_SCROLL_SMOOTH, -1.0);
  EXPECT_EQ(player_->get_volume(), 35);
  EXPECT_FALSE(gtk_utils::window_is_fullscreen(*window_));

  load("clip.mkv", false);
  // Scrolling: a wheel step up raises, a small positive touchpad delta raises too, no
  // movement lowers.
  const std::pair<double, int> steps[] = {{-1.0, 1}, {1.0, -1}, {0.3, 1}, {-0.3, -1}, {0.0, -1}};
  for (const auto& [delta, change] : steps) {
    const int before = player_->get_volume();
    scroll(GDK_SCROLL_SMOOTH, delta);
    EXPECT_EQ(player_->get_volume(), before + change) << delta;
  }
  // In a window, Space and clicks are left to the main window.
  key(GDK_KEY_space);
  click(GDK_BUTTON_PRESS);
  EXPECT_FALSE(player_->is_playing());
  key(GDK_KEY_F11);
  ASSERT_TRUE(run_until([&] { return gtk_utils::window_is_fullscreen(*window_); }));
  key(GDK_KEY_space);
  EXPECT_TRUE(has("play"));
  click(GDK_BUTTON_PRESS);  // a single left press toggles
  EXPECT_EQ(events_.back(), "pause");
  click(GDK_2BUTTON_PRESS);  // the extra double-click event does not
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "play"), 1);
  const int volume = player_->get_volume();
  key(GDK_KEY_Up);
  EXPECT_EQ(player_->get_volume(), volume + 1);
  key(GDK_KEY_Down);
  EXPECT_EQ(player_->get_volume(), volume);
  key(GDK_KEY_Escape);
  EXPECT_TRUE(run_until([&] { return !gtk_utils::window_is_fullscreen(*window_); }));
  EXPECT_EQ(player_->controls().toolbox.get_parent(), player_);
}

TEST_F(Player, CancellingTheSubtitleFileChooserRestoresTheChoice) {
  load("clip.mkv", false, 2);
  ASSERT_TRUE(run_until([&] { return player_->controls().tracks.get_sensitive() && has("time 2"); }));
  Gtk::Menu* popup = player_->controls().tracks.get_popup();
  auto* subtitles = dynamic_cast<Gtk::MenuItem*>(popup->get_children()[1]);
  auto* from_file = dynamic_cast<Gtk::RadioMenuItem*>(subtitles->get_submenu()->get_children().back());
  ASSERT_EQ(from_file->get_label(), "From file...");

  // Cancelled: the subtitles choice goes back to what it was.
  main_window_support::answer_chooser("");
  from_file->set_active(true);
  EXPECT_EQ(menu("Subtitles").second, "Disable");

  EXPECT_FALSE(from_file->get_active());
  EXPECT_EQ(player_->get_video_runtime_prop()->position_s, 2);  // nothing was reloaded
}

TEST(PlayerScreenshot, PlayingInAWindowAndInFullScreen) {
  const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
  if (folder == nullptr) GTEST_SKIP() << "set VELMORA_SCREENSHOT_DIR to take screenshots";
  Gtk::Window window;
  window.set_default_size(800, 500);
  auto* player = Gtk::make_managed<GtkPlayer>(window);
  window.add(*player);
  window.show_all();
  player->set_multiple_videos(true);
  player->set_video(media("multi.mkv"));
  run_for(2500ms);
  const std::string windowed = std::string(folder) + "/player-window.png";
  ASSERT_EQ(std::system(("import -window root '" + windowed + "'").c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(windowed), 0u);
  EXPECT_TRUE(player->is_playing());
  EXPECT_EQ(player->controls().toolbox.get_parent(), player);
  player->set_fullscreen(true);
  run_for(1000ms);
  GdkEventMotion motion{};  // the user moves the pointer: the bar shows over the picture
  motion.type = GDK_MOTION_NOTIFY;
  motion.window = window.get_window()->gobj();
  window.event(reinterpret_cast<GdkEvent*>(&motion));
  player->volume_up();
  run_for(1000ms);
  const std::string full = std::string(folder) + "/player-fullscreen.png";
  ASSERT_EQ(std::system(("import -window root '" + full + "'").c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(full), 0u);
  // What the picture must show: the bar over the picture, visible after the motion.
  EXPECT_TRUE(gtk_utils::window_is_fullscreen(window));
  EXPECT_EQ(player->controls().toolbox.get_parent(), &player->controls().overlay);
  EXPECT_TRUE(player->controls().toolbox.get_visible());
  player->set_fullscreen(false);

  // A subtitle file chosen for a video from another muxer: its text is drawn.
  player->set_video(media("ff-h264.mp4"), 1, 0, 0, false);
  ASSERT_TRUE(
      gui_support::run_until([&] { return player->get_load_state() == GtkPlayer::LoadState::LOADED; }));
  Gtk::RadioMenuItem* from_file = nullptr;
  for (Gtk::Widget* child : player->controls().tracks.get_popup()->get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(child);
    if (item && item->get_label() == "Subtitles") {
      from_file = dynamic_cast<Gtk::RadioMenuItem*>(item->get_submenu()->get_children().back());
    }
  }
  ASSERT_NE(from_file, nullptr);
  main_window_support::answer_chooser(media("cues.srt"));
  from_file->set_active(true);
  ASSERT_TRUE(gui_support::run_until(
      [&] { return !player->get_video_runtime_prop()->get_subtitles_stream_id().empty(); }));
  player->play();  // into the second cue (1.5 s to 2.7 s)
  ASSERT_TRUE(gui_support::run_until([&] { return player->get_video_runtime_prop()->position_ms >= 1900; }));
  player->pause();
  run_for(300ms);
  const std::string subtitled = std::string(folder) + "/player-subtitles.png";
  ASSERT_EQ(std::system(("import -window root '" + subtitled + "'").c_str()), 0);
  player->stop();
}

// At 2x the video goes twice as fast, its pitch kept; the speed shows next to the time
// and is offered in a menu. Only the user's choices (menu, keys) are reported.
TEST_F(Player, SpeedChangesHowFastTheVideoPlays) {
  std::vector<double> chosen;
  player_->signal_speed_changed().connect([&](double speed) { chosen.push_back(speed); });
  load("ff-multi.mkv", false);
  player_->set_speed(2.0);
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(player_->controls().speed.get_label(), "2\u00d7");
  GstElement* filter = nullptr;
  g_object_get(player_->get_pipeline(), "audio-filter", &filter, nullptr);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(filter)), "scaletempo");
  gst_object_unref(filter);

  std::size_t mark = events_.size();
  player_->play();
  ASSERT_TRUE(run_until([&] { return !times_since(mark).empty(); }));
  const gint64 started = g_get_monotonic_time();
  mark = events_.size();
  run_for(3s);
  const double wall = static_cast<double>(g_get_monotonic_time() - started) / G_TIME_SPAN_SECOND;
  ASSERT_FALSE(times_since(mark).empty());
  // About six seconds of video in three of playing; at normal speed it would be three.
  EXPECT_GE(times_since(mark).back(), static_cast<int>(1.6 * wall)) << "after " << wall << " s";

  // The menu offers the speeds; choosing one is reported.
  Gtk::Menu* menu = player_->controls().speed.get_popup();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> labels;
  Gtk::RadioMenuItem* normal = nullptr;
  for (Gtk::Widget* child : menu->get_children()) {
    auto* item = dynamic_cast<Gtk::RadioMenuItem*>(child);
    labels.push_back(item->get_label());
    if (item->get_label() == "1\u00d7") normal = item;
    if (item->get_label() == "2\u00d7") {
      EXPECT_TRUE(item->get_active());
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"0.5\u00d7", "0.75\u00d7", "1\u00d7", "1.25\u00d7", "1.5\u00d7",
                                              "1.75\u00d7", "2\u00d7"}));
  ASSERT_NE(normal, nullptr);
  normal->set_active(true);
  EXPECT_EQ(chosen, std::vector<double>{1.0});
  EXPECT_EQ(player_->get_speed(), 1.0);
  EXPECT_EQ(player_->controls().speed.get_label(), "1\u00d7");
  player_->step_speed(true);
  player_->step_speed(false);
  player_->step_speed(false);
  EXPECT_EQ(chosen, (std::vector<double>{1.0, 1.25, 1.0, 0.75}));
  for (int i = 0; i < 5; ++i) player_->step_speed(false);  // stops at the slowest
  EXPECT_EQ(player_->get_speed(), 0.5);
  EXPECT_EQ(chosen.back(), 0.5);
}

// The picture comes to gtksink already converted and scaled to the size it is shown at, so
// the UI thread only copies it; it follows the window's size, and a fresh pipeline (made
// after a broken file) does the same.
TEST_F(Player, ThePictureIsMadeAtTheSizeItIsShown) {
  // What the sink now receives, and what the shown picture's box asks for.
  auto received_and_wanted = [&] {
    std::pair<std::string, std::string> result{"(no sink)", "(no widget)"};
    GstElement* sink = nullptr;
    g_object_get(player_->get_pipeline(), "video-sink", &sink, nullptr);
    if (sink == nullptr) return result;
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
      if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        GstStructure* s = gst_caps_get_structure(caps, 0);
        int width = 0, height = 0;
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        result.first = std::to_string(width) + "x" + std::to_string(height) + " " +
                       gst_structure_get_string(s, "format");
        gst_caps_unref(caps);
      }
      gst_object_unref(pad);
    }
    GtkWidget* area = nullptr;
    g_object_get(sink, "widget", &area, nullptr);
    if (area) {
      const int scale = gtk_widget_get_scale_factor(area);
      const auto fitted = PictureScaler::fit(
          320, 240, 1, 1,
          {gtk_widget_get_allocated_width(area) * scale, gtk_widget_get_allocated_height(area) * scale});
      result.second = std::to_string(fitted.width) + "x" + std::to_string(fitted.height) + " BGRx";
      g_object_unref(area);
    }
    gst_object_unref(sink);
    return result;
  };
  auto follows = [&] {
    const auto [received, wanted] = received_and_wanted();
    return received == wanted;
  };
  load("ff-h264.mp4", false);  // 320x240
  EXPECT_TRUE(run_until(follows)) << received_and_wanted().first << " for " << received_and_wanted().second;
  EXPECT_NE(received_and_wanted().first, "320x240 BGRx");  // not the stream's own size

  window_->resize(1000, 400);  // wider than the picture's shape: bars at the sides
  player_->play();
  EXPECT_TRUE(run_until(follows)) << received_and_wanted().first << " for " << received_and_wanted().second;

  player_->set_video(media("movie.mkv"));  // a text file: the pipeline is replaced
  ASSERT_TRUE(run_until(
      [&] { return player_->get_video_runtime_prop() == nullptr && player_->get_pipeline_ready(); }));
  window_->resize(500, 700);
  load("clip.mkv", true);
  EXPECT_TRUE(run_until(follows)) << received_and_wanted().first << " for " << received_and_wanted().second;
  // Sizes changed while streams started and played: none of the good files failed.
  EXPECT_FALSE(has("failed " + media("ff-h264.mp4")));
  EXPECT_FALSE(has("failed " + media("clip.mkv")));
}

// A video that began playing alone and then joins its playlist takes the playlist's start
// position, unless the user has moved meanwhile; it is never loaded again.
TEST_F(Player, AVideoThatJoinsAPlaylistTakesItsStartUnlessTheUserMoved) {
  const struct {
    const char* when;
    bool before_loaded;
    bool user_moved;
    long long expected_s;
  } cases[] = {
      {"joined while it loads", true, false, 2},
      {"joined once loaded", false, false, 2},
      {"the user moved first", false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    player_->set_video(media("clip.mkv"), 0, 0, 0, false);
    const unsigned generation = player_->get_generation();
    if (c.before_loaded) player_->adopt(2, 0, 0);
    ASSERT_TRUE(run_until([&] { return loaded(); })) << describe();
    if (c.user_moved) player_->seek_to(1000);
    if (!c.before_loaded) player_->adopt(2, 0, 0);
    const auto at = [&] { return player_->get_video_runtime_prop()->position_s; };
    EXPECT_TRUE(run_until([&] { return at() == c.expected_s; })) << at();
    run_for(300ms);
    EXPECT_EQ(at(), c.expected_s);
    EXPECT_EQ(player_->get_generation(), generation);
    EXPECT_EQ(player_->get_load_state(), GtkPlayer::LoadState::LOADED);
  }
}

// Its tracks become the playlist's (a preferred language first) where the user has not
// chosen one.
TEST_F(Player, AVideoThatJoinsAPlaylistTakesItsTracksUnlessTheUserChose) {
  const auto audio = [&] { return player_->get_video_runtime_prop()->audio_track; };
  for (const bool while_loading : {true, false}) {
    SCOPED_TRACE(while_loading ? "joined while it loads" : "joined once loaded");
    player_->set_preferred_languages("", "");
    player_->set_video(media("langs-eng-jpn.mkv"), 0, 0, 0, false);
    const unsigned generation = player_->get_generation();
    const auto join = [&] {
      player_->set_preferred_languages("ja", "");
      player_->adopt(0, 0, 0);
    };
    if (while_loading) join();
    ASSERT_TRUE(run_until([&] { return loaded() && menu("Audio").first.size() == 3; })) << describe();
    if (!while_loading) {
      ASSERT_EQ(audio(), 0);  // English, the first track
      join();
    }
    EXPECT_TRUE(run_until([&] { return audio() == 1 && menu("Audio").second == "1)  JA"; }))
        << audio() << " " << testing::PrintToString(menu("Audio"));
    EXPECT_EQ(player_->get_generation(), generation);
  }
  // Once the user has chosen, a playlist's preference changes nothing.
  menu_item("Audio", menu("Audio").first[1])->set_active(true);
  ASSERT_TRUE(run_until([&] { return audio() == 0; }));
  player_->adopt(0, 0, 1);
  run_for(300ms);
  EXPECT_EQ(audio(), 0);
  EXPECT_EQ(menu("Audio").second, menu("Audio").first[1]);
}

namespace {

// The GPU picture path. The path is the process's: ctest runs these (and the subtitles and
// intro tests) once more with VELMORA_PICTURE=gl, on this machine's software GL.
class GlPicture : public Player {
 protected:
  // The size of the picture on the screen: the box around the saturated pixels of the
  // picture's widget (the clip's bars; the letterbox and the controls are grey or black).
  std::pair<int, int> shown_size() {
    Gtk::Widget* picture = player_->controls().overlay.get_child();
    auto window = picture->get_window();
    const Gtk::Allocation area = picture->get_allocation();
    if (!window || area.get_width() < 4 || area.get_height() < 4) return {0, 0};
    int x = 0, y = 0;
    picture->translate_coordinates(*window_, 0, 0, x, y);
    int root_x = 0, root_y = 0;
    window_->get_window()->get_root_coords(x, y, root_x, root_y);
    gdk_display_sync(gdk_display_get_default());
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Screen::get_default()->get_root_window(), root_x, root_y,
                                      area.get_width(), area.get_height());
    if (!pixbuf) return {0, 0};
    int left = pixbuf->get_width(), right = -1, top = pixbuf->get_height(), bottom = -1;
    const int channels = pixbuf->get_n_channels();
    for (int row = 0; row < pixbuf->get_height(); ++row) {
      const guint8* p = pixbuf->get_pixels() + row * pixbuf->get_rowstride();
      for (int column = 0; column < pixbuf->get_width(); ++column, p += channels) {
        if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 120) continue;
        left = std::min(left, column), right = std::max(right, column);
        top = std::min(top, row), bottom = std::max(bottom, row);
      }
    }
    return right < 0 ? std::pair{0, 0} : std::pair{right - left + 1, bottom - top + 1};
  }
  // The picture fills its widget as the 4:3 clip fits in it.
  void expect_fitted(const char* when) {
    SCOPED_TRACE(when);
    Gtk::Widget* picture = player_->controls().overlay.get_child();
    std::string seen;
    const bool fitted = run_until(
        [&] {
          const Gtk::Allocation area = picture->get_allocation();
          const auto want = PictureScaler::fit(320, 240, 1, 1, {area.get_width(), area.get_height()});
          const auto [width, height] = shown_size();
          seen = std::to_string(width) + "x" + std::to_string(height) + " shown, " +
                 std::to_string(want.width) + "x" + std::to_string(want.height) + " wanted";
          return width > 0 && std::abs(width - want.width) <= 4 && std::abs(height - want.height) <= 4;
        },
        10s);
    EXPECT_TRUE(fitted) << seen;
  }
};

}  // namespace

TEST_F(GlPicture, GlsinkbinDrawsThePictureAtEverySizeAndFullScreen) {
  if (picture_path::chosen() != picture_path::Path::GL)
    GTEST_SKIP() << "the GL picture path runs with VELMORA_PICTURE=gl (ctest's GlPicture run)";
  ASSERT_TRUE(player_->get_gl_picture());
  load("ff-h264.mp4", false);
  GstElement* sink = nullptr;
  g_object_get(player_->get_pipeline(), "video-sink", &sink, nullptr);
  ASSERT_NE(sink, nullptr);
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(sink)), "glsinkbin");
  gst_object_unref(sink);
  expect_fitted("in its window");
  window_->resize(960, 500);
  ASSERT_TRUE(run_until([&] { return window_->get_allocated_width() == 960; }));
  expect_fitted("a wider window");
  player_->set_fullscreen(true);
  ASSERT_TRUE(run_until([&] { return gtk_utils::window_is_fullscreen(*window_); }));
  // (The bar stands over the picture until it hides, after three quiet seconds.)
  ASSERT_TRUE(run_until([&] { return player_->get_hidden_controls(); }, 10s));
  expect_fitted("full screen");
  // Playing, it goes on: the picture is the GL sink's all along.
  player_->play();
  EXPECT_TRUE(run_until([&] { return has("time 1"); }));
  EXPECT_TRUE(player_->get_gl_picture());
}

// A GPU sink that can not draw (here GTK's OpenGL is turned off) hands over to the
// software path: the same video loads again where it was asked to start, no failure told.
TEST_F(GlPicture, AGpuSinkThatCanNotDrawHandsOverToTheSoftwarePath) {
  const char* gdk_gl = std::getenv("GDK_GL");
  if (!gdk_gl || std::string(gdk_gl) != "disable" || !player_->get_gl_picture())
    GTEST_SKIP() << "runs with VELMORA_PICTURE=gl GDK_GL=disable (ctest's GlPicture run)";
  player_->set_video(media("ff-h264.mp4"), 2, 0, 0, false);
  ASSERT_TRUE(run_until([&] { return loaded(); })) << describe();
  EXPECT_FALSE(player_->get_gl_picture());
  EXPECT_EQ(picture_path::chosen(), picture_path::Path::SOFTWARE);
  EXPECT_TRUE(run_until([&] { return player_->get_video_runtime_prop()->position_s == 2; }));
  EXPECT_EQ(player_->get_told().first, "");
  EXPECT_FALSE(
      std::any_of(events_.begin(), events_.end(), [](const auto& e) { return e.starts_with("failed"); }));
}

// What the variable forces; a value it does not know forces nothing.
TEST(PicturePath, ForcedValues) {
  picture_path::Path path = picture_path::Path::SOFTWARE;
  EXPECT_TRUE(picture_path::forced("gl", path));
  EXPECT_EQ(path, picture_path::Path::GL);
  EXPECT_TRUE(picture_path::forced("software", path));
  EXPECT_EQ(path, picture_path::Path::SOFTWARE);
  for (const char* value : {static_cast<const char*>(nullptr), "", "GL ", "auto"})
    EXPECT_FALSE(picture_path::forced(value, path)) << (value ? value : "(unset)");
}
