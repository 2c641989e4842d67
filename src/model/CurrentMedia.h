#pragma once
// What is being played: the open playlist and the video set for playing in it. Turns the
// player's progress reports into stored progress, says when the playlist is due to be
// saved, and keeps the history that "previous" walks back through in random mode.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Playlist.h"

class CurrentMedia {
 public:
  explicit CurrentMedia(PlaylistPtr playlist = nullptr) : playlist(std::move(playlist)) {}

  // The playlist never changes for the life of the record, so this is safe on any thread
  // that holds a reference to the record (see CurrentMediaSlot).
  bool is_playlist(const PlaylistPtr& other) const;

  void set_video(const VideoPtr& new_video);
  // Stores the progress; true when the playlist is due to be saved (10 s of change since
  // the last save, in either direction), so a crash loses little.
  bool set_video_progress(long long seconds);
  void end_video_progress();
  VideoPtr get_next_video() const;
  VideoPtr get_previous_video();
  bool get_video_ended() const;
  std::optional<std::string> get_video_hash() const;
  VideoPtr get_video_by_hash(const std::string& hash) const;
  std::vector<VideoPtr> get_videos_by_hash(const std::vector<std::string>& hashes) const;

  const PlaylistPtr playlist;
  VideoPtr video;
  long long video_cached_progress = 0;
  std::vector<VideoPtr> video_history;
};

using CurrentMediaPtr = std::shared_ptr<CurrentMedia>;

// The main window's one current record. Discovery threads read it (to ask is_playlist)
// while the UI thread replaces it; the slot hands out a reference under a lock, so the
// reader keeps a whole, live record even if it is replaced a moment later.
class CurrentMediaSlot {
 public:
  CurrentMediaSlot() : media_(std::make_shared<CurrentMedia>()) {}
  CurrentMediaPtr get() const {
    std::lock_guard guard(lock_);
    return media_;
  }
  void set(CurrentMediaPtr media) {
    std::lock_guard guard(lock_);
    media_ = std::move(media);
  }

 private:
  mutable std::mutex lock_;
  CurrentMediaPtr media_;
};
