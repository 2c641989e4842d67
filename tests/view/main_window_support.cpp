/*
 * Prepares and drives the main window in tests. Playlists and a configuration file can be written
 * to disk before start() builds the window and waits for its loading thread. Tests then send
 * synthetic key and button events, while Glib timeouts poll every 50 ms to answer message dialogs
 * and file choosers. SaveHeld uses a second thread to keep a playlist's save lock taken until
 * release().
 */
#include "main_window_support.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Paths.h"
#include "gui_support.h"
#include "playlist_factory.h"
#include "test_support.h"

namespace main_window_support {

// Zero-pads n + 1 to 64 hex digits, so n = 9 gives 63 zeros and an "a"; the 65th byte holds the
// terminator.
std::string fake_hash(int n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", n + 1);
  return text;
}

PlaylistPtr write_playlist(const std::string& name, const std::vector<VideoSpec>& videos,
                           const std::vector<std::string>& folders, bool hidden, bool startup_discover) {
  // Static, so hashes keep counting across calls and videos of different playlists do not share
  // one.
  static int next_hash = 0;
  auto playlist = std::make_shared<Playlist>();
  playlist->set_name(name);
  playlist->set_hidden(hidden);
  for (const auto& folder : folders)
    playlist->add_playlist_path(std::make_shared<PlaylistPath>(folder, false, startup_discover));
  for (const auto& spec : videos) {
    auto video = std::make_shared<Video>(fake_hash(next_hash++), spec.path);
    video->set_duration(spec.duration);
    video->set_progress(spec.progress);
    video->set_ignore(spec.ignore);
    playlist->add_video(video);
  }
  playlist->set_load_status(LoadStatus::LOADED);
  playlist->set_has_file();  // (a test may write the same playlist's file again)
  std::filesystem::create_directories(Paths::SERIES_DIR());
  // EXPECT does not leave the function: a failed save marks the test as failed, and the playlist
  // is still returned.
  EXPECT_TRUE(playlist_factory::save(*playlist));
  return playlist;
}

void write_configuration(const std::string& lines) {
  std::filesystem::create_directories(std::filesystem::path(Paths::CONF_FILE()).parent_path());
  test_support::write_file(Paths::CONF_FILE(), "[velmora-player]\n" + lines);
}

std::vector<std::string> grid_names(const VelmoraPlayer& window) {
  std::vector<std::string> names;
  for (const auto& row : window.ui().liststore_playlists->children()) {
    Glib::ustring name;
    row.get_value(PlaylistListstoreColumnsIndex::NAME, name);
    names.push_back(name);
  }
  return names;
}

PlaylistPtr by_name(VelmoraPlayer& window, const std::string& name) {
  for (const auto& playlist : window.playlists().values())
    if (playlist->get_name() == name) return playlist;
  return nullptr;
}

void press_key(VelmoraPlayer& window, guint keyval, guint state) {
  GdkEventKey event{};
  event.type = GDK_KEY_PRESS;
  // The root widget must already have its GDK window, because the result is dereferenced here.
  event.window = window.ui().window_root->get_window()->gobj();
  event.keyval = keyval;
  event.state = state;
  // GTK matches accelerators by hardware key code, as a real key press carries it.
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  // A key value with no entry in the keymap leaves the hardware code and group at zero.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                        &n_keys) &&
      n_keys > 0) {
    event.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  window.ui().window_root->event(reinterpret_cast<GdkEvent*>(&event));
}

DialogAnswerer::DialogAnswerer(int yes_no_answer) {
  timer_ = Glib::signal_timeout().connect(
      [texts = texts_, yes_no_answer] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
          if (!dialog || !dialog->get_visible() || dialog->get_data("answered")) continue;
          // Marked before responding, so a dialog still visible at a later tick is neither
          // recorded nor answered twice.
          dialog->set_data("answered", dialog);
          texts->push_back(dialog->property_text().get_value());
          // Only questions get yes_no_answer; other message types are closed.
          const bool question = dialog->property_message_type().get_value() == Gtk::MESSAGE_QUESTION;
          dialog->response(question ? yes_no_answer : Gtk::RESPONSE_CLOSE);
        }
        return true;
      },
      50);
}

DialogAnswerer::~DialogAnswerer() { timer_.disconnect(); }

void answer_chooser(const std::string& path) {
  // One answer at a time: an answer whose chooser never opened must not fight the next
  // one over the same chooser (each would set its own file for ever).
  static std::shared_ptr<bool> pending;
  // The earlier timer shares this flag and removes itself at its next tick once it reads true.
  if (pending) *pending = true;
  auto answered = std::make_shared<bool>(false);
  pending = answered;
  Glib::signal_timeout().connect(
      [path, answered] {
        if (*answered) return false;
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(window);
          if (!chooser || !chooser->get_visible()) continue;
          // Answered again until it closes: a chooser ignores OK until it has loaded the
          // folder of what was selected.
          if (path.empty()) {
            chooser->response(Gtk::RESPONSE_CANCEL);
            *answered = true;
            return true;
          }
          // OK only once the chooser holds the path (it loads the folder first).
          if (chooser->get_filename() != path) {
            chooser->set_filename(path);
            return true;
          }
          chooser->response(Gtk::RESPONSE_OK);
          *answered = true;
          return true;
        }
        return !*answered;
      },
      50);
}

void press_widget(Gtk::Widget& widget) {
  GdkEventButton event{};
  event.type = GDK_BUTTON_PRESS;
  event.window = widget.get_window() ? widget.get_window()->gobj() : nullptr;
  event.button = 1;
  gtk_widget_event(widget.gobj(), reinterpret_cast<GdkEvent*>(&event));
}

void MainWindowTest::start() {
  window_ = std::make_unique<VelmoraPlayer>();
  // A failed ASSERT returns from start() only, so the calling test carries on unless it checks for
  // the failure.
  ASSERT_TRUE(gui_support::run_until([this] { return window_->loading_thread_finished(); }));
  gui_support::run_for(std::chrono::milliseconds(50));
  window_->ui_queue().run_pending();
}

void MainWindowTest::TearDown() { window_.reset(); }

SaveHeld::SaveHeld(const PlaylistPtr& playlist) {
  // The save lock is taken on another thread, so the test's own thread finds it held by someone
  // else.
  thread_ = std::thread([this, playlist] {
    const auto saving = playlist->save_lock();
    std::unique_lock guard(lock_);
    held_ = true;
    changed_.notify_all();
    // wait_for returns the value of released_, so ten seconds without release() set gave_up_ to
    // true and the save lock is let go.
    gave_up_ = !changed_.wait_for(guard, std::chrono::seconds(10), [this] { return released_; });
  });
  std::unique_lock guard(lock_);
  // The constructor returns only once the thread owns the save lock; the predicate also covers a
  // notification sent before this wait.
  changed_.wait(guard, [this] { return held_; });
}

bool SaveHeld::release() {
  {
    std::lock_guard guard(lock_);
    released_ = true;
  }
  changed_.notify_all();
  // The thread writes gave_up_, so it is read only after the join; joinable() lets the destructor
  // call release() a second time.
  if (thread_.joinable()) thread_.join();
  return !gave_up_;
}

SaveHeld::~SaveHeld() { release(); }

}  // namespace main_window_support
