// The playlist settings window: construction, loading a playlist into it, and the
// playlist's own settings (name, cover, flags, offsets, tracks, order, restart, delete).

#include "SettingsWindow.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "Paths.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "settings.h"
#include "system_utils.h"

namespace fs = std::filesystem;

namespace {

// Folds case by Unicode rules through Glib::ustring, so "ÉTÉ" and "été" come out equal. The name
// checks pass both sides through it.
std::string lower(const std::string& text) { return Glib::ustring(text).lowercase(); }

// The file of the playlists folder that a playlist of this name would be read from ("Name.cfg"
// in any letter case), or empty when there is none.
std::string file_of_name(const std::string& name) {
  // For the name "Keep" an entry "KEEP.CFG" matches too, and the path comes back as the folder
  // spells it, not as it was typed.
  const std::string wanted = name + Playlist::SAVE_EXTENSION;
  std::error_code ec;
  // The error_code overloads do not throw: a folder that can not be opened, or a step that fails,
  // ends the loop, and the answer is then the same empty one as for "no such file".
  for (auto it = fs::directory_iterator(Paths::SERIES_DIR(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (g_ascii_strcasecmp(entry.c_str(), wanted.c_str()) == 0) return it->path().string();
  }
  return {};
}

}  // namespace

// Binds the widgets of the .ui file, connects their signals and prepares the playlists folder; no
// playlist is loaded until show(). The parent window and the playlist table are not copied, so
// both must outlive this object. Binding comes first, as each connection below goes through a
// bound pointer.
SettingsWindow::SettingsWindow(Gtk::Window& parent,
                               std::function<long long(const std::string&)> get_duration_func,
                               PlaylistTable& playlists, Callbacks callbacks)
    : parent_(parent),
      get_duration_func_(std::move(get_duration_func)),
      playlists_(playlists),
      callbacks_(std::move(callbacks)),
      ui_queue_(std::make_unique<UiQueue>()) {
  builder_ =
      Gtk::Builder::create_from_file(system_utils::join_path(Paths::SRC_DIR(), "view/SettingsWindow.ui"));
  auto& b = builder_;
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.settings_window);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.headerbar_navigation);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_previous_playlist);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_next_playlist);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.notebook);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.entry_playlist_name);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.togglebutton_edit_name);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_change_image);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.image_playlist);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.switch_hidden);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.switch_keep_playing);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.switch_skip_intros);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.switch_next_at_credits);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.label_intros_progress);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.switch_random_playing);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.spinbutton_audio);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.spinbutton_subtitles);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.spinbutton_start_at_min);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.spinbutton_start_at_sec);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_reorder_vid_name);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_restart);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_delete);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_close);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_add);
  // List stores and selections are objects of the builder but not widgets, so they are fetched by
  // id with builder_object.
  ui_.liststore_paths = gtk_utils::builder_object<Gtk::ListStore>(b, "liststore_paths", "SettingsWindow.ui");
  ui_.treeselection_path =
      gtk_utils::builder_object<Gtk::TreeSelection>(b, "treeselection_path", "SettingsWindow.ui");
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_path_add);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_path_remove);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_path_edit);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_path_reload_all);
  ui_.cellrenderertoggle_recursive = gtk_utils::builder_child<Gtk::CellRendererToggle>(
      b, "cellrenderertoggle_recursive", "SettingsWindow.ui");
  ui_.cellrenderertoggle_r_startup = gtk_utils::builder_child<Gtk::CellRendererToggle>(
      b, "cellrenderertoggle_r_startup", "SettingsWindow.ui");
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.dialog_edit);
  ui_.liststore_edit_path =
      gtk_utils::builder_object<Gtk::ListStore>(b, "liststore_edit_path", "SettingsWindow.ui");
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_edit_path_apply);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_edit_path_cancel);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.dialog_paths);
  ui_.liststore_videos_path =
      gtk_utils::builder_object<Gtk::ListStore>(b, "liststore_videos_path", "SettingsWindow.ui");
  ui_.treeselection_videos_path =
      gtk_utils::builder_object<Gtk::TreeSelection>(b, "treeselection_videos_path", "SettingsWindow.ui");
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_path_close);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.button_path_recursive);
  BUILDER_BIND(b, "SettingsWindow.ui", ui_.label_dialog_paths);

  ui_.button_previous_playlist->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_previous_playlist_clicked));
  ui_.button_next_playlist->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_next_playlist_clicked));
  ui_.entry_playlist_name->signal_changed().connect(sigc::mem_fun(*this, &SettingsWindow::update_title));
  ui_.togglebutton_edit_name->signal_button_press_event().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_togglebutton_edit_name_press), false);
  ui_.button_change_image->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_change_image_clicked));
  // Any way of switching counts (a click, a drag, the keyboard), not only the pointer's press.
  for (const auto& setting : SWITCHES) {
    (ui_.*setting.widget)->property_active().signal_changed().connect([this, &setting] {
      // The captured setting refers to an element of the static SWITCHES table, not to a copy made
      // by the loop, so it stays valid for as long as the signal can fire.
      on_switch_changed(setting);
    });
  }
  ui_.spinbutton_audio->signal_value_changed().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_spinbutton_tracks_changed));
  ui_.spinbutton_subtitles->signal_value_changed().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_spinbutton_tracks_changed));
  ui_.spinbutton_start_at_min->signal_value_changed().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_spinbutton_start_at_changed));
  ui_.spinbutton_start_at_sec->signal_value_changed().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_spinbutton_start_at_changed));
  ui_.button_reorder_vid_name->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_reorder_vid_name_clicked));
  ui_.button_restart->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_restart_clicked));
  ui_.button_delete->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_delete_clicked));
  ui_.button_close->signal_clicked().connect(sigc::mem_fun(*this, &SettingsWindow::on_button_close_clicked));
  ui_.button_add->signal_clicked().connect(sigc::mem_fun(*this, &SettingsWindow::on_button_add_clicked));

  ui_.treeselection_path->signal_changed().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_treeselection_path_changed));
  ui_.cellrenderertoggle_recursive->signal_toggled().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_cellrenderertoggle_recursive_toggled));
  ui_.cellrenderertoggle_r_startup->signal_toggled().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_cellrenderertoggle_r_startup_toggled));
  ui_.button_path_add->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_path_add_clicked));
  ui_.button_path_remove->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_path_remove_clicked));
  ui_.button_path_edit->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_path_edit_clicked));
  ui_.button_path_reload_all->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_path_reload_all_clicked));
  ui_.button_edit_path_apply->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_edit_path_apply_clicked));
  ui_.button_edit_path_cancel->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_edit_path_cancel_clicked));
  ui_.button_path_close->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_path_close_clicked));
  ui_.button_path_recursive->set_label(std::string(Texts::WindowSettings::turn_on_recursive));
  ui_.button_path_recursive->signal_clicked().connect(
      sigc::mem_fun(*this, &SettingsWindow::on_button_path_recursive_clicked));

  // Closing from the window manager acts as the buttons that close each window.
  ui_.settings_window->signal_delete_event().connect([this](GdkEventAny*) {
    // An insensitive window ignores the request, as its close button could not be pressed then
    // either.
    if (ui_.settings_window->get_sensitive()) on_button_close_clicked();
    // Returning true stops GTK's own handling of the delete event, so what happens to the window
    // is left to the button handler called above.
    return true;
  });
  ui_.dialog_edit->signal_delete_event().connect([this](GdkEventAny*) {
    if (ui_.button_edit_path_cancel->get_sensitive()) on_button_edit_path_cancel_clicked();
    return true;
  });
  ui_.dialog_paths->signal_delete_event().connect([this](GdkEventAny*) {
    if (ui_.button_path_close->get_sensitive()) on_button_path_close_clicked();
    return true;
  });

  // A failure to create the folder is printed and construction goes on. The leftover cover is
  // looked for just when the folder was already there.
  std::error_code ec;
  if (!fs::is_directory(Paths::SERIES_DIR(), ec)) {
    fs::create_directories(Paths::SERIES_DIR(), ec);
    if (ec)
      print_error("Can not create the playlists folder \"" + Paths::SERIES_DIR() + "\": " + ec.message());
  } else if (fs::exists(Paths::NEW_PLAYLIST_IMG_PATH(), ec)) {
    fs::remove(Paths::NEW_PLAYLIST_IMG_PATH(), ec);  // a cover left by a run that ended while creating
  }
  // GTK wants a custom title bar set before the window is realized, so this is done here, ahead of
  // the first show().
  ui_.settings_window->set_titlebar(*ui_.headerbar_navigation);
  ui_.settings_window->set_transient_for(parent_);
  ui_.settings_window->set_modal(true);
  try {
    // An icon that can not be loaded costs a warning and no more.
    ui_.settings_window->set_icon_from_file(Paths::IMG_LOGO_SMALL());
  } catch (const Glib::Error& e) {
    print_warning(e.what().raw());
  }
}

