/*
 * Keeps an ordered list of videos, a hash index of the same records and a map of source folders,
 * and works out what plays next, which videos a folder holds and where the playlist's files are.
 * List and index must hold the same records, so add_video and remove_videos change both, and
 * renumber restores the numbers 1 to n after a removal or a reordering. The lock is recursive, so
 * that methods holding it can call one another. Renaming also takes the save lock, before the
 * other, and moves the files on disk before the name changes.
 */
#include "Playlist.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "Paths.h"
#include "settings.h"
#include "system_utils.h"

namespace fs = std::filesystem;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

bool playable(const VideoPtr& v) {
  // The cheap tests first: exists() asks the disk.
  return !v->get_ignore() && !v->ended() && v->exists();
}

// The folder part of a video's path: everything before its last separator.
std::string folder_part(const std::string& path) {
  const auto at = system_utils::IS_WINDOWS ? path.find_last_of("/\\") : path.find_last_of('/');
  // A path without a separator is returned whole. "/v/ab/1.mkv" gives "/v/ab", with no separator
  // at the end, which is the form the source folder comparisons below work with.
  return at == std::string::npos ? path : path.substr(0, at);
}

// Builds one string whose byte order is the sort order, so reorder_by_name needs only a plain
// string comparison. The ignored characters are left out of the name parts but stay in the path at
// the end.
std::string sort_key(const VideoPtr& v) {
  std::string name;
  for (char c : v->get_name()) {
    const auto& ignored = settings::SORT_CHARACTERS_TO_IGNORE;
    if (std::find(ignored.begin(), ignored.end(), c) == ignored.end()) name += c;
  }
  std::string lowered;
  // g_utf8_strdown requires valid UTF-8, so the name is checked first. Both branches return a
  // newly allocated string that has to be freed with g_free.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    gchar* down = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
    lowered = down;
    g_free(down);
  } else {
    // A name that is not UTF-8 (a file named in another encoding) sorts by its ASCII case.
    gchar* down = g_ascii_strdown(name.data(), static_cast<gssize>(name.size()));
    lowered = down;
    g_free(down);
  }
  // Episodes in the order people number them ("episode2" before "episode10"); names that
  // only differ in leading zeros, case or accents by their own text, then by path, so that
  // no two videos tie.
  std::string key = system_utils::natural_sort_key(name);
  // A NUL byte sorts before every other byte, so when one part is the beginning of another the
  // shorter one comes first, whatever the parts after it contain.
  key += '\0';
  key += lowered;
  key += '\0';
  key += v->get_path();
  return key;
}

// A value for the track and start setters that is not a number is reported and replaced.
bool usable_number(double value, const std::string& playlist, const char* setter) {
  // Infinity is refused as well as NaN, so an infinite start time becomes 0, not the maximum. The
  // setters call this before to_int_bounded, which has no answer for NaN.
  if (!std::isnan(value) && !std::isinf(value)) return true;
  std::printf("%s\n%s error:\nnot a number: %f\n", playlist.c_str(), setter, value);
  std::fflush(stdout);
  return false;
}

// Converting a double that does not fit an int is undefined behaviour, so both ends are handled
// before the cast. NaN passes both comparisons and must be kept out by the caller.
int to_int_bounded(double value) {
  // Outside the int range counts as the nearest end; the fraction is cut off.
  if (value >= 2147483647.0) return 2147483647;
  // The lowest int is written as a subtraction because 2147483648 does not fit an int, so its
  // negation would not be an int constant.
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

}  // namespace

