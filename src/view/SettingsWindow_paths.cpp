// Source folders of the edited playlist: the folder list, adding, removing, re-pointing,
// recursion and start-up flags, scans on a worker thread and their report.

#include <filesystem>

#include "Paths.h"
#include "SettingsWindow.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "system_utils.h"
#include "video_factory.h"

namespace fs = std::filesystem;
namespace C = PathsListstoreColumns;

namespace {

// Rows are tied to folders by their path text alone, so this lookup is how the other methods get
// from a folder to its row. Callers test the iterator before using it, since the path may not be
// listed.
Gtk::TreeModel::iterator find_path_row(const Glib::RefPtr<Gtk::ListStore>& store, const std::string& path) {
  return gtk_utils::find_row(store, C::PATH, Glib::ustring(path));
}

// Swaps the first occurrence only and returns the text unchanged when there is none. With from
// "/media/a" and to "/mnt/b", "/media/a/x.mkv" becomes "/mnt/b/x.mkv". An empty `from` would be
// found at position 0 and put `to` in front of every text, hence the extra test.
std::string replace_first(const std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos || from.empty()) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

void set_root_cursor(Gtk::Window& window, const char* name) {
  auto screen = window.get_screen();
  if (!screen) return;
  if (auto root = screen->get_root_window()) root->set_cursor(Gdk::Cursor::create(root->get_display(), name));
}

// The videos in the sub-folders of `folder`, at any depth (links to folders not followed,
// as a recursive scan does not follow them); stops early when the window closes.
std::size_t videos_in_sub_folders(const std::string& folder, const std::atomic<bool>& closing) {
  std::size_t count = 0;
  std::error_code ec;
  // The error_code overload does not throw for a folder that is gone or unreadable: it sets `ec`,
  // the loop never starts and the count is 0.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end && !closing; it.increment(ec)) {
    // Entries directly in the folder have depth 0. A sub-folder at that depth is passed over here
    // but still descended into, so folder/S1/e1.mkv is met at depth 1 and counted.
    if (it.depth() == 0) continue;  // the folder's own files were scanned already
    // Kept apart from `ec`, which the loop condition tests: one entry whose type can't be read is
    // left out without ending the walk.
    std::error_code type_error;
    if (it->is_regular_file(type_error) && video_factory::file_is_video(it->path())) {
      ++count;
    }
  }
  return count;
}

}  // namespace

// Updates the folder's row, or appends one when the path is not listed, which is how a newly added
// folder gets into the list. `listed_path` is for a folder whose path has just changed: the row is
// still found under the old path and then rewritten with the new one.
void SettingsWindow::paths_refresh_row(const PlaylistPathPtr& folder,
                                       const std::optional<std::string>& listed_path) {
  auto it = find_path_row(ui_.liststore_paths, listed_path.value_or(folder->get_path()));
  if (!it) it = ui_.liststore_paths->append();
  const auto [active, ignored, missing] = current_playlist_->get_path_stats(folder);
  it->set_value(C::PATH, Glib::ustring(folder->get_path()));
  it->set_value(C::RECURSIVE, folder->get_recursive());
  it->set_value(C::R_STARTUP, folder->get_startup_discover());
  it->set_value(C::ACTIVE, active);
  it->set_value(C::IGNORED, ignored);
  it->set_value(C::MISSING, missing);
}

// Keeps `selected_playlist_path_` in step with the list. It is reset first, so with no selection,
// no playlist or an unknown path it stays null and both buttons go insensitive.
void SettingsWindow::on_treeselection_path_changed() {
  selected_playlist_path_.reset();
  const auto rows = ui_.treeselection_path->get_selected_rows();
  if (!rows.empty() && current_playlist_) {
    Glib::ustring path;
    ui_.liststore_paths->get_iter(rows.front())->get_value(C::PATH, path);
    selected_playlist_path_ = current_playlist_->get_playlist_path(path);
  }
  ui_.button_path_remove->set_sensitive(selected_playlist_path_ != nullptr);
  ui_.button_path_edit->set_sensitive(selected_playlist_path_ != nullptr);
}

// Locks the window while a worker scans, so the user can't step to another playlist or change
// folders meanwhile; the close button of the report is locked too. It also empties the report and
// edit lists, so it has to come before anything of the new report is added.
void SettingsWindow::freeze() {
  ui_.liststore_videos_path->clear();
  ui_.button_path_close->set_sensitive(false);
  ui_.liststore_edit_path->clear();
  ui_.button_edit_path_apply->set_sensitive(false);
  ui_.button_edit_path_cancel->set_sensitive(false);
  ui_.settings_window->set_sensitive(false);
  set_root_cursor(parent_, "wait");
}

