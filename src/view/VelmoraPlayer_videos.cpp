// The videos list of the open playlist: its rows, columns, menus, selection and ratings.

#include <algorithm>
#include <chrono>

#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"
#include "system_utils.h"

namespace V = VideosListstoreColumnsIndex;

namespace {

// Overwrites a row that is already in the store, as liststore_videos_refresh needs; new rows go
// through insert_row. Both must write the same ten columns with the same types.
void fill_row(const Gtk::TreeRow& row, const VideoPtr& video, const Gdk::RGBA& color) {
  row.set_value(V::HASH, Glib::ustring(video->get_hash()));
  row.set_value(V::COLOR, color);
  row.set_value(V::NB, video->get_number());
  row.set_value(V::PATH, Glib::ustring(video->get_path()));
  row.set_value(V::NAME, Glib::ustring(video->get_name()));
  row.set_value(V::EXT, Glib::ustring(system_utils::display_text(video->get_extension())));
  row.set_value(V::PROGRESS, video->get_percent());
  // The cast to long long makes gtkmm use a 64-bit integer value, the type insert_row gives this
  // column with G_TYPE_INT64.
  row.set_value(V::DURATION, static_cast<long long>(video->get_duration()));
  row.set_value(V::RATING, video->get_rating());
  row.set_value(V::SIZE, static_cast<long long>(video->get_size()));
}

// One insert with every value: the store emits one signal per row instead of one per column.
GtkTreeIter insert_row(const Glib::RefPtr<Gtk::ListStore>& store, const VideoPtr& video,
                       const Gdk::RGBA& color) {
  const std::string hash = video->get_hash(), path = video->get_path(), name = video->get_name(),
                    extension = system_utils::display_text(video->get_extension());
  // g_value_init needs zeroed memory, hence the empty braces. The size 10 is repeated in the
  // arrays, the loop and the insert call, so a new column means changing them all.
  GValue values[10] = {};
  gint columns[10];
  // Values are placed by column index, so values[V::NAME] lands in column V::NAME. This holds only
  // while the constants of V run from 0 to 9 without gaps and each one is filled below exactly
  // once.
  for (int i = 0; i < 10; ++i) columns[i] = i;
  const auto text = [&](int i, const std::string& value) {
    g_value_init(&values[i], G_TYPE_STRING);
    g_value_set_string(&values[i], value.c_str());
  };
  const auto integer = [&](int i, int value) {
    g_value_init(&values[i], G_TYPE_INT);
    g_value_set_int(&values[i], value);
  };
  const auto wide = [&](int i, long long value) {
    g_value_init(&values[i], G_TYPE_INT64);
    g_value_set_int64(&values[i], value);
  };
  text(V::HASH, hash);
  g_value_init(&values[V::COLOR], GDK_TYPE_RGBA);
  // The boxed value takes its own copy of the colour, which g_value_unset frees below along with
  // the copied texts.
  g_value_set_boxed(&values[V::COLOR], color.gobj());
  integer(V::NB, video->get_number());
  text(V::PATH, path);
  text(V::NAME, name);
  text(V::EXT, extension);
  integer(V::PROGRESS, video->get_percent());
  wide(V::DURATION, video->get_duration());
  integer(V::RATING, video->get_rating());
  wide(V::SIZE, video->get_size());
  GtkTreeIter row{};
  // Position -1 appends the row while the store is unsorted; a sorted store puts it at its sorted
  // place. The iterator filled in here is what the callers keep in video_rows_.
  gtk_list_store_insert_with_valuesv(store->gobj(), &row, -1, columns, values, 10);
  for (auto& value : values) g_value_unset(&value);
  return row;
}

}  // namespace

// Finds the row by hash without walking the store. Iterators of a list store stay valid while
// their row exists, even when rows are sorted anew, so they can be kept; an entry must go whenever
// its row does. A video that is not listed gives an empty iterator, which tests as false.
Gtk::TreeModel::iterator VelmoraPlayer::find_video_row(const std::string& hash) const {
  const auto found = video_rows_.find(hash);
  if (found == video_rows_.end()) return {};
  return Gtk::TreeModel::iterator(GTK_TREE_MODEL(ui_.liststore_videos->gobj()), &found->second);
}

