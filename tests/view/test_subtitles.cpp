// Subtitles as the user sees them: files found beside the video, files chosen, drawn at
// their time (checked on the screen's pixels), delays, sizes and languages remembered.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "Playlist.h"
#include "gst_support.h"
#include "player_fixture.h"

using gui_support::run_for;
using gui_support::run_until;
using namespace std::chrono_literals;
using test_support::media;
using LoadState = GtkPlayer::LoadState;

namespace {

class Subtitles : public Player {
 protected:
  // Pixels of the lower (or upper) half of the picture as they are on the screen, counted
  // by colour.
  struct Count {
    int white = 0, red = 0, green = 0;
  };
  Count count_pixels(bool upper = false) {
    // Read from the screen itself, as a screenshot is: what the user sees.
    Gtk::Widget* picture = player_->controls().overlay.get_child();
    auto window = picture->get_window();
    const Gtk::Allocation area = picture->get_allocation();
    if (!window || area.get_width() < 4 || area.get_height() < 4) return {};
    int x = 0, y = 0;
    picture->translate_coordinates(*window_, 0, upper ? 0 : area.get_height() / 2, x, y);
    int root_x = 0, root_y = 0;
    window_->get_window()->get_root_coords(x, y, root_x, root_y);
    gdk_display_sync(gdk_display_get_default());
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Screen::get_default()->get_root_window(), root_x, root_y,
                                      area.get_width(), area.get_height() / 2);
    if (!pixbuf) return {};
    Count count;
    const int channels = pixbuf->get_n_channels();
    for (int row = 0; row < pixbuf->get_height(); ++row) {
      const guint8* p = pixbuf->get_pixels() + row * pixbuf->get_rowstride();
      for (int column = 0; column < pixbuf->get_width(); ++column, p += channels) {
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++count.white;
        if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++count.red;
        if (p[0] < 60 && p[1] > 200 && p[2] < 60) ++count.green;
      }
    }
    return count;
  }
  // Waits until the screen shows what `wanted` asks, looking every 30 ms: reading the
  // screen costs the UI thread time it needs to draw the picture.
  bool screen_until(const std::function<bool(const Count&)>& wanted, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (wanted(count_pixels())) return true;
      run_for(30ms);
    }
    return false;
  }
  // The pipeline's position now (ms), -1 unknown.
  long long position_ms() {
    gint64 position = -1;
    if (!gst_element_query_position(player_->get_pipeline(), GST_FORMAT_TIME, &position)) return -1;
    return position / GST_MSECOND;
  }
  // The time in the video of the picture shown now (ms), -1 unknown. Under a heavy load
  // (a sanitizer build) pictures come late and the clock runs ahead of them: a cue belongs
  // to its picture, not to the clock.
  long long shown_picture_ms() {
    GstElement* sink = nullptr;
    g_object_get(player_->get_pipeline(), "video-sink", &sink, nullptr);
    if (!sink) return -1;
    GstSample* sample = nullptr;
    g_object_get(sink, "last-sample", &sample, nullptr);
    gst_object_unref(sink);
    if (!sample) return -1;
    long long at = -1;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (buffer && segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
      const guint64 time = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
      if (time != GST_CLOCK_TIME_NONE) at = static_cast<long long>(time / GST_MSECOND);
    }
    gst_sample_unref(sample);
    return at;
  }
  // Plays on and notes the time of the picture on screen when white first showed, and
  // when it first went again (-1: never).
  std::pair<long long, long long> white_appears_and_goes(std::chrono::milliseconds limit = 8s) {
    long long appeared = -1, gone = -1;
    // Looked at every 30 ms: reading the screen costs the UI thread time the picture needs.
    auto next_look = std::chrono::steady_clock::now();
    run_until(
        [&] {
          if (std::chrono::steady_clock::now() < next_look) return false;
          next_look = std::chrono::steady_clock::now() + 30ms;
          const long long at = shown_picture_ms();  // (read before the screen: never after it)
          const bool white = count_pixels().white > 200;
          if (white && appeared < 0) appeared = at;
          if (!white && appeared >= 0 && gone < 0) gone = at;
          return gone >= 0 || has("end 0 1");
        },
        limit);
    return {appeared, gone};
  }
  // A cue due from `from` to `to` (ms) was on screen with its pictures: within 0.3 s
  // (about 30 ms measured). Under a sanitizer the UI thread draws the pictures late and
  // only now and then: the cue must then show, never before its time, and go.
  static void expect_on_time(std::pair<long long, long long> seen, long long from, long long to) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_GE(seen.first, from - 300);
    EXPECT_GE(seen.second, to - 300);
