#pragma once
// The main window: owns the playlists, the open playlist, the player widget and every other
// long-lived object, and coordinates them. Its code is split by concern:
//   VelmoraPlayer.cpp            construction, opening files, quitting
//   VelmoraPlayer_views.cpp      the three views, the window's keys and options
//   VelmoraPlayer_playlists.cpp  start-up loading, the covers grid, the settings callbacks
//   VelmoraPlayer_videos.cpp     the videos list
//   VelmoraPlayer_playback.cpp   loading videos into the player and answering its signals

#include <gtkmm.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "CCParser.h"
#include "CurrentMedia.h"
#include "DialogRenameSingle.h"
#include "GtkPlayer.h"
#include "MediaHost.h"
#include "Playlist.h"
#include "PlaylistTable.h"
#include "SettingsWindow.h"
#include "UiQueue.h"
#include "cellrenderers/CellRendererBytes.h"
#include "cellrenderers/CellRendererPlaylist.h"
#include "cellrenderers/CellRendererRating.h"
#include "cellrenderers/CellRendererTime.h"
#include "duration_probe.h"
#include "intro_finder.h"
#include "playlist_factory.h"
#include "settings.h"
#include "system_utils.h"
#include "watch_state.h"

enum class GUIView : int { NONE = -1, PLAYLISTS = 0, VIDEOS = 1, SINGLE_VIDEO = 2 };

namespace PlaylistListstoreColumnsIndex {
enum : int { ID = 0, ICON = 1, COLOR = 2, NAME = 3, PERCENT = 4 };
}

namespace VideosListstoreColumnsIndex {
enum : int {
  HASH = 0,
  COLOR = 1,
  NB = 2,
  PATH = 3,
  NAME = 4,
  EXT = 5,
  PROGRESS = 6,
  DURATION = 7,
  RATING = 8,
  SIZE = 9
};
}