// The order matters: closing_ is raised before the join, and the thread is joined before the queue
// and the windows go, so it can not run on while they are torn down. The top-level windows are
// deleted by hand, since Gtk::Builder leaves those to its caller; their child widgets go with
// them.
SettingsWindow::~SettingsWindow() {
  closing_ = true;
  if (scan_thread_.joinable()) scan_thread_.join();
  ui_queue_.reset();
  delete ui_.dialog_edit;
  delete ui_.dialog_paths;
  delete ui_.settings_window;
  builder_.reset();
}

// The playlist and both flags are stored before load_playlist(), which reads them to choose
// between the form for a new playlist and the one for an existing playlist. hidden_playlists
// decides whether neighbour() offers hidden ones. The two font colours are looked up again on each
// show.
void SettingsWindow::show(const PlaylistPtr& playlist, bool is_new, bool hidden_playlists) {
  fontcolor_default_ =
      gtk_utils::get_default_color(gtk_utils::FontColors::default_, nullptr, settings::FontColors::default_)
          .second;
  fontcolor_error_ =
      gtk_utils::get_default_color(gtk_utils::FontColors::error, nullptr, settings::FontColors::error).second;
  current_playlist_ = playlist;
  is_new_playlist_ = is_new;
  display_hidden_playlists_ = hidden_playlists;
  load_playlist();
  if (is_new) ui_.settings_window->set_title(std::string(Texts::WindowSettings::new_title));
  ui_.settings_window->show();
}