// Returns a copy made under the lock; a reference would let the caller read the string while
// set_name is changing it on another thread.
std::string Playlist::get_name() const {
  Guard g(lock_);
  return name_;
}
int Playlist::get_guid() const {
  Guard g(lock_);
  return guid_;
}
void Playlist::set_guid(int guid) {
  Guard g(lock_);
  guid_ = guid;
}
bool Playlist::get_hidden() const {
  Guard g(lock_);
  return hidden_;
}
void Playlist::set_hidden(bool hidden) {
  Guard g(lock_);
  hidden_ = hidden;
}
bool Playlist::get_random() const {
  Guard g(lock_);
  return random_;
}
void Playlist::set_random(bool random) {
  Guard g(lock_);
  random_ = random;
}
bool Playlist::get_keep_playing() const {
  Guard g(lock_);
  return keep_playing_;
}
void Playlist::set_keep_playing(bool keep_playing) {
  Guard g(lock_);
  keep_playing_ = keep_playing;
}
bool Playlist::get_skip_intros() const {
  Guard g(lock_);
  return skip_intros_;
}
void Playlist::set_skip_intros(bool skip_intros) {
  Guard g(lock_);
  skip_intros_ = skip_intros;
}
bool Playlist::get_next_at_credits() const {
  Guard g(lock_);
  return next_at_credits_;
}
void Playlist::set_next_at_credits(bool next) {
  Guard g(lock_);
  next_at_credits_ = next;
}
std::string Playlist::get_audio_language() const {
  Guard g(lock_);
  return audio_language_;
}
void Playlist::set_audio_language(const std::string& language) {
  Guard g(lock_);
  audio_language_ = language;
}
std::string Playlist::get_subtitles_language() const {
  Guard g(lock_);
  return subtitles_language_;
}
void Playlist::set_subtitles_language(const std::string& language) {
  Guard g(lock_);
  subtitles_language_ = language;
}
LoadStatus Playlist::get_load_status() const {
  Guard g(lock_);
  return load_status_;
}
void Playlist::set_load_status(int status) {
  // Checked before the cast, so load_status_ only ever holds one of the named states, also when
  // the number comes from outside the program.
  if (status < static_cast<int>(LoadStatus::WAITING_LOAD) || status > static_cast<int>(LoadStatus::LOADED)) {
    throw std::invalid_argument("wrong value=" + std::to_string(status));
  }
  Guard g(lock_);
  load_status_ = static_cast<LoadStatus>(status);
}
int Playlist::get_start_at() const {
  Guard g(lock_);
  return start_at_;
}
void Playlist::set_start_at(double seconds) {
  Guard g(lock_);
  if (!usable_number(seconds, name_, "set_start_at")) seconds = 0;
  // First made an int, then limited to the range: 75.9 gives 75, 4000 gives 3599 and -5 gives 0.
  start_at_ = std::clamp(to_int_bounded(seconds), TimeValue::minium, TimeValue::maximum);
}
double Playlist::get_speed() const {
  Guard g(lock_);
  return speed_;
}
bool Playlist::set_speed(double speed) {
  // Written as a negated range because every comparison with NaN is false; testing for below the
  // minimum or above the maximum would let NaN through.
  if (!(speed >= MIN_SPEED && speed <= MAX_SPEED)) return false;  // (NaN included)
  Guard g(lock_);
  speed_ = speed;
  return true;
}
int Playlist::get_audio_track() const {
  Guard g(lock_);
  return audio_track_;
}
void Playlist::set_audio_track(double track) {
  Guard g(lock_);
  // Only the int range limits a track number here: -1 (DISABLED) is kept, 2.7 becomes 2, and NaN
  // or infinity becomes UNDEFINED.
  audio_track_ = usable_number(track, name_, "set_audio_track") ? to_int_bounded(track) : Track::UNDEFINED;
}
int Playlist::get_subtitles_track() const {
  Guard g(lock_);
  return subtitles_track_;
}
void Playlist::set_subtitles_track(double track) {
  Guard g(lock_);
  subtitles_track_ =
      usable_number(track, name_, "set_subtitles_track") ? to_int_bounded(track) : Track::UNDEFINED;
}
std::string Playlist::get_current_video_hash() const {
  Guard g(lock_);
  return current_video_hash_;
}
// The hash is stored without looking it up, so it may name a video the playlist does not hold;
// get_last_played_video then returns null.
void Playlist::set_current_video_hash(const std::string& hash) {
  Guard g(lock_);
  current_video_hash_ = hash;
}

// Makes each number the 1-based position in the list, which move relies on when it compares
// numbers. It takes no lock itself: the caller must hold lock_.
void Playlist::renumber() {
  int number = 1;
  for (const auto& v : videos_list_) v->set_number(number++);
}

