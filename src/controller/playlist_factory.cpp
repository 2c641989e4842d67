#include "playlist_factory.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(BLANKS);
  return std::string(text.substr(first, last - first + 1));
}

// The reader's own complaints go straight to standard output: the text, a blank, the line.
void report(const std::string& text, const std::string& offending) {
  const std::string line = text + " " + offending + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> columns;
  std::size_t start = 0;
  while (true) {
    const auto at = line.find(separator, start);
    columns.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return columns;
    start = at + 1;
  }
}

// Name and value of a column, split at its first "="; false when there is none.
bool split_column(const std::string& column, std::string& name, std::string& value) {
  const auto at = column.find(VALUE_SEPARATOR);
  if (at == std::string::npos) return false;
  name = trim(std::string_view(column).substr(0, at));
  value = trim(std::string_view(column).substr(at + 1));
  return true;
}

bool has_separator(const std::string& path) { return path.find_first_of("/\\") != std::string::npos; }

bool load_value_boolean(const std::string& value, bool default_value, const std::string& name) {
  gchar* lowered = g_ascii_strdown(trim(value).c_str(), -1);
  const std::string v = lowered;
  g_free(lowered);
  if (v == "true") return true;
  if (v == "false") return false;
  print_warning("\tError getting " + name);
  return default_value;
}

long long load_value_int(const std::string& value, long long default_value, const std::string& name) {
  std::string_view text = value;
  if (text.starts_with('+')) text.remove_prefix(1);
  long long result = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    print_warning("\tError getting " + name);
    return default_value;
  }
  return result;
}

std::string bool_text(bool value) { return value ? "True" : "False"; }

void load_settings(Playlist& playlist, const std::vector<std::string>& lines) {
  bool hidden = false, random = false, keep_playing = false;
  long long start_at = 0, audio_track = Track::UNDEFINED, subtitles_track = Track::UNDEFINED;
  std::string current_video_hash;
  for (const auto& line : lines) {
    std::string name, value;
    if (!split_column(line, name, value)) {
      print_error("Error parsing header, line=" + line);
      continue;
    }
    if (name == "hidden") hidden = load_value_boolean(value, hidden, name);
    else if (name == "random") random = load_value_boolean(value, random, name);
    else if (name == "keep_playing") keep_playing = load_value_boolean(value, keep_playing, name);
    else if (name == "start_at") start_at = load_value_int(value, start_at, name);
    else if (name == "audio_track") audio_track = load_value_int(value, audio_track, name);
    else if (name == "subtitles_track") subtitles_track = load_value_int(value, subtitles_track, name);
    else if (name == "current_video_hash") current_video_hash = value;
    else print_error("Error: wrong attr name on line=" + line);
  }
  playlist.set_hidden(hidden);
  playlist.set_random(random);
  playlist.set_keep_playing(keep_playing);
  playlist.set_audio_track(static_cast<double>(audio_track));
  playlist.set_subtitles_track(static_cast<double>(subtitles_track));
  playlist.set_start_at(static_cast<double>(start_at));
  playlist.set_current_video_hash(current_video_hash);
}

void load_playlist_paths(Playlist& playlist, const std::vector<std::string>& lines, const std::string& file_path) {
  std::vector<PlaylistPathPtr> folders;
  for (const auto& line : lines) {
    const auto columns = split(line, COLUMN_SEPARATOR);
    const std::string path = trim(columns.front());
    if (!has_separator(path)) {
      report("\tError: invalid path", line);
      continue;
    }
    bool recursive = false, startup_discover = false;
    for (std::size_t i = 1; i < columns.size(); ++i) {
      std::string name, value;
      if (!split_column(columns[i], name, value)) {
        report("\tWarning: Path with invalid column.", line);
        continue;
      }
      if (name == "recursive") recursive = load_value_boolean(value, recursive, name);
      else if (name == "startup_discover") startup_discover = load_value_boolean(value, startup_discover, name);
      else report("\tWarning: Path with ignored parameter", line);
    }
    folders.push_back(std::make_shared<PlaylistPath>(path, recursive, startup_discover));
  }
  for (const auto& folder : folders) {
    if (!playlist.add_playlist_path(folder)) print_error("rejected path=" + file_path);
  }
}