bool SettingsWindow::get_visible() const { return ui_.settings_window->get_visible(); }

// Fills the window from current_playlist_, for show() and for each step to a neighbour. The
// widgets still hold what the last playlist left in them, so visibility and sensitivity are set
// for both the new and the existing case instead of relying on a default.
void SettingsWindow::load_playlist() {
  const auto& playlist = current_playlist_;
  if (is_new_playlist_) {
    ui_.button_previous_playlist->set_sensitive(false);
    ui_.button_next_playlist->set_sensitive(false);
    ui_.notebook->set_current_page(0);
  } else {
    // Each button is disabled at its end of the list, where neighbour() has nothing to give.
    ui_.button_previous_playlist->set_sensitive(neighbour(-1) != nullptr);
    ui_.button_next_playlist->set_sensitive(neighbour(+1) != nullptr);
  }
  ui_.treeselection_path->unselect_all();
  ui_.liststore_paths->clear();
  if (is_new_playlist_) {
    ui_.button_add->show();
    ui_.togglebutton_edit_name->hide();
  } else {
    ui_.button_add->hide();
    ui_.togglebutton_edit_name->show();
    for (const auto& folder : playlist->get_playlist_paths()) paths_refresh_row(folder);
  }
  // Calling set_active() from code raises no button press, so on_togglebutton_edit_name_press does
  // not run and the entry's sensitivity has to be set here as well. A new playlist starts with its
  // name open for typing, an existing one with it locked.
  ui_.togglebutton_edit_name->set_active(is_new_playlist_);
  ui_.entry_playlist_name->set_sensitive(is_new_playlist_);
  ui_.button_path_reload_all->set_sensitive(!is_new_playlist_);
  ui_.entry_playlist_name->set_text(playlist->get_name());
  if (is_new_playlist_) {
    // Focus without selecting the text, so the first key does not replace it.
    ui_.entry_playlist_name->grab_focus_without_selecting();
  }
  set_preview(playlist->get_icon_path().value_or(Paths::IMG_DEFAULT_COVER()));
  ui_.button_delete->set_sensitive(!is_new_playlist_);
  ui_.button_restart->set_sensitive(!is_new_playlist_);
  // Setting a widget emits the same signals as a user's change, and this flag makes those handlers
  // return early. Without it, a new audio track would run on_spinbutton_tracks_changed while the
  // subtitles button still shows the previous playlist's value, and that value would be written
  // into this playlist.
  populating_settings_ = true;
  for (const auto& setting : SWITCHES) (ui_.*setting.widget)->set_active(((*playlist).*setting.get)());
  show_intros_progress();
  ui_.spinbutton_audio->set_value(playlist->get_audio_track());
  ui_.spinbutton_subtitles->set_value(playlist->get_subtitles_track());
  // The start is kept in seconds and shown in two parts: 95 gives 95 / 60 = 1 minute and 95 % 60 =
  // 35 seconds, which on_spinbutton_start_at_changed joins again.
  ui_.spinbutton_start_at_min->set_value(playlist->get_start_at() / 60);
  ui_.spinbutton_start_at_sec->set_value(playlist->get_start_at() % 60);
  populating_settings_ = false;
  on_treeselection_path_changed();
  // The entry does not report a text equal to the one it holds: set the title anyway.
  update_title();
}

