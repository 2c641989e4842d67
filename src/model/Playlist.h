#pragma once
// A named, ordered collection of videos gathered from source folders, with the options
// that govern how it plays. One lock per playlist makes every operation, and the saving
// of the playlist, atomic with respect to the others: the UI thread plays and saves while
// a discovery thread adds videos and moves records.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "Video.h"

enum class LoadStatus : int { WAITING_LOAD = 0, LOADING = 1, LOADED = 2 };

namespace TimeValue {
inline constexpr int minium = 0;
inline constexpr int maximum = 3599;  // 59:59
}  // namespace TimeValue

namespace Track {
enum Value : int { DISABLED = -1, UNDEFINED = 0 };
enum Type : int { AUDIO = 0, SUBTITLES = 1, VIDEO = 2 };
}  // namespace Track

class Playlist {
 public:
  static constexpr const char* SAVE_EXTENSION = ".cfg";

  Playlist() = default;
  Playlist(const Playlist&) = delete;
  Playlist& operator=(const Playlist&) = delete;

  // Holds the playlist's lock; the saver keeps it while it builds the file's text.
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(lock_); }
  // Orders whole saves of this playlist (text and file), so an older text never lands
  // after a newer one; separate from lock() so discovery goes on while the file is written.
  std::unique_lock<std::mutex> save_lock() const { return std::unique_lock(save_lock_); }

  std::string get_name() const;
  int get_guid() const;
  void set_guid(int guid);
  bool get_hidden() const;
  void set_hidden(bool hidden);
  bool get_random() const;
  void set_random(bool random);
  bool get_keep_playing() const;
  void set_keep_playing(bool keep_playing);
  // Whether a video's intro, once found, is skipped without asking.
  bool get_skip_intros() const;
  void set_skip_intros(bool skip_intros);
  // Going on to the next video at the credits, by itself (with keep playing on).
  bool get_next_at_credits() const;
  void set_next_at_credits(bool next);
  // The languages the user last chose for this playlist's audio and subtitles ("" none):
  // each video starts with its first track in that language, whatever its number.
  std::string get_audio_language() const;
  void set_audio_language(const std::string& language);
  std::string get_subtitles_language() const;
  void set_subtitles_language(const std::string& language);
  LoadStatus get_load_status() const;
  // Throws std::invalid_argument("wrong value=<n>") for a value outside LoadStatus.
  void set_load_status(int status);
  void set_load_status(LoadStatus status) { set_load_status(static_cast<int>(status)); }
  int get_start_at() const;
  // Bounded to TimeValue; a fraction is cut off; a value that is not a number gives 0.
  void set_start_at(double seconds);
  // Playback speed, 1 for normal; false (and no change) for a value outside
  // [MIN_SPEED, MAX_SPEED] or not a number.
  static constexpr double MIN_SPEED = 0.25;
  static constexpr double MAX_SPEED = 4.0;
  double get_speed() const;
  bool set_speed(double speed);
  int get_audio_track() const;
  void set_audio_track(double track);
  int get_subtitles_track() const;
  void set_subtitles_track(double track);
  std::string get_current_video_hash() const;
  void set_current_video_hash(const std::string& hash);

  // Videos.
  // Throws std::invalid_argument("Attempting to add a duplicated video hash <hash>").
  void add_video(const VideoPtr& video);
  void remove_videos(const std::vector<VideoPtr>& videos);
  bool has_video(const VideoPtr& video) const;
  std::vector<VideoPtr> get_videos() const;  // a copy
  std::size_t size() const;
  VideoPtr get_video_by_hash(const std::string& hash) const;
  std::vector<VideoPtr> get_videos_by_hash(const std::vector<std::string>& hashes) const;
  VideoPtr get_video_by_path(const std::string& path) const;
  VideoPtr get_last_played_video() const;
  // `videos` in ascending order of number.
  void move(const std::vector<VideoPtr>& videos, bool up);
  void reorder_by_name();
  void restart();
  int get_percent() const;
  VideoPtr get_next_ordered_video(const VideoPtr& after = nullptr) const;
  VideoPtr get_previous_ordered_video(const VideoPtr& before = nullptr) const;
  VideoPtr get_random_video(const VideoPtr& current) const;

  // Changes that discovery makes to records the UI thread may be reading, under the lock.
  void set_video_path(const VideoPtr& video, const std::string& path, bool is_new);
  void set_video_measures(const VideoPtr& video, long long duration, long long size);

  // Source folders.
  bool add_playlist_path(const PlaylistPathPtr& folder);
  PlaylistPathPtr get_playlist_path(const std::string& path) const;
  std::vector<PlaylistPathPtr> get_playlist_paths() const;  // ascending path order
  bool can_recursive(const PlaylistPathPtr& folder) const;
  PlaylistPathPtr update_playlist_path(const PlaylistPathPtr& folder, const std::string& new_path);
  std::vector<VideoPtr> remove_playlist_path(const PlaylistPathPtr& folder,
                                             bool only_recursive_children = false);
  std::vector<VideoPtr> get_videos_by_playlist_path(const PlaylistPathPtr& folder,
                                                    bool only_recursive_children = false) const;
  // (active, ignored, missing)
  std::tuple<int, int, int> get_path_stats(const PlaylistPathPtr& folder) const;
  bool is_missing() const;
  bool requires_discover(bool is_startup) const;

  // Files.
  std::string get_save_path() const;
  std::optional<std::string> get_icon_path(bool allow_default = true) const;
  // Fits the image to a cover and writes it; throws std::runtime_error when it can not.
  void set_icon_path(const std::string& source);
  // Names or renames the playlist and its files. Throws std::invalid_argument for a name
  // that can not be a file name of the playlists folder, and std::runtime_error when the
  // new name's files belong to another playlist or a file can not be renamed.
  void set_name(const std::string& new_name, bool force = false);

  // Why `name` can not name a playlist's files, or empty when it can.
  static std::string check_name(const std::string& name);
  // Why the user can not give `name` to a playlist (also what the configuration could not
  // read back whole), or empty when they can.
  static std::string check_new_name(const std::string& name);
  // The name that `set_name` keeps of a requested one (without a ".cfg" in any case), for
  // comparing a typed name with the names that exist.
  static std::string normalize_name(const std::string& requested);
  // The longest name whose files fit a file name (255 bytes) with their extension.
  static constexpr std::size_t MAX_NAME_BYTES = 251;

  // The extension of the file the playlist was loaded from (".cfg" in any letter case): it
  // keeps being written there, not to a second file beside it.
  void set_file_extension(const std::string& extension);
  // Whether the playlist has a file of its own yet (loaded from one, or saved once). The
  // first save creates the file and never replaces one that is there.
  bool has_file() const { return has_file_; }
  void set_has_file() const { has_file_ = true; }

 private:
  void renumber();
  std::optional<std::string> cover_path(const std::string& name, bool allow_default) const;

  mutable std::recursive_mutex lock_;
  mutable std::mutex save_lock_;
  int guid_ = -1;
  std::string name_;
  std::string extension_ = SAVE_EXTENSION;
  mutable std::atomic<bool> has_file_{false};
  std::map<std::string, PlaylistPathPtr> playlist_paths_;  // ordered by path bytes
  bool random_ = false;
  bool keep_playing_ = false;
  bool skip_intros_ = false;
  bool next_at_credits_ = false;
  std::string audio_language_, subtitles_language_;
  bool hidden_ = false;
  int start_at_ = 0;
  double speed_ = 1.0;
  int audio_track_ = Track::UNDEFINED;
  int subtitles_track_ = Track::UNDEFINED;
  LoadStatus load_status_ = LoadStatus::WAITING_LOAD;
  std::string current_video_hash_;
  std::vector<VideoPtr> videos_list_;
  // The records by hash: a set of the records themselves, looked up by a hash's key.
  struct ByHash {
    using is_transparent = void;
    std::size_t operator()(const VideoPtr& v) const { return v->hash_key().hash(); }
    std::size_t operator()(const Video::HashKey& k) const { return k.hash(); }
    bool operator()(const VideoPtr& a, const VideoPtr& b) const { return a->hash_key() == b->hash_key(); }
    bool operator()(const Video::HashKey& a, const VideoPtr& b) const { return a == b->hash_key(); }
    bool operator()(const VideoPtr& a, const Video::HashKey& b) const { return a->hash_key() == b; }
  };
  std::unordered_set<VideoPtr, ByHash, ByHash> videos_by_hash_;
  mutable std::mt19937 random_engine_{std::random_device{}()};
};

using PlaylistPtr = std::shared_ptr<Playlist>;
