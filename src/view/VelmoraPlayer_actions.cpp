// Actions on the selected videos (the videos list's context menu and its Ctrl keys): each
// change is written to the playlist file at once.

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>

#include "Texts.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"
#include "system_utils.h"

namespace fs = std::filesystem;

void VelmoraPlayer::on_menuitem_videos_set_progress(bool start) {
  const auto media = current_media();
  if (selected_videos_.empty() || !media->playlist) return;
  // The loaded video's progress belongs to the player: it is restarted only once it ended.
  VideoPtr left_alone = media->video;
  if (start && (!media->video || media->get_video_ended())) left_alone = nullptr;
  for (const auto& video : std::vector<VideoPtr>(selected_videos_)) {
    if (video == left_alone) continue;
    if (start)
      video->set_progress(0);
    else
      video->end_progress();
    liststore_videos_update(video, RowParts::NUMBER | RowParts::PROGRESS | RowParts::SIZE);
  }
  liststore_playlists_update_progress(media->playlist);
  save_later(media->playlist);
  on_treeselection_videos_changed();
}

void VelmoraPlayer::on_menuitem_videos_ignore_changed(bool ignore) {
  const auto media = current_media();
  if (selected_videos_.empty() || !media->playlist) return;
  const bool listed = ui_.checkbox_video_rhidden->get_active();
  for (const auto& video : std::vector<VideoPtr>(selected_videos_)) {
    video->set_ignore(ignore);
    if (listed)
      liststore_videos_update(video, RowParts::NUMBER | RowParts::COLOR | RowParts::SIZE);
    else if (ignore)
      liststore_videos_remove(video);
  }
  save_later(media->playlist);
  on_treeselection_videos_changed();
  liststore_playlists_update(media->playlist);
}

void VelmoraPlayer::on_menuitem_videos_delete() {
  const auto media = current_media();
  if (selected_videos_.empty() || !media->playlist) return;
  const std::vector<VideoPtr> selected = selected_videos_;
  std::vector<VideoPtr> existing;
  for (const auto& video : selected)
    if (video->exists()) existing.push_back(video);
  if (!existing.empty() &&
      !gtk_utils::dialog_yes_no(
          ui_.window_root, Texts::fill(Texts::DialogVideos::trash_videos, std::to_string(existing.size()))))
    return;
  if (media->video && std::find(selected.begin(), selected.end(), media->video) != selected.end())
    mp_widget_->stop();
  // GIO moves one file per call: stop at the first failure, so the playlist and the list
  // stay as they are, and name every file that was not moved.
  for (std::size_t i = 0; i < existing.size(); ++i) {
    GError* error = nullptr;
    GFile* file = g_file_new_for_path(existing[i]->get_path().c_str());
    const bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!moved) {
      print_error("Moving to the trash failed: " + std::string(error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      for (std::size_t j = i; j < existing.size(); ++j)
        print_error("Not moved to the trash: " + existing[j]->get_path());
      return;
    }
  }
  media->playlist->remove_videos(selected);
  for (const auto& video : selected) liststore_videos_remove(video);
  // The remaining videos were numbered again: their rows show it.
  for (const auto& video : media->playlist->get_videos()) liststore_videos_update(video, RowParts::NUMBER);
  save_later(media->playlist);
  on_treeselection_videos_changed();
  liststore_playlists_update(media->playlist);
}

void VelmoraPlayer::on_menuitem_videos_rename_single() {
  if (selected_videos_.size() != 1) return;
  dialog_rename_single_->show(selected_videos_.front(), current_media()->playlist);
}

void VelmoraPlayer::on_menuitem_videos_move(bool up) {
  const auto media = current_media();
  if (selected_videos_.empty() || !media->playlist) return;
  // Selecting the rows again replaces the selected videos: work on a copy, in playlist
  // order, so "the first selected" does not depend on how the list happens to be sorted.
  std::vector<VideoPtr> moved = selected_videos_;
  std::sort(moved.begin(), moved.end(),
            [](const VideoPtr& a, const VideoPtr& b) { return a->get_number() < b->get_number(); });
  treeview_reset_sorting();
  media->playlist->move(moved, up);
  liststore_videos_refresh();
  liststore_videos_select(moved);
  save_later(media->playlist);
}

void VelmoraPlayer::on_menuitem_videos_open() {
  if (selected_videos_.size() != 1) return;
  const std::string folder = fs::path(selected_videos_.front()->get_path()).parent_path().string();
  if (!system_utils::open_directory(folder))
    gtk_utils::dialog_info(ui_.window_root, Texts::fill(Texts::DialogVideos::cant_open_dir, folder));
}