// Runs on each change of the entry, so the title follows the name while it is typed, before
// anything is saved. A name of blanks alone falls back to the general settings title; a new
// playlist keeps its fixed title whatever is typed.
void SettingsWindow::update_title() {
  if (is_new_playlist_) {
    ui_.settings_window->set_title(std::string(Texts::WindowSettings::new_title));
    return;
  }
  const std::string name = system_utils::trim(ui_.entry_playlist_name->get_text().raw());
  ui_.settings_window->set_title(name.empty() ? std::string(Texts::WindowSettings::settings_title) : name);
}

// On failure the picture shown before stays in place and the reason is printed. The error may
// still be null then, hence the fallback text.
void SettingsWindow::set_preview(const std::string& path) {
  GError* error = nullptr;
  if (GdkPixbuf* cover = system_utils::load_image_at_scale(path, settings::IconSize::Medium.width,
                                                           settings::IconSize::Medium.height, true, &error)) {
    // Glib::wrap takes over the reference to the pixbuf, so it must not be released here as well.
    ui_.image_playlist->set(Glib::wrap(cover));
    return;
  }
  print_error("The cover \"" + path + "\" can not be shown: " + (error ? error->message : "unknown error"));
  if (error) g_error_free(error);
}

void SettingsWindow::show_info(const std::string& text) { gtk_utils::dialog_info(ui_.settings_window, text); }

// Gives the playlist that many places away, in guid order, among the loaded ones that may be
// displayed, or null past either end: it does not wrap around. With candidates 1, 4 and 7 and 4
// open, -1 gives 1 and +1 gives 7; with 7 open, +1 gives null.
PlaylistPtr SettingsWindow::neighbour(int step) const {
  std::vector<PlaylistPtr> candidates;
  for (const auto& playlist : playlists_.values()) {
    if (playlist->get_load_status() != LoadStatus::LOADED) continue;
    if (playlist->get_hidden() && !display_hidden_playlists_) continue;
    candidates.push_back(playlist);
  }
  const auto it = std::find(candidates.begin(), candidates.end(), current_playlist_);
  // The open playlist can itself be filtered out, for example when it is hidden and hidden ones
  // are not displayed. It then has no place to step from.
  if (it == candidates.end()) return nullptr;
  // The iterator difference is signed, so a step back from index 0 gives -1 and is caught by the
  // check below instead of becoming a huge index.
  const auto index = (it - candidates.begin()) + step;
  if (index < 0 || index >= static_cast<long>(candidates.size())) return nullptr;
  return candidates[static_cast<std::size_t>(index)];
}