#else
    EXPECT_NEAR(static_cast<double>(seen.first), static_cast<double>(from), 300);
    EXPECT_NEAR(static_cast<double>(seen.second), static_cast<double>(to), 300);
#endif
  }
};

}  // namespace

TEST_F(Subtitles, AFileBesideTheVideoIsOfferedAndShownAtItsTimes) {
  load("dark.mkv", true);
  ASSERT_TRUE(run_until([&] { return menu("Subtitles").second == "dark.srt"; }))
      << testing::PrintToString(menu("Subtitles"));
  EXPECT_EQ(menu("Subtitles").first, (std::vector<std::string>{"Disable", "dark.srt", "From file..."}));
  EXPECT_EQ(player_->get_video_runtime_prop()->subtitle_streams.size(), 0u);  // the video's own: none
  const auto seen = white_appears_and_goes();
  std::printf("cue on screen from %lld to %lld ms (due from 2000 to 3500)\n", seen.first, seen.second);
  expect_on_time(seen, 2000, 3500);
}

TEST_F(Subtitles, APlaylistWithSubtitlesOffOnlyOffersTheFile) {
  // Paused inside the cue, with the playlist's subtitles turned off.
  player_->set_video(media("dark.mkv"), 3, Track::DISABLED, 0, false);
  ASSERT_TRUE(run_until([&] { return loaded() && menu("Subtitles").first.size() == 3; }))
      << testing::PrintToString(menu("Subtitles"));
  EXPECT_EQ(menu("Subtitles").second, "Disable");
  run_for(500ms);
  EXPECT_EQ(player_->get_shown_cue(), "");
  EXPECT_LT(count_pixels().white, 50);
  // Chosen, it shows.
  menu_item("Subtitles", "dark.srt")->set_active(true);
  EXPECT_TRUE(screen_until([&](const Count& c) { return c.white > 200; }));
}

TEST_F(Subtitles, ADelayMovesTheCueAndGoesWithTheVideo) {
  load("dark.mkv", false);
  ASSERT_TRUE(run_until([&] { return menu("Subtitles").second == "dark.srt"; }));
  player_->step_subtitle_delay(1);
  player_->step_subtitle_delay(1);
  player_->step_subtitle_delay(-1);
  for (int i = 0; i < 9; ++i) player_->step_subtitle_delay(1);
  EXPECT_EQ(player_->get_subtitle_delay_ms(), 1000);
  EXPECT_EQ(player_->controls().volume_label.get_text(), " Subtitle delay: +1.0 s ");
  EXPECT_TRUE(player_->controls().volume_label.get_visible());
  player_->play();
  expect_on_time(white_appears_and_goes(), 3000, 4500);
  // The next video starts without it.
  load("dark.mkv", false);
  EXPECT_EQ(player_->get_subtitle_delay_ms(), 0);
}