// The index holds one row per hash: adding a listed video again would point the entry at the new
// row and leave the old one out of reach. With no folder listing passed, the video itself is asked
// whether its file exists.
void VelmoraPlayer::add_video_row(const VideoPtr& video, system_utils::RegularFiles* files) {
  video_rows_[video->get_hash()] = insert_row(ui_.liststore_videos, video, get_video_color(video, files));
}

Gdk::RGBA VelmoraPlayer::get_video_color(const VideoPtr& video, system_utils::RegularFiles* files) const {
  // The order of the tests is the priority: a missing file outranks ignored, and ignored outranks
  // new. A new video that is ignored and whose file is gone gets the error colour.
  if (!(files ? files->contains(video->get_path()) : video->exists())) return fontcolor_error_;
  if (video->get_ignore()) return fontcolor_warning_;
  if (video->get_is_new()) return fontcolor_success_;
  return fontcolor_default_;
}

void VelmoraPlayer::liststore_videos_populate() {
  auto& store = ui_.liststore_videos;
  rows_filler_.disconnect();
  rows_to_add_.clear();
  rows_scroll_to_ = nullptr;
  // Emptied detached: a view shown over the store would hear of each row that goes (a
  // tenth of a second for a long playlist opened again).
  ui_.treeview_videos->unset_model();
  store->clear();
  video_rows_.clear();
  ui_.column_name->set_spacing(0);
  const auto media = current_media();
  if (!media->playlist) {
    ui_.treeview_videos->set_model(store);
    return;
  }
  const bool show_ignored = ui_.checkbox_video_rhidden->get_active();
  std::vector<VideoPtr> videos;
  for (const auto& video : media->playlist->get_videos())
    if (!video->get_ignore() || show_ignored) videos.push_back(video);
  // Filling a sorted store that a view shows costs a sort and a redraw per row (seconds
  // for a long playlist): the first rows go in unsorted and detached, then sorted once.
  int sort_column = 0;
  Gtk::SortType sort_order = Gtk::SORT_ASCENDING;
  const bool sorted = store->get_sort_column_id(sort_column, sort_order);
  store->set_sort_column(GTK_TREE_SORTABLE_UNSORTED_SORT_COLUMN_ID, Gtk::SORT_ASCENDING);
  rows_files_ = std::make_unique<system_utils::RegularFiles>();  // each folder listed once
  const std::size_t first = std::min(videos.size(), FIRST_VIDEO_ROWS);
  for (std::size_t i = 0; i < first; ++i) add_video_row(videos[i], rows_files_.get());
  if (sorted) store->set_sort_column(sort_column, sort_order);
  ui_.treeview_videos->set_model(store);
  // A long playlist's other rows follow in short batches, below drawing: the window shows
  // and answers meanwhile instead of freezing while 10,000 rows are made.
  if (first < videos.size()) {
    rows_to_add_.assign(videos.begin() + static_cast<std::ptrdiff_t>(first), videos.end());
    rows_filler_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &VelmoraPlayer::add_video_rows_batch),
                                               Glib::PRIORITY_DEFAULT_IDLE);
  } else {
    rows_files_.reset();
  }
}

bool VelmoraPlayer::add_video_rows_batch() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
  while (!rows_to_add_.empty() && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 32 && !rows_to_add_.empty(); ++i) {
      // (Taken from the front: the list grows in the playlist's order.)
      const VideoPtr video = rows_to_add_.front();
      rows_to_add_.pop_front();
      if (!find_video_row(video->get_hash())) add_video_row(video, rows_files_.get());
    }
  }
  if (!rows_to_add_.empty()) return true;
  rows_files_.reset();  // (the folders' listings are of no use once every row is in)
  if (const VideoPtr video = std::exchange(rows_scroll_to_, nullptr)) liststore_videos_scroll_to(video);
  return false;
}

void VelmoraPlayer::liststore_videos_complete() {
  while (add_video_rows_batch()) {
  }
  rows_filler_.disconnect();
}

void VelmoraPlayer::liststore_videos_add(const VideoPtr& video) {
  if (video->get_ignore() && !ui_.checkbox_video_rhidden->get_active()) return;
  // Discovery may post a video that a rebuild made just before has listed already.
  if (find_video_row(video->get_hash())) return;
  add_video_row(video);
}

