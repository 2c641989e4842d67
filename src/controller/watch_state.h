#pragma once
// What was watched, kept in journals so that it can follow the user between machines.
//
// Every machine appends what changes of its videos (progress, duration, rating, ignore) to
// a journal of its own, "<machine-id>.watch", in a folder the user shares between machines
// with a sync engine such as Syncthing. Only its own machine ever writes a journal, so the
// sync engine never sees two writers of one file and never makes a conflict copy of it.
// Each machine reads every journal of the folder and keeps, for each video (known by the
// SHA-256 of its content) and each field, the most recent change: last writer wins per
// field, ties broken by the machine id. Times come from a hybrid clock (the larger of the
// wall clock and the latest time seen plus one), so a machine whose clock is behind still
// makes changes newer than those it has seen.
//
// With sharing off the same journal is kept in the player's own data folder, unshared: it
// gives "Continue watching" its times.
//
// A line: "<hash>|progress=<s>|duration=<s>|rating=<0..5>|ignore=True|time=<ms>", fields
// other than the time optional (a line holds what changed). A line that can not be read (a
// torn last line after a crash, garbage) is skipped; the rest of the journal still counts.
// Nothing here touches a widget.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Playlist.h"

namespace watch_state {

inline constexpr std::string_view JOURNAL_EXTENSION = ".watch";
// The own journal's name while sharing is off (the folder is this machine's alone).
inline constexpr std::string_view LOCAL_MACHINE = "local";
// Lines of another machine dated further ahead than this are not believed.
inline constexpr long long MAXIMUM_AHEAD_MS = 24LL * 3600 * 1000;
// A journal is read at most this much at a time.
inline constexpr std::uint64_t MAXIMUM_READ_BYTES = 64ULL * 1024 * 1024;

enum Field : int { PROGRESS = 0, DURATION = 1, RATING = 2, IGNORE = 3 };
inline constexpr int FIELDS = 4;
inline constexpr std::array<std::string_view, FIELDS> FIELD_NAMES = {"progress", "duration", "rating",
                                                                     "ignore"};

// A video's four values, as the journal keeps them (ignore as 0 / 1).
using Values = std::array<long long, FIELDS>;
Values values_of(const Video& video);

// One line of a journal.
struct Change {
  std::string hash;
  std::array<std::optional<long long>, FIELDS> values;
  long long time = 0;  // milliseconds since 1970
};
// Nullopt for a line that is not a change (wrong form, a value out of range, no time).
std::optional<Change> parse_line(std::string_view line);
// The line, without its line ending.
std::string format_line(const Change& change);

// Time for new changes: the wall clock, but always after every time seen.
class HybridClock {
 public:
  explicit HybridClock(std::function<long long()> wall = {});
  long long now();
  void observe(long long time);
  long long last() const { return last_; }

 private:
  std::function<long long()> wall_;
  long long last_ = 0;
};

// The merged state of all journals: per video and field, the winning change.
class Merger {
 public:
  struct Stamp {
    long long value = 0;
    long long time = -1;  // -1: never set
    int machine = -1;     // index into machines()
  };
  using Entry = std::array<Stamp, FIELDS>;

  // Whether the change won at least one field.
  bool apply(const Change& change, const std::string& machine);
  const Entry* find(const std::string& hash) const;
  const std::unordered_map<std::string, Entry>& entries() const { return entries_; }
  const std::string& machine(int index) const { return machines_[index]; }
  int machine_index(const std::string& machine);
  long long latest_time() const { return latest_; }

 private:
  bool wins(long long time, int machine, const Stamp& over) const;
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> machines_;
  std::unordered_map<std::string, int> machine_indexes_;
  long long latest_ = 0;
};

// The lines of a journal file read so far, for reading only what was added since. A file
// replaced (compacted by its machine, or by the sync engine) is read again from its start;
// merging is idempotent, so lines read twice change nothing.
struct Cursor {
  std::uint64_t device = 0, inode = 0;
  std::uint64_t offset = 0;  // after the last whole line read
  std::int64_t mtime_ns = 0, size = -1;
};
struct ReadResult {
  std::vector<Change> changes;
  int bad_lines = 0;
  bool torn_end = false;  // the file ends inside a line (waited for, not counted bad)
  bool read = false;      // the file could be read
};
ReadResult read_new_lines(const std::string& path, Cursor& cursor);

// Whether a file name is a journal (not a sync engine's conflict copy or temporary file);
// sets the machine it belongs to.
bool journal_machine(const std::string& file_name, std::string& machine);
// Whether a file name is a conflict copy a sync engine made ("Name.sync-conflict-<date>-
// <time>-<device>.ext"); sets the name of the file it is a copy of.
bool conflict_copy_of(const std::string& file_name, std::string& original);

// A video started and not finished, for "Continue watching".
struct Started {
  std::string hash;
  long long time = 0;  // when its progress last changed, on any machine
  long long progress = 0, duration = 0;
};

// Keeps the journals of one folder on a thread of its own: appends this machine's changes,
// follows the other machines' journals (inotify, and a look every few seconds where a
// network folder reports nothing), and applies what they changed to the library. The UI
// thread only posts to it and never waits on the folder.
class Share {
 public:
  struct Hooks {
    // The library's playlists (called on the share's thread).
    std::function<std::vector<PlaylistPtr>()> playlists;
    // Videos whose values the share changed, by playlist (called on the share's thread).
    std::function<void(const std::vector<std::pair<PlaylistPtr, std::vector<VideoPtr>>>&)> changed;
    // The videos started and not finished, most recently watched first (share's thread).
    std::function<void(const std::vector<Started>&)> started;
    // Something the user should know (a journal that can not be written), share's thread.
    std::function<void(const std::string&)> problem;
  };
  // The videos listed by `started`, at most.
  static constexpr std::size_t STARTED_LIMIT = 30;
  // An own journal larger than this (and twice its size after the last compaction) is
  // compacted: rewritten whole with only the latest change of each field.
  static constexpr std::uint64_t COMPACT_BYTES = 512 * 1024;
  // How often the folder is looked at when inotify reports nothing (network folders).
  static constexpr int POLL_MS = 2000;

