#include "playlist_factory.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "Paths.h"
#include "console_printer.h"
#include "settings.h"
#include "system_utils.h"

namespace fs = std::filesystem;

namespace playlist_factory {

namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

// The reader works on views into the file's text, which outlives every one of them: a
// large playlist loads without copying each line and column.
using Lines = std::vector<std::string_view>;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

// Whether the reader's trimming would change the text: such a path is written escaped (a
// folder named "x " is a real one), so that it reads back whole.
bool has_blank_at_an_end(std::string_view text) { return !text.empty() && trim(text).size() != text.size(); }

// A path as the reader takes it: trimmed. A file written by a version that kept the blanks
// at a path's end in plain text ("x ", a real folder's name) still finds that path, when
// only the untrimmed one is there.
std::string_view stored_path(std::string_view raw) {
  const std::string_view trimmed = trim(raw);
  const auto first = raw.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return trimmed;
  const std::string_view untrimmed = raw.substr(first);
  if (untrimmed.size() == trimmed.size()) return trimmed;
  std::error_code ec;
  if (!fs::exists(std::string(trimmed), ec) && fs::exists(std::string(untrimmed), ec)) return untrimmed;
  return trimmed;
}

// The reader's own complaints go straight to standard output: the text, a blank, the line.
void report(std::string_view text, std::string_view offending) {
  std::string line;
  line.reserve(text.size() + offending.size() + 2);
  line.append(text).append(" ").append(offending).append("\n");
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Calls `column(view)` for each "|"-separated column after the first; gives the first.
template <typename F>
std::string_view for_each_column(std::string_view line, F&& column) {
  auto at = line.find(COLUMN_SEPARATOR);
  const std::string_view first = line.substr(0, at);
  while (at != std::string_view::npos) {
    const auto start = at + 1;
    at = line.find(COLUMN_SEPARATOR, start);
    column(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
  }
  return first;
}

// Name and value of a column, split at its first "=", both trimmed (a hand-edited
// "path = /x/clip.mp4 " names /x/clip.mp4); false when there is no "=".
bool split_column(std::string_view column, std::string_view& name, std::string_view& value) {
  const auto at = column.find(VALUE_SEPARATOR);
  if (at == std::string_view::npos) return false;
  name = trim(column.substr(0, at));
  value = trim(column.substr(at + 1));
  return true;
}

bool has_separator(std::string_view path) { return path.find_first_of("/\\") != std::string_view::npos; }

bool load_value_boolean(std::string_view value, bool default_value, std::string_view name) {
  value = trim(value);
  if (value.size() == 4 && g_ascii_strncasecmp(value.data(), "true", 4) == 0) return true;
  if (value.size() == 5 && g_ascii_strncasecmp(value.data(), "false", 5) == 0) return false;
  print_warning("\tError getting " + std::string(name));
  return default_value;
}

long long load_value_int(std::string_view value, long long default_value, std::string_view name) {
  const auto number = system_utils::parse_number<long long>(value);
  if (!number) print_warning("\tError getting " + std::string(name));
  return number.value_or(default_value);
}

// A playback speed: a decimal number (a point, whatever the locale) the player offers;
// anything else is reported and read as normal speed.
double load_value_speed(std::string_view value, std::string_view name) {
  const std::string text(trim(value));
  char* end = nullptr;
  const double speed = text.empty() ? 0 : g_ascii_strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(speed >= Playlist::MIN_SPEED && speed <= Playlist::MAX_SPEED)) {
    print_warning("\tError getting " + std::string(name));
    return 1.0;
  }
  return speed;
}

std::string bool_text(bool value) { return value ? "True" : "False"; }

// A language code: letters, digits and '-' (ISO 639 with a region, "pt-BR"), at most 16;
// anything else is reported and read as none.
std::string language_value(std::string_view value, std::string_view name) {
  const std::string text(trim(value));
  const bool valid = text.size() <= 16 && std::all_of(text.begin(), text.end(),
                                                      [](char c) { return g_ascii_isalnum(c) || c == '-'; });
  if (!valid) {
    print_warning("\tError getting " + std::string(name));
    return "";
  }
  return text;
}

std::optional<std::string> optional_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// The playlist's settings, one row each: how a line's value is read, and how it is written
// (nullopt for an optional setting at its default, which is not written, so the files of
// those who never change it stay as they were). A new setting is a row here, a field of
// Playlist, a switch of the settings window and its consumer.
const PlaylistAttribute PLAYLIST_ATTR[] = {
    {"hidden",
     [](Playlist& p, std::string_view v) { p.set_hidden(load_value_boolean(v, p.get_hidden(), "hidden")); },
     [](const Playlist& p) -> std::optional<std::string> { return bool_text(p.get_hidden()); }},
    {"random",
     [](Playlist& p, std::string_view v) { p.set_random(load_value_boolean(v, p.get_random(), "random")); },
     [](const Playlist& p) -> std::optional<std::string> { return bool_text(p.get_random()); }},
    {"keep_playing",
     [](Playlist& p, std::string_view v) {
       p.set_keep_playing(load_value_boolean(v, p.get_keep_playing(), "keep_playing"));
     },
     [](const Playlist& p) -> std::optional<std::string> { return bool_text(p.get_keep_playing()); }},
    {"start_at",
     [](Playlist& p, std::string_view v) {
       p.set_start_at(static_cast<double>(load_value_int(v, p.get_start_at(), "start_at")));
     },
     [](const Playlist& p) -> std::optional<std::string> { return std::to_string(p.get_start_at()); }},
    {"audio_track",
     [](Playlist& p, std::string_view v) {
       p.set_audio_track(static_cast<double>(load_value_int(v, p.get_audio_track(), "audio_track")));
     },
     [](const Playlist& p) -> std::optional<std::string> { return std::to_string(p.get_audio_track()); }},
    {"subtitles_track",
     [](Playlist& p, std::string_view v) {
       p.set_subtitles_track(
           static_cast<double>(load_value_int(v, p.get_subtitles_track(), "subtitles_track")));
     },
     [](const Playlist& p) -> std::optional<std::string> { return std::to_string(p.get_subtitles_track()); }},
    {"current_video_hash", [](Playlist& p, std::string_view v) { p.set_current_video_hash(std::string(v)); },
     [](const Playlist& p) -> std::optional<std::string> { return p.get_current_video_hash(); }},
    // A decimal number with a point, whatever the locale; written only when not 1.
    {"speed", [](Playlist& p, std::string_view v) { p.set_speed(load_value_speed(v, "speed")); },
     [](const Playlist& p) -> std::optional<std::string> {
       if (p.get_speed() == 1.0) return std::nullopt;
       char number[G_ASCII_DTOSTR_BUF_SIZE];
       return std::string(g_ascii_dtostr(number, sizeof number, p.get_speed()));
     }},
    // Written only when on.
    {"skip_intros",
     [](Playlist& p, std::string_view v) {
       p.set_skip_intros(load_value_boolean(v, p.get_skip_intros(), "skip_intros"));
     },
     [](const Playlist& p) -> std::optional<std::string> {
       return p.get_skip_intros() ? std::optional<std::string>("True") : std::nullopt;
     }},
    {"next_at_credits",
     [](Playlist& p, std::string_view v) {
       p.set_next_at_credits(load_value_boolean(v, p.get_next_at_credits(), "next_at_credits"));
     },
     [](const Playlist& p) -> std::optional<std::string> {
       return p.get_next_at_credits() ? std::optional<std::string>("True") : std::nullopt;
     }},
    // Written only when set: a language code (letters and '-', as GStreamer tags it).
    {"audio_language",
     [](Playlist& p, std::string_view v) { p.set_audio_language(language_value(v, "audio_language")); },
     [](const Playlist& p) -> std::optional<std::string> { return optional_text(p.get_audio_language()); }},
    {"subtitles_language",
     [](Playlist& p, std::string_view v) {
       p.set_subtitles_language(language_value(v, "subtitles_language"));
     },
     [](const Playlist& p) -> std::optional<std::string> {
       return optional_text(p.get_subtitles_language());
     }},
};

namespace {

// Playlists are mostly ASCII: skip it eight bytes at a time and let GLib check the rest. A
// NUL byte is left to the line reader (GLib would call it invalid only when it is past the
// ASCII run, so the same file could pass once and fail once saved).
bool is_utf8(std::string_view text, const char** bad) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < text.size()) {
    const auto nul = text.find('\0', i);
    const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
    if (!g_utf8_validate(text.data() + i, static_cast<gssize>(end - i), bad)) return false;
    i = end + 1;
  }
  return true;
}

Lines split_lines(std::string_view text) {
  Lines lines;
  lines.reserve(text.size() / 120 + 16);
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line =
        trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (line.find('\0') != std::string_view::npos) {
      // No path or name holds a NUL: the line is damaged, and it could never be written back.
      report("\tError: line with a NUL byte.", std::string(line.substr(0, line.find('\0'))) + "...");
    } else if (!line.empty() && line.front() != '#') {
      lines.push_back(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

Lines section(const Lines& lines, std::string_view marker) {
  Lines content;
  auto it = std::find(lines.begin(), lines.end(), marker);
  if (it == lines.end()) return content;
  for (++it; it != lines.end(); ++it) {
    if (*it == marker) continue;  // a repeated marker inside the run
    if (it->starts_with('[')) break;
    content.push_back(*it);
  }
  return content;
}

// A path that is not valid UTF-8 (file names are bytes on Linux: an old archive's Latin-1
// names) is stored percent-escaped under a key of its own, so it reads back to the same
// bytes; valid paths are stored as they are, so their files never change.
constexpr const char* ESCAPED_PATH_ATTR = "path_escaped";
constexpr const char* ESCAPED_FOLDER_ATTR = "escaped";

bool is_utf8_text(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// A line whose bytes are not UTF-8 where only UTF-8 text belongs (a setting, a hash: a
// hand edit in another encoding, a damaged block of the disk) is reported and left out;
// the rest of the file loads. Paths are bytes and names are shown in a valid form: a
// video or folder line of an older version, which wrote such paths as they were, loads.
bool skip_unreadable(std::string_view text, std::string_view line) {
  if (is_utf8_text(text)) return false;
  report("\tError: line that is not valid UTF-8, skipped:", system_utils::display_text(line));
  return true;
}

std::string escape_path(const std::string& path) {
  // Blanks too: the reader trims them at the ends of a column.
  gchar* escaped = g_uri_escape_string(path.c_str(), "/!$&'()*+,;=:@", TRUE);
  std::string result(escaped);
  g_free(escaped);
  return result;
}

// Empty when the text is no escaped path that could be written back (a bad escape, a NUL
// byte, "|" or a line break in it). Its blanks are its own: escaping is what keeps them.
std::string unescape_path(std::string_view escaped) {
  const std::string text(escaped);
  gchar* bytes = g_uri_unescape_string(text.c_str(), nullptr);
  if (bytes == nullptr) return {};
  std::string result(bytes);
  g_free(bytes);
  if (result.find_first_of("|\n") != std::string::npos) return {};
  return result;
}

void load_settings(Playlist& playlist, const Lines& lines) {
  // Each line sets its attribute at once, so a later line wins and a bad value keeps what
  // an earlier line (or the default) gave.
  for (const auto line : lines) {
    if (skip_unreadable(line, line)) continue;
    std::string_view name, value;
    if (!split_column(line, name, value)) {
      print_error("Error parsing header, line=" + std::string(line));
      continue;
    }
    const auto attribute = std::find_if(std::begin(PLAYLIST_ATTR), std::end(PLAYLIST_ATTR),
                                        [&](const PlaylistAttribute& a) { return name == a.name; });
    if (attribute == std::end(PLAYLIST_ATTR)) {
      print_error("Error: wrong attr name on line=" + std::string(line));
      continue;
    }
    attribute->read(playlist, value);
  }
}

void load_playlist_paths(Playlist& playlist, const Lines& lines, const std::string& file_path) {
  std::vector<PlaylistPathPtr> folders;
  for (const auto line : lines) {
    const std::string_view path = stored_path(line.substr(0, line.find(COLUMN_SEPARATOR)));
    // An escaped path is judged once decoded ("%5C" is a backslash).
    const bool maybe_escaped = line.find(std::string("|") + ESCAPED_FOLDER_ATTR) != std::string_view::npos;
    if (!has_separator(path) && !maybe_escaped) {
      report("\tError: invalid path", line);
      continue;
    }
    bool recursive = false, startup_discover = false, escaped = false;
    for_each_column(line, [&](std::string_view column) {
      std::string_view name, value;
      if (!split_column(column, name, value)) {
        report("\tWarning: Path with invalid column.", line);
        return;
      }
      if (name == "recursive")
        recursive = load_value_boolean(value, recursive, name);
      else if (name == "startup_discover")
        startup_discover = load_value_boolean(value, startup_discover, name);
      else if (name == ESCAPED_FOLDER_ATTR)
        escaped = load_value_boolean(value, escaped, name);
      else
        report("\tWarning: Path with ignored parameter", line);
    });
    const std::string folder_path = escaped ? unescape_path(path) : std::string(path);
    if (!has_separator(folder_path)) {
      report("\tError: invalid path", line);
      continue;
    }
    auto folder = std::make_shared<PlaylistPath>(folder_path, recursive, startup_discover);
    // Judged as it will be written: "x/" loses its separator once trimmed.
    if (!has_separator(folder->get_path())) {
      report("\tError: invalid path", line);
      continue;
    }
    folders.push_back(std::move(folder));
  }
  // Offered in the order a save writes them (by path), so that which of two nested folders
  // is kept does not depend on the lines' order: a saved file loads as it was saved.
  std::stable_sort(folders.begin(), folders.end(), [](const PlaylistPathPtr& a, const PlaylistPathPtr& b) {
    return a->get_path() < b->get_path();
  });
  for (const auto& folder : folders) {
    if (!playlist.add_playlist_path(folder)) print_error("rejected path=" + file_path);
  }
}

void load_videos(Playlist& playlist, const Lines& lines, const DurationFunction& get_duration) {
  std::deque<std::string> unescaped;  // the escaped paths' bytes, for the views below
  std::unordered_map<std::string_view, std::string_view> loaded;  // hash -> path
  std::unordered_set<std::string_view> loaded_paths;
  loaded.reserve(lines.size());
  loaded_paths.reserve(lines.size());
  for (const auto line : lines) {
    const std::string_view hash = trim(line.substr(0, line.find(COLUMN_SEPARATOR)));
    if (skip_unreadable(hash, line)) continue;
    if (hash.size() < static_cast<std::size_t>(settings::VIDEO_HASH_SIZE)) {
      report("\tError: Video with invalid hash.", line);
      continue;
    }
    long long duration = 0, progress = 0, size = 0, rating = 0;
    bool ignore = false;
    std::string_view path, name;
    bool has_path = false;
    for_each_column(line, [&](std::string_view column) {
      std::string_view attr, value;
      if (!split_column(column, attr, value)) {
        report("\tWarning: Video with invalid column.", line);
        return;
      }
      if (attr == ESCAPED_PATH_ATTR) {
        if (std::string bytes = unescape_path(value); has_separator(bytes)) {
          path = unescaped.emplace_back(std::move(bytes));
          has_path = true;
        } else {
          report("\tError: Video with invalid path.", line);
        }
      } else if (attr == "path") {
        value = stored_path(column.substr(column.find(VALUE_SEPARATOR) + 1));
        if (has_separator(value)) {
          path = value;
          has_path = true;
        } else {
          report("\tError: Video with invalid path.", line);
        }
      } else if (attr == "name")
        name = value;
      else if (attr == "progress")
        progress = load_value_int(value, progress, attr);
      else if (attr == "duration")
        duration = load_value_int(value, duration, attr);
      else if (attr == "size")
        size = load_value_int(value, size, attr);
      else if (attr == "rating")
        rating = load_value_int(value, rating, attr);
      else if (attr == "ignore")
        ignore = load_value_boolean(value, ignore, attr);
      else
        report("\tWarning: Video with ignored parameter", line);
    });
    if (!has_path) {
      report("\tError: Video without path.", line);
      continue;
    }
    if (loaded_paths.contains(path)) {
      report("\tError: Video already path added", line);
      continue;
    }
    if (const auto it = loaded.find(hash); it != loaded.end()) {
      report("\tError: Video hash already imported", hash);
      report("\t\tImported path:", it->second);
      report("\t\tSkipped path:", path);
      continue;
    }
    std::string file(path);
    // Only a value still to be measured asks the disk: a stored playlist loads without
    // touching its video files.
    if (duration <= 0 || size <= 0) {
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) {
        if (duration <= 0 && get_duration) duration = get_duration(file);
        if (size <= 0) {
          const auto bytes = fs::file_size(file, ec);
          if (!ec) size = static_cast<long long>(bytes);
        }
      }
    }
    auto video = std::make_shared<Video>(std::string(hash), std::move(file), std::string(name));
    video->set_duration(duration);
    video->set_progress(progress);
    video->set_ignore(ignore);
    video->set_rating(static_cast<int>(rating));
    video->set_size(size);
    playlist.add_video(video);
    loaded.emplace(hash, path);
    loaded_paths.insert(path);
  }
}

// A value that holds a line break or "|" can not be stored in one line of the file (a
// carriage return inside a line is kept as it is).
bool storable(const std::string& value) { return value.find_first_of("|\n") == std::string::npos; }

}  // namespace

std::vector<std::string> get_lines(const std::string& text) {
  const Lines lines = split_lines(text);
  return {lines.begin(), lines.end()};
}

std::vector<std::string> get_section_content(const std::vector<std::string>& lines,
                                             const std::string& marker) {
  const Lines views(lines.begin(), lines.end());
  const Lines content = section(views, marker);
  return {content.begin(), content.end()};
}

PlaylistPtr load(const std::string& file_path, const DurationFunction& get_duration) {
  print_debug("Path=" + file_path);
  const std::string text = system_utils::read_regular_file(file_path, "playlist file");
  const char* bad = nullptr;
  const bool utf8 = is_utf8(text, &bad);
  const Lines lines = split_lines(text);
  // A file with bytes that are not UTF-8 and not one section of a playlist is no playlist
  // at all (another program's file, another encoding whole): refused as a whole, so that a
  // save never replaces it with an empty playlist.
  if (!utf8 && std::none_of(lines.begin(), lines.end(), [](std::string_view line) {
        return line == SaveParams::Section::settings || line == SaveParams::Section::sources ||
               line == SaveParams::Section::videos;
      })) {
    throw std::runtime_error("The playlist file \"" + file_path + "\" is not valid UTF-8 (byte " +
                             std::to_string(bad - text.data()) + ")");
  }
  auto playlist = std::make_shared<Playlist>();
  try {
    const std::string file_name = fs::path(file_path).filename().string();
    // The name is shown everywhere and written in the configuration: a file whose name is
    // not UTF-8 has to be renamed (by hand) before it can be the playlist's.
    if (!is_utf8_text(file_name)) throw std::invalid_argument("the file name is not valid UTF-8");
    playlist->set_name(file_name);
    // Written back to the file it came from, whatever the case of its extension.
    playlist->set_file_extension(file_name.substr(playlist->get_name().size()));
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error("The playlist file \"" + file_path + "\" has no usable name: " + e.what());
  }
  playlist->set_has_file();
  load_settings(*playlist, section(lines, SaveParams::Section::settings));
  load_playlist_paths(*playlist, section(lines, SaveParams::Section::sources), file_path);
  load_videos(*playlist, section(lines, SaveParams::Section::videos), get_duration);
  return playlist;
}

void to_text(const Playlist& playlist, const system_utils::PieceWriter& write, std::size_t piece) {
  // The settings, the folders and the list of videos are taken under the playlist's lock,
  // as one moment of the playlist; the videos' lines are written after it (each video's
  // fields are safe to read on any thread), so a big playlist holds nobody up for long.
  auto guard = playlist.lock();
  std::string text = PLAYLIST_SETTINGS_HEADER;
  text += "\n\n";
  text += SaveParams::Section::settings;
  text += "\n\n";
  for (const auto& attribute : PLAYLIST_ATTR) {
    if (const auto value = attribute.write(playlist))
      text.append(attribute.name).append("=").append(*value) += '\n';
  }
  text += "\n\n";
  text += SaveParams::Section::sources;
  text += "\n\n";
  for (const auto& folder : playlist.get_playlist_paths()) {
    if (!storable(folder->get_path())) {
      print_error("A source folder can not be stored, its path holds \"|\" or a line break: " +
                  folder->get_path());
      continue;
    }
    // Escaped when not UTF-8, when it would read as a comment or a section's end, and when
    // the reader would trim it.
    const bool escaped = !is_utf8_text(folder->get_path()) || folder->get_path().starts_with('#') ||
                         folder->get_path().starts_with('[') || has_blank_at_an_end(folder->get_path());
    text += (escaped ? escape_path(folder->get_path()) : folder->get_path()) +
            "|recursive=" + bool_text(folder->get_recursive()) +
            "|startup_discover=" + bool_text(folder->get_startup_discover()) +
            (escaped ? "|escaped=True" : "") + "\n";
  }
  text += "\n\n";
  text += SaveParams::Section::videos;
  text += "\n\n";
  const auto videos = playlist.get_videos();
  guard.unlock();
  // The videos' lines go out in pieces: a playlist of 100,000 videos is some 18 MB of
  // text, written every 10 s of playback, and making it whole each time would map, fault
  // in and unmap that much memory again and again while a video plays.
  text.reserve(piece + 4096);
  for (const auto& v : videos) {
    const std::string path = v->get_path();
    const std::string name = v->get_name();
    if (!storable(path) || !storable(name)) {
      print_error("A video can not be stored, its path or name holds \"|\" or a line break: " + path);
      continue;
    }
    v->append_hash(text);
    text += "|duration=";
    text += std::to_string(v->get_duration());
    text += "|progress=";
    text += std::to_string(v->get_progress());
    text += "|ignore=";
    text += bool_text(v->get_ignore());
    if (is_utf8_text(path) && !has_blank_at_an_end(path)) {
      text += "|path=";
      text += path;
    } else {
      text += "|";
      text += ESCAPED_PATH_ATTR;
      text += "=";
      text += escape_path(path);
    }
    text += "|name=";
    text += trim(name);  // as the reader takes it (a name derived from "x .mkv" is "x ")
    text += "|size=";
    text += std::to_string(v->get_size());
    text += "|rating=";
    text += std::to_string(v->get_rating());
    text += "\n";
    if (text.size() >= piece) {
      write(text);
      text.clear();
    }
  }
  write(text);
}

std::string to_text(const Playlist& playlist) {
  std::string text;
  to_text(playlist, [&text](std::string_view piece) { text += piece; });
  return text;
}

namespace {

std::mutex save_listener_lock;
SaveListener save_listener;

bool report_save(const std::string& name, const std::string& failure) {
  SaveListener listener;
  {
    std::lock_guard guard(save_listener_lock);
    listener = save_listener;
  }
  if (listener) listener(name, failure);
  return failure.empty();
}

}  // namespace

void set_save_listener(SaveListener listener) {
  std::lock_guard guard(save_listener_lock);
  save_listener = std::move(listener);
}

bool save(const Playlist& playlist) {
  const auto saving = playlist.save_lock();
  std::string path, name;
  {
    const auto guard = playlist.lock();
    if (playlist.get_load_status() == LoadStatus::WAITING_LOAD) return false;
    name = playlist.get_name();
    path = playlist.get_save_path();
  }
  // (A rename meanwhile is made under the save lock, which this save holds.)
  const bool first = !playlist.has_file();
  print_debug("Saving... " + name);
  const std::string& folder = Paths::SERIES_DIR();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      const std::string failure = "Can not create the playlists folder \"" + folder + "\": " + ec.message();
      print_error(failure);
      return report_save(name, failure);
    }
  }
  if (!system_utils::is_inside_folder(path, folder)) {
    const std::string failure = "The playlist file \"" + path + "\" would lie outside the playlists folder";
    print_error(failure);
    return report_save(name, failure);
  }
  try {
    // A new playlist's first save creates its file and never replaces one that is there
    // (another playlist's, or one that could not be loaded).
    system_utils::write_file_atomic(
        path, [&playlist](const system_utils::PieceWriter& write) { to_text(playlist, write); }, !first);
  } catch (const std::exception& e) {
    print_error("The playlist \"" + name + "\" was not saved: " + e.what());
    return report_save(name, e.what());
  }
  playlist.set_has_file();
  return report_save(name, "");
}

void remove_files(const Playlist& playlist) {
  // Only our own files go, and only from the playlists folder (a link there goes, not the
  // file it points at). The videos are the user's.
  const auto remove = [](const std::string& path, const char* what) {
    std::error_code ec;
    if (!system_utils::is_inside_folder(path, Paths::SERIES_DIR())) return;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    if (!fs::remove(path, ec) && ec)
      print_error(std::string(what) + " \"" + path + "\" can not be deleted: " + ec.message());
  };
  if (const auto cover = playlist.get_icon_path(false)) remove(*cover, "The cover");
  remove(playlist.get_save_path(), "The playlist file");
}

SaveQueue::SaveQueue() : thread_([this] { run(); }) {}

SaveQueue::~SaveQueue() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();  // what was asked is written first
}