// Undoes the locking of freeze() but leaves the lists alone, so the finished report stays
// readable.
void SettingsWindow::unfreeze() {
  ui_.button_path_close->set_sensitive(true);
  ui_.button_edit_path_apply->set_sensitive(true);
  ui_.button_edit_path_cancel->set_sensitive(true);
  ui_.settings_window->set_sensitive(true);
  set_root_cursor(parent_, "default");
}

// Touches a GTK model, so it belongs on the UI thread; the worker reaches it only through
// `ui_queue_`.
void SettingsWindow::report_video(const std::string& path) {
  ui_.liststore_videos_path->append()->set_value(0, Glib::ustring(path));
}

// With nothing removed the dialog stays hidden, so callers can set its title and label beforehand
// without knowing the outcome.
void SettingsWindow::report_removed(const std::vector<VideoPtr>& removed) {
  if (removed.empty()) return;
  ui_.dialog_paths->show();
  for (const auto& video : removed) {
    report_video(video->get_path());
    if (callbacks_.remove_video_glib) callbacks_.remove_video_glib(current_playlist_, video);
  }
}

void SettingsWindow::start_scan(const PlaylistPathPtr& folder, const std::string& end_text) {
  // Assigning to a std::thread that is still joinable terminates the program, so even a finished
  // scan must be joined first.
  if (scan_thread_.joinable()) scan_thread_.join();  // the last scan has posted its end already
  scan_running_ = true;
  // The folder is passed twice: as the only one to scan, and as `refreshed`, which selects the
  // single-folder report in scan_th. The thread holds its own copies of the shared pointers, so
  // playlist and folder outlive any change of the members.
  scan_thread_ = std::thread(&SettingsWindow::scan_th, this, current_playlist_,
                             std::vector<PlaylistPathPtr>{folder}, folder, end_text);
}

void SettingsWindow::start_rescan_all() {
  if (scan_thread_.joinable()) scan_thread_.join();
  scan_running_ = true;
  // A null `refreshed` selects the other report in scan_th, which opens the dialog only if a video
  // was added or moved.
  scan_thread_ =
      std::thread(&SettingsWindow::scan_th, this, current_playlist_, std::nullopt, nullptr, std::string());
}

// The worker thread: discovery, each video reported the moment it is found. Whatever
// happens, the window is unfrozen at the end and keeps what was found.
void SettingsWindow::scan_th(PlaylistPtr playlist, std::optional<std::vector<PlaylistPathPtr>> folders,
                             PlaylistPathPtr refreshed, std::string end_text) {
  std::size_t reported = 0;  // videos added or moved; this thread's only
  // Wraps either video callback so that added and moved videos are counted and listed alike. The
  // path is read here on the worker and copied into the posted function, which then needs nothing
  // from the video.
  const auto found = [this, &reported](const VideoCallback& callback) {
    return [this, callback, &reported](const PlaylistPtr& p, const VideoPtr& video) {
      const std::string path = video->get_path();
      ++reported;
      ui_queue_->post([this, path] { report_video(path); });
      if (callback) callback(p, video);
    };
  };
  std::vector<std::string> skipped;  // this thread's only
  try {
    video_factory::discover(
        playlist, get_duration_func_, folders, found(callbacks_.add_video_glib),
        found(callbacks_.update_video_glib), [this] { return closing_.load(); },
        [&skipped](const std::string& path, const std::string& reason) {
          skipped.push_back(path + ": " + reason);
        });
  } catch (const std::exception& e) {
    // An exception leaving a thread function would terminate the program. Caught here, it lets the
    // steps below run, so the report still ends and the window is unlocked.
    print_error(std::string("The scan stopped: ") + e.what());
  }
  // After what was found, what was left out and why.
  if (!skipped.empty()) {
    // `skipped` is captured by copy because this function may have returned by the time the UI
    // thread runs the lambda.
    ui_queue_->post([this, skipped] {
      report_video(std::string(Texts::WindowSettings::skipped_heading));
      for (const auto& line : skipped) report_video(line);
    });
  }
  if (refreshed) {
    std::string text = end_text;
    // A season folder added without Recursive finds nothing by itself: say why, and offer
    // the switch rather than an empty report.
    const std::size_t below = reported == 0 && !refreshed->get_recursive()
                                  ? videos_in_sub_folders(refreshed->get_path(), closing_)
                                  : 0;
    // If the scan reported 0 videos and 3 lie in sub-folders, the text is filled with 3 and the
    // button is offered. If it reported even one, `below` is 0 and `end_text` stands.
    if (below > 0)
      text = Texts::fill(Texts::WindowSettings::only_sub_folders_hold_videos, std::to_string(below));
    ui_queue_->post([this, text, refreshed, below] {
      ui_.label_dialog_paths->set_text(text);
      if (below > 0) {
        recursive_offer_ = refreshed;
        ui_.button_path_recursive->show();
      }
    });
    ui_queue_->post([this, refreshed] { paths_refresh_row(refreshed); });
  } else if (reported > 0) {
    // "Rescan all" reports too when it changed something.
    ui_queue_->post([this] {
      ui_.dialog_paths->set_title(std::string(Texts::WindowSettings::rescan_all_title));
      ui_.label_dialog_paths->set_text(std::string(Texts::WindowSettings::rescan_all_done));
      ui_.dialog_paths->show();
    });
  }
  // Posted outside the try block and on every path, as the last step of a scan. `scan_running_`
  // therefore turns false on the UI thread together with the unlocking, not when discovery
  // returns.
  ui_queue_->post([this] {
    unfreeze();
    scan_running_ = false;
  });
}

