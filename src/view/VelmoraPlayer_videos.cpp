// The videos list of the open playlist: its rows, columns, menus, selection and ratings.


#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "playlist_factory.h"
#include "system_utils.h"

namespace V = VideosListstoreColumnsIndex;

namespace {

Gtk::TreeModel::iterator find_video_row(const Glib::RefPtr<Gtk::ListStore>& store, const std::string& hash) {
  for (auto it = store->children().begin(); it != store->children().end(); ++it) {
    Glib::ustring row_hash;
    it->get_value(V::HASH, row_hash);
    if (row_hash == hash) return it;
  }
  return {};
}

void fill_row(const Gtk::TreeRow& row, const VideoPtr& video, const Gdk::RGBA& color) {
  row.set_value(V::HASH, Glib::ustring(video->get_hash()));
  row.set_value(V::COLOR, color);
  row.set_value(V::NB, video->get_number());
  row.set_value(V::PATH, Glib::ustring(video->get_path()));
  row.set_value(V::NAME, Glib::ustring(video->get_name()));
  row.set_value(V::EXT, Glib::ustring(video->get_extension()));
  row.set_value(V::PROGRESS, video->get_percent());
  row.set_value(V::DURATION, static_cast<gint64>(video->get_duration()));
  row.set_value(V::RATING, video->get_rating());
  row.set_value(V::SIZE, static_cast<gint64>(video->get_size()));
}

}  // namespace

Gdk::RGBA VelmoraPlayer::get_video_color(const VideoPtr& video) const {
  if (!video->exists()) return fontcolor_error_;
  if (video->get_ignore()) return fontcolor_warning_;
  if (video->get_is_new()) return fontcolor_success_;
  return fontcolor_default_;
}

void VelmoraPlayer::liststore_videos_populate() {
  ui_.liststore_videos->clear();
  ui_.column_name->set_spacing(0);
  const auto media = current_media();
  if (!media->playlist) return;
  for (const auto& video : media->playlist->get_videos()) liststore_videos_add(video);
}

void VelmoraPlayer::liststore_videos_add(const VideoPtr& video) {
  if (video->get_ignore() && !ui_.checkbox_video_rhidden->get_active()) return;
  fill_row(*ui_.liststore_videos->append(), video, get_video_color(video));
}

void VelmoraPlayer::liststore_videos_refresh() {
  const auto media = current_media();
  if (!media->playlist) return;
  const bool show_ignored = ui_.checkbox_video_rhidden->get_active();
  auto row = ui_.liststore_videos->children().begin();
  for (const auto& video : media->playlist->get_videos()) {
    if (video->get_ignore() && !show_ignored) continue;
    if (row == ui_.liststore_videos->children().end()) break;
    fill_row(*row, video, get_video_color(video));
    ++row;
  }
}

void VelmoraPlayer::liststore_videos_update(const VideoPtr& video, bool number, bool progress, bool color, bool path,
                                            bool duration, bool size) {
  if (!video) return;
  auto it = find_video_row(ui_.liststore_videos, video->get_hash());
  if (!it) return;
  if (color) it->set_value(V::COLOR, get_video_color(video));
  if (number) it->set_value(V::NB, video->get_number());
  if (path) {
    it->set_value(V::PATH, Glib::ustring(video->get_path()));
    it->set_value(V::NAME, Glib::ustring(video->get_name()));
  }
  if (duration) it->set_value(V::DURATION, static_cast<gint64>(video->get_duration()));
  if (size) it->set_value(V::SIZE, static_cast<gint64>(video->get_size()));
  if (progress) it->set_value(V::PROGRESS, video->get_percent());
}

void VelmoraPlayer::liststore_videos_select(const std::vector<VideoPtr>& videos) {
  ui_.treeselection_videos->unselect_all();
  for (const auto& video : videos) {
    if (auto it = find_video_row(ui_.liststore_videos, video->get_hash())) ui_.treeselection_videos->select(it);
  }
}

void VelmoraPlayer::liststore_videos_remove(const VideoPtr& video) {
  if (auto it = find_video_row(ui_.liststore_videos, video->get_hash())) ui_.liststore_videos->erase(it);
}

void VelmoraPlayer::liststore_videos_add_glib(const PlaylistPtr& playlist, const VideoPtr& video) {
  if (!current_media()->is_playlist(playlist)) return;
  ui_queue_->post([this, video] { liststore_videos_add(video); });
}