void SaveQueue::save(const PlaylistPtr& playlist) {
  if (!playlist) return;
  {
    std::lock_guard guard(lock_);
    // Asked again before its save began: that save writes the latest state anyway.
    if (std::find(pending_.begin(), pending_.end(), playlist) != pending_.end()) return;
    pending_.push_back(playlist);
  }
  wake_.notify_one();
}

void SaveQueue::forget(const PlaylistPtr& playlist) {
  std::unique_lock guard(lock_);
  std::erase(pending_, playlist);
  idle_.notify_all();
  // The one being written may be this one: its file must be there before it is deleted.
  idle_.wait(guard, [this] { return !busy_; });
}

void SaveQueue::wait() {
  std::unique_lock guard(lock_);
  idle_.wait(guard, [this] { return pending_.empty() && !busy_; });
}

void SaveQueue::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) break;  // stopping, with nothing left to write
    const PlaylistPtr playlist = pending_.front();
    pending_.erase(pending_.begin());
    busy_ = true;
    guard.unlock();
    try {
      playlist_factory::save(*playlist);
    } catch (const std::exception& e) {
      // (Out of memory building a huge text, say: told as any failed save, and the thread
      // goes on with the others.)
      print_error("The playlist \"" + playlist->get_name() + "\" was not saved: " + e.what());
      report_save(playlist->get_name(), e.what());
    }
    guard.lock();
    busy_ = false;
    idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace playlist_factory