void Playlist::add_video(const VideoPtr& video) {
  Guard g(lock_);
  // The index compares hashes, not pointers, so a second record with the same hash is refused too.
  // The check comes before any change, so a throw leaves the playlist and the video as they were.
  if (videos_by_hash_.contains(video)) {
    throw std::invalid_argument("Attempting to add a duplicated video hash " + video->get_hash());
  }
  video->set_number(static_cast<int>(videos_list_.size()) + 1);
  videos_list_.push_back(video);
  // The index computes its buckets from the record's hash key, so that key must not change while
  // the video is in the playlist.
  videos_by_hash_.insert(video);
}

// Removes exactly the given records, by pointer. Videos that are not in the playlist are skipped,
// and an empty argument changes nothing but still renumbers.
void Playlist::remove_videos(const std::vector<VideoPtr>& videos) {
  Guard g(lock_);
  const std::unordered_set<VideoPtr> gone(videos.begin(), videos.end());
  std::erase_if(videos_list_, [&](const VideoPtr& v) { return gone.contains(v); });
  for (const auto& v : videos) {
    const auto it = videos_by_hash_.find(v);
    // The lookup goes by hash and may find another record with the same hash. That one is still in
    // the list, so it must stay in the index.
    if (it != videos_by_hash_.end() && *it == v) videos_by_hash_.erase(it);
  }
  renumber();
}

// True also for a different record that has the same hash. The video must not be null, since
// hashing it reads the record.
bool Playlist::has_video(const VideoPtr& video) const {
  Guard g(lock_);
  return videos_by_hash_.contains(video);
}

std::vector<VideoPtr> Playlist::get_videos() const {
  Guard g(lock_);
  return videos_list_;
}

std::size_t Playlist::size() const {
  Guard g(lock_);
  return videos_list_.size();
}

VideoPtr Playlist::get_video_by_hash(const std::string& hash) const {
  Guard g(lock_);
  std::array<unsigned char, 32> digest;
  // ByHash is transparent, so the set can be searched with a bare key and no Video has to be built
  // for the lookup.
  const auto it = videos_by_hash_.find(Video::hash_key(hash, digest));
  return it == videos_by_hash_.end() ? nullptr : *it;
}

// The result follows the order of `hashes`. Unknown ones are skipped, so it can be shorter than
// the input and its positions need not match.
std::vector<VideoPtr> Playlist::get_videos_by_hash(const std::vector<std::string>& hashes) const {
  Guard g(lock_);
  std::vector<VideoPtr> found;
  std::array<unsigned char, 32> digest;
  for (const auto& h : hashes) {
    const auto it = videos_by_hash_.find(Video::hash_key(h, digest));
    if (it != videos_by_hash_.end()) found.push_back(*it);
  }
  return found;
}

// Paths have no index, so this walks the list and compares the exact text; the first match wins.
VideoPtr Playlist::get_video_by_path(const std::string& path) const {
  Guard g(lock_);
  for (const auto& v : videos_list_) {
    if (v->get_path() == path) return v;
  }
  return nullptr;
}

VideoPtr Playlist::get_last_played_video() const {
  Guard g(lock_);
  return get_video_by_hash(current_video_hash_);
}

// Shifts the given videos one place, keeping their order among themselves. Nothing moves when the
// leading one is already at the edge it would move towards, so a selection does not fold up
// against the end of the list.
void Playlist::move(const std::vector<VideoPtr>& videos, bool up) {
  Guard g(lock_);
  if (videos_list_.empty() || videos.empty()) return;
  auto position = [&](const VideoPtr& v) {
    return std::find(videos_list_.begin(), videos_list_.end(), v) - videos_list_.begin();
  };
  if (up) {
    if (videos.front()->get_number() <= videos_list_.front()->get_number()) return;
    // Going up, the topmost video moves first, so each swap is with an unselected neighbour. With
    // A B C D and B, C selected, B gives B A C D and then C gives B C A D.
    for (const auto& v : videos) {
      const auto at = position(v);
      if (at > 0 && at < static_cast<long>(videos_list_.size()))
        std::swap(videos_list_[at - 1], videos_list_[at]);
    }
  } else {
    if (videos.back()->get_number() >= videos_list_.back()->get_number()) return;
    // Going down, the order is reversed for the same reason: with B, C selected in A B C D, C
    // gives A B D C and then B gives A D B C. Starting with B would only swap it with C and back.
    for (auto it = videos.rbegin(); it != videos.rend(); ++it) {
      const auto at = position(*it);
      if (at + 1 < static_cast<long>(videos_list_.size())) std::swap(videos_list_[at], videos_list_[at + 1]);
    }
  }
  renumber();
}