TEST_F(Subtitles, TheDelayKeysStepBothDelaysAndTheNextVideoStartsWithout) {
  load("dark.mkv", false);
  const auto press = [&](guint keyval) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.window = window_->get_window()->gobj();
    event.keyval = keyval;
    event.state = GDK_MOD1_MASK;
    window_->event(reinterpret_cast<GdkEvent*>(&event));
  };
  press(GDK_KEY_h);
  press(GDK_KEY_h);
  press(GDK_KEY_g);
  press(GDK_KEY_h);
  EXPECT_EQ(player_->get_subtitle_delay_ms(), 200);
  press(GDK_KEY_j);
  EXPECT_EQ(player_->get_audio_delay_ms(), -100);
  EXPECT_EQ(player_->controls().volume_label.get_text(), " Audio delay: -0.1 s ");
  press(GDK_KEY_k);
  press(GDK_KEY_K);  // with Shift (Caps Lock) too
  EXPECT_EQ(player_->get_audio_delay_ms(), 100);
  // The pipeline follows (in nanoseconds).
  EXPECT_TRUE(run_until([&] {
    gint64 text = 0, audio = 0;
    g_object_get(player_->get_pipeline(), "text-offset", &text, "av-offset", &audio, nullptr);
    // (The sound later: the picture is not held back, the sound is.)
    return text == 200 * GST_MSECOND && audio == -100 * GST_MSECOND;
  }));
  load("clip.mkv", false);
  EXPECT_EQ(player_->get_subtitle_delay_ms(), 0);
  EXPECT_EQ(player_->get_audio_delay_ms(), 0);
  EXPECT_TRUE(run_until([&] {
    gint64 text = -1, audio = -1;
    g_object_get(player_->get_pipeline(), "text-offset", &text, "av-offset", &audio, nullptr);
    return text == 0 && audio == 0;
  }));
}

TEST_F(Subtitles, APausedPictureShowsItsCueAndAChosenFileKeepsThePosition) {
  // Paused inside the cue: the cue is drawn on the paused picture.
  load("dark.mkv", false, 3);
  EXPECT_TRUE(screen_until([&](const Count& c) { return c.white > 200; })) << player_->get_shown_cue();
  // A video without a file beside it: one is chosen, and shows at once where the video is,
  // without reloading it (no picture of its start, the position kept).
  load("dark-alone.mkv", false, 3);
  ASSERT_TRUE(run_until([&] { return menu_item("Subtitles", "From file...") && has("time 3"); }));
  run_for(200ms);
  EXPECT_LT(count_pixels().white, 50);
  const long long before = position_ms();
  main_window_support::answer_chooser(media("dark.srt"));
  menu_item("Subtitles", "From file...")->set_active(true);
  ASSERT_TRUE(screen_until([&](const Count& c) { return c.white > 200; })) << describe();
  EXPECT_EQ(menu("Subtitles").second, "dark.srt");
  std::printf("position before choosing the file %lld ms, after %lld ms\n", before, position_ms());
  EXPECT_NEAR(static_cast<double>(position_ms()), static_cast<double>(before), 100);
  EXPECT_EQ(player_->get_load_state(), LoadState::LOADED);
  // Disabled: gone from the picture.
  menu_item("Subtitles", "Disable")->set_active(true);
  EXPECT_TRUE(screen_until([&](const Count& c) { return c.white < 50; }));
  EXPECT_EQ(player_->get_shown_cue(), "");
}

// GStreamer 1.22 can not read an ASS file of its own (playbin3 stops with "not-negotiated"):
// the player draws the script itself, with its colours and placement.
TEST_F(Subtitles, AStyledScriptShowsWithItsStyle) {
  load("dark-alone.mkv", false, 1);
  ASSERT_TRUE(run_until([&] { return menu_item("Subtitles", "From file...") && has("time 1"); }));
  main_window_support::answer_chooser(media("red.ass"));
  menu_item("Subtitles", "From file...")->set_active(true);
  // The red line at the bottom, the green one at the top, and no white text of its own.
  ASSERT_TRUE(screen_until([&](const Count& c) { return c.red > 200 && count_pixels(true).green > 200; }))
      << describe();
  EXPECT_LT(count_pixels().white, 50);
  EXPECT_LT(count_pixels().green, 50);
  EXPECT_LT(count_pixels(true).red, 50);
  EXPECT_EQ(menu("Subtitles").second, "red.ass");
  EXPECT_EQ(player_->get_shown_cue(), "████\n████");
  EXPECT_TRUE(dialogs_.texts().empty()) << dialogs_.texts().back();
  // The size the user chose scales a script's fonts too.
  const int normal = count_pixels().red;
  player_->set_subtitle_size(CueOverlay::Size::HUGE);
  EXPECT_TRUE(screen_until([&](const Count& c) { return c.red > normal * 3 / 2; })) << normal;
  player_->set_subtitle_size(CueOverlay::Size::NORMAL);
}