// The parts of a video's row in the list that an update refreshes.
enum class RowParts : unsigned {
  NUMBER = 1U << 0,
  PROGRESS = 1U << 1,
  COLOR = 1U << 2,
  PATH = 1U << 3,  // and the name
  DURATION = 1U << 4,
  SIZE = 1U << 5,
  RATING = 1U << 6,
  ALL = (1U << 7) - 1,
};
constexpr RowParts operator|(RowParts a, RowParts b) {
  return static_cast<RowParts>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(RowParts parts, RowParts part) {
  return (static_cast<unsigned>(parts) & static_cast<unsigned>(part)) != 0;
}

class Mpris;

class VelmoraPlayer : public sigc::trackable, public MediaHost {
 public:
  // Widgets of VelmoraPlayer.ui, looked up once.
  struct Ui {
    Gtk::ApplicationWindow* window_root = nullptr;
    Gtk::AboutDialog* window_about = nullptr;
    Gtk::HeaderBar* headerbar = nullptr;
    Gtk::MenuButton* menubutton_main = nullptr;
    Gtk::MenuItem* menuitem_new_playlist = nullptr;
    Gtk::MenuItem* menuitem_open_file = nullptr;
    Gtk::MenuItem* menuitem_share_watch_state = nullptr;
    Gtk::MenuItem* menuitem_shortcuts = nullptr;
    Gtk::MenuItem* menuitem_about = nullptr;
    Gtk::Button* button_playlist_settings = nullptr;
    Gtk::Button* button_display_playlists = nullptr;
    Gtk::RadioMenuItem* radio_icon_small = nullptr;
    Gtk::RadioMenuItem* radio_icon_medium = nullptr;
    Gtk::RadioMenuItem* radio_icon_big = nullptr;
    Gtk::Entry* entry_playlist_search = nullptr;
    Gtk::ScrolledWindow* scrolledwindow_playlists = nullptr;
    Gtk::IconView* iconview_playlists = nullptr;
    Gtk::Box* box_continue_watching = nullptr;
    Gtk::Box* box_continue_items = nullptr;
    Glib::RefPtr<Gtk::ListStore> liststore_playlists;
    Gtk::Box* box_window = nullptr;
    Gtk::InfoBar* infobar_save = nullptr;
    Gtk::Label* label_save_problem = nullptr;
    Gtk::InfoBar* infobar_skipped = nullptr;
    Gtk::Box* box_no_playlists = nullptr;
    Gtk::Image* image_no_playlists = nullptr;
    Gtk::Label* label_no_playlists = nullptr;
    Gtk::Button* button_first_playlist = nullptr;
    Gtk::Label* label_skipped = nullptr;
    Gtk::Box* media_box = nullptr;
    Gtk::Label* label_playlist_not_fully_loaded = nullptr;
    Gtk::TreeView* treeview_videos = nullptr;
    Glib::RefPtr<Gtk::TreeSelection> treeselection_videos;
    Glib::RefPtr<Gtk::ListStore> liststore_videos;
    Gtk::TreeViewColumn *column_number = nullptr, *column_path = nullptr, *column_name = nullptr,
                        *column_extension = nullptr, *column_percent = nullptr, *column_duration = nullptr,
                        *column_rating = nullptr, *column_size = nullptr;
    Gtk::CheckMenuItem *checkbox_dark_theme = nullptr, *checkbox_videos_title = nullptr,
                       *checkbox_playlist_missing = nullptr, *checkbox_playlist_hidden = nullptr;
    Gtk::Menu* menu_videos_header = nullptr;
    Gtk::CheckMenuItem *checkbox_video_cnumber = nullptr, *checkbox_video_cpath = nullptr,
                       *checkbox_video_cname = nullptr, *checkbox_video_cextension = nullptr,
                       *checkbox_video_cduration = nullptr, *checkbox_video_crating = nullptr,
                       *checkbox_video_cprogress = nullptr, *checkbox_video_csize = nullptr;
    Gtk::CheckMenuItem* checkbox_video_rhidden = nullptr;
    Gtk::Menu* menu_videos = nullptr;
    Gtk::MenuItem *menuitem_videos_restart_prg = nullptr, *menuitem_videos_fill_prg = nullptr,
                  *menuitem_videos_ignore = nullptr, *menuitem_videos_unignore = nullptr,
                  *menuitem_videos_rename = nullptr, *menuitem_videos_move_up = nullptr,
                  *menuitem_videos_move_down = nullptr, *menuitem_videos_open = nullptr,
                  *menuitem_videos_delete = nullptr;
  };

  // `first_file`: a file about to be opened (open_file), which the player begins to load
  // as soon as it exists, while the rest of the window is built.
  explicit VelmoraPlayer(const Glib::RefPtr<Gtk::Application>& application = {},
                         const std::string& first_file = {});
  ~VelmoraPlayer();
  VelmoraPlayer(const VelmoraPlayer&) = delete;
  VelmoraPlayer& operator=(const VelmoraPlayer&) = delete;

  // Frame.
  void present();
  void wait_ready();
  // Plays the file at once: in the playlist that holds it, or as a file alone. Opened while
  // the playlist files are still read, it plays alone first and is handed over to its
  // playlist (attach_playing_file) once the loading thread finds the playlist that holds it.
  bool open_file(const std::string& path) override;
  // The path that waits for its playlist ("" none).
  std::string get_attach_path() const {
    std::lock_guard guard(ready_lock_);
    return attach_path_;
  }
  // What names a file played alone (the window's title, the desktop's): its name without
  // the extension, as a playlist's video is named.
  static std::string lone_file_title(const std::string& path);
  bool get_quit() const { return quit_requested_; }
  // The window's close button: saves the open playlist and ends the program. With `ask`,
  // changes that could not be saved make it ask first (try again, quit anyway, or stay).
  void quit(bool ask = true);
  // Playlists whose last save failed, with the reason.
  std::map<std::string, std::string> unsaved() const;

  // Views, keys and options.
  void set_view(bool playlists_menu, bool only_player = false);
  // The keyboard shortcuts window (F1, Ctrl+?, the main menu); built when first shown.
  void show_shortcuts();
  Gtk::ShortcutsWindow* shortcuts_window() const { return window_shortcuts_.get(); }
  // What the media keys and the desktop's media controls ask, answered as the player's own
  // buttons would: Play loads the stopped video again (or starts the playlist), Next and
  // Previous follow keep playing, random and the history.
  using MediaControl = MediaHost::MediaControl;
  void media_control(MediaControl control) override;
  void raise() override;
  void quit_as_closed() override { quit(); }
  void fonts_reload();
  bool on_window_root_key_pressed(GdkEventKey* event);

  // Start-up loading and the covers grid.
  void on_thread_playlists_load();                                    // the loading thread
  bool playlist_should_be_listed(const PlaylistPtr& playlist) const;  // any thread
  void liststore_playlists_append(const PlaylistPtr& playlist, Glib::RefPtr<Gdk::Pixbuf> cover = {});
  void liststore_playlists_update(const PlaylistPtr& playlist);
  void liststore_playlists_update_progress(const PlaylistPtr& playlist);
  void liststore_playlists_populate();
  // Whether the playlist's name holds the search typed above the grid (any case).
  bool matches_search(const PlaylistPtr& playlist) const;
  // The grid, or in its place while it is empty the first-start guide (playlists view only).
  void update_playlists_placeholder();
  // Files dropped on the window (file URIs): the first opens as --open-file does, the others
  // are named on the console; a file that is not a video is refused with a dialog. False
  // when nothing was opened.
  bool open_dropped(const std::vector<std::string>& uris);
  void playlist_open(const PlaylistPtr& playlist, const VideoPtr& video = nullptr);
  void playlist_update_gui(const PlaylistPtr& playlist, bool liststore_videos = true);
  // Gives the player the open playlist's settings (speed, random, keep playing, skipping
  // intros): every path that opens or changes a playlist goes through it.
  void apply_playlist_to_player(const PlaylistPtr& playlist);
  void on_window_psettings_playlist_add(const PlaylistPtr& playlist);
  void on_window_psettings_playlist_delete(const PlaylistPtr& playlist);
  void on_window_psettings_playlist_restart(const PlaylistPtr& playlist);
  void on_window_psettings_playlist_close(const PlaylistPtr& playlist);
  void on_window_psettings_playlist_change(const PlaylistPtr& playlist);

  // The videos list.
  // With `files`, presence is read from its folder listings (a whole list's pass).
  Gdk::RGBA get_video_color(const VideoPtr& video, system_utils::RegularFiles* files = nullptr) const;
  void liststore_videos_populate();
  // Adds at once the rows a long playlist's list still waits for.
  void liststore_videos_complete();
  void liststore_videos_add(const VideoPtr& video);
  void liststore_videos_refresh();
  void liststore_videos_update(const VideoPtr& video, RowParts parts = RowParts::ALL);
  void liststore_videos_select(const std::vector<VideoPtr>& videos);
  // The list shows that video's row.
  void liststore_videos_scroll_to(const VideoPtr& video);
  void liststore_videos_remove(const VideoPtr& video);
  // The row of a video in the list (an empty iterator when it is not listed), found through
  // an index: the list is updated every second of playback whatever its length.
  Gtk::TreeModel::iterator find_video_row(const std::string& hash) const;
  // Callable from any thread: they only post the row work when `playlist` is the open one.
  void liststore_videos_add_glib(const PlaylistPtr& playlist, const VideoPtr& video);
  void liststore_videos_update_glib(const PlaylistPtr& playlist, const VideoPtr& video,
                                    RowParts parts = RowParts::ALL);
  void liststore_videos_remove_glib(const PlaylistPtr& playlist, const VideoPtr& video);
  void treeview_reset_sorting();
  // The interactive search of the list: the typed text anywhere in the name, any case.
  // Whether the user is typing: into an entry, or into the list's search.
  bool typing_in_videos_view() const;
  // Whether the focused widget presses or opens itself with Space (a button, a switch, a
  // combo box; typing is typing_in_videos_view's).
  bool focus_takes_space() const;
  static bool treeview_videos_search_matches(const Glib::ustring& name, const Glib::ustring& typed);
  void on_treeselection_videos_changed();
  void on_cellrenderer_rating_changed(const Glib::RefPtr<Gtk::TreeModel>& model, const Gtk::TreePath& path,
                                      int rating);

  // Saves the playlist on the saving thread: the UI never waits on a write. What changed of
  // its videos also goes to the watch journal.
  void save_later(const PlaylistPtr& playlist);
  playlist_factory::SaveQueue& saves() { return saver_; }

  // Playback coordination.
  long long get_video_duration(const std::string& path);  // any thread
  void set_video(VideoPtr video = nullptr, bool play = true, bool replay = false, bool ignore_none = false,
                 bool ignore_missing = false);
  void on_media_player_video_time_changed(int seconds);
  void on_media_player_video_start();
  void on_media_player_video_previous();
  void on_media_player_video_next();
  void on_media_player_video_end(bool forced, bool was_playing);
  void on_media_player_btn_random_toggled(bool state);
  void on_media_player_btn_keep_playing_toggled(bool state);
  void on_media_player_speed_changed(double speed) override;
  void on_media_player_track_language_chosen(int kind, const std::string& language);
  void on_media_player_subtitle_size_changed(CueOverlay::Size size);
  void on_media_player_video_failed(const std::string& path);
  void on_treeview_videos_row_activated(const Gtk::TreePath& path, Gtk::TreeViewColumn* column);

  // Watch state: journals of what was watched, shared with other machines through a folder
  // (a sync engine keeps it the same on each), or kept here alone while sharing is off.
  // Turns sharing on with a folder, or off with "".
  void set_watch_share_folder(const std::string& folder);
  std::string watch_share_folder();
  watch_state::Share* watch_share() { return watch_share_.get(); }
  void on_watch_state_changed(const std::vector<std::pair<PlaylistPtr, std::vector<VideoPtr>>>& changes);
  // "Continue watching" above the covers: these videos (their playlist and record), in order.
  void continue_watching_update(const std::vector<watch_state::Started>& started);
  const std::vector<std::pair<PlaylistPtr, VideoPtr>>& continue_watching() const {
    return continue_watching_;
  }
  // Opens the item's playlist at its video and resumes it.
  void continue_watching_open(std::size_t index);
  void on_menuitem_share_watch_state_activate();

  // Actions on the selected videos.
  void on_menuitem_videos_set_progress(bool start);
  void on_menuitem_videos_ignore_changed(bool ignore);
  void on_menuitem_videos_delete();
  void on_menuitem_videos_rename_single();
  void on_menuitem_videos_move(bool up);
  void on_menuitem_videos_open();

  // State, for the application and for tests.
  const Ui& ui() const { return ui_; }
  PlaylistTable& playlists() { return playlists_; }
  CurrentMediaPtr current_media() const override { return current_media_.get(); }
  const std::vector<VideoPtr>& selected_videos() const { return selected_videos_; }
  GUIView get_view_status() const { return view_status_; }
  bool get_headers_loaded() const { return playlist_headers_are_loaded_; }
  bool loading_thread_finished() const { return loading_finished_; }
  // Guids in the order start-up discovery took the playlists (for diagnostics and tests).
  std::vector<int> discovery_order() const {
    std::lock_guard guard(ready_lock_);
    return discovery_order_;
  }
  GtkPlayer& player() override { return *mp_widget_; }
  // Tells the desktop's media controls what changed (nothing without a session bus).
  void notify_desktop();
  Gtk::Paned* paned() const { return paned_; }
  Glib::RefPtr<Gtk::AccelGroup> attached_accel_group() const { return window_root_accel_; }
  Glib::RefPtr<Gtk::AccelGroup> accelgroup_playlists() const { return accelgroup_playlists_; }
  Glib::RefPtr<Gtk::AccelGroup> accelgroup_videos() const { return accelgroup_videos_; }
  settings::CoverSize icons_size() const { return icons_size_; }
  CellRendererPlaylist& cellrenderer_playlist() { return *cellrenderer_playlist_; }
  CellRendererRating& cellrenderer_rating() { return *cellrenderer_rating_; }
  const Gdk::RGBA& fontcolor(int which) const;  // 0 default, 1 success, 2 warning, 3 error
  UiQueue& ui_queue() { return *ui_queue_; }
  // The intros known for the open playlist's videos, by hash (UI thread).
  const intro_finder::Cache::Entries& intros() const { return intros_; }
  // And their end credits.
  const intro_finder::Cache::Entries& credits() const { return credits_; }
  bool intros_busy() const { return intro_finder_ && intro_finder_->busy(); }
  SettingsWindow& settings_window() { return *window_playlist_settings_; }
  DialogRenameSingle& dialog_rename_single() { return *dialog_rename_single_; }

 private:
  void build_layout();
  void connect_handlers();
  void add_accelerators();
  void add_cell_renderers();
  void create_player();
  void apply_configuration();
  // Settings shown from the configuration at start-up are not written back.
  bool applying_configuration_ = false;
  template <typename T>
  void store_setting(const std::string& key, const T& value) {
    if (!applying_configuration_) configuration_.write(key, value);
  }

  void on_configure();
  void on_checkbox_dark_theme_toggled();
  void on_checkbox_videos_title_toggled();
  void on_radio_icon_toggled(const std::string& value);
  void on_menuitem_open_file_activate();
  void on_menuitem_about_activate();
  void on_entry_playlist_search_changed();
  void on_iconview_playlists_item_activated(const Gtk::TreePath& path);
  void on_button_display_playlists_clicked();
  void on_menuitem_new_playlist_activate();
  void on_button_playlist_settings_clicked();
  void create_settings_window();
  void on_checkbox_playlist_hidden_toggled();
  void on_checkbox_playlist_missing_toggled();
  void on_checkbox_video_column_toggled(Gtk::CheckMenuItem* item, Gtk::TreeViewColumn* column,
                                        const char* key);
  void on_checkbox_video_rhidden_toggled();
  bool on_treeview_videos_header_clicked(GdkEventButton* event);
  bool on_treeview_videos_press_event(GdkEventButton* event);

  Glib::RefPtr<Gdk::Pixbuf> load_cover(const PlaylistPtr& playlist,
                                       settings::CoverSize size) const;  // any thread
  mutable std::mutex default_covers_lock_;
  mutable std::map<std::pair<int, int>, Glib::RefPtr<Gdk::Pixbuf>> default_covers_;
  void set_current_media(CurrentMediaPtr media);
  // The open playlist, on the saving thread; `now` writes it before returning (quitting).
  void save_current_playlist(bool now = false);
  void show_save_problem();
  bool confirm_quit_with_unsaved();
  mutable std::mutex unsaved_lock_;
  std::map<std::string, std::string> unsaved_;  // guarded by unsaved_lock_; any thread saves
  bool save_problem_dismissed_ = false;
  // The eight column check items with their columns and keys, in connection order.
  std::vector<std::tuple<Gtk::CheckMenuItem*, Gtk::TreeViewColumn*, const char*>> column_bindings() const;
  void make_sensitive_after_loading();

  Glib::RefPtr<Gtk::Application> application_;
  Glib::RefPtr<Gtk::Builder> builder_;
  Ui ui_;
  std::unique_ptr<UiQueue> ui_queue_;

  PlaylistTable playlists_;
  // Declared early, so it outlives everything that asks it (it writes what is still asked
  // when it goes).
  playlist_factory::SaveQueue saver_;
  CurrentMediaSlot current_media_;
  std::vector<VideoPtr> selected_videos_;
  std::optional<bool> is_full_screen_;
  std::atomic<bool> quit_requested_{false};
  std::atomic<bool> playlist_headers_are_loaded_{false};
  std::atomic<bool> loading_finished_{false};
  mutable std::mutex ready_lock_;
  std::vector<int> discovery_order_;
  // Video hash -> its row in the videos list. The store's iterators stay valid until the row
  // goes (sorting included); rows go only through liststore_videos_remove and the rebuild.
  std::unordered_map<std::string, GtkTreeIter> video_rows_;
  // Natural sort keys of the list's texts, by text, for sorting by a text column.
  std::unordered_map<std::string, std::string> sort_keys_;
  // The volume is written this long after its last change.
  static constexpr unsigned VOLUME_WRITE_DELAY_MS = 1000;
  sigc::connection volume_write_;
  void store_volume();
  int compare_naturally(const std::string& a, const std::string& b);
  void add_video_row(const VideoPtr& video, system_utils::RegularFiles* files = nullptr);
  // A long playlist's list: this many rows at once (more than a screenful), the others in
  // batches of a few milliseconds when the main loop is idle.
  static constexpr std::size_t FIRST_VIDEO_ROWS = 500;
  std::deque<VideoPtr> rows_to_add_;
  std::unique_ptr<system_utils::RegularFiles> rows_files_;
  sigc::connection rows_filler_;
  VideoPtr rows_scroll_to_;  // the row to show once every row is in
  bool add_video_rows_batch();
  // A file opened alone while the playlist files are read, until a playlist that holds it
  // is found ("" none). Set and cleared by the UI thread, read and cleared by the loading
  // thread; under ready_lock_.
  std::string attach_path_;
  // The generation of the player's load of the first file, begun while the window was built
  // (none once open_file has run).
  std::optional<unsigned> first_load_;
  void set_attach_path(const std::string& path) {
    std::lock_guard guard(ready_lock_);
    attach_path_ = path;
  }
  // Loading thread: a playlist just read that holds the waiting file is told to the UI thread.
  void offer_attach(const PlaylistPtr& playlist);
  void attach_playing_file(const PlaylistPtr& playlist, const VideoPtr& video, const std::string& path);
  // The videos view of the record's playlist: the list filled, the player above it.
  void show_playlist(const CurrentMediaPtr& media);
  std::condition_variable ready_;
  // A covers-grid row the loading thread made (its cover decoded there, at that size).
  struct LoadedRow {
    PlaylistPtr playlist;
    Glib::RefPtr<Gdk::Pixbuf> cover;
    settings::CoverSize size;
  };
  // Rows read while another view showed, added when the covers grid shows (UI thread).
  std::vector<LoadedRow> rows_waiting_;
  void append_loaded_row(const LoadedRow& row);
  void append_waiting_rows();
  GUIView view_status_ = GUIView::NONE;
  settings::CoverSize icons_size_ = settings::IconSize::Medium;
  Glib::RefPtr<Gtk::AccelGroup> window_root_accel_;
  Glib::RefPtr<Gtk::AccelGroup> accelgroup_playlists_;
  Glib::RefPtr<Gtk::AccelGroup> accelgroup_videos_;
  CCParser configuration_;
  std::unique_ptr<DurationProbe> headless_player_;
  Glib::RefPtr<Gtk::Settings> gtk_settings_;
  Gdk::RGBA fontcolor_default_, fontcolor_success_, fontcolor_warning_, fontcolor_error_;
  Gtk::Paned* paned_ = nullptr;
  // The picture's share of the paned's height, kept as the window's size changes.
  double paned_share_ = 0.5;
  int paned_height_ = 0;
  void place_paned_divider();

 public:
  // Takes the divider's place as the picture's share (after the user moved it).
  void keep_paned_share();

 private:
  std::unique_ptr<GtkPlayer> mp_widget_;
  // Only for the program's own window (built with its application): on the session bus.
  std::unique_ptr<Mpris> mpris_;
  // Videos that could not be played in this run: keep playing never comes back to one.
  std::set<std::string> failed_videos_;
  std::unique_ptr<SettingsWindow> window_playlist_settings_;
  // Intros: found on the finder's thread, reported here; the open playlist's are kept.
  std::unique_ptr<intro_finder::Finder> intro_finder_;
  PlaylistPtr intros_playlist_;
  intro_finder::Cache::Entries intros_, credits_;
  sigc::connection intros_start_;
  void find_intros(const PlaylistPtr& playlist, const VideoPtr& first);
  void on_intros_found(const PlaylistPtr& playlist, const intro_finder::Cache::Entries& intros,
                       const intro_finder::Cache::Entries& credits);

  void apply_intro();
  // Watch state: the share's thread posts here. After the other long-lived workers in the
  // destructor, before the queue.
  std::unique_ptr<watch_state::Share> watch_share_;
  std::vector<watch_state::Started> started_;
  std::vector<std::pair<PlaylistPtr, VideoPtr>> continue_watching_;
  bool continue_watching_stale_ = false;  // its items are not built yet
  void start_watch_state();
  void continue_watching_rebuild();
  std::string local_watch_folder() const;
  std::unique_ptr<DialogRenameSingle> dialog_rename_single_;
  std::unique_ptr<Gtk::ShortcutsWindow> window_shortcuts_;
  // Managed: the grid and the columns own them.
  CellRendererPlaylist* cellrenderer_playlist_ = nullptr;
  CellRendererTime* cellrenderer_time_ = nullptr;
  CellRendererRating* cellrenderer_rating_ = nullptr;
  CellRendererBytes* cellrenderer_bytes_ = nullptr;
  std::thread thread_load_playlists_;
  Glib::RefPtr<Gdk::Cursor> default_cursor_;

  // The listing check items as the loading thread reads them (it never touches a widget).
  std::atomic<bool> show_missing_{true};
  std::atomic<bool> show_hidden_{false};
  // The cover size as the loading thread reads it.
  std::atomic<int> cover_width_{settings::IconSize::Medium.width};
  std::atomic<int> cover_height_{settings::IconSize::Medium.height};
};