void Playlist::reorder_by_name() {
  Guard g(lock_);
  // The keys are built once per video before sorting, not again for each comparison.
  std::vector<std::pair<std::string, VideoPtr>> keyed;
  keyed.reserve(videos_list_.size());
  for (const auto& v : videos_list_) keyed.emplace_back(sort_key(v), v);
  // (std::string compares as unsigned bytes.)
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Only the order of the same records changes, so the hash index needs no update.
  for (std::size_t i = 0; i < keyed.size(); ++i) videos_list_[i] = keyed[i].second;
  renumber();
}

void Playlist::restart() {
  Guard g(lock_);
  for (const auto& v : videos_list_) v->set_progress(0);
}

// Averages the whole percentages of the videos that are not ignored; with none left it returns 0,
// which also avoids dividing by zero.
int Playlist::get_percent() const {
  Guard g(lock_);
  long long sum = 0, count = 0;
  for (const auto& v : videos_list_) {
    if (v->get_ignore()) continue;
    sum += v->get_percent();
    ++count;
  }
  if (count == 0) return 0;
  // Nearest whole number, a tie going to the even one (50.5 -> 50, 51.5 -> 52).
  long long mean = sum / count;
  // Compares twice the remainder with the count to stay in whole numbers. For 0, 100 and 100 the
  // sum is 200, the mean 66 and the remainder 2; 4 is more than 3, so the result is 67.
  const long long twice_rest = 2 * (sum % count);
  if (twice_rest > count || (twice_rest == count && mean % 2 == 1)) ++mean;
  return static_cast<int>(mean);
}

VideoPtr Playlist::get_next_ordered_video(const VideoPtr& after) const {
  Guard g(lock_);
  auto start = videos_list_.begin();
  if (after) {
    const auto at = std::find(videos_list_.begin(), videos_list_.end(), after);
    // A video that is no longer in the list leaves nothing to search after it, so the search goes
    // straight to the wrap-around. A null `after` starts at the top.
    start = at == videos_list_.end() ? videos_list_.end() : at + 1;
  }
  if (const auto it = std::find_if(start, videos_list_.end(), playable); it != videos_list_.end()) return *it;
  // Wrap around to the top (possibly `after` itself).
  const auto it = std::find_if(videos_list_.begin(), videos_list_.end(), playable);
  // Null means that no video in the whole list is playable. A playlist with one playable video
  // keeps returning that video.
  return it == videos_list_.end() ? nullptr : *it;
}

// The mirror of get_next_ordered_video: reverse iterators make `at + 1` the video above, and the
// wrap-around starts at the bottom.
VideoPtr Playlist::get_previous_ordered_video(const VideoPtr& before) const {
  Guard g(lock_);
  auto start = videos_list_.rbegin();
  if (before) {
    const auto at = std::find(videos_list_.rbegin(), videos_list_.rend(), before);
    start = at == videos_list_.rend() ? videos_list_.rend() : at + 1;
  }
  if (const auto it = std::find_if(start, videos_list_.rend(), playable); it != videos_list_.rend())
    return *it;
  const auto it = std::find_if(videos_list_.rbegin(), videos_list_.rend(), playable);
  return it == videos_list_.rend() ? nullptr : *it;
}

// Unlike the ordered lookups this never returns `current`: when that is the only playable video,
// the result is null.
VideoPtr Playlist::get_random_video(const VideoPtr& current) const {
  Guard g(lock_);
  std::vector<VideoPtr> candidates;
  for (const auto& v : videos_list_) {
    if (v != current && playable(v)) candidates.push_back(v);
  }
  if (candidates.empty()) return nullptr;
  if (candidates.size() == 1) return candidates.front();
  // Both bounds are included, hence the -1. The early return for an empty list matters here, since
  // 0 - 1 would wrap round to a huge index.
  std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
  return candidates[pick(random_engine_)];
}