void VelmoraPlayer::liststore_videos_refresh() {
  const auto media = current_media();
  if (!media->playlist) return;
  liststore_videos_complete();  // the rows are walked in the playlist's order
  const bool show_ignored = ui_.checkbox_video_rhidden->get_active();
  auto row = ui_.liststore_videos->children().begin();
  // The rows take other videos: the index follows.
  video_rows_.clear();
  system_utils::RegularFiles files;
  for (const auto& video : media->playlist->get_videos()) {
    if (video->get_ignore() && !show_ignored) continue;
    if (row == ui_.liststore_videos->children().end()) break;
    fill_row(*row, video, get_video_color(video, &files));
    video_rows_[video->get_hash()] = *row.gobj();
    ++row;
  }
}

// Rewrites only the cells named in parts. A null video, or one without a row such as a hidden
// ignored one, is passed over, so callers need not check first.
void VelmoraPlayer::liststore_videos_update(const VideoPtr& video, RowParts parts) {
  if (!video) return;
  auto it = find_video_row(video->get_hash());
  if (!it) return;
  // The colour is worked out afresh, which checks again whether the file exists.
  if (has(parts, RowParts::COLOR)) it->set_value(V::COLOR, get_video_color(video));
  if (has(parts, RowParts::NUMBER)) it->set_value(V::NB, video->get_number());
  if (has(parts, RowParts::PATH)) {
    it->set_value(V::PATH, Glib::ustring(video->get_path()));
    it->set_value(V::NAME, Glib::ustring(video->get_name()));
  }
  if (has(parts, RowParts::DURATION))
    it->set_value(V::DURATION, static_cast<long long>(video->get_duration()));
  if (has(parts, RowParts::SIZE)) it->set_value(V::SIZE, static_cast<long long>(video->get_size()));
  if (has(parts, RowParts::PROGRESS)) it->set_value(V::PROGRESS, video->get_percent());
  if (has(parts, RowParts::RATING)) it->set_value(V::RATING, video->get_rating());
}

void VelmoraPlayer::liststore_videos_select(const std::vector<VideoPtr>& videos) {
  ui_.treeselection_videos->unselect_all();
  for (const auto& video : videos) {
    // A row still to come is made now (the batches skip it then).
    if (!find_video_row(video->get_hash()) &&
        std::find(rows_to_add_.begin(), rows_to_add_.end(), video) != rows_to_add_.end())
      add_video_row(video, rows_files_.get());
    if (auto it = find_video_row(video->get_hash())) ui_.treeselection_videos->select(it);
  }
}

void VelmoraPlayer::liststore_videos_scroll_to(const VideoPtr& video) {
  // A third from the top: the videos before it show too. (GTK scrolls once the list has
  // its size, when it has none yet.) Rows still to come move it down: it is shown again
  // once they are all in.
  if (auto it = find_video_row(video->get_hash()))
    ui_.treeview_videos->scroll_to_row(ui_.liststore_videos->get_path(it), 0.3);
  rows_scroll_to_ = rows_to_add_.empty() ? nullptr : video;
}

void VelmoraPlayer::liststore_videos_remove(const VideoPtr& video) {
  std::erase(rows_to_add_, video);
  if (auto it = find_video_row(video->get_hash())) {
    video_rows_.erase(video->get_hash());
    ui_.liststore_videos->erase(it);
  }
}

void VelmoraPlayer::liststore_videos_add_glib(const PlaylistPtr& playlist, const VideoPtr& video) {
  if (!current_media()->is_playlist(playlist)) return;
  // The store is changed only when the UI queue runs this, not in the calling thread.
  ui_queue_->post([this, video] { liststore_videos_add(video); });
}

void VelmoraPlayer::liststore_videos_update_glib(const PlaylistPtr& playlist, const VideoPtr& video,
                                                 RowParts parts) {
  if (!current_media()->is_playlist(playlist)) return;
  // The row is looked up when the queue runs this, so a video that has left the list by then is
  // skipped.
  ui_queue_->post([=, this] { liststore_videos_update(video, parts); });
}

// Called on the UI thread (the settings window's buttons).
void VelmoraPlayer::liststore_videos_remove_glib(const PlaylistPtr& playlist, const VideoPtr& video) {
  // One snapshot serves both the playlist check and the playing video's hash, so the two can not
  // come from different media.
  const auto media = current_media();
  if (!media->is_playlist(playlist)) return;
  // A video that is playing is stopped before its row goes; the hash is empty when there is no
  // current video.
  if (const auto hash = media->get_video_hash(); hash && *hash == video->get_hash()) mp_widget_->stop();
  ui_queue_->post([this, video] { liststore_videos_remove(video); });
}