void load_videos(Playlist& playlist, const std::vector<std::string>& lines, const DurationFunction& get_duration) {
  std::unordered_map<std::string, std::string> loaded;  // hash -> path
  std::unordered_set<std::string> loaded_paths;
  for (const auto& line : lines) {
    const auto columns = split(line, COLUMN_SEPARATOR);
    const std::string hash = trim(columns.front());
    if (hash.size() < static_cast<std::size_t>(settings::VIDEO_HASH_SIZE)) {
      report("\tError: Video with invalid hash.", line);
      continue;
    }
    long long duration = 0, progress = 0, size = 0, rating = 0;
    bool ignore = false;
    std::string path, name;
    bool has_path = false;
    for (std::size_t i = 1; i < columns.size(); ++i) {
      std::string attr, value;
      if (!split_column(columns[i], attr, value)) {
        report("\tWarning: Video with invalid column.", line);
        continue;
      }
      if (attr == "path") {
        if (has_separator(value)) {
          path = value;
          has_path = true;
        } else {
          report("\tError: Video with invalid path.", line);
        }
      } else if (attr == "name") name = value;
      else if (attr == "progress") progress = load_value_int(value, progress, attr);
      else if (attr == "duration") duration = load_value_int(value, duration, attr);
      else if (attr == "size") size = load_value_int(value, size, attr);
      else if (attr == "rating") rating = load_value_int(value, rating, attr);
      else if (attr == "ignore") ignore = load_value_boolean(value, ignore, attr);
      else report("\tWarning: Video with ignored parameter", line);
    }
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
    std::error_code ec;
    if (fs::exists(path, ec)) {
      if (duration <= 0 && get_duration) duration = get_duration(path);
      if (size <= 0) {
        const auto bytes = fs::file_size(path, ec);
        if (!ec) size = static_cast<long long>(bytes);
      }
    }
    auto video = std::make_shared<Video>(hash, path, name);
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

// A value that holds a line break or "|" can not be stored in one line of the file.
bool storable(const std::string& value) { return value.find_first_of("|\n\r") == std::string::npos; }

}  // namespace

std::vector<std::string> get_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string line = trim(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!line.empty() && line.front() != '#') lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> get_section_content(const std::vector<std::string>& lines, const std::string& marker) {
  std::vector<std::string> content;
  auto it = std::find(lines.begin(), lines.end(), marker);
  if (it == lines.end()) return content;
  for (++it; it != lines.end(); ++it) {
    if (*it == marker) continue;  // a repeated marker inside the run
    if (it->starts_with('[')) break;
    content.push_back(*it);
  }
  return content;
}

PlaylistPtr load(const std::string& file_path, const DurationFunction& get_duration) {
  print_debug("Path=" + file_path);
  std::ifstream in(file_path, std::ios::binary);
  if (!in) throw std::runtime_error("Can not open the playlist file \"" + file_path + "\"");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Can not read the playlist file \"" + file_path + "\"");
  const std::string text = buffer.str();
  const char* bad = nullptr;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &bad)) {
    throw std::runtime_error("The playlist file \"" + file_path + "\" is not valid UTF-8 (byte " +
                             std::to_string(bad - text.data()) + ")");
  }
  const auto lines = get_lines(text);
  auto playlist = std::make_shared<Playlist>();
  playlist->set_name(fs::path(file_path).filename().string());
  load_settings(*playlist, get_section_content(lines, SaveParams::Section::settings));
  load_playlist_paths(*playlist, get_section_content(lines, SaveParams::Section::sources), file_path);
  load_videos(*playlist, get_section_content(lines, SaveParams::Section::videos), get_duration);
  return playlist;
}

std::string to_text(const Playlist& playlist) {
  const auto guard = playlist.lock();
  std::string text = PLAYLIST_SETTINGS_HEADER;
  text += "\n\n";
  text += SaveParams::Section::settings;
  text += "\n\n";
  text += "hidden=" + bool_text(playlist.get_hidden()) + "\n";
  text += "random=" + bool_text(playlist.get_random()) + "\n";
  text += "keep_playing=" + bool_text(playlist.get_keep_playing()) + "\n";
  text += "start_at=" + std::to_string(playlist.get_start_at()) + "\n";
  text += "audio_track=" + std::to_string(playlist.get_audio_track()) + "\n";
  text += "subtitles_track=" + std::to_string(playlist.get_subtitles_track()) + "\n";
  text += "current_video_hash=" + playlist.get_current_video_hash() + "\n";
  text += "\n\n";
  text += SaveParams::Section::sources;
  text += "\n\n";
  for (const auto& folder : playlist.get_playlist_paths()) {
    if (!storable(folder->get_path())) {
      print_error("A source folder can not be stored, its path holds \"|\" or a line break: " + folder->get_path());
      continue;
    }
    text += folder->get_path() + "|recursive=" + bool_text(folder->get_recursive()) +
            "|startup_discover=" + bool_text(folder->get_startup_discover()) + "\n";
  }
  text += "\n\n";
  text += SaveParams::Section::videos;
  text += "\n\n";
  const auto videos = playlist.get_videos();
  text.reserve(text.size() + videos.size() * 200);
  for (const auto& v : videos) {
    const std::string path = v->get_path();
    const std::string name = v->get_name();
    if (!storable(path) || !storable(name)) {
      print_error("A video can not be stored, its path or name holds \"|\" or a line break: " + path);
      continue;
    }
    text += v->get_hash();
    text += "|duration=" + std::to_string(v->get_duration());
    text += "|progress=" + std::to_string(v->get_progress());
    text += "|ignore=" + bool_text(v->get_ignore());
    text += "|path=" + path;
    text += "|name=" + name;
    text += "|size=" + std::to_string(v->get_size());
    text += "|rating=" + std::to_string(v->get_rating());
    text += "\n";
  }
  return text;
}

bool save(const Playlist& playlist) {
  std::string text, path, name;
  {
    // The text is built under the playlist's lock, so the file matches one moment of the
    // playlist; the disk work runs after it, so discovery is not held up by it.
    const auto guard = playlist.lock();
    if (playlist.get_load_status() == LoadStatus::WAITING_LOAD) return false;
    name = playlist.get_name();
    path = playlist.get_save_path();
    text = to_text(playlist);
  }
  print_debug("Saving... " + name);
  const std::string& folder = Paths::SERIES_DIR();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      print_error("Can not create the playlists folder \"" + folder + "\": " + ec.message());
      return false;
    }
  }
  try {
    system_utils::write_file_atomic(path, text);
  } catch (const std::exception& e) {
    print_error("The playlist \"" + name + "\" was not saved: " + e.what());
    return false;
  }
  return true;
}

}  // namespace playlist_factory