// Both fields change under one lock, so a thread that holds lock(), such as the saver, can not see
// the new path with the old flag.
void Playlist::set_video_path(const VideoPtr& video, const std::string& path, bool is_new) {
  Guard g(lock_);
  video->set_path(path);
  video->set_is_new(is_new);
}

void Playlist::set_video_measures(const VideoPtr& video, long long duration, long long size) {
  Guard g(lock_);
  video->set_duration(duration);
  video->set_size(size);
}

bool Playlist::add_playlist_path(const PlaylistPathPtr& folder) {
  Guard g(lock_);
  const std::string& path = folder->get_path();
  if (playlist_paths_.contains(path)) return false;
  for (const auto& [existing, record] : playlist_paths_) {
    // A plain text-prefix test: /v/abc counts as inside a recursive /v/ab.
    if (record->get_recursive() && path.starts_with(existing)) return false;
  }
  playlist_paths_.emplace(path, folder);
  return true;
}

PlaylistPathPtr Playlist::get_playlist_path(const std::string& path) const {
  Guard g(lock_);
  const auto it = playlist_paths_.find(path);
  return it == playlist_paths_.end() ? nullptr : it->second;
}

std::vector<PlaylistPathPtr> Playlist::get_playlist_paths() const {
  Guard g(lock_);
  std::vector<PlaylistPathPtr> folders;
  for (const auto& [path, record] : playlist_paths_) folders.push_back(record);
  return folders;
}

// Tells whether `folder` could be made recursive without covering another source folder: with
// /v/ab/c also registered, /v/ab gives false. The folder's own entry is left out of the test.
bool Playlist::can_recursive(const PlaylistPathPtr& folder) const {
  Guard g(lock_);
  for (const auto& [path, record] : playlist_paths_) {
    if (path != folder->get_path() && path.starts_with(folder->get_path())) return false;
  }
  return true;
}

// Puts a new record with the same two flags in place of the old one; code that still holds the old
// record keeps the old path. The map key has to equal the record's path, so the entry is erased
// and added again. The videos' own paths are not touched.
PlaylistPathPtr Playlist::update_playlist_path(const PlaylistPathPtr& folder, const std::string& new_path) {
  Guard g(lock_);
  playlist_paths_.erase(folder->get_path());
  auto updated =
      std::make_shared<PlaylistPath>(new_path, folder->get_recursive(), folder->get_startup_discover());
  playlist_paths_[updated->get_path()] = updated;
  return updated;
}

std::vector<VideoPtr> Playlist::remove_playlist_path(const PlaylistPathPtr& folder,
                                                     bool only_recursive_children) {
  Guard g(lock_);
  // Collected before the folder is erased below, because the lookup returns nothing for a folder
  // that is not registered.
  auto removed = get_videos_by_playlist_path(folder, only_recursive_children);
  remove_videos(removed);
  if (!only_recursive_children) playlist_paths_.erase(folder->get_path());
  return removed;
}

std::vector<VideoPtr> Playlist::get_videos_by_playlist_path(const PlaylistPathPtr& folder,
                                                            bool only_recursive_children) const {
  Guard g(lock_);
  std::vector<VideoPtr> found;
  if (!playlist_paths_.contains(folder->get_path())) return found;
  const std::string& root = folder->get_path();
  const bool recursive = folder->get_recursive();
  for (const auto& v : videos_list_) {
    const std::string dir = folder_part(v->get_path());
    if (!dir.starts_with(root)) continue;
    // Equal lengths after the prefix test mean that the video lies directly in the folder. For the
    // root /v/ab, /v/ab/1.mkv is taken unless only children are asked for, and /v/ab/c/2.mkv only
    // while the folder is recursive. To remove the children, call this before turning the
    // recursive flag off.
    if (dir.size() == root.size() ? !only_recursive_children : recursive) found.push_back(v);
  }
  return found;
}