// Applies a changed name, then hands the playlist to save_playlist. The switches, tracks and start
// time need nothing here, as their handlers wrote them into the playlist when they changed. When
// the name is refused it shows the reason and returns false without calling save_playlist.
bool SettingsWindow::save_changes() {
  const auto& playlist = current_playlist_;
  // Compared as it will be kept ("Keep.cfg" is the name "Keep"), named as typed.
  const std::string typed = system_utils::trim(ui_.entry_playlist_name->get_text().raw());
  const std::string name = Playlist::normalize_name(typed);
  // A name loaded with blanks at its ends (" Lead.cfg") is unchanged while its text is;
  // typed without them, it is a rename.
  if (name != playlist->get_name() && ui_.entry_playlist_name->get_text().raw() != playlist->get_name()) {
    if (name.empty()) {
      show_info(std::string(Texts::WindowSettings::playlist_name_empty));
      return false;
    }
    for (const auto& other : playlists_.values()) {
      if (lower(other->get_name()) == lower(name)) {
        show_info(Texts::fill(Texts::DialogPlaylist::name_exist, typed));
        return false;
      }
    }
    // Catches a file in the folder that no playlist in the table answers for. Finding the
    // playlist's own file is no clash.
    if (const std::string file = file_of_name(name); !file.empty() && file != playlist->get_save_path()) {
      show_info(Texts::fill(Texts::DialogPlaylist::name_exist, typed) + "\n" + file);
      return false;
    }
    // A name becomes two file names in the playlists folder: one that would reach outside
    // it ("a/b", "..") is refused before anything is renamed or written.
    if (const std::string problem = Playlist::check_new_name(name); !problem.empty()) {
      show_info(problem);
      return false;
    }
    // Taken before set_name() replaces it, because the rename callback gets both the old name and
    // the renamed playlist.
    const std::string old_name = playlist->get_name();
    try {
      // A failure arrives as an exception; the rename callback and the save are then both skipped.
      playlist->set_name(name);
    } catch (const std::exception& e) {
      show_info(e.what());
      return false;
    }
    if (callbacks_.renamed_playlist) callbacks_.renamed_playlist(playlist, old_name);
  }
  // Runs even when the name is unchanged, so that the other settings are handed over too. There is
  // no check for an empty callback here, so the owner must supply this one.
  callbacks_.save_playlist(playlist);
  return true;
}

// The save comes first, while current_playlist_ and the text in the entry still belong together;
// load_playlist() then overwrites the entry. With no neighbour in that direction the window stays
// on the same playlist and change_playlist is not called.
void SettingsWindow::step_to(int step) {
  save_changes();
  if (const auto other = neighbour(step)) {
    current_playlist_ = other;
    load_playlist();
    if (callbacks_.change_playlist) callbacks_.change_playlist(other);
  }
}

void SettingsWindow::on_button_previous_playlist_clicked() { step_to(-1); }

void SettingsWindow::on_button_next_playlist_clicked() { step_to(+1); }

// Runs ahead of the button's own handler, so get_active() is still the old state and its negation
// is the state to come: pressing an inactive button reads false and unlocks the entry. Returning
// false lets the button go on to toggle itself.
bool SettingsWindow::on_togglebutton_edit_name_press(GdkEventButton*) {
  ui_.entry_playlist_name->set_sensitive(!ui_.togglebutton_edit_name->get_active());
  return false;
}

// Each row ties a switch to the getter and setter of one playlist flag. The constructor connects
// the rows, load_playlist() fills the widgets through the getters and on_switch_changed() writes
// back through the setters, so a further flag needs a row here, a larger array size and a bound
// widget, but no handler of its own.
const SettingsWindow::SwitchSetting SettingsWindow::SWITCHES[5] = {
    {&Ui::switch_hidden, &Playlist::get_hidden, &Playlist::set_hidden},
    {&Ui::switch_keep_playing, &Playlist::get_keep_playing, &Playlist::set_keep_playing},
    {&Ui::switch_random_playing, &Playlist::get_random, &Playlist::set_random},
    {&Ui::switch_skip_intros, &Playlist::get_skip_intros, &Playlist::set_skip_intros},
    {&Ui::switch_next_at_credits, &Playlist::get_next_at_credits, &Playlist::set_next_at_credits},
};

// Writes the switch into the playlist at once and announces it through settings_changed;
// save_playlist is left to save_changes(). Nothing happens while load_playlist() fills the widgets
// or before a playlist has been set.
void SettingsWindow::on_switch_changed(const SwitchSetting& setting) {
  if (populating_settings_ || !current_playlist_) return;
  ((*current_playlist_).*setting.set)((ui_.*setting.widget)->get_active());
  if (callbacks_.settings_changed) callbacks_.settings_changed(current_playlist_);
}

// Remembers the report and redraws the label. It may concern a playlist other than the open one;
// load_playlist() then shows it if the user steps there later. One report is held at a time, so
// the next one replaces it, whichever playlist it is about.
void SettingsWindow::set_intros_progress(const PlaylistPtr& playlist, int done, int total, int found,
                                         int credits) {
  intros_playlist_ = playlist;
  intros_done_ = done;
  intros_total_ = total;
  intros_found_ = found;
  credits_found_ = credits;
  show_intros_progress();
}

