// Between the open playlist and the player: which video is loaded, where it starts, how its
// progress is kept, and what comes after it.

#include <algorithm>

#include "Texts.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"

void VelmoraPlayer::set_video(VideoPtr video, bool play, bool replay, bool ignore_none, bool ignore_missing) {
  print_debug(std::string("set_video play=") + (play ? "true" : "false") +
              " replay=" + (replay ? "true" : "false"));
  const auto media = current_media();
  if (!media->playlist) return;
  if (!video) video = media->get_next_video();
  if (!video) {
    mp_widget_->set_fullscreen(false);
    mp_widget_->stop();
    if (!ignore_none)
      gtk_utils::dialog_info(ui_.window_root, std::string(Texts::DialogPlaylist::all_videos_played));
    return;
  }
  if (!video->exists()) {
    // A playing video goes on: the user only asked about another one.
    if (!mp_widget_->is_playing()) mp_widget_->stop();
    if (!ignore_missing) gtk_utils::dialog_info(ui_.window_root, std::string(Texts::DialogVideos::missing));
    return;
  }
  const long long start = video->ended() && replay ? 0 : video->get_progress();
  print_debug(video->get_path());
  apply_playlist_to_player(media->playlist);  // its speed before the video loads
  // The video in the player already (a stopped or failed one is loaded again).
  if (video == media->video && mp_widget_->get_video_runtime_prop()) {
    print_debug("The video is already in buffer...");
    mp_widget_->set_video_position(static_cast<int>(start));
    if (play) {
      print_debug("Requesting to play...");
      mp_widget_->play();
    }
  } else {
    const auto& playlist = media->playlist;
    ui_.window_root->set_title(video->get_name());
    media->set_video(video);
    // Its own position wins over another machine's while it is in the player.
    if (watch_share_) watch_share_->set_playing(video->get_hash());
    configuration_.write(GlobalConfigTags::playlist_current, playlist->get_name());
    mp_widget_->set_video(video->get_path(),
                          static_cast<int>(std::max<long long>(start, playlist->get_start_at())),
                          playlist->get_subtitles_track(), playlist->get_audio_track(), play);
  }
  apply_intro();
  if (media->video) liststore_videos_select({media->video});
  notify_desktop();
}

void VelmoraPlayer::apply_playlist_to_player(const PlaylistPtr& playlist) {
  // Only what differs: the buttons' setters tell the desktop (MPRIS) of a change.
  if (mp_widget_->get_speed() != playlist->get_speed()) mp_widget_->set_speed(playlist->get_speed());
  if (mp_widget_->get_random() != playlist->get_random()) mp_widget_->set_random(playlist->get_random());
  if (mp_widget_->get_keep_playing() != playlist->get_keep_playing())
    mp_widget_->set_keep_playing(playlist->get_keep_playing());
  mp_widget_->set_skip_intro_automatically(playlist->get_skip_intros());
  mp_widget_->set_next_at_credits(playlist->get_next_at_credits());
  mp_widget_->set_preferred_languages(playlist->get_audio_language(), playlist->get_subtitles_language());
}

void VelmoraPlayer::apply_intro() {
  const auto media = current_media();
  if (!media->playlist || !media->video) return;
  // What the finder knows of this video, when it worked on its playlist.
  const auto known = [&](const intro_finder::Cache::Entries& entries) -> std::optional<intro_finder::Intro> {
    if (intros_playlist_ != media->playlist) return std::nullopt;
    const auto found = entries.find(media->video->get_hash());
    return found == entries.end() ? std::nullopt : found->second;
  };
  mp_widget_->set_intro(media->video->get_path(), known(intros_));
  mp_widget_->set_credits(media->video->get_path(), known(credits_));
}

void VelmoraPlayer::find_intros(const PlaylistPtr& playlist, const VideoPtr& first) {
  // Opened again, a playlist keeps what is known; the finder looks at what is new in it.
  if (intros_playlist_ != playlist) {
    intros_.clear();
    credits_.clear();
  }
  intros_playlist_ = playlist;
  intros_start_.disconnect();
  // After the list is drawn, and below everything the user asked for.
  intros_start_ = Glib::signal_idle().connect(
      [this, playlist, hash = first ? first->get_hash() : std::string()] {
        if (intros_playlist_ == playlist) intro_finder_->analyse(playlist, hash);
        return false;
      },
      Glib::PRIORITY_LOW);
}