std::tuple<int, int, int> Playlist::get_path_stats(const PlaylistPathPtr& folder) const {
  Guard g(lock_);
  int active = 0, ignored = 0, missing = 0;
  const std::string& root = folder->get_path();
  const bool recursive = folder->get_recursive();
  for (const auto& v : videos_list_) {
    const std::string dir = folder_part(v->get_path());
    if (!(recursive ? dir.starts_with(root) : dir == root)) continue;
    // Each video counts once. Ignored comes first, so an ignored video whose file is gone is not
    // counted as missing, and the disk is not asked about it.
    if (v->get_ignore())
      ++ignored;
    else if (!v->exists())
      ++missing;
    else
      ++active;
  }
  return {active, ignored, missing};
}

// True only when none of the source folders exists; one that is present is enough for false. A
// folder that can not be examined counts as absent, since the error code form does not throw.
bool Playlist::is_missing() const {
  Guard g(lock_);
  if (playlist_paths_.empty()) return false;
  std::error_code ec;
  return std::none_of(playlist_paths_.begin(), playlist_paths_.end(),
                      [&](const auto& entry) { return fs::exists(entry.first, ec); });
}

// A discovery that is not part of startup is always wanted; at startup at least one folder must
// have asked for it.
bool Playlist::requires_discover(bool is_startup) const {
  Guard g(lock_);
  if (!is_startup) return true;
  return std::any_of(playlist_paths_.begin(), playlist_paths_.end(),
                     [](const auto& entry) { return entry.second->get_startup_discover(); });
}

std::string Playlist::get_save_path() const {
  Guard g(lock_);
  return system_utils::join_path(Paths::SERIES_DIR(), name_ + extension_);
}

void Playlist::set_file_extension(const std::string& extension) {
  // The comparison ignores case but the text is stored as given, so a playlist loaded from a
  // ".CFG" file goes on using that spelling.
  if (g_ascii_strcasecmp(extension.c_str(), SAVE_EXTENSION) != 0) {
    throw std::invalid_argument("A playlist file's extension is \"" + std::string(SAVE_EXTENSION) + "\"");
  }
  Guard g(lock_);
  extension_ = extension;
}

// With the default allowed, the result is the playlist's own cover if that file exists, else the
// default image. Without it, the result is where the cover belongs, whether or not a file is
// there, and nothing only for an empty name.
std::optional<std::string> Playlist::cover_path(const std::string& name, bool allow_default) const {
  if (!name.empty()) {
    std::string path = system_utils::join_path(Paths::SERIES_DIR(), name + ".png");
    std::error_code ec;
    if (!allow_default || fs::is_regular_file(path, ec)) return path;
  }
  if (allow_default) return Paths::IMG_DEFAULT_COVER();
  return std::nullopt;
}

std::optional<std::string> Playlist::get_icon_path(bool allow_default) const {
  Guard g(lock_);
  return cover_path(name_, allow_default);
}

void Playlist::set_icon_path(const std::string& source) {
  // Under the lock, so a rename can not move the cover's name while it is written.
  Guard g(lock_);
  const auto target = get_icon_path(false);
  if (!target) throw std::runtime_error("A playlist without a name can not have a cover");
  std::error_code ec;
  // A source that already is the cover file is left alone, so the image is not read from and
  // written to the same file. Both must exist before they can be compared.
  if (fs::exists(source, ec) && fs::exists(*target, ec) && fs::equivalent(source, *target, ec)) return;
  system_utils::format_img(source, *target, settings::IconSize::Big.width, settings::IconSize::Big.height,
                           std::nullopt, "png");
}