void SettingsWindow::show_intros_progress() {
  // The report holds its playlist weakly, so it does not keep a deleted one alive, and lock()
  // gives null once that is gone. Testing current_playlist_ as well keeps two nulls from counting
  // as a match.
  const bool mine = current_playlist_ && intros_playlist_.lock() == current_playlist_;
  // There are three states: 3 of 12 done shows the progress, 12 of 12 shows the result, and a
  // report about another playlist, or a finished one with a negative count, hides the label.
  if (mine && intros_done_ < intros_total_) {
    ui_.label_intros_progress->set_text(
        Texts::fill(Texts::fill(Texts::WindowSettings::finding_intros, std::to_string(intros_done_)),
                    std::to_string(intros_total_)));
    ui_.label_intros_progress->show();
  } else if (mine && intros_found_ >= 0 && credits_found_ >= 0) {
    // What the search found, so a user can tell it worked (and on how many episodes).
    const std::string videos = std::to_string(current_playlist_->get_videos().size());
    std::string text = Texts::fill(Texts::WindowSettings::intros_found, std::to_string(intros_found_));
    // The values go in as intros, videos, credits, videos: 10 intros and 8 credits in a playlist
    // of 12 videos are filled in as 10, 12, 8, 12.
    text = Texts::fill(Texts::fill(text, videos), std::to_string(credits_found_));
    ui_.label_intros_progress->set_text(Texts::fill(text, videos));
    ui_.label_intros_progress->show();
  } else {
    ui_.label_intros_progress->hide();
  }
}

// Stores both tracks whichever button changed. This relies on the other button already showing
// this playlist's value, which load_playlist() sees to.
void SettingsWindow::on_spinbutton_tracks_changed() {
  if (populating_settings_ || !current_playlist_) return;
  current_playlist_->set_audio_track(ui_.spinbutton_audio->get_value_as_int());
  current_playlist_->set_subtitles_track(ui_.spinbutton_subtitles->get_value_as_int());
}

// Joins the two parts into one number of seconds: 2 minutes and 30 seconds give 2 * 60 + 30 = 150.
void SettingsWindow::on_spinbutton_start_at_changed() {
  if (populating_settings_ || !current_playlist_) return;
  current_playlist_->set_start_at(ui_.spinbutton_start_at_min->get_value_as_int() * 60 +
                                  ui_.spinbutton_start_at_sec->get_value_as_int());
}

// An existing playlist takes the chosen image at once. For one still being created the image is
// scaled into a temporary PNG, which on_button_add_clicked() hands to the playlist and
// on_button_close_clicked() removes. When no file is chosen the cover stays as it is.
void SettingsWindow::on_button_change_image_clicked() {
  auto filter = Gtk::FileFilter::create();
  filter->set_name(std::string(Texts::WindowSettings::image_filter));
  // A format such as "png" becomes the pattern "*.png". All patterns go into one filter, so the
  // dialog lists the supported formats together.
  for (const auto format : settings::IMAGE_FORMATS) filter->add_pattern("*." + std::string(format));
  const auto chosen = gtk_utils::dialog_select_file(ui_.settings_window, filter);
  if (!chosen) return;
  try {
    if (is_new_playlist_) {
      system_utils::format_img(*chosen, Paths::NEW_PLAYLIST_IMG_PATH(), settings::IconSize::Big.width,
                               settings::IconSize::Big.height, std::nullopt, "png");
      set_preview(Paths::NEW_PLAYLIST_IMG_PATH());
    } else {
      current_playlist_->set_icon_path(*chosen);
      // The preview is read back from the playlist, not from the chosen file, so it shows the
      // cover the playlist now holds.
      set_preview(current_playlist_->get_icon_path().value_or(Paths::IMG_DEFAULT_COVER()));
    }
  } catch (const std::exception& e) {
    // An image that can not be decoded changes nothing.
    print_error("The image \"" + *chosen + "\" can not be used as a cover: " + e.what());
  }
}

// The playlist is reordered before the callback runs, so whoever reloads the videos finds them in
// the new order.
void SettingsWindow::on_button_reorder_vid_name_clicked() {
  current_playlist_->reorder_by_name();
  if (callbacks_.reload_all_videos) callbacks_.reload_all_videos(current_playlist_);
}

