// The player on files from other muxers and on broken input: it never freezes, never
// carries one video's position into the next, and tells the user what went wrong.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "VelmoraPlayer.h"
#include "gst_support.h"
#include "player_fixture.h"

using gui_support::run_for;
using gui_support::run_until;
using namespace std::chrono_literals;
using test_support::media;
using LoadState = GtkPlayer::LoadState;

namespace {

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The picture shown is the current pipeline's sink's and holds a frame, and gtksink has
// opened no window of its own (as it does for a picture that is in no window).
void expect_picture_shown(GtkPlayer& player, Gtk::Window& window) {
  GstElement* sink = nullptr;
  g_object_get(player.get_pipeline(), "video-sink", &sink, nullptr);
  ASSERT_NE(sink, nullptr);
  GtkWidget* area = nullptr;
  g_object_get(sink, "widget", &area, nullptr);
  GstSample* sample = nullptr;
  g_object_get(sink, "last-sample", &sample, nullptr);
  EXPECT_EQ(GTK_WIDGET(player.controls().overlay.get_child()->gobj()), area);
  EXPECT_NE(sample, nullptr);
  if (sample) gst_sample_unref(sample);
  if (area) g_object_unref(area);
  gst_object_unref(sink);
  for (Gtk::Window* other : Gtk::Window::list_toplevels()) {
    if (other == &window || !other->get_visible() || dynamic_cast<Gtk::Dialog*>(other)) continue;
    ADD_FAILURE() << "another window is shown: " << other->get_title();
  }
}

}  // namespace

TEST_F(Player, FilesOfOtherMuxersLoadAndPlay) {
  const std::pair<const char*, int> files[] = {
      {"ff-h264.mp4", 4}, {"ff-hevc.mkv", 4}, {"ff-vp9.webm", 4}, {"ff-mpeg4.avi", 4}, {"ff-multi.mkv", 10}};
  for (const auto& [file, seconds] : files) {
    SCOPED_TRACE(file);
    events_.clear();
    load(file, true);
    EXPECT_EQ(player_->get_video_runtime_prop()->duration_ms / 1000, seconds);
    EXPECT_TRUE(run_until([&] { return has("time 1"); })) << describe();
  }
}

TEST_F(Player, DisablingSubtitlesWhilePausedThenPlayingKeepsGoing) {
  load("ff-multi.mkv", false, 1);
  ASSERT_TRUE(run_until([&] { return menu_item("Subtitles", "Disable") && has("time 1"); }));
  menu_item("Subtitles", "Disable")->set_active(true);
  player_->play();
  // The main loop keeps turning (the watchdog would abort otherwise) and the video plays on.
  EXPECT_TRUE(run_until([&] { return has("time 2"); })) << describe();
  EXPECT_EQ(menu("Subtitles").second, "Disable");
  EXPECT_FALSE(flags() & gst_support::PlayFlags::TEXT);
  // And back on, now while playing; then the second audio track while paused.
  menu_item("Subtitles", "Default")->set_active(true);
  EXPECT_TRUE(run_until([&] { return (flags() & gst_support::PlayFlags::TEXT) && has("time 3"); }))
      << describe();
  player_->pause();
  menu_item("Audio", "1)  FR - Commentaire")->set_active(true);
  player_->play();
  EXPECT_TRUE(run_until([&] { return has("end 0 1"); })) << describe();
  EXPECT_EQ(menu("Audio").second, "1)  FR - Commentaire");
}

TEST_F(Player, ANewVideoStartsAtItsOwnStartNotAtTheOldPosition) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    load("ff-h264.mp4", true, 3);
    ASSERT_TRUE(run_until([&] { return has("time 3"); }));
    const std::size_t mark = events_.size();
    player_->set_video(media("clip.webm"), 0, 0, 0, true);
    ASSERT_TRUE(run_until([&] { return !times_since(mark).empty(); }));
    EXPECT_EQ(times_since(mark).front(), 0);
    EXPECT_EQ(player_->get_video_runtime_prop()->path, media("clip.webm"));
    events_.clear();
  }
}

TEST_F(Player, StopAndLoadFromInsideTheSignalsAndIdleCallbacks) {
  int reloads = 0;
  // A listener that answers the first position of a video with a stop and another load,
  // as the main window may (BackSpace, a closed window, keep playing).
  sigc::connection connection = player_->signal_video_time_changed().connect([&](int) {
    if (reloads >= 5) return;
    ++reloads;
    player_->stop();
    player_->set_video(media(reloads % 2 ? "clip.mkv" : "ff-h264.mp4"), 1, 0, 0, true);
  });
  player_->set_video(media("ff-multi.mkv"), 1, 0, 0, true);
  player_->set_video(media("clip.webm"));  // waits for the first load
  Glib::signal_idle().connect_once([&] {
    player_->stop();  // drops both
    player_->set_video(media("ff-vp9.webm"), 1, 0, 0, true);
  });
  ASSERT_TRUE(run_until([&] { return reloads == 5 && loaded(); })) << describe();
  connection.disconnect();
  EXPECT_TRUE(run_until([&] { return player_->is_playing() && has("time 2"); })) << describe();
}