std::string Playlist::check_name(const std::string& name) {
  if (name.empty()) return "The playlist name can not be empty.";
  if (name == "." || name == "..") return "The playlist name can not be \"" + name + "\".";
  // On Linux a backslash is an ordinary character of a file name; only "/" separates.
  if (name.find('/') != std::string::npos ||
      (system_utils::IS_WINDOWS && name.find('\\') != std::string::npos)) {
    return "The playlist name can not contain \"/\".";
  }
  if (name.find('\0') != std::string::npos) return "The playlist name can not contain a NUL character.";
  // A line break would split the configuration line that names the current playlist. A
  // tab is harmless there (a file the user has keeps its name; only new names avoid it).
  if (std::any_of(name.begin(), name.end(),
                  [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
    return "The playlist name can not contain a line break or another control character.";
  }
  // Counted in bytes, not characters: 251 plus the 4 of ".cfg" or ".png" makes 255.
  if (name.size() > MAX_NAME_BYTES) {
    return "The playlist name is too long: at most " + std::to_string(MAX_NAME_BYTES) + " bytes, it has " +
           std::to_string(name.size()) + ".";
  }
  return {};
}

std::string Playlist::check_new_name(const std::string& name) {
  if (std::string problem = check_name(name); !problem.empty()) return problem;
  // The configuration trims the value that names the current playlist, and a tab is hard
  // to see or type again: a name the user gives avoids both. Files that have them load.
  if (name.find('\t') != std::string::npos) return "The playlist name can not contain a tab.";
  if (system_utils::trim(name) != name) return "The playlist name can not begin or end with a blank.";
  return {};
}

std::string Playlist::normalize_name(const std::string& requested) {
  std::string name = requested;
  // Removes one extension at most: "Show.CFG" gives "Show", "a.cfg.cfg" gives "a.cfg", and ".cfg"
  // gives an empty name, which check_name then refuses.
  if (name.size() >= 4 && g_ascii_strcasecmp(name.c_str() + name.size() - 4, SAVE_EXTENSION) == 0) {
    name.resize(name.size() - 4);
  }
  return name;
}

void Playlist::set_name(const std::string& requested, bool force) {
  const std::string new_name = normalize_name(requested);
  // No save of this playlist runs meanwhile: one that began before would write the old
  // file again after it has moved.
  const auto saving = save_lock();
  // Taken after the save lock; code that needs both must keep this order or two threads can
  // deadlock. The save lock is not recursive, so set_name must not be called while holding it.
  Guard g(lock_);
  // The name becomes two file names in the playlists folder; it must not reach outside it.
  // Checked even when unchanged: a file named only ".cfg" gives a first name that is empty.
  if (const std::string problem = check_name(new_name); !problem.empty())
    throw std::invalid_argument(problem);
  if (new_name == name_ && !force) return;
  const std::string new_file = system_utils::join_path(Paths::SERIES_DIR(), new_name + extension_);
  // With no default allowed, only an empty name gives no path, and check_name has already refused
  // that, so the value can be read directly.
  const std::string new_cover = *cover_path(new_name, false);
  for (const auto& path : {new_file, new_cover}) {
    if (!system_utils::is_inside_folder(path, Paths::SERIES_DIR())) {
      throw std::invalid_argument("The playlist name \"" + new_name +
                                  "\" leads outside the playlists folder.");
    }
  }
  // A first name has no old files to move, so the disk is not looked at and a file already there
  // under that name is no obstacle.
  if (name_.empty()) {
    name_ = new_name;
    return;
  }
  const std::string old_file = get_save_path();
  const std::string old_cover = *cover_path(name_, false);
  std::error_code ec;
  // Another playlist's files are never overwritten.
  for (const auto& [from, to] : {std::pair(old_file, new_file), std::pair(old_cover, new_cover)}) {
    // Both targets are checked before anything moves, so a clash on the cover is found while the
    // playlist file is still in place.
    if (from != to && fs::exists(to, ec)) {
      throw std::runtime_error("The playlist \"" + new_name + "\" already exists: " + to);
    }
  }
  // The name changes only once its files have moved: a rename that fails changes nothing
  // (the file moved first is moved back).
  std::vector<std::pair<std::string, std::string>> moved;
  for (const auto& [from, to] : {std::pair(old_file, new_file), std::pair(old_cover, new_cover)}) {
    // A file that does not exist is passed over: a playlist may have no cover, or may not have
    // been saved yet.
    if (from == to || !fs::exists(from, ec)) continue;
    if (!system_utils::rename_no_replace(from, to)) {
      // Read before the moves back, which can overwrite errno.
      const std::string reason = std::strerror(errno);
      // Each pair was stored as old and new path, so the names are swapped here: the file goes
      // from its new path back to its old one.
      for (const auto& [back_to, back_from] : moved) system_utils::rename_no_replace(back_from, back_to);
      throw std::runtime_error("Can not rename \"" + from + "\" to \"" + to + "\": " + reason);
    }
    moved.emplace_back(from, to);
  }
  name_ = new_name;
}