// Compares by natural sort key and falls back to the plain texts, so 0 comes back only for
// identical texts. Sorting compares each text many times, so the keys are cached.
int VelmoraPlayer::compare_naturally(const std::string& a, const std::string& b) {
  // Clearing has to happen before the keys are fetched, as references into the cache are held
  // below. At 200000 entries nothing is cleared, two new texts may bring it to 200002, and the
  // next call empties it.
  if (sort_keys_.size() > 200000) sort_keys_.clear();  // (texts of lists long gone)
  const auto key = [this](const std::string& text) -> const std::string& {
    auto it = sort_keys_.find(text);
    if (it == sort_keys_.end()) it = sort_keys_.emplace(text, system_utils::natural_sort_key(text)).first;
    return it->second;
  };
  // Fetching the second key may insert while the first is still referenced, so sort_keys_ must be
  // a map whose references survive insertion.
  const int by_key = key(a).compare(key(b));
  if (by_key != 0) return by_key < 0 ? -1 : 1;
  return a < b ? -1 : (b < a ? 1 : 0);  // "ep 01" and "Ep 1" keep one order
}

// Matches the typed text anywhere in the name, whatever the case; an empty text matches every
// name. True means a match, the reverse of what GTK expects from a search function.
bool VelmoraPlayer::treeview_videos_search_matches(const Glib::ustring& name, const Glib::ustring& typed) {
  return name.lowercase().find(typed.lowercase()) != Glib::ustring::npos;
}

void VelmoraPlayer::treeview_reset_sorting() {
  // Sorting the store itself, not clicking the number column's header: GTK ignores a click
  // on a hidden column, and the user may have hidden it. The header follows the store.
  ui_.liststore_videos->set_sort_column(VideosListstoreColumnsIndex::NB, Gtk::SORT_ASCENDING);
}

// Ties each header menu item to its column and its settings key. The header menu counts visible
// columns from this table, so a column left out would not count.
std::vector<std::tuple<Gtk::CheckMenuItem*, Gtk::TreeViewColumn*, const char*>>
VelmoraPlayer::column_bindings() const {
  return {
      {ui_.checkbox_video_cnumber, ui_.column_number, GlobalConfigTags::video_cnumb},
      {ui_.checkbox_video_cpath, ui_.column_path, GlobalConfigTags::video_cpath},
      {ui_.checkbox_video_cname, ui_.column_name, GlobalConfigTags::video_cname},
      {ui_.checkbox_video_cextension, ui_.column_extension, GlobalConfigTags::video_cext},
      {ui_.checkbox_video_cduration, ui_.column_duration, GlobalConfigTags::video_cduration},
      {ui_.checkbox_video_csize, ui_.column_size, GlobalConfigTags::video_csize},
      {ui_.checkbox_video_crating, ui_.column_rating, GlobalConfigTags::video_crating},
      {ui_.checkbox_video_cprogress, ui_.column_percent, GlobalConfigTags::video_cprog},
  };
}

void VelmoraPlayer::on_checkbox_video_column_toggled(Gtk::CheckMenuItem* item, Gtk::TreeViewColumn* column,
                                                     const char* key) {
  column->set_visible(item->get_active());
  store_setting(key, item->get_active());
}

void VelmoraPlayer::on_checkbox_video_rhidden_toggled() {
  store_setting(GlobalConfigTags::video_rhidden, ui_.checkbox_video_rhidden->get_active());
  // Ignored videos are left out of the store, not filtered by the view, so the list has to be
  // filled again.
  liststore_videos_populate();
}

bool VelmoraPlayer::on_treeview_videos_header_clicked(GdkEventButton* event) {
  // Other buttons are passed on, so a left click still sorts by the column.
  if (event->button != system_utils::EventCodes::RIGHT_CLICK) return false;
  std::vector<Gtk::CheckMenuItem*> active;
  for (const auto& [item, column, key] : column_bindings()) {
    // Every item is enabled first, because an earlier opening may have disabled the one that was
    // then the last.
    item->set_sensitive(true);
    if (item->get_active()) active.push_back(item);
  }
  // The last visible column can not be hidden.
  if (active.size() == 1) active.front()->set_sensitive(false);
  ui_.menu_videos_header->show_all();
  ui_.menu_videos_header->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
  return true;
}

