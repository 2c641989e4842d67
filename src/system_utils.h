#pragma once
// The few operations that touch the operating system or the desktop directly.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace system_utils {

#if defined(_WIN32) || defined(__CYGWIN__) || defined(__MSYS__)
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// Path rules exist for both platforms so both can be tested on either.
enum class Platform { Posix, Windows };
inline constexpr Platform HOST_PLATFORM = IS_WINDOWS ? Platform::Windows : Platform::Posix;

std::string normalize_path(std::string_view path, Platform platform = HOST_PLATFORM);
std::string join_path(std::string_view base, std::string_view add, Platform platform = HOST_PLATFORM);

// True when `path` names an entry directly inside `folder`: its folder, links resolved, is
// the folder itself, and its name is not "." or "..". Paths built from names a user or a
// file gave are checked with it before anything is written, moved or deleted there.
bool is_inside_folder(const std::string& path, const std::string& folder);

// A text fit to show: as it is when it is valid UTF-8, else with every byte that is not
// replaced by U+FFFD. File names on Linux are bytes; labels, titles and D-Bus need UTF-8.
std::string display_text(std::string_view text);

// How a file is named to people: its name without the extension (a name that is only an
// extension, ".hidden", stays whole), in a form fit to show.
std::string file_title(const std::string& path);

// The text without white space (blank, tab, line ends, form feed, vertical tab) at its ends.
std::string trim(std::string_view text);

// A key under which names sort as people expect file names to: case and accents ignored,
// and every run of digits compared as the number it writes ("Lecture 2" before
// "Lecture 10", "S01E09" before "S01E10"). Names that differ only in leading zeros, case
// or accents get the same key; callers add their own tie-break.
std::string natural_sort_key(std::string_view name);

// True when `path` holds a folder (or a link to one) that is not empty; one level deep.
bool has_non_empty_dirs(const std::string& path);

// Opens the folder in the first installed file manager that accepts it.
bool open_directory(const std::string& path);

// true: switch the X screen saver off (playback); false: back on.
bool turn_off_screensaver(bool state);

// An image decoded to fit within `width` x `height` (its proportions kept when
// `keep_aspect`), never decoded whole at a larger size than it needs. An image with more
// pixels than a cover can need (a 30000 x 30000 PNG would take gigabytes and most of a
// minute) is refused without being decoded. A new reference; null with `error` set.
GdkPixbuf* load_image_at_scale(const std::string& path, int width, int height, bool keep_aspect,
                               GError** error);

// Fits an image to a size and writes it (see the .cpp for the rules). Gives the written
// size. Throws std::runtime_error when the source cannot be decoded or the target written.
std::pair<int, int> format_img(const std::string& read_path, const std::string& write_path,
                               std::optional<int> width = std::nullopt,
                               std::optional<int> height = std::nullopt,
                               std::optional<int> max_width = std::nullopt,
                               std::optional<std::string> extension = std::nullopt);

// Writes `data` whole to a temporary file in the target's folder, flushes it to disk and
// renames it over `path`, so a crash or a full disk leaves the old file intact. With
// `replace` false the file is only created: an existing one (even one that appears
// meanwhile) fails the call and stays as it was.
// A symbolic link at `path` is written through only when it leads to a file in the same
// folder; one leading elsewhere (or dangling) is refused, the file it names untouched.
// Throws std::runtime_error on failure (the old file is then untouched).
void write_file_atomic(const std::string& path, std::string_view data, bool replace = true);
// The same with the data made while it is written: `produce` hands each piece to the
// writer it is given, so a big file never has to be held whole in memory. An exception
// from `produce` leaves the old file as it was and reaches the caller.
using PieceWriter = std::function<void(std::string_view)>;
void write_file_atomic(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                       bool replace = true);

// The whole file, read without ever waiting for a writer: a FIFO or a device is refused,
// not opened for a read that never ends. Throws std::runtime_error naming `what` ("playlist
// file": "Can not read the playlist file "<path>": <reason>", "The playlist file "<path>" is
// not a regular file").
std::string read_regular_file(const std::string& path, const std::string& what);

// Tells whether many paths are regular files (links followed), as is_regular_file does,
// listing each folder once instead of looking up every path: a long playlist's list is
// coloured by its files' presence. A name the listing does not show as a regular file
// (links, file systems without kinds or that ignore case) and folders that cannot be
// listed are looked up one by one. What it learnt is kept: one instance for one pass.
class RegularFiles {
 public:
  bool contains(const std::string& path);

 private:
  struct Folder {
    bool listed = false;
    std::unordered_set<std::string> regular;
  };
  std::unordered_map<std::string, Folder> folders_;
};

// The temporary files of saves start with this; one left by a save that was cut short
// (power lost, killed) is removed at the next start by `remove_stale_temporary_files`.
inline constexpr std::string_view TEMPORARY_PREFIX = ".velmora-save-";
// Removes the leftovers of interrupted saves in `folder`: this program's temporary files,
// and those of the older pattern (".{name}.cfg.XXXXXX" and the like). Gives how many.
// Only in this program's own folder (`own_folder`) are the older pattern's playlist files
// and covers taken as its own.
int remove_stale_temporary_files(const std::string& folder, bool own_folder);

// Renames without ever replacing a file at `to`, even one that appears after a test.
bool rename_no_replace(const std::string& from, const std::string& to);

// A whole text read as a decimal number with an optional sign ("+7", "-3", "1e3" for a
// double); nullopt for anything else, empty text and trailing characters included.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  // One optional sign: "+-5" and "++5" are not numbers.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  Number result{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

namespace EventCodes {
enum Cursor : int { LEFT_CLICK = 1, MIDDLE_CLICK = 2, RIGHT_CLICK = 3 };
enum Keyboard : int {
  ESCAPE = 65307,
  F11 = 65480,
  SPACEBAR = 32,
  ENTER = 65293,
  ARROW_UP = 65362,
  ARROW_DOWN = 65364,
  ARROW_RIGHT = 65363,
  ARROW_LEFT = 65361,
  BACK = 65288,
  LETTER_F = 102,
  LETTER_S = 115,
};
}  // namespace EventCodes

namespace detail {
// The file managers that open_directory tries, in order; probed once in /usr/bin.
std::vector<std::string>& file_managers();
// Full path of xset when the screen saver can be switched, else empty; probed once.
std::string& xset_program();
// Runs a program with arguments, no shell; gives its exit status, or nullopt when it
// could not be started.
std::optional<int> run_program(const std::vector<std::string>& argv);
}  // namespace detail

}  // namespace system_utils
