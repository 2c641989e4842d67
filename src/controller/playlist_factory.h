#pragma once
// Reads a playlist file into a Playlist and writes a Playlist back. The reader is lenient:
// it reports what it can not use and goes on, so one bad line never loses the rest.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Playlist.h"
#include "system_utils.h"

namespace playlist_factory {

// File path -> whole seconds, 0 when it can not be measured.
using DurationFunction = std::function<long long(const std::string&)>;

inline constexpr char COLUMN_SEPARATOR = '|';
inline constexpr char VALUE_SEPARATOR = '=';
inline constexpr const char* WEB_ADDRESS = "https://velmora-player.org";
inline constexpr const char* PLAYLIST_SETTINGS_HEADER =
    "\n#\n# Playlist file for Velmora-Player\n# https://velmora-player.org\n#\n";

namespace SaveParams::Section {
inline constexpr const char* settings = "[SETTINGS]";
inline constexpr const char* sources = "[SOURCES]";
inline constexpr const char* videos = "[VIDEOS]";
}  // namespace SaveParams::Section

// One setting of a playlist's [SETTINGS] section (the table is in the .cpp, in the order
// written): its name, how a line's value sets it (a bad value is reported and changes
// nothing), and its written value (nullopt: an optional setting at its default, left out).
struct PlaylistAttribute {
  const char* name;
  void (*read)(Playlist& playlist, std::string_view value);
  std::optional<std::string> (*write)(const Playlist& playlist);
};
extern const PlaylistAttribute PLAYLIST_ATTR[12];
inline constexpr const char* PLAYLIST_PATH_ATTR[] = {"recursive", "startup_discover"};
inline constexpr const char* VIDEO_ATTR[] = {"duration", "progress", "ignore", "path",
                                             "name",     "size",     "rating"};

// Reads one playlist file. The playlist comes back in WAITING_LOAD. Throws
// std::runtime_error when the file can not be read or is not valid UTF-8.
PlaylistPtr load(const std::string& file_path, const DurationFunction& get_duration);

// Writes the playlist to its file: the whole text to a temporary file in the playlists
// folder, flushed, then renamed over the old file, so a crash or a full disk leaves the
// previous file intact. A playlist in WAITING_LOAD is never written. Gives false (after
// logging the reason) when nothing could be written.
bool save(const Playlist& playlist);

// Deletes a deleted playlist's file and cover from the playlists folder, logging what can
// not be deleted. The videos are never touched.
void remove_files(const Playlist& playlist);

// Told of every save's outcome, on the thread that saved: the playlist's name, and why it
// was not written (empty when it was). Set by the main window to tell the user; one at a time.
using SaveListener = std::function<void(const std::string& name, const std::string& failure)>;
void set_save_listener(SaveListener listener);

// Saves playlists on a thread of its own, so that the caller (the UI thread) never waits
// on building a big playlist's text, a write or a flush. A playlist asked for again before
// its save began is saved once, with its state when that save runs: the latest wins.
// Failures reach the save listener as with save().
class SaveQueue {
 public:
  SaveQueue();
  ~SaveQueue();  // writes what is still asked for, then ends
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;
  void save(const PlaylistPtr& playlist);
  // Drops the playlist's save if it has not begun, then waits for one under way: for a
  // playlist whose files are about to be deleted.
  void forget(const PlaylistPtr& playlist);
  // Until every save asked for so far has been written (or has failed).
  void wait();
  // Saves asked for that have not begun.
  std::size_t waiting() {
    std::lock_guard guard(lock_);
    return pending_.size();
  }

 private:
  void run();
  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::vector<PlaylistPtr> pending_;  // in the order asked
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is built
};

// The file's text for the playlist, as save writes it.
std::string to_text(const Playlist& playlist);
// The same text handed to `write` in pieces of about `piece` bytes.
void to_text(const Playlist& playlist, const system_utils::PieceWriter& write,
             std::size_t piece = 256 * 1024);

// Helpers of the reader, public for tests.
std::vector<std::string> get_lines(const std::string& text);
std::vector<std::string> get_section_content(const std::vector<std::string>& lines,
                                             const std::string& marker);

}  // namespace playlist_factory