bool VelmoraPlayer::on_treeview_videos_press_event(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS || event->button != system_utils::EventCodes::RIGHT_CLICK) return false;
  Gtk::TreePath path;
  if (!ui_.treeview_videos->get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path))
    return false;
  // A right click inside a multiple selection keeps it, so the menu acts on all of it. Elsewhere
  // the clicked row replaces the selection, or joins it with Ctrl held.
  if (!ui_.treeselection_videos->is_selected(path)) {
    if (!(event->state & GDK_CONTROL_MASK)) ui_.treeselection_videos->unselect_all();
    ui_.treeselection_videos->select(path);
    // Called directly so that selected_videos_ and the menu items fit the new selection before the
    // menu opens.
    on_treeselection_videos_changed();
  }
  ui_.menu_videos->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
  // Handling ends here, as GTK's own press handling could reduce a multiple selection to the
  // clicked row.
  return true;
}

// Turns the selected rows into videos through their hashes, since a sorted list does not show them
// in playlist order, then enables the menu items that apply. An empty selection leaves the items
// as they were.
void VelmoraPlayer::on_treeselection_videos_changed() {
  selected_videos_.clear();
  const auto rows = ui_.treeselection_videos->get_selected_rows();
  if (rows.empty()) return;
  std::vector<std::string> hashes;
  for (const auto& path : rows) {
    Glib::ustring hash;
    ui_.liststore_videos->get_iter(path)->get_value(V::HASH, hash);
    hashes.push_back(hash);
  }
  const auto media = current_media();
  selected_videos_ = media->get_videos_by_hash(hashes);
  if (selected_videos_.empty()) {
    for (auto* item : {ui_.menuitem_videos_restart_prg, ui_.menuitem_videos_fill_prg,
                       ui_.menuitem_videos_ignore, ui_.menuitem_videos_unignore, ui_.menuitem_videos_rename,
                       ui_.menuitem_videos_open, ui_.menuitem_videos_delete})
      item->set_sensitive(false);
    return;
  }
  bool can_fill = true, can_restart = true;
  if (selected_videos_.size() == 1 && selected_videos_.front() == media->video) {
    // The playing video's progress belongs to the player until it ends.
    can_fill = false;
    can_restart = media->get_video_ended();
  }
  // One fitting video is enough to enable an action: with one ignored and one shown video
  // selected, both ignore and unignore are offered.
  bool some_progress = false, some_unfinished = false, some_shown = false, some_ignored = false;
  for (const auto& video : selected_videos_) {
    some_progress |= video->get_progress() > 0;
    some_unfinished |= !video->ended();
    some_shown |= !video->get_ignore();
    some_ignored |= video->get_ignore();
  }
  // Renaming and opening need exactly one video whose file exists; the file is not looked up for
  // larger selections.
  const bool single_existing = selected_videos_.size() == 1 && selected_videos_.front()->exists();
  ui_.menuitem_videos_restart_prg->set_sensitive(some_progress && can_restart);
  ui_.menuitem_videos_fill_prg->set_sensitive(some_unfinished && can_fill);
  ui_.menuitem_videos_ignore->set_sensitive(some_shown);
  ui_.menuitem_videos_unignore->set_sensitive(some_ignored);
  ui_.menuitem_videos_rename->set_sensitive(single_existing);
  ui_.menuitem_videos_open->set_sensitive(single_existing);
  // Enabled again here because the branch for an empty result above disables it; a missing file
  // does not prevent deleting.
  ui_.menuitem_videos_delete->set_sensitive(true);
}

void VelmoraPlayer::on_cellrenderer_rating_changed(const Glib::RefPtr<Gtk::TreeModel>& model,
                                                   const Gtk::TreePath& path, int rating) {
  auto it = model->get_iter(path);
  if (!it) return;
  Glib::ustring hash;
  it->get_value(V::HASH, hash);
  // The video and the playlist to save come from the same snapshot, so a rating is never saved
  // with another playlist.
  const auto media = current_media();
  const auto video = media->get_video_by_hash(hash);
  if (!video || !media->playlist) return;
  video->set_rating(rating);
  save_later(media->playlist);
}
