#pragma once
// The playlist settings window: creates a playlist or edits one (name, cover, flags, start
// offset, preferred tracks, order), steps through the playlists, restarts and deletes them,
// and manages the source folders, whose scans run on a worker thread while it is frozen.
//   SettingsWindow.cpp          construction and the playlist's own settings
//   SettingsWindow_paths.cpp    source folders, scans and their report

#include <gtkmm.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Playlist.h"
#include "PlaylistTable.h"
#include "UiQueue.h"

namespace PathsListstoreColumns {
enum : int { PATH = 0, RECURSIVE = 1, R_STARTUP = 2, ACTIVE = 3, IGNORED = 4, MISSING = 5 };
}

class SettingsWindow : public sigc::trackable {
 public:
  using PlaylistCallback = std::function<void(const PlaylistPtr&)>;
  using VideoCallback = std::function<void(const PlaylistPtr&, const VideoPtr&)>;
  struct Callbacks {
    PlaylistCallback add_playlist, delete_playlist, restart_playlist, close_playlist, change_playlist;
    VideoCallback add_video_glib, update_video_glib, remove_video_glib;  // the first two from a worker
    PlaylistCallback reload_all_videos;
    // A setting that the player follows (keep playing, random, skipping intros) changed.
    PlaylistCallback settings_changed;
    // The playlist (with its new name) and its old name.
    std::function<void(const PlaylistPtr&, const std::string&)> renamed_playlist;
    // Writes the playlist's file without holding the window (the main window's saving
    // thread, whose failures reach the user).
    PlaylistCallback save_playlist;
  };

  struct Ui {
    Gtk::Window* settings_window = nullptr;
    Gtk::HeaderBar* headerbar_navigation = nullptr;
    Gtk::Button *button_previous_playlist = nullptr, *button_next_playlist = nullptr;
    Gtk::Notebook* notebook = nullptr;
    Gtk::Entry* entry_playlist_name = nullptr;
    Gtk::ToggleButton* togglebutton_edit_name = nullptr;
    Gtk::Button* button_change_image = nullptr;
    Gtk::Image* image_playlist = nullptr;
    Gtk::Switch *switch_hidden = nullptr, *switch_keep_playing = nullptr, *switch_random_playing = nullptr,
                *switch_skip_intros = nullptr, *switch_next_at_credits = nullptr;
    Gtk::Label* label_intros_progress = nullptr;
    Gtk::SpinButton *spinbutton_audio = nullptr, *spinbutton_subtitles = nullptr,
                    *spinbutton_start_at_min = nullptr, *spinbutton_start_at_sec = nullptr;
    Gtk::Button *button_reorder_vid_name = nullptr, *button_restart = nullptr, *button_delete = nullptr,
                *button_close = nullptr, *button_add = nullptr;
    Glib::RefPtr<Gtk::ListStore> liststore_paths;
    Glib::RefPtr<Gtk::TreeSelection> treeselection_path;
    Gtk::Button *button_path_add = nullptr, *button_path_remove = nullptr, *button_path_edit = nullptr,
                *button_path_reload_all = nullptr;
    Gtk::CellRendererToggle *cellrenderertoggle_recursive = nullptr, *cellrenderertoggle_r_startup = nullptr;
    Gtk::Dialog* dialog_edit = nullptr;
    Glib::RefPtr<Gtk::ListStore> liststore_edit_path;
    Gtk::Button *button_edit_path_apply = nullptr, *button_edit_path_cancel = nullptr;
    Gtk::Dialog* dialog_paths = nullptr;
    Glib::RefPtr<Gtk::ListStore> liststore_videos_path;
    Glib::RefPtr<Gtk::TreeSelection> treeselection_videos_path;
    Gtk::Button* button_path_close = nullptr;
    Gtk::Button* button_path_recursive = nullptr;
    Gtk::Label* label_dialog_paths = nullptr;
  };

  SettingsWindow(Gtk::Window& parent, std::function<long long(const std::string&)> get_duration_func,
                 PlaylistTable& playlists, Callbacks callbacks);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  void show(const PlaylistPtr& playlist, bool is_new, bool hidden_playlists);
  bool get_visible() const;

