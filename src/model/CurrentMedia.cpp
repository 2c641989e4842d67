/*
 * Keeps one video current within its playlist. set_video makes a video current, resets the
 * progress baseline and extends the history, and the progress calls then act on that video. The
 * next and previous lookups leave `video` as it is; what they return becomes current once it is
 * passed to set_video.
 */
#include "CurrentMedia.h"

#include <cstdlib>

#include "console_printer.h"
#include "settings.h"

bool CurrentMedia::is_playlist(const PlaylistPtr& other) const {
  if (!playlist || !other) return false;
  return playlist->get_guid() == other->get_guid();
}

void CurrentMedia::set_video(const VideoPtr& new_video) {
  if (!playlist || !new_video) return;
  if (!playlist->has_video(new_video)) {
    print_error("video name=" + new_video->get_name() + " hash=" + new_video->get_hash() +
                " not found in playlist=" + playlist->get_name());
  }
  video = new_video;
  video_cached_progress = new_video->get_progress();
  playlist->set_current_video_hash(new_video->get_hash());
  if (video_history.empty() || video_history.back() != new_video) video_history.push_back(new_video);
}

bool CurrentMedia::set_video_progress(long long seconds) {
  if (!video) return false;
  video->set_progress(seconds);
  // With a step of 10 and a baseline of 100, a report of 109 gives false; 110 gives true and
  // becomes the new baseline.
  if (std::llabs(seconds - video_cached_progress) >= settings::SAVE_PLAYLISTS_SECONDS) {
    video_cached_progress = seconds;
    return true;
  }
  return false;
}

void CurrentMedia::end_video_progress() {
  if (video) video->end_progress();
}

VideoPtr CurrentMedia::get_next_video() const {
  if (!playlist) return nullptr;
  if (playlist->get_random()) return playlist->get_random_video(video);
  return playlist->get_next_ordered_video(video);
}

VideoPtr CurrentMedia::get_previous_video() {
  if (!playlist) return nullptr;
  if (playlist->get_random()) {
    if (video_history.size() <= 1) return nullptr;
    // The last entry is the current video, so it is dropped and the one before it returned. That
    // one stays at the back, which keeps set_video from adding it again: A, B, C becomes A, B.
    video_history.pop_back();
    return video_history.back();
  }
  return playlist->get_previous_ordered_video(video);
}

bool CurrentMedia::get_video_ended() const { return !video || video->ended(); }

std::optional<std::string> CurrentMedia::get_video_hash() const {
  if (!video) return std::nullopt;
  return video->get_hash();
}

VideoPtr CurrentMedia::get_video_by_hash(const std::string& hash) const {
  return playlist ? playlist->get_video_by_hash(hash) : nullptr;
}

std::vector<VideoPtr> CurrentMedia::get_videos_by_hash(const std::vector<std::string>& hashes) const {
  return playlist ? playlist->get_videos_by_hash(hashes) : std::vector<VideoPtr>{};
}