TEST_F(Player, AFileThatFailsToLoadClearsTheControlsAndTellsTheUserOnce) {
  for (const std::string file : {"truncated.mp4", "empty.mp4", "movie.mkv"}) {
    SCOPED_TRACE(file);
    load("clip.mkv", true);
    ASSERT_TRUE(run_until([&] { return has("time 1"); }));
    events_.clear();
    const std::size_t told = dialogs_.texts().size();
    player_->set_video(media(file), 0, 0, 0, true);
    ASSERT_TRUE(run_until([&] { return player_->get_load_state() == LoadState::FAILED; })) << describe();
    EXPECT_TRUE(has("failed " + media(file)));
    EXPECT_FALSE(has("play"));
    auto c = player_->controls();
    EXPECT_FALSE(c.toolbox.get_sensitive());
    EXPECT_FALSE(c.progress.get_sensitive());
    EXPECT_EQ(c.time.get_max_seconds(), 0);
    EXPECT_EQ(c.time.get_current_seconds(), 0);
    EXPECT_EQ(c.play.get_tooltip_text(), "Play");
    ASSERT_TRUE(run_until([&] { return dialogs_.texts().size() > told; }));
    EXPECT_EQ(dialogs_.texts().back(), "The video \"" + file + "\" could not be played.");
    player_->play();  // nothing to play
    EXPECT_FALSE(has("play"));
    run_for(500ms);
    EXPECT_EQ(dialogs_.texts().size(), told + 1);
    // The next request loads as usual, in the window.
    load("clip.webm", true);
    EXPECT_TRUE(run_until([&] { return has("time 1"); }));
    expect_picture_shown(*player_, *window_);
  }
}