void SettingsWindow::on_button_path_add_clicked() {
  const auto chosen = gtk_utils::dialog_select_directory(ui_.settings_window);
  if (!chosen) return;
  if (chosen->find('|') != std::string::npos) {
    show_info(Texts::fill(Texts::WindowSettings::add_path_error, "|"));
    return;
  }
  auto folder = std::make_shared<PlaylistPath>(*chosen, false, true);
  // The playlist may refuse the folder, so it is asked before the dialog or the lock is touched,
  // and a refusal leaves nothing to undo. The list row is appended later, by the refresh at the
  // end of the scan.
  if (!current_playlist_->add_playlist_path(folder)) {
    show_info(std::string(Texts::WindowSettings::playlist_path_cant_add));
    return;
  }
  ui_.button_path_reload_all->set_sensitive(true);
  ui_.dialog_paths->set_title(std::string(Texts::WindowSettings::add_path_title));
  ui_.label_dialog_paths->set_text(std::string(Texts::WindowSettings::add_path_videos));
  freeze();
  ui_.dialog_paths->show();
  start_scan(folder, std::string(Texts::WindowSettings::add_path_videos_done));
}

void SettingsWindow::on_button_path_remove_clicked() {
  // A copy, because erasing the row can change the selection, whose handler resets the member
  // while the folder is still in use here.
  const auto folder = selected_playlist_path_;
  if (!folder) return;
  ui_.dialog_paths->set_title(std::string(Texts::WindowSettings::remove_path_title));
  ui_.label_dialog_paths->set_text(std::string(Texts::WindowSettings::remove_videos));
  report_removed(current_playlist_->remove_playlist_path(folder));
  if (auto it = find_path_row(ui_.liststore_paths, folder->get_path())) ui_.liststore_paths->erase(it);
}

// The model's value is not flipped here: the box follows the folder's own flag through
// paths_refresh_row, so a refused change leaves it as it was.
void SettingsWindow::on_cellrenderertoggle_recursive_toggled(const Glib::ustring& row) {
  auto it = ui_.liststore_paths->get_iter(row);
  if (!it) return;
  Glib::ustring path;
  bool recursive = false;
  it->get_value(C::PATH, path);
  it->get_value(C::RECURSIVE, recursive);
  const auto folder = current_playlist_->get_playlist_path(path);
  if (!folder) return;
  const bool turn_on = !recursive;
  if (turn_on && !current_playlist_->can_recursive(folder)) {
    show_info(std::string(Texts::WindowSettings::playlist_path_cant_recursive));
    return;
  }
  // Without non-empty sub-folders there is nothing more to find, so turning the flag on needs
  // neither scan nor dialog.
  const bool has_sub_folders = system_utils::has_non_empty_dirs(folder->get_path());
  if (turn_on) {
    if (has_sub_folders) {
      ui_.dialog_paths->show();
      freeze();
      ui_.dialog_paths->set_title(std::string(Texts::WindowSettings::add_recursive_title));
      ui_.label_dialog_paths->set_text(std::string(Texts::WindowSettings::adding_recursive_videos));
    }
    // Must precede the scan: the worker reads this flag, and with it off an empty result would
    // lead to the offer to turn Recursive on.
    folder->set_recursive(true);
    // The scan refreshes the row again when it ends.
    if (has_sub_folders) start_scan(folder, std::string(Texts::WindowSettings::adding_recursive_videos_done));
  } else {
    ui_.dialog_paths->set_title(std::string(Texts::WindowSettings::remove_recursive_title));
    ui_.label_dialog_paths->set_text(std::string(Texts::WindowSettings::remove_videos));
    // The videos are taken out first and the flag is cleared after, so the refresh below shows the
    // counts of the reduced folder.
    report_removed(current_playlist_->remove_playlist_path(folder, true));
    folder->set_recursive(false);
  }
  paths_refresh_row(folder);
}