  const Ui& ui() const { return ui_; }
  PlaylistPtr current_playlist() const { return current_playlist_; }
  // How far the search for the intros of `playlist` has come; shown while it works on the
  // playlist this window shows.
  // `found` and `credits`: the playlist's videos known to have an intro, and credits (-1:
  // not told).
  void set_intros_progress(const PlaylistPtr& playlist, int done, int total, int found = -1,
                           int credits = -1);
  bool is_new_playlist() const { return is_new_playlist_; }
  bool scan_running() const { return scan_running_; }
  UiQueue& ui_queue() { return *ui_queue_; }

 private:
  void load_playlist();
  void update_title();
  PlaylistPtr neighbour(int step) const;  // -1 previous, +1 next
  // Takes the typed name and saves the playlist; false, after telling why, when the name
  // can not be taken.
  bool save_changes();
  void show_info(const std::string& text);
  void set_preview(const std::string& path);

  void on_button_previous_playlist_clicked();
  void on_button_next_playlist_clicked();
  void step_to(int step);
  bool on_togglebutton_edit_name_press(GdkEventButton* event);
  // The playlist's on/off settings, each a switch of the window.
  struct SwitchSetting {
    Gtk::Switch* Ui::*widget;
    bool (Playlist::*get)() const;
    void (Playlist::*set)(bool);
  };
  static const SwitchSetting SWITCHES[5];
  void on_switch_changed(const SwitchSetting& setting);
  void show_intros_progress();
  void on_spinbutton_tracks_changed();
  void on_spinbutton_start_at_changed();
  void on_button_change_image_clicked();
  void on_button_reorder_vid_name_clicked();
  void on_button_restart_clicked();
  void on_button_delete_clicked();
  void on_button_close_clicked();
  void on_button_add_clicked();

  // Source folders.
  void paths_refresh_row(const PlaylistPathPtr& folder, const std::optional<std::string>& listed_path = {});
  void on_treeselection_path_changed();
  void freeze();
  void unfreeze();
  void start_scan(const PlaylistPathPtr& folder, const std::string& end_text);
  void start_rescan_all();
  void scan_th(PlaylistPtr playlist, std::optional<std::vector<PlaylistPathPtr>> folders,
               PlaylistPathPtr refreshed, std::string end_text);  // the worker thread
  void report_video(const std::string& path);
  void report_removed(const std::vector<VideoPtr>& removed);
  void on_button_path_add_clicked();
  void on_button_path_remove_clicked();
  void on_cellrenderertoggle_recursive_toggled(const Glib::ustring& row);
  void on_cellrenderertoggle_r_startup_toggled(const Glib::ustring& row);
  void on_button_path_edit_clicked();
  void on_button_edit_path_apply_clicked();
  void on_button_edit_path_cancel_clicked();
  void on_button_path_reload_all_clicked();
  void on_button_path_close_clicked();
  void on_button_path_recursive_clicked();

  Gtk::Window& parent_;
  std::function<long long(const std::string&)> get_duration_func_;
  PlaylistTable& playlists_;
  Callbacks callbacks_;
  Glib::RefPtr<Gtk::Builder> builder_;
  Ui ui_;
  std::unique_ptr<UiQueue> ui_queue_;

  PlaylistPtr current_playlist_;
  // The latest progress of the search for intros, for whichever playlist it works on.
  std::weak_ptr<Playlist> intros_playlist_;
  int intros_done_ = 0, intros_total_ = 0, intros_found_ = -1, credits_found_ = -1;
  bool is_new_playlist_ = false;
  bool display_hidden_playlists_ = false;
  bool populating_settings_ = false;
  Gdk::RGBA fontcolor_default_, fontcolor_error_;
  PlaylistPathPtr selected_playlist_path_;
  // The folder whose report offers to turn on Recursive (its videos are all in sub-folders).
  PlaylistPathPtr recursive_offer_;
  std::optional<std::string> edit_path_new_value_;

  std::thread scan_thread_;
  std::atomic<bool> scan_running_{false};
  std::atomic<bool> closing_{false};
};
