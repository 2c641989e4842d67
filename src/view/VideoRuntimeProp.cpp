/*
 * Holds the playback state of one video and builds readable names for its streams from GStreamer
 * tags. Streams are added as label and id pairs, and the track setters then look up the id by
 * position, so a list has to be filled before a track in it is chosen. Separately,
 * format_player_tags reads tags through get_player_tag and cleans the title with
 * format_track_description.
 */
#include "VideoRuntimeProp.h"

#include <glib.h>
#include <gst/gst.h>

#include <sstream>

#include "Playlist.h"
#include "system_utils.h"

// A negative start becomes 0. The cast comes before the multiplication because a large count of
// seconds times 1000 could overflow an int.
VideoRuntimeProp::VideoRuntimeProp(const std::string& file_path, int start_at_seconds, int subtitles,
                                   int audio, bool play_at_once)
    : path(system_utils::normalize_path(file_path)),
      start_at_ms(start_at_seconds < 0 ? 0 : static_cast<long long>(start_at_seconds) * 1000),
      subtitles_track(subtitles),
      audio_track(audio),
      play(play_at_once) {}

// Zero or a negative duration is stored as 0, and the start is then pulled down to the end: start
// 90000 with duration 60000 gives 60000.
void VideoRuntimeProp::set_duration(long long ms) {
  duration_ms = ms > 0 ? ms : 0;
  if (start_at_ms > duration_ms) start_at_ms = duration_ms;
}

void VideoRuntimeProp::set_position(long long milliseconds) {
  position_ms = milliseconds;
  // Negative values pass through undivided, since -1 / 1000 would truncate to 0 and look like a
  // real position.
  position_s = milliseconds > 0 ? milliseconds / 1000 : milliseconds;
}

void VideoRuntimeProp::add_audio_stream(const std::string& label, const std::string& gst_id) {
  audio_streams.emplace_back(label, gst_id);
}

void VideoRuntimeProp::add_subtitle_stream(const std::string& label, const std::string& gst_id) {
  subtitle_streams.emplace_back(label, gst_id);
}

// The id is resolved now, not on reading; a number outside the list is kept in audio_track but
// leaves the id empty.
void VideoRuntimeProp::set_audio_track(int value) {
  audio_track = value;
  audio_stream_id = (value == Track::DISABLED || value < 0 || value >= static_cast<int>(audio_streams.size()))
                        ? ""
                        : audio_streams[static_cast<std::size_t>(value)].second;
}

void VideoRuntimeProp::set_subtitles_track(int index) {
  subtitles_track = index;
  subtitle_stream_id =
      (index == Track::DISABLED || index < 0 || index >= static_cast<int>(subtitle_streams.size()))
          ? ""
          : subtitle_streams[static_cast<std::size_t>(index)].second;
}

int VideoRuntimeProp::external_index(const std::string& file) const {
  for (std::size_t i = 0; i < external_subtitles.size(); ++i)
    if (external_subtitles[i].path == file) return static_cast<int>(i);
  return -1;
}

// Track numbers and the chosen audio and subtitle ids stay as they were until the track setters
// run again.
void VideoRuntimeProp::clear_streams() {
  audio_streams.clear();
  subtitle_streams.clear();
  audio_languages.clear();
  subtitle_languages.clear();
  video_stream_id.clear();
}

std::string format_track_description(const std::optional<std::string>& description) {
  if (!description) return "";
  std::string text = *description;
  for (char& c : text) {
    if (c == '_' || c == '.') c = ' ';
  }
  // Words joined by single blanks, both ends trimmed.
  std::istringstream words(text);
  std::string word, joined;
  while (words >> word) joined += (joined.empty() ? "" : " ") + word;
  text.clear();
  // Brackets go but their content stays: "(eng) [forced]" becomes "eng forced". Comparing bytes is
  // enough, as ASCII values never occur inside a multi-byte UTF-8 character.
  for (char c : joined) {
    if (c != '[' && c != ']' && c != '(' && c != ')') text += c;
  }
  // Title case over Unicode letters: a cased letter after a non-cased character starts a word.
  std::string titled;
  bool after_cased = false;
  for (const char* p = text.c_str(); *p;) {
    const gunichar c = g_utf8_get_char_validated(p, -1);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {  // not UTF-8: keep the byte
      titled += *p++;
      after_cased = false;
      continue;
    }
    const bool cased = g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c);
    const gunichar out = cased ? (after_cased ? g_unichar_tolower(c) : g_unichar_toupper(c)) : c;
    char buffer[8];
    // The buffer gets no terminating zero, so the returned byte count sets the length to append.
    titled.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(out, buffer)));
    after_cased = cased;
    p = g_utf8_next_char(p);
  }
  auto trim = [](std::string s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  };
  text = trim(titled);
  // A generic prefix up to the first dash is dropped: "Track 2 - Commentary" leaves "Commentary".
  if (text.find("Track") != std::string::npos && text.find('-') != std::string::npos) {
    text = trim(text.substr(text.find('-') + 1));
  }
  if (text.starts_with("Track ")) return "";
  return text;
}

std::optional<std::string> get_player_tag(const GstTagList* tags, const char* tag_name) {
  if (tags == nullptr) return std::nullopt;
  gchar* value = nullptr;
  if (!gst_tag_list_get_string(tags, tag_name, &value) || value == nullptr) return std::nullopt;
  // GStreamer hands over an allocated string, so it is copied and freed before the "unknown" test
  // can return.
  std::string text = value;
  g_free(value);
  if (g_ascii_strcasecmp(text.c_str(), "unknown") == 0) return std::nullopt;
  return text;
}

std::string format_player_tags(const GstTagList* tags) {
  std::string language = get_player_tag(tags, GST_TAG_LANGUAGE_CODE).value_or("");
  if (language.empty()) {
    language = "??";
  } else {
    gchar* upper = g_utf8_strup(language.c_str(), -1);
    language = upper;
    g_free(upper);
  }
  auto description = get_player_tag(tags, GST_TAG_TITLE);
  // The description is used only when the title is absent or "unknown"; a title such as "Track 3"
  // still wins and yields the language alone.
  if (!description) description = get_player_tag(tags, GST_TAG_DESCRIPTION);
  const std::string formatted = format_track_description(description);
  return formatted.empty() ? language : language + " - " + formatted;
}