void VelmoraPlayer::on_intros_found(const PlaylistPtr& playlist, const intro_finder::Cache::Entries& intros,
                                    const intro_finder::Cache::Entries& credits) {
  if (playlist != intros_playlist_) return;  // the finder had been asked for another since
  for (const auto& [hash, intro] : intros) intros_[hash] = intro;
  for (const auto& [hash, found] : credits) credits_[hash] = found;
  const auto media = current_media();
  if (media->playlist == playlist && media->video &&
      (intros.count(media->video->get_hash()) || credits.count(media->video->get_hash())))
    apply_intro();
}

void VelmoraPlayer::on_media_player_video_time_changed(int seconds) {
  const auto media = current_media();
  // Reaching the credits is having watched the video: its whole length is saved, so the
  // list, the cover and keep playing's choice of the next unfinished video take it as done.
  const long long credits_ms = mp_widget_->get_credits_start_ms();
  const bool at_credits = credits_ms >= 0 && media->video && media->video->get_duration() > 0 &&
                          static_cast<long long>(seconds) * 1000 >= credits_ms;
  const bool save = media->set_video_progress(at_credits ? media->video->get_duration() : seconds);
  liststore_videos_update_glib(media->playlist, media->video, RowParts::PROGRESS);
  // About every 10 s of playing, and at once after a jump: a crash loses little.
  if (save && media->playlist) save_later(media->playlist);
}

void VelmoraPlayer::on_media_player_video_start() { on_media_player_video_time_changed(0); }

void VelmoraPlayer::on_media_player_video_previous() {
  const auto media = current_media();
  if (const auto video = media->get_previous_video()) set_video(video, mp_widget_->is_playing());
}

void VelmoraPlayer::on_media_player_video_next() {
  const auto media = current_media();
  if (const auto video = media->get_next_video()) set_video(video, mp_widget_->is_playing());
}

void VelmoraPlayer::on_media_player_video_end(bool, bool was_playing) {
  const auto media = current_media();
  if (!media->playlist) return;
  media->end_video_progress();
  save_later(media->playlist);
  liststore_videos_update_glib(media->playlist, media->video, RowParts::PROGRESS);
  if (media->playlist->get_keep_playing())
    set_video(nullptr, was_playing);
  else
    mp_widget_->set_fullscreen(false);
}

void VelmoraPlayer::on_media_player_video_failed(const std::string& path) {
  // The player has told the user why; with keep playing the playlist goes on, as it would
  // after the end of the video, but the broken one is not marked as watched.
  const auto media = current_media();
  if (!media->playlist || !media->video) return;
  print_debug("Could not play " + path);
  failed_videos_.insert(media->video->get_hash());
  if (!media->playlist->get_keep_playing()) return;
  const auto next = media->get_next_video();
  if (!next || failed_videos_.contains(next->get_hash())) return;  // never round a loop of broken files
  set_video(next, true);
}

void VelmoraPlayer::on_media_player_btn_random_toggled(bool state) {
  if (const auto media = current_media(); media->playlist) media->playlist->set_random(state);
}

void VelmoraPlayer::on_media_player_btn_keep_playing_toggled(bool state) {
  if (const auto media = current_media(); media->playlist) media->playlist->set_keep_playing(state);
}

void VelmoraPlayer::on_media_player_track_language_chosen(int kind, const std::string& language) {
  // Remembered by the playlist (saved with its progress): its other videos start in it.
  const auto media = current_media();
  if (!media->playlist) return;
  if (kind == Track::AUDIO)
    media->playlist->set_audio_language(language);
  else
    media->playlist->set_subtitles_language(language);
  apply_playlist_to_player(media->playlist);
  save_later(media->playlist);
}

void VelmoraPlayer::on_media_player_subtitle_size_changed(CueOverlay::Size size) {
  // Written only when not the normal size, or to undo an earlier choice.
  const std::string value = CueOverlay::size_name(size);
  if (size != CueOverlay::Size::NORMAL || configuration_.check_value(GlobalConfigTags::subtitle_size))
    configuration_.write(GlobalConfigTags::subtitle_size, value);
}

void VelmoraPlayer::on_media_player_speed_changed(double speed) {
  // Remembered by the playlist (saved with its progress); a file played alone keeps none.
  if (const auto media = current_media(); media->playlist) media->playlist->set_speed(speed);
}

void VelmoraPlayer::on_treeview_videos_row_activated(const Gtk::TreePath& path, Gtk::TreeViewColumn*) {
  auto it = ui_.liststore_videos->get_iter(path);
  if (!it) return;
  Glib::ustring hash;
  it->get_value(VideosListstoreColumnsIndex::HASH, hash);
  if (const auto video = current_media()->get_video_by_hash(hash)) set_video(video, true, true);
}