void SettingsWindow::on_cellrenderertoggle_r_startup_toggled(const Glib::ustring& row) {
  auto it = ui_.liststore_paths->get_iter(row);
  if (!it) return;
  Glib::ustring path;
  bool startup = false;
  it->get_value(C::PATH, path);
  it->get_value(C::R_STARTUP, startup);
  it->set_value(C::R_STARTUP, !startup);
  if (const auto folder = current_playlist_->get_playlist_path(path)) folder->set_startup_discover(!startup);
}

void SettingsWindow::on_button_path_edit_clicked() {
  const auto folder = selected_playlist_path_;
  if (!folder) return;
  std::optional<std::string> start;
  std::error_code ec;
  // The dialog opens at the parent folder if that still exists, which helps when the folder itself
  // has been moved away. With the error_code overload, a path that can't be checked just leaves
  // `start` empty.
  if (const auto parent = fs::path(folder->get_path()).parent_path(); fs::is_directory(parent, ec))
    start = parent.string();
  // Held as a pending value until Apply or Cancel; until then the playlist is unchanged and the
  // dialog only previews the result.
  edit_path_new_value_ = gtk_utils::dialog_select_directory(ui_.settings_window, start);
  if (!edit_path_new_value_) return;
  if (edit_path_new_value_->find('|') != std::string::npos) {
    show_info(Texts::fill(Texts::WindowSettings::add_path_error, "|"));
    edit_path_new_value_.reset();
    return;
  }
  ui_.liststore_edit_path->clear();
  for (const auto& video : current_playlist_->get_videos_by_playlist_path(folder)) {
    const std::string old_path = video->get_path();
    const std::string new_path = replace_first(old_path, folder->get_path(), *edit_path_new_value_);
    auto row = *ui_.liststore_edit_path->append();
    // Each path is coloured by whether it exists. For a folder already moved on disk, the old path
    // gets the error colour and the new one the default, while a new path in the error colour
    // shows a file that would not be found.
    row.set_value(0, fs::exists(old_path, ec) ? fontcolor_default_ : fontcolor_error_);
    row.set_value(1, fs::exists(new_path, ec) ? fontcolor_default_ : fontcolor_error_);
    row.set_value(2, Glib::ustring(old_path));
    row.set_value(3, Glib::ustring(new_path));
  }
  ui_.dialog_edit->show();
}

void SettingsWindow::on_button_edit_path_apply_clicked() {
  const auto folder = selected_playlist_path_;
  ui_.liststore_edit_path->clear();
  if (folder && edit_path_new_value_) {
    // Copied before the update, as it serves both to rewrite each video's path and to find the
    // folder's row afterwards. A row listed as "/a/Show" is thus turned into "/b/Show" instead of
    // a second row being appended.
    const std::string old_path = folder->get_path();
    for (const auto& video : current_playlist_->get_videos_by_playlist_path(folder)) {
      current_playlist_->set_video_path(
          video, replace_first(video->get_path(), old_path, *edit_path_new_value_), video->get_is_new());
      if (callbacks_.update_video_glib) callbacks_.update_video_glib(current_playlist_, video);
    }
    if (const auto moved = current_playlist_->update_playlist_path(folder, *edit_path_new_value_))
      paths_refresh_row(moved, old_path);
  }
  edit_path_new_value_.reset();
  // Drops the selection so that `selected_playlist_path_` does not keep pointing at the folder as
  // it was before the change.
  ui_.treeselection_path->unselect_all();
  ui_.dialog_edit->hide();
}

void SettingsWindow::on_button_edit_path_cancel_clicked() {
  edit_path_new_value_.reset();
  ui_.liststore_edit_path->clear();
  ui_.dialog_edit->hide();
}

// No dialog is opened here; the locked window and wait cursor are the only signs of work until the
// scan ends.
void SettingsWindow::on_button_path_reload_all_clicked() {
  freeze();
  start_rescan_all();
}

// Closing the report also declines the Recursive offer, so it can't carry over to the next
// folder's report.
void SettingsWindow::on_button_path_close_clicked() {
  ui_.liststore_videos_path->clear();
  ui_.button_path_recursive->hide();
  recursive_offer_.reset();
  ui_.dialog_paths->hide();
}

void SettingsWindow::on_button_path_recursive_clicked() {
  // Taken before the reset, which would otherwise lose the folder. The row is then looked up
  // afresh, and nothing happens if it is no longer listed or is already recursive, since the
  // toggle would turn the flag off again.
  const auto folder = recursive_offer_;
  ui_.button_path_recursive->hide();
  recursive_offer_.reset();
  if (!folder) return;
  const auto it = find_path_row(ui_.liststore_paths, folder->get_path());
  if (!it) return;
  bool recursive = false;
  it->get_value(C::RECURSIVE, recursive);
  ui_.liststore_videos_path->clear();
  // As if the user had ticked the folder's Recursive box.
  if (!recursive) on_cellrenderertoggle_recursive_toggled(ui_.liststore_paths->get_path(it).to_string());
}