// A script converted by ffmpeg (its own default style) shows at its times.
TEST_F(Subtitles, AScriptMadeByFfmpegShowsAtItsTime) {
  load("dark-alone.mkv", false, 1);
  ASSERT_TRUE(run_until([&] { return menu_item("Subtitles", "From file...") && has("time 1"); }));
  main_window_support::answer_chooser(media("dark-ff.ass"));
  menu_item("Subtitles", "From file...")->set_active(true);
  ASSERT_TRUE(run_until([&] { return menu("Subtitles").second == "dark-ff.ass"; })) << describe();
  run_for(300ms);
  EXPECT_LT(count_pixels().white, 50);  // its cue starts at 2 s
  player_->seek_to(2500);
  EXPECT_TRUE(screen_until([&](const Count& c) { return c.white > 200; })) << describe();
  EXPECT_TRUE(dialogs_.texts().empty()) << dialogs_.texts().back();
}

TEST_F(Subtitles, FilesThatAreNotSubtitlesAreRefusedAndTheVideoGoesOn) {
  test_support::TempDir dir;
  test_support::write_file(dir / "photo.srt",
                           std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01", 16));
  const std::pair<std::string, std::string> files[] = {{media("notes.txt"), "notes.txt"},
                                                       {dir / "photo.srt", "photo.srt"}};
  for (const auto& [path, name] : files) {
    SCOPED_TRACE(name);
    events_.clear();
    load("ff-h264.mp4", false, 2);
    ASSERT_TRUE(run_until([&] { return has("time 2") && menu_item("Subtitles", "From file..."); }));
    const std::size_t told = dialogs_.texts().size();
    main_window_support::answer_chooser(path);
    menu_item("Subtitles", "From file...")->set_active(true);
    ASSERT_TRUE(run_until([&] { return dialogs_.texts().size() > told; }));
    EXPECT_EQ(dialogs_.texts().back(), "The subtitle file \"" + name + "\" could not be read.");
    // The video stays where it was, and the menu back on what it showed.
    EXPECT_EQ(player_->get_load_state(), LoadState::LOADED);
    EXPECT_EQ(player_->get_video_runtime_prop()->position_s, 2);
    EXPECT_EQ(menu("Subtitles").second, "Disable");
    EXPECT_EQ(menu("Subtitles").first, (std::vector<std::string>{"Disable", "From file..."}));
    player_->play();
    EXPECT_TRUE(run_until([&] { return has("time 3"); })) << describe();
  }
}

TEST_F(Subtitles, AFileBesideAVideoWithItsOwnIsOfferedNotShown) {
  // The video's own subtitles keep their numbers; the file is offered after them, and
  // chosen, it replaces them on the picture.
  test_support::TempDir dir;
  std::filesystem::copy_file(media("ff-multi.mkv"), dir / "episode.mkv");
  std::filesystem::copy_file(media("cues.srt"), dir / "episode.fr.srt");
  player_->set_video(dir / "episode.mkv", 0, 0, 0, false);
  ASSERT_TRUE(run_until([&] { return loaded() && menu("Subtitles").first.size() == 4; }))
      << testing::PrintToString(menu("Subtitles"));
  EXPECT_EQ(menu("Subtitles").first,
            (std::vector<std::string>{"Disable", "Default", "FR (episode.fr.srt)", "From file..."}));
  EXPECT_EQ(menu("Subtitles").second, "Default");
  menu_item("Subtitles", "FR (episode.fr.srt)")->set_active(true);
  EXPECT_TRUE(run_until([&] {
    return !(flags() & gst_support::PlayFlags::TEXT) ||
           player_->get_video_runtime_prop()->subtitles_track == -1;
  }));
  player_->play();
  // The file's first cue (0.2 to 1.4 s) is drawn by the player.
  EXPECT_TRUE(run_until([&] { return player_->get_shown_cue().starts_with("The first line of the film"); }))
      << player_->get_shown_cue();
  // Back to the video's own track: the file's cues go.
  menu_item("Subtitles", "Default")->set_active(true);
  EXPECT_TRUE(run_until([&] { return player_->get_shown_cue().empty(); }));
}

TEST_F(Subtitles, TracksFollowThePreferredLanguageWhateverTheirOrder) {
  std::vector<std::pair<int, std::string>> chosen;
  player_->signal_track_language_chosen().connect(
      [&](int kind, const std::string& language) { chosen.emplace_back(kind, language); });
  // The user picks Japanese on the first episode (English first there).
  load("langs-eng-jpn.mkv", false);
  ASSERT_TRUE(run_until([&] { return menu("Audio").first.size() == 3; }));
  const std::string japanese = menu("Audio").first[2];
  EXPECT_EQ(japanese, "1)  JA");
  menu_item("Audio", japanese)->set_active(true);
  ASSERT_EQ(chosen, (std::vector<std::pair<int, std::string>>{{Track::AUDIO, "ja"}}));
  player_->set_preferred_languages(chosen.back().second, "");
  // Each episode starts in Japanese, whatever number the playlist prefers.
  for (const auto& [file, number, expected] :
       {std::tuple{"langs-jpn-eng.mkv", 1, 0}, std::tuple{"langs-eng-jpn.mkv", 0, 1}}) {
    SCOPED_TRACE(file);
    player_->set_video(media(file), 0, 0, number, false);
    // (A stream's language tag may come a moment after the stream: the track follows.)
    EXPECT_TRUE(run_until([&] {
      return loaded() && menu("Audio").first.size() == 3 &&
             player_->get_video_runtime_prop()->audio_track == expected &&
             menu("Audio").second == menu("Audio").first[static_cast<std::size_t>(expected) + 1];
    })) << testing::PrintToString(menu("Audio"));
    // What is heard is that track: the pipeline plays on from there.
    player_->play();
    EXPECT_TRUE(run_until(
        [&] { return player_->is_playing() && player_->get_video_runtime_prop()->position_s >= 1; }));
    EXPECT_EQ(player_->get_video_runtime_prop()->audio_track, expected);
    player_->pause();
  }
  // Without a language, the numbers decide as before.
  player_->set_preferred_languages("", "");
  player_->set_video(media("langs-jpn-eng.mkv"), 0, 0, 1, false);
  ASSERT_TRUE(run_until([&] { return loaded() && menu("Audio").first.size() == 3; }));
  EXPECT_EQ(player_->get_video_runtime_prop()->audio_track, 1);
}

TEST_F(Subtitles, TheSizeFollowsThePictureAndTheMenu) {
  load("dark.mkv", false, 3);
  ASSERT_TRUE(screen_until([&](const Count& c) { return c.white > 200; }));
  run_for(200ms);
  const int normal = count_pixels().white;
  std::vector<CueOverlay::Size> told;
  player_->signal_subtitle_size_changed().connect([&](CueOverlay::Size size) { told.push_back(size); });
  // Chosen in the menu: larger blocks, more white.
  Gtk::Menu* popup = player_->controls().tracks.get_popup();
  Gtk::RadioMenuItem* huge = nullptr;
  for (Gtk::Widget* child : popup->get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(child);
    if (!item || item->get_label() != "Subtitle Size") continue;
    for (Gtk::Widget* entry : item->get_submenu()->get_children()) {
      if (auto* radio = dynamic_cast<Gtk::RadioMenuItem*>(entry); radio && radio->get_label() == "Huge")
        huge = radio;
    }
  }
  ASSERT_NE(huge, nullptr);
  huge->set_active(true);
  EXPECT_EQ(told, (std::vector<CueOverlay::Size>{CueOverlay::Size::HUGE}));
  EXPECT_TRUE(screen_until([&](const Count& c) { return c.white > normal * 2; })) << normal;
  // A larger picture, larger subtitles: the same share of the picture.
  const int huge_small_window = count_pixels().white;
  window_->resize(1280, 960);
  run_for(300ms);
  player_->set_video_position(3);
  EXPECT_TRUE(screen_until([&](const Count& c) { return c.white > huge_small_window * 3; }))
      << huge_small_window;
}
