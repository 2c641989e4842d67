#pragma once
// Finds the opening titles and the end credits that the episodes of a series share, by the
// sound alone: the first (or last) minutes of each video's first audio stream are turned
// into a Chromaprint fingerprint (a 32-bit value every ~0.12 s), and two videos'
// fingerprints are slid along each other to find the longest stretch that sounds the same
// in both. The intro (or credits) of a video is its side of the best such stretch with
// another video of its folder.
//
// Results are kept per playlist in a small cache file keyed by the videos' content hashes,
// so they survive renames and moves, and are never written into the playlist file.
// Everything here runs on worker threads; nothing touches a widget.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Playlist.h"

namespace intro_finder {

// Ten minutes: openings come within the first few minutes, after a cold open.
inline constexpr double DEFAULT_WINDOW_SECONDS = 600;
// And within the first quarter of an episode: what lies later is the episode itself or its
// end credits, which short episodes share as surely as an opening.
inline constexpr double INTRO_SHARE = 0.25;
// A shared stretch shorter than this is a jingle or a logo, not an intro; one longer than
// the longest openings is a recap or the same episode twice.
inline constexpr double MINIMUM_INTRO_SECONDS = 15;
inline constexpr double MAXIMUM_INTRO_SECONDS = 120;
// End credits: the same search on the last quarter (at most the last 10 minutes), longer.
inline constexpr double MAXIMUM_CREDITS_SECONDS = 420;

// Which end of a video is looked at.
enum class Part { OPENING, ENDING };
struct Fingerprint {
  std::vector<std::uint32_t> items;
  double item_seconds = 0;      // time between two items
  double start_seconds = 0;     // the stream time of the first sample analysed
  double duration_seconds = 0;  // the whole video's length; 0 when unknown
  bool reaches_end = false;     // read to the video's end
};

// An intro, in seconds of the video's own time.
struct Intro {
  double start = 0;
  double end = 0;
  bool operator==(const Intro&) const = default;
};

struct Match {
  Intro first, second;  // the stretch in the first video and in the second
};

using QuitFunction = std::function<bool()>;

// Decodes the first `window_seconds` of the file's first audio stream, at most its first
// quarter when its length is known (video streams are only parsed, never decoded), and
// fingerprints it; for the ENDING, the same length at the end (a file whose length is not
// known has none). nullopt when `quit` answered true;
// throws std::runtime_error when the file can not be read or holds no sound.
std::optional<Fingerprint> fingerprint(const std::string& path,
                                       double window_seconds = DEFAULT_WINDOW_SECONDS,
                                       const QuitFunction& quit = nullptr, Part part = Part::OPENING);

// The longest stretch (with gaps of under two seconds) that the two fingerprints share,
// when it lasts `minimum_seconds` to `maximum_seconds` and less than half of either video.
// Sound without information (silence, a steady tone: the same item over and over) never
// counts as shared, on its own or as the edge of a stretch.
std::optional<Match> best_match(const Fingerprint& first, const Fingerprint& second,
                                double minimum_seconds = MINIMUM_INTRO_SECONDS,
                                double maximum_seconds = MAXIMUM_INTRO_SECONDS);
// For each item, whether the sound around it (about a second) carries information: its
// items change from one to the next, as music and speech do and silence and steady tones
// do not.
std::vector<bool> informative_items(const std::vector<std::uint32_t>& items);

// What is known of a playlist's videos: for each content hash, its intro (and its credits),
// or nullopt for a video that was analysed and has none.
class Cache {
 public:
  using Entries = std::map<std::string, std::optional<Intro>>;
  enum class Kind { INTRO, CREDITS };

  // Reads a cache file; a missing file is an empty cache, bad lines are skipped with a
  // warning, a file written by another version of the analysis is ignored whole.
  static Cache load(const std::string& path);
  // Writes the whole cache to a temporary file beside `path` and renames it over.
  // Returns false (having logged why) when it could not be written.
  bool save(const std::string& path) const;

  std::string text() const;
  const Entries& entries(Kind kind = Kind::INTRO) const { return kind == Kind::INTRO ? entries_ : credits_; }
  bool has(const std::string& hash, Kind kind = Kind::INTRO) const { return entries(kind).count(hash) != 0; }
  std::optional<Intro> get(const std::string& hash, Kind kind = Kind::INTRO) const;
  // Records an analysis; an intro already known is kept when the new one is shorter, so a
  // later pair that matched less of the opening does not undo a better one.
  void set(const std::string& hash, const std::optional<Intro>& intro, Kind kind = Kind::INTRO);
  // Forgets the videos not among `hashes`; true when some were forgotten.
  bool keep_only(const std::set<std::string>& hashes);

 private:
  Entries entries_, credits_;
};

// The cache file of a playlist in `folder`, or "" for a name that would leave it.
std::string cache_path(const std::string& folder, const std::string& playlist_name);
// A renamed playlist takes its cache along; a deleted one's goes. A failure is logged
// only: the intros can always be found again.
void rename_cache(const std::string& folder, const std::string& old_name, const std::string& new_name);
void delete_cache(const std::string& folder, const std::string& playlist_name);

// Finds the intros of one playlist at a time on a thread of its own, at low priority: what
// the playlist's cache file knows is reported at once, then each video the cache does not
// know is compared with the videos of its folder, nearest episodes first, and reported as
// it is found. Asking for another playlist stops the work on the one before. The callbacks
// run on the finder's thread: they post to the UI thread, never touch a widget.
class Finder {
 public:
  // Known intros and credits of the playlist's videos (a batch: the cache's, then each new
  // finding).
  using ResultsCallback =
      std::function<void(const PlaylistPtr&, const Cache::Entries& intros, const Cache::Entries& credits)>;
  // How far the analysis of the playlist has come: videos done of those to analyse. Called
  // with done == total when it ends (or had nothing to do).
  using ProgressCallback = std::function<void(const PlaylistPtr&, int done, int total)>;

  Finder(std::string cache_folder, ResultsCallback results, ProgressCallback progress,
         double window_seconds = DEFAULT_WINDOW_SECONDS);
  ~Finder();  // stops and waits for the thread
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  // Analyses `playlist` (its video `first_hash` first), replacing any work under way.
  void analyse(const PlaylistPtr& playlist, const std::string& first_hash = "");
  // Stops the work under way; the thread waits for the next playlist.
  void stop();
  // A playlist's cache file follows its new name, or goes with it. Done on the finder's
  // thread after the work under way has stopped, so a save of that work can not land
  // after it.
  void rename_cache(const std::string& old_name, const std::string& new_name);
  void delete_cache(const std::string& playlist_name);
  // Whether a playlist is being analysed or waits to be.
  bool busy() const;

 private:
  struct Job {
    PlaylistPtr playlist;
    std::string first_hash;
  };
  void run();
  void work(const Job& job);
  bool cancelled() const { return cancel_.load() || quit_.load(); }

  const std::string cache_folder_;
  const ResultsCallback results_;
  const ProgressCallback progress_;
  const double window_seconds_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::optional<Job> next_;  // guarded by lock_
  // Renames (old name, new name) and deletions (name, "") of cache files, in order.
  std::vector<std::pair<std::string, std::string>> file_work_;  // guarded by lock_
  bool working_ = false;                                        // guarded by lock_
  PlaylistPtr current_;                                         // the playlist worked on; guarded by lock_
  std::atomic<bool> cancel_{false}, quit_{false};
  std::thread thread_;
};

}  // namespace intro_finder