void VelmoraPlayer::liststore_videos_update_glib(const PlaylistPtr& playlist, const VideoPtr& video, bool number,
                                                 bool progress, bool color, bool path, bool duration, bool size) {
  if (!current_media()->is_playlist(playlist)) return;
  ui_queue_->post([=, this] { liststore_videos_update(video, number, progress, color, path, duration, size); });
}

// Called on the UI thread (the settings window's buttons).
void VelmoraPlayer::liststore_videos_remove_glib(const PlaylistPtr& playlist, const VideoPtr& video) {
  const auto media = current_media();
  if (!media->is_playlist(playlist)) return;
  if (const auto hash = media->get_video_hash(); hash && *hash == video->get_hash()) mp_widget_->stop();
  ui_queue_->post([this, video] { liststore_videos_remove(video); });
}

void VelmoraPlayer::treeview_reset_sorting() {
  auto& column = *ui_.column_number;
  if (!column.get_sort_indicator())
    column.clicked();
  else if (column.get_sort_order() == Gtk::SORT_DESCENDING)
    column.clicked();
}

std::vector<std::tuple<Gtk::CheckMenuItem*, Gtk::TreeViewColumn*, const char*>> VelmoraPlayer::column_bindings() const {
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
  configuration_.write(key, item->get_active());
}

void VelmoraPlayer::on_checkbox_video_rhidden_toggled() {
  configuration_.write(GlobalConfigTags::video_rhidden, ui_.checkbox_video_rhidden->get_active());
  liststore_videos_populate();
}

bool VelmoraPlayer::on_treeview_videos_header_clicked(GdkEventButton* event) {
  if (event->button != system_utils::EventCodes::RIGHT_CLICK) return false;
  std::vector<Gtk::CheckMenuItem*> active;
  for (const auto& [item, column, key] : column_bindings()) {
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
  if (!ui_.treeview_videos->get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path)) return false;
  if (!ui_.treeselection_videos->is_selected(path)) {
    if (!(event->state & GDK_CONTROL_MASK)) ui_.treeselection_videos->unselect_all();
    ui_.treeselection_videos->select(path);
    on_treeselection_videos_changed();
  }
  ui_.menu_videos->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
  return true;
}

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
    for (auto* item : {ui_.menuitem_videos_restart_prg, ui_.menuitem_videos_fill_prg, ui_.menuitem_videos_ignore,
                       ui_.menuitem_videos_unignore, ui_.menuitem_videos_rename, ui_.menuitem_videos_open,
                       ui_.menuitem_videos_delete})
      item->set_sensitive(false);
    return;
  }
  bool can_fill = true, can_restart = true;
  if (selected_videos_.size() == 1 && selected_videos_.front() == media->video) {
    // The playing video's progress belongs to the player until it ends.
    can_fill = false;
    can_restart = media->get_video_ended();
  }
  bool some_progress = false, some_unfinished = false, some_shown = false, some_ignored = false;
  for (const auto& video : selected_videos_) {
    some_progress |= video->get_progress() > 0;
    some_unfinished |= !video->ended();
    some_shown |= !video->get_ignore();
    some_ignored |= video->get_ignore();
  }
  const bool single_existing = selected_videos_.size() == 1 && selected_videos_.front()->exists();
  ui_.menuitem_videos_restart_prg->set_sensitive(some_progress && can_restart);
  ui_.menuitem_videos_fill_prg->set_sensitive(some_unfinished && can_fill);
  ui_.menuitem_videos_ignore->set_sensitive(some_shown);
  ui_.menuitem_videos_unignore->set_sensitive(some_ignored);
  ui_.menuitem_videos_rename->set_sensitive(single_existing);
  ui_.menuitem_videos_open->set_sensitive(single_existing);
  ui_.menuitem_videos_delete->set_sensitive(true);
}

void VelmoraPlayer::on_cellrenderer_rating_changed(const Glib::RefPtr<Gtk::TreeModel>& model,
                                                   const Gtk::TreePath& path, int rating) {
  auto it = model->get_iter(path);
  if (!it) return;
  Glib::ustring hash;
  it->get_value(V::HASH, hash);
  const auto media = current_media();
  const auto video = media->get_video_by_hash(hash);
  if (!video || !media->playlist) return;
  video->set_rating(rating);
  playlist_factory::save(*media->playlist);
}