// Asks first and leaves the reset itself to the restart_playlist callback. The button is disabled
// by load_playlist() for a new playlist.
void SettingsWindow::on_button_restart_clicked() {
  if (!gtk_utils::dialog_yes_no(ui_.settings_window, Texts::fill(Texts::DialogPlaylist::confirm_reset,
                                                                 current_playlist_->get_name())))
    return;
  if (callbacks_.restart_playlist) callbacks_.restart_playlist(current_playlist_);
}

// After a yes the window is hidden and the deletion is left to the callback. Neither
// save_changes() nor close_playlist runs on this path, so a name typed but not yet applied is
// dropped.
void SettingsWindow::on_button_delete_clicked() {
  if (is_new_playlist_) return;
  if (!gtk_utils::dialog_yes_no(ui_.settings_window, Texts::fill(Texts::DialogPlaylist::confirm_delete,
                                                                 current_playlist_->get_name())))
    return;
  ui_.settings_window->hide();
  if (callbacks_.delete_playlist) callbacks_.delete_playlist(current_playlist_);
}

// Closing the form of a new playlist cancels it: its temporary cover is removed and nothing is
// saved. An existing playlist is saved instead. close_playlist runs in both cases, so its receiver
// must cope with a playlist that was not added.
void SettingsWindow::on_button_close_clicked() {
  std::error_code ec;
  if (is_new_playlist_) {
    if (fs::exists(Paths::NEW_PLAYLIST_IMG_PATH(), ec)) fs::remove(Paths::NEW_PLAYLIST_IMG_PATH(), ec);
  } else {
    save_changes();
  }
  ui_.settings_window->hide();
  if (callbacks_.close_playlist) callbacks_.close_playlist(current_playlist_);
}

// Checks the name much as save_changes() does: not empty, not taken by a playlist, not taken by a
// file, and accepted by check_new_name(). Each refusal shows its reason and returns with the
// window still open and the typed text in place, so the user can correct it.
void SettingsWindow::on_button_add_clicked() {
  if (!is_new_playlist_) return;
  const std::string name =
      Playlist::normalize_name(system_utils::trim(ui_.entry_playlist_name->get_text().raw()));
  if (name.empty()) {
    show_info(std::string(Texts::WindowSettings::playlist_name_empty));
    return;
  }
  for (const auto& other : playlists_.values()) {
    if (lower(other->get_name()) == lower(name)) {
      show_info(Texts::fill(Texts::DialogPlaylist::name_exist, ui_.entry_playlist_name->get_text().raw()));
      return;
    }
  }
  // A file of that name that no playlist came from (it could not be loaded) is kept too.
  if (const std::string file = file_of_name(name); !file.empty()) {
    show_info(Texts::fill(Texts::DialogPlaylist::name_exist, ui_.entry_playlist_name->get_text().raw()) +
              "\n" + file);
    return;
  }
  if (const std::string problem = Playlist::check_new_name(name); !problem.empty()) {
    show_info(problem);
    return;
  }
  try {
    // From here the playlist carries its final name; the cover and the save follow, and neither is
    // reached when this throws.
    current_playlist_->set_name(name);
  } catch (const std::exception& e) {
    show_info(e.what());
    return;
  }
  std::error_code ec;
  // The temporary cover exists when an image was chosen in this form. A failure to apply it is
  // printed and does not stop the playlist from being added.
  if (fs::exists(Paths::NEW_PLAYLIST_IMG_PATH(), ec)) {
    try {
      current_playlist_->set_icon_path(Paths::NEW_PLAYLIST_IMG_PATH());
    } catch (const std::exception& e) {
      print_error(std::string("The cover of the new playlist can not be written: ") + e.what());
    }
    // Removed whether or not the cover could be applied, so the next new playlist does not inherit
    // it. It has to come after set_icon_path(), which is given this path.
    fs::remove(Paths::NEW_PLAYLIST_IMG_PATH(), ec);
  }
  // Saved before add_playlist announces it, so the receiver gets a playlist already handed to
  // save_playlist.
  callbacks_.save_playlist(current_playlist_);
  // The playlist counts as an existing one from now on, and another press of the add button would
  // return at the top.
  is_new_playlist_ = false;
  ui_.settings_window->hide();
  if (callbacks_.add_playlist) callbacks_.add_playlist(current_playlist_);
}