  // `keep_folder`: a folder of this machine's own (never shared) where changes that could
  // not be written to the journal when the share ends are kept, to be written at its next
  // start ("" : none). Without it a change made while the shared folder was away would be
  // undone by the older value the journals still hold.
  Share(Hooks hooks, std::string folder, std::string machine, std::string keep_folder = "");
  ~Share();  // writes what is still to be written, then ends
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // Moves to another folder (sharing turned on or off): this machine's changes go with it.
  void set_folder(const std::string& folder, const std::string& machine);
  // The playlist's values may have changed here: what differs from what the journals hold
  // is appended.
  void record(const PlaylistPtr& playlist);
  // The library is loaded: every playlist is matched against the journals once.
  void library_ready();
  // The video playing here (empty: none): its progress is never moved under the user.
  void set_playing(const std::string& hash);
  // Until everything posted so far has been done (tests, quitting).
  void flush();
  // Look at the folder now, as when it reports a change.
  void poke();

  void set_compact_bytes(std::uint64_t bytes) { compact_bytes_ = bytes; }

  // For tests and benchmarks: the merged value of a field (nullopt: no journal has it).
  std::optional<long long> merged(const std::string& hash, Field field);
  std::string folder() const;

 private:
  struct Own {
    std::array<std::optional<std::pair<long long, long long>>, FIELDS> fields;  // value, time
  };
  void run();
  void post(std::function<void()> work);
  // Runs `work` on the share's thread after everything posted before it, and waits for it.
  void run_and_wait(const std::function<void()>& work);
  void open_folder(const std::string& folder, const std::string& machine, bool carry_own);
  void read_folder();
  void apply_changes(const std::set<std::string>& hashes);
  void reconcile(const PlaylistPtr& playlist);
  void match(const PlaylistPtr& playlist, const std::vector<VideoPtr>& videos);
  void remember_own(const Change& change);
  void append(std::vector<Change> changes);
  void write_pending();
  bool compact();
  void report_started();
  void watch_folder();
  std::string own_path() const;
  std::string kept_path() const;
  void keep_unwritten();
  void take_kept();

  Hooks hooks_;
  std::thread thread_;
  mutable std::mutex lock_;  // guards queue_, stopping_, playing_, folder_
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::string playing_;
  std::string folder_;
  int wake_fd_ = -1;     // eventfd: posted work
  int inotify_fd_ = -1;  // the folder's changes
  int watch_ = -1;
  std::atomic<std::uint64_t> compact_bytes_{COMPACT_BYTES};

  const std::string keep_folder_;
  // The share's thread only.
  std::string folder_now_;
  std::string machine_;
  HybridClock clock_;
  Merger merger_;
  std::unordered_map<std::string, Own> own_;  // this machine's latest change of each field
  // The values each video record of the library held when last matched; only those with a
  // progress, a rating or ignored (the others match the defaults), so it stays small.
  // Kept per record: two playlists holding one video hold two records of it.
  struct Known {
    std::weak_ptr<Video> video;  // a record at a freed record's address is not taken for it
    Values values;
  };
  std::unordered_map<const Video*, Known> known_;
  std::set<const Playlist*> matched_;      // playlists matched since the folder was opened
  std::map<std::string, Cursor> cursors_;  // other machines' journals, by file name
  std::vector<Change> pending_;            // own lines not written yet
  std::uint64_t own_size_ = 0, compacted_size_ = 0;
  bool own_torn_ = false;
  bool write_failed_ = false;
  bool library_ready_ = false;
  bool seed_ = false;  // the folder had no journal of this machine: the library's values go in
};

}  // namespace watch_state