// gtksink frees its picture, a GTK widget, when the sink goes. A pipeline replaced after a
// failed load is stopped on a thread of its own, and the player's own pipeline on the
// engine's thread: the pictures must still be freed on the UI thread, which may be drawing
// or destroying them at that moment.
TEST_F(Player, EveryPictureIsFreedOnTheUiThread) {
  struct Freed {
    std::mutex lock;
    std::vector<std::thread::id> threads;
  };
  auto freed = std::make_shared<Freed>();
  static const GQuark quark = g_quark_from_static_string("velmora-test-freed");
  std::vector<GtkWidget*> pictures;
  auto watch_picture = [&] {
    GtkWidget* area = GTK_WIDGET(player_->controls().overlay.get_child()->gobj());
    if (std::find(pictures.begin(), pictures.end(), area) != pictures.end()) return;
    pictures.push_back(area);
    // Object data goes when the object is finalized, on the thread that drops the last
    // reference (a weak reference would fire at the destruction of a widget still held).
    g_object_set_qdata_full(G_OBJECT(area), quark, new std::shared_ptr<Freed>(freed), [](gpointer data) {
      auto* box = static_cast<std::shared_ptr<Freed>*>(data);
      {
        std::lock_guard guard((*box)->lock);
        (*box)->threads.push_back(std::this_thread::get_id());
      }
      delete box;
    });
  };
  watch_picture();
  for (const char* broken : {"truncated.mp4", "empty.mp4"}) {
    load("clip.mkv", true);
    ASSERT_TRUE(run_until([&] { return has("time 1"); }));
    player_->set_video(media(broken), 0, 0, 0, true);
    ASSERT_TRUE(run_until([&] { return player_->get_load_state() == LoadState::FAILED; })) << describe();
    load("clip.webm", true);
    watch_picture();
  }
  ASSERT_EQ(pictures.size(), 3u) << "a failed load replaces the pipeline and its picture";
  player_->stop();
  window_.reset();
  PlayerEngine::finish_detached();
  EXPECT_TRUE(run_until([&] {
    std::lock_guard guard(freed->lock);
    return freed->threads.size() == pictures.size();
  })) << freed->threads.size()
      << " of " << pictures.size() << " pictures freed";
  std::lock_guard guard(freed->lock);
  for (const std::thread::id& thread : freed->threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(Player, AMissingDecoderIsNamedToTheUser) {
  // As on a system without VP8 decoders: GStreamer does not pick a decoder ranked none.
  std::vector<std::pair<GstPluginFeature*, guint>> saved;
  for (const char* name : {"vp8dec", "avdec_vp8"}) {
    if (GstPluginFeature* feature =
            gst_registry_find_feature(gst_registry_get(), name, GST_TYPE_ELEMENT_FACTORY)) {
      saved.emplace_back(feature, gst_plugin_feature_get_rank(feature));
      gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
  }
  testing::internal::CaptureStdout();
  player_->set_video(media("clip.webm"), 0, 0, 0, false);
  const bool told = run_until([&] { return !dialogs_.texts().empty(); });
  run_for(300ms);
  const std::string log = testing::internal::GetCapturedStdout();
  for (auto& [feature, rank] : saved) {
    gst_plugin_feature_set_rank(feature, rank);
    gst_object_unref(feature);
  }
  ASSERT_TRUE(told);
  EXPECT_TRUE(contains(dialogs_.texts(), "Part of the video \"clip.webm\" can not be played.") ||
              contains(dialogs_.texts(), "The video \"clip.webm\" could not be played."))
      << dialogs_.texts().front();
  EXPECT_NE(log.find("VP8"), std::string::npos) << log;
}

// A bar appearing above the playing picture (the "not being saved" bar) and going again
// shrinks and grows the picture while frames flow: the picture stays drawn, never black,
// and no video critical is logged (the test's log writer fails the test on one). A
// picture of the old size drawn after the new size came used to leave the sink mapping
// every later picture at that size: black, one critical per frame.
TEST(PlayerPicture, StaysDrawnWhenABarShrinksAndGrowsItDuringPlayback) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  Gtk::Window window;
  window.set_default_size(640, 480);
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label bar("What you change is not being saved.");
  bar.set_size_request(-1, 90);
  auto* player = Gtk::make_managed<GtkPlayer>(window);
  box.pack_start(bar, Gtk::PACK_SHRINK);
  box.pack_start(*player, Gtk::PACK_EXPAND_WIDGET);
  window.add(box);
  window.show_all();
  bar.hide();
  ASSERT_TRUE(run_until([&] { return window.get_mapped(); }));
  player->set_video(media("ff-multi.mkv"), 0, 0, 0, true);  // 10 s of colour bars
  ASSERT_TRUE(run_until([&] {
    return player->is_playing() && player->get_video_runtime_prop() &&
           player->get_video_runtime_prop()->position_ms > 300;
  }));
  // The mean brightness of a patch in the middle of the picture, as the screen shows it.
  const auto brightness = [&] {
    int x = 0, y = 0;
    player->controls().overlay.translate_coordinates(window, 0, 0, x, y);
    const int w = player->controls().overlay.get_allocated_width();
    const int h = player->controls().overlay.get_allocated_height();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(window.get_window()->gobj(), x + w / 2 - 40, y + h / 3, 80, 40);
    if (shot == nullptr) return -1.0;
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    double sum = 0;
    for (int row = 0; row < 40; ++row)
      for (int col = 0; col < 80; ++col)
        for (int c = 0; c < 3; ++c) sum += pixels[row * stride + col * channels + c];
    g_object_unref(shot);
    return sum / (40 * 80 * 3);
  };
  for (int round = 0; round < 6; ++round) {
    for (const bool shown : {true, false}) {
      bar.set_visible(shown);
      run_for(450ms);
      EXPECT_GT(brightness(), 40.0) << "round " << round << (shown ? ", bar shown" : ", bar gone");
    }
  }
  EXPECT_TRUE(player->is_playing());
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    bar.show();
    run_for(300ms);
    EXPECT_EQ(std::system(("import -window root " + std::string(dir) + "/picture-under-bar.png").c_str()), 0);
  }
  player->stop();
  run_for(50ms);
}

// A file whose name is not UTF-8 (Latin-1 bytes) plays as itself, and its title is shown in
// a valid form.
TEST_F(Player, AFileNamedInLatin1PlaysAndIsShownValidly) {
  test_support::TempDir dir;
  const std::string path = dir / "caf\xe9.mp4";
  std::filesystem::copy_file(media("ff-h264.mp4"), path);
  player_->set_video(path, 0, 0, 0, true);
  ASSERT_TRUE(run_until([&] { return has("time 1"); })) << (events_.empty() ? "" : events_.back());
  EXPECT_FALSE(has("failed " + path));
  EXPECT_EQ(player_->get_video_runtime_prop()->path, path);
  EXPECT_EQ(VelmoraPlayer::lone_file_title(path), "caf\xef\xbf\xbd");
}
