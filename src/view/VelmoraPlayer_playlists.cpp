// Start-up loading, the covers grid, opening playlists, and what the main window does when
// the playlist settings window reports a change.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_map>

#include "Paths.h"
#include "Texts.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"
#include "startup_timeline.h"
#include "system_utils.h"
#include "video_factory.h"

namespace {

Gtk::TreeModel::iterator find_playlist_row(const Glib::RefPtr<Gtk::ListStore>& store, int guid) {
  return gtk_utils::find_row(store, PlaylistListstoreColumnsIndex::ID, guid);
}

std::string to_lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Runs on the loading thread: reads every playlist file, then runs start-up discovery. It
// never touches a widget; every change it causes is posted to the UI thread in order.
void VelmoraPlayer::on_thread_playlists_load() {
  bool stopped = false;
  try {
    const std::string current_name = configuration_.get_str_defval(GlobalConfigTags::playlist_current, "");
    PlaylistPtr current_playlist;
    const auto get_duration = [this](const std::string& path) { return get_video_duration(path); };

    // What saves cut short (power lost, killed) left behind goes first: the window is only
    // built once this program holds the data folder's lock, so none of them is still being
    // written. Here, not before the window shows: it lists two folders.
    int removed = system_utils::remove_stale_temporary_files(Paths::SERIES_DIR(), true);
    removed += system_utils::remove_stale_temporary_files(
        std::filesystem::path(Paths::CONF_FILE()).parent_path().string(), false);
    if (removed > 0)
      print_info("Removed " + std::to_string(removed) + " temporary file(s) of interrupted saves.");

    std::error_code ec;
    if (std::filesystem::is_directory(Paths::SERIES_DIR(), ec)) {
      std::vector<std::string> names;
      std::string skipped;  // "path: reason" lines, told to the user once
      // Error codes, not exceptions: a folder that fails part-way still gives what it listed.
      for (auto it = std::filesystem::directory_iterator(Paths::SERIES_DIR(), ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
      if (ec) print_error("Listing the playlists folder stopped: " + ec.message());
      std::sort(names.begin(), names.end());
      // Rows go to the grid in batches: the grid lays itself out once per batch, not once
      // per row (each layout costs as much as the rows it holds), and the first ones show
      // at once.
      using Row = LoadedRow;
      using Clock = std::chrono::steady_clock;
      constexpr std::size_t ROWS_PER_POST = 64;
      constexpr auto ROWS_POST_INTERVAL = std::chrono::milliseconds(50);
      std::vector<Row> rows;
      Clock::time_point last_post{};  // the first row goes at once
      const auto post_rows = [&] {
        last_post = Clock::now();
        if (rows.empty()) return;
        ui_queue_->post([this, rows = std::move(rows)] {
          // A grid out of sight waits: laying it out would hold back the picture of a file
          // opened at start-up (500 rows cost the UI thread a few hundred ms).
          if (view_status_ != GUIView::PLAYLISTS) {
            rows_waiting_.insert(rows_waiting_.end(), rows.begin(), rows.end());
            return;
          }
          for (const auto& row : rows) append_loaded_row(row);
        });
        rows.clear();
      };
      // Names of loaded playlists, and the file each came from: "Dup.cfg" and "Dup.CFG" both
      // name "Dup", and only the first may be loaded (saving one would replace the other).
      std::unordered_map<std::string, std::string> loaded_names;
      for (const auto& name : names) {
        if (get_quit()) {
          stopped = true;
          break;
        }
        if (!to_lower_ascii(name).ends_with(Playlist::SAVE_EXTENSION)) continue;
        const std::string path = system_utils::join_path(Paths::SERIES_DIR(), name);
        // A sync engine's copy of a playlist changed on two machines at once is not a
        // playlist of its own: loading it would show the playlist twice.
        if (std::string original; watch_state::conflict_copy_of(name, original)) {
          const std::string playlist_name = original.substr(0, original.size() - 4);
          const std::string reason = Texts::fill(Texts::GUI::conflict_copy, playlist_name);
          print_warning("Skipping the playlist file \"" + path + "\": " + reason);
          skipped += system_utils::display_text(path + ": " + reason) + "\n";
          continue;
        }
        PlaylistPtr playlist;
        try {
          playlist = playlist_factory::load(path, get_duration);
        } catch (const std::exception& e) {
          // One damaged file must not keep the others (or a waiting command line) back.
          print_error("Skipping the playlist file \"" + path + "\": " + e.what());
          skipped += system_utils::display_text(path + ": " + e.what()) + "\n";  // shown in a label
          continue;
        }
        if (const auto [it, added] = loaded_names.emplace(playlist->get_name(), path); !added) {
          const std::string reason =
              "its playlist \"" + playlist->get_name() + "\" is loaded from \"" + it->second + "\" already";
          print_error("Skipping the playlist file \"" + path + "\": " + reason);
          skipped += path + ": " + reason + "\n";
          continue;
        }
        playlist->set_guid(static_cast<int>(playlists_.size()));
        playlist->set_load_status(LoadStatus::LOADING);
        // The configuration keeps the name trimmed: " Lead" comes back as "Lead" (an exact
        // match wins over that).
        if (playlist->get_name() == current_name ||
            (!current_playlist && system_utils::trim(playlist->get_name()) == current_name))
          current_playlist = playlist;
        playlists_.insert(playlist);
        offer_attach(playlist);
        if (playlist_should_be_listed(playlist)) {
          // Decoding and scaling a cover is the costly part of a row: done here, not on the UI thread.
          const settings::CoverSize size{cover_width_, cover_height_};
          rows.push_back({playlist, load_cover(playlist, size), size});
          if (rows.size() >= ROWS_PER_POST || Clock::now() - last_post >= ROWS_POST_INTERVAL) post_rows();
        }
      }
      post_rows();
      if (!skipped.empty()) {
        skipped.pop_back();
        ui_queue_->post([this, skipped] {
          ui_.label_skipped->set_text(Texts::fill(Texts::GUI::skipped_playlists, skipped));
          ui_.infobar_skipped->show();
        });
      }
    }
    startup_timeline::mark("playlist files read");
    ui_queue_->post([this] {
      ui_.menuitem_new_playlist->set_sensitive(true);
      update_playlists_placeholder();
    });
    {
      std::lock_guard guard(ready_lock_);
      playlist_headers_are_loaded_ = true;
      attach_path_.clear();  // no playlist holds it: it stays a file alone
    }
    ready_.notify_all();
    // Every playlist is read: the watch journals can be matched against them.
    if (watch_share_) watch_share_->library_ready();

    std::vector<PlaylistPtr> order = playlists_.values();
    if (current_playlist) {
      std::erase(order, current_playlist);
      order.insert(order.begin(), current_playlist);
    }
    std::stable_sort(order.begin(), order.end(), [this](const PlaylistPtr& a, const PlaylistPtr& b) {
      return playlist_should_be_listed(a) && !playlist_should_be_listed(b);
    });
    {
      std::lock_guard guard(ready_lock_);
      for (const auto& playlist : order) discovery_order_.push_back(playlist->get_guid());
    }
    for (const auto& playlist : order) {
      if (stopped || get_quit()) {
        stopped = true;
        break;
      }
      if (playlist->requires_discover(true)) {
        bool changed = false;
        video_factory::discover(
            playlist, get_duration, std::nullopt,
            [this, &changed](const PlaylistPtr& p, const VideoPtr& v) {
              changed = true;
              liststore_videos_add_glib(p, v);
            },
            [this, &changed](const PlaylistPtr& p, const VideoPtr& v) {
              changed = true;
              liststore_videos_update_glib(p, v);
            },
            [this] { return get_quit(); });
        // What a scan found is kept at once, not at the playlist's next save: closing early
        // must not throw a long scan away. Once the window is quitting it waits for this
        // thread, so the save is made here and now.
        if (changed) {
          if (get_quit()) {
            playlist_factory::save(*playlist);
          } else {
            save_later(playlist);
          }
        }
      }
      playlist->set_load_status(LoadStatus::LOADED);
      ui_queue_->post([this, playlist] { liststore_playlists_update_progress(playlist); });
      if (current_media()->is_playlist(playlist)) {
        ui_queue_->post([this] { ui_.button_playlist_settings->set_sensitive(true); });
        ui_queue_->post([this] { ui_.label_playlist_not_fully_loaded->hide(); });
      }
    }
  } catch (const std::exception& e) {
    print_error(std::string("Loading the playlists stopped: ") + e.what());
  }
  // Whatever happened above, the flag is set and the window made usable.
  {
    std::lock_guard guard(ready_lock_);
    playlist_headers_are_loaded_ = true;
    attach_path_.clear();
  }
  ready_.notify_all();
  ui_queue_->post([this] {
    ui_.menuitem_new_playlist->set_sensitive(true);
    make_sensitive_after_loading();
  });
  print_debug(stopped ? "Load playlist killed." : "Load playlist ended.");
  loading_finished_ = true;
}

void VelmoraPlayer::offer_attach(const PlaylistPtr& playlist) {
  std::string path;
  {
    std::lock_guard guard(ready_lock_);
    if (attach_path_.empty()) return;
    path = attach_path_;
  }
  const auto video = playlist->get_video_by_path(path);
  if (!video) return;
  {
    // The first playlist read that holds it takes it (the table's order, as a later open).
    std::lock_guard guard(ready_lock_);
    if (attach_path_ != path) return;  // another open since
    attach_path_.clear();
  }
  ui_queue_->post([this, playlist, video, path] { attach_playing_file(playlist, video, path); });
}

void VelmoraPlayer::attach_playing_file(const PlaylistPtr& playlist, const VideoPtr& video,
                                        const std::string& path) {
  // Only the file it was found for, still alone in the player: the user may have opened
  // another file or a playlist, or gone back to the covers, meanwhile.
  const VideoRuntimeProp* playing = mp_widget_->get_video_runtime_prop();
  if (current_media()->playlist || view_status_ != GUIView::SINGLE_VIDEO || !playing || playing->path != path)
    return;
  print_info("The file playing alone is \"" + video->get_name() + "\" of the playlist \"" +
             playlist->get_name() + "\".");
  startup_timeline::mark("the file playing alone joins its playlist");
  // As opening it in its playlist would, but the video plays on: nothing is loaded again.
  auto media = std::make_shared<CurrentMedia>(playlist);
  media->set_video(video);
  show_playlist(media);
  ui_.window_root->set_title(video->get_name());
  configuration_.write(GlobalConfigTags::playlist_current, playlist->get_name());
  apply_playlist_to_player(playlist);
  find_intros(playlist, video);
  apply_intro();
  // Opened by its path, an ended video plays again from its start (as playlist_open does).
  const long long start =
      std::max<long long>(video->ended() ? 0 : video->get_progress(), playlist->get_start_at());
  mp_widget_->adopt(static_cast<int>(start), playlist->get_subtitles_track(), playlist->get_audio_track());
  liststore_videos_select({video});
  liststore_videos_scroll_to(video);
  notify_desktop();
  startup_timeline::mark("the file has joined its playlist");
}

void VelmoraPlayer::append_loaded_row(const LoadedRow& row) {
  // The window works while the files are read: a search typed meanwhile has listed this
  // playlist already, or leaves it out; a row that waited may be of a playlist deleted or
  // hidden since.
  if (find_playlist_row(ui_.liststore_playlists, row.playlist->get_guid()) || !matches_search(row.playlist) ||
      playlists_.get(row.playlist->get_guid()) != row.playlist || !playlist_should_be_listed(row.playlist))
    return;
  // The user may have picked another cover size meanwhile.
  const bool same_size = icons_size_.width == row.size.width && icons_size_.height == row.size.height;
  liststore_playlists_append(row.playlist, same_size ? row.cover : Glib::RefPtr<Gdk::Pixbuf>());
}

void VelmoraPlayer::append_waiting_rows() {
  auto waiting = std::move(rows_waiting_);
  rows_waiting_.clear();
  for (const auto& row : waiting) append_loaded_row(row);
}

void VelmoraPlayer::make_sensitive_after_loading() {
  ui_.window_root->set_sensitive(true);
  // The settings of the open playlist wait for that playlist's discovery; a playlist opened
  // while loading turns its button sensitive when it is LOADED (above).
  const auto media = current_media();
  ui_.button_playlist_settings->set_sensitive(view_status_ == GUIView::VIDEOS && media->playlist &&
                                              media->playlist->get_load_status() == LoadStatus::LOADED);
}

bool VelmoraPlayer::playlist_should_be_listed(const PlaylistPtr& playlist) const {
  return (!playlist->is_missing() || show_missing_) && (!playlist->get_hidden() || show_hidden_);
}

Glib::RefPtr<Gdk::Pixbuf> VelmoraPlayer::load_cover(const PlaylistPtr& playlist,
                                                    settings::CoverSize size) const {
  const auto decode = [&](const std::string& path) -> Glib::RefPtr<Gdk::Pixbuf> {
    GError* error = nullptr;
    if (GdkPixbuf* cover = system_utils::load_image_at_scale(path, size.width, size.height, true, &error))
      return Glib::wrap(cover);
    print_error("The cover \"" + path + "\" can not be read: " + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return {};
  };
  if (const auto path = playlist->get_icon_path(); path && *path != Paths::IMG_DEFAULT_COVER())
    if (auto cover = decode(*path)) return cover;
  // Most playlists show the default cover: decoded once per size, shared by their rows (a
  // pixbuf is never changed once made).
  std::lock_guard guard(default_covers_lock_);
  auto& cover = default_covers_[{size.width, size.height}];
  if (!cover) cover = decode(Paths::IMG_DEFAULT_COVER());
  return cover;
}

void VelmoraPlayer::liststore_playlists_append(const PlaylistPtr& playlist, Glib::RefPtr<Gdk::Pixbuf> cover) {
  namespace P = PlaylistListstoreColumnsIndex;
  if (!cover) cover = load_cover(playlist, icons_size_);
  auto row = *ui_.liststore_playlists->append();
  row.set_value(P::ID, playlist->get_guid());
  row.set_value(P::ICON, cover);
  row.set_value(P::COLOR, fontcolor_default_);
  row.set_value(P::NAME, Glib::ustring(playlist->get_name()));
  row.set_value(P::PERCENT, playlist->get_percent());
}

void VelmoraPlayer::liststore_playlists_update(const PlaylistPtr& playlist) {
  namespace P = PlaylistListstoreColumnsIndex;
  if (!playlist) return;
  auto it = find_playlist_row(ui_.liststore_playlists, playlist->get_guid());
  if (!it) return;
  it->set_value(P::ICON, load_cover(playlist, icons_size_));
  it->set_value(P::COLOR, fontcolor_default_);
  it->set_value(P::NAME, Glib::ustring(playlist->get_name()));
  it->set_value(P::PERCENT, playlist->get_percent());
}

void VelmoraPlayer::liststore_playlists_update_progress(const PlaylistPtr& playlist) {
  if (!playlist) return;
  auto it = find_playlist_row(ui_.liststore_playlists, playlist->get_guid());
  if (!it) return;
  // Only a change is set: each change lays the whole grid out again (once per playlist
  // after start-up discovery, every 10 s of playback).
  const int percent = playlist->get_percent();
  int shown = -1;
  it->get_value(PlaylistListstoreColumnsIndex::PERCENT, shown);
  if (shown != percent) it->set_value(PlaylistListstoreColumnsIndex::PERCENT, percent);
}

bool VelmoraPlayer::matches_search(const PlaylistPtr& playlist) const {
  const std::string filter = system_utils::trim(ui_.entry_playlist_search->get_text().lowercase().raw());
  return filter.empty() ||
         Glib::ustring(playlist->get_name()).lowercase().find(filter) != Glib::ustring::npos;
}

void VelmoraPlayer::liststore_playlists_populate() {
  rows_waiting_.clear();  // every playlist of the table is listed again
  std::vector<PlaylistPtr> shown;
  for (const auto& playlist : playlists_.values()) {
    if (matches_search(playlist)) shown.push_back(playlist);
  }
  ui_.liststore_playlists->clear();
  std::stable_sort(shown.begin(), shown.end(),
                   [](const PlaylistPtr& a, const PlaylistPtr& b) { return a->get_name() < b->get_name(); });
  for (const auto& playlist : shown)
    if (playlist_should_be_listed(playlist)) liststore_playlists_append(playlist);
}

void VelmoraPlayer::show_playlist(const CurrentMediaPtr& media) {
  set_current_media(media);
  set_view(false);
  liststore_videos_populate();
  treeview_reset_sorting();
  if (media->playlist->get_load_status() == LoadStatus::LOADED)
    ui_.label_playlist_not_fully_loaded->hide();
  else
    ui_.label_playlist_not_fully_loaded->show();
}

void VelmoraPlayer::playlist_open(const PlaylistPtr& playlist, const VideoPtr& video) {
  show_playlist(std::make_shared<CurrentMedia>(playlist));
  VideoPtr chosen = video;
  bool play = true, replay = true;
  if (!chosen) {
    chosen = playlist->get_last_played_video();
    play = replay = false;
  }
  if (chosen) {
    liststore_videos_select({chosen});
    liststore_videos_scroll_to(chosen);
  }
  find_intros(playlist, chosen);
  set_video(chosen, play, replay, true, true);
}

void VelmoraPlayer::playlist_update_gui(const PlaylistPtr& playlist, bool liststore_videos) {
  liststore_playlists_update(playlist);
  if (!current_media()->is_playlist(playlist)) return;
  ui_.headerbar->set_title(playlist->get_name());
  if (liststore_videos) liststore_videos_populate();
  apply_playlist_to_player(playlist);
}

void VelmoraPlayer::on_iconview_playlists_item_activated(const Gtk::TreePath& path) {
  auto it = ui_.liststore_playlists->get_iter(path);
  if (!it) return;
  int guid = -1;
  it->get_value(PlaylistListstoreColumnsIndex::ID, guid);
  const auto playlist = playlists_.get(guid);
  if (!playlist || playlist->get_load_status() == LoadStatus::WAITING_LOAD) return;
  playlist_open(playlist);
}

void VelmoraPlayer::on_entry_playlist_search_changed() { liststore_playlists_populate(); }

void VelmoraPlayer::on_button_display_playlists_clicked() { set_view(true); }

void VelmoraPlayer::update_playlists_placeholder() {
  const bool playlists_view = view_status_ == GUIView::PLAYLISTS;
  // Not for a search that matches nothing (the playlists are there). While the files are
  // read and no cover is listed yet, the same place says so (the grid fills as they come).
  const bool empty = ui_.liststore_playlists->children().empty() &&
                     system_utils::trim(ui_.entry_playlist_search->get_text().raw()).empty();
  const bool loading = !get_headers_loaded();
  ui_.label_no_playlists->set_text(
      std::string(loading ? Texts::GUI::loading_playlists : Texts::GUI::no_playlists));
  ui_.image_no_playlists->set_visible(!loading);
  ui_.button_first_playlist->set_visible(!loading);
  ui_.box_no_playlists->set_visible(playlists_view && empty);
  ui_.scrolledwindow_playlists->set_visible(playlists_view && !empty);
  if (playlists_view && continue_watching_stale_) {
    continue_watching_rebuild();  // (it comes back here)
    return;
  }
  ui_.box_continue_watching->set_visible(playlists_view && !continue_watching_.empty());
}

void VelmoraPlayer::on_menuitem_new_playlist_activate() {
  // Nothing enters the table until the settings window adds it.
  auto playlist = std::make_shared<Playlist>();
  playlist->set_guid(playlists_.next_guid());
  playlist->set_load_status(LoadStatus::LOADED);
  window_playlist_settings_->show(playlist, true, ui_.checkbox_playlist_hidden->get_active());
}

void VelmoraPlayer::on_button_playlist_settings_clicked() {
  if (const auto media = current_media(); media->playlist)
    window_playlist_settings_->show(media->playlist, false, ui_.checkbox_playlist_hidden->get_active());
}

void VelmoraPlayer::on_checkbox_playlist_hidden_toggled() {
  show_hidden_ = ui_.checkbox_playlist_hidden->get_active();
  liststore_playlists_populate();
  store_setting(GlobalConfigTags::playlist_hidden, ui_.checkbox_playlist_hidden->get_active());
}

void VelmoraPlayer::on_checkbox_playlist_missing_toggled() {
  show_missing_ = ui_.checkbox_playlist_missing->get_active();
  liststore_playlists_populate();
  store_setting(GlobalConfigTags::playlist_missing, ui_.checkbox_playlist_missing->get_active());
}

void VelmoraPlayer::on_window_psettings_playlist_add(const PlaylistPtr& playlist) {
  playlists_.insert(playlist);
  if (playlist_should_be_listed(playlist)) liststore_playlists_append(playlist);
}

void VelmoraPlayer::on_window_psettings_playlist_delete(const PlaylistPtr& playlist) {
  playlists_.erase(playlist->get_guid());
  saver_.forget(playlist);  // a save still asked for would write the file again
  if (current_media()->is_playlist(playlist)) {
    mp_widget_->stop();
    set_current_media(std::make_shared<CurrentMedia>());
  }
  playlist_factory::remove_files(*playlist);
  if (intros_playlist_ == playlist) {
    intros_start_.disconnect();
    intros_playlist_.reset();
    intros_.clear();
    credits_.clear();
  }
  intro_finder_->delete_cache(playlist->get_name());
  if (auto it = find_playlist_row(ui_.liststore_playlists, playlist->get_guid()))
    ui_.liststore_playlists->erase(it);
  set_view(true);
}

void VelmoraPlayer::on_window_psettings_playlist_restart(const PlaylistPtr& playlist) {
  const bool is_open = current_media()->is_playlist(playlist);
  bool was_playing = false;
  if (is_open && mp_widget_->is_playing()) {
    was_playing = true;
    mp_widget_->pause();
  }
  playlist->restart();
  if (was_playing) set_video(nullptr, true);
  liststore_playlists_update_progress(playlist);
  if (is_open) liststore_videos_populate();
}

void VelmoraPlayer::on_window_psettings_playlist_close(const PlaylistPtr& playlist) {
  playlist_update_gui(playlist, false);
}

void VelmoraPlayer::on_window_psettings_playlist_change(const PlaylistPtr& playlist) {
  mp_widget_->stop();
  save_current_playlist();
  set_current_media(std::make_shared<CurrentMedia>(playlist));
  find_intros(playlist, nullptr);
  playlist_update_gui(playlist, true);
  notify_desktop();
}
