#pragma once
// The record of one requested video in the player, and how its streams are named for the
// user. Display-free, so it is tested without a window.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "subtitle_files.h"

typedef struct _GstTagList GstTagList;

class VideoRuntimeProp {
 public:
  VideoRuntimeProp(const std::string& path, int start_at_seconds, int subtitles_track, int audio_track,
                   bool play);

  void set_duration(long long duration_ms);
  void set_position(long long milliseconds);
  void add_audio_stream(const std::string& label, const std::string& gst_id);
  void add_subtitle_stream(const std::string& label, const std::string& gst_id);
  void set_video_stream_id(const std::string& gst_id) { video_stream_id = gst_id; }
  const std::string& get_video_stream_id() const { return video_stream_id; }
  const std::string& get_audio_stream_id() const { return audio_stream_id; }
  const std::string& get_subtitles_stream_id() const { return subtitle_stream_id; }
  void set_audio_track(int value);
  void set_subtitles_track(int index);
  void set_async_handled() { async_handled = true; }
  bool get_async_handled() const { return async_handled; }
  // Forgets the streams of an earlier collection.
  void clear_streams();
  // The place of a subtitle file in `external_subtitles`, -1 when it is not there.
  int external_index(const std::string& path) const;

  std::string path;
  long long start_at_ms;
  int subtitles_track;
  int audio_track;
  bool play;
  long long position_ms = -1;
  long long position_s = -1;
  long long duration_ms = -1;
  std::vector<std::pair<std::string, std::string>> audio_streams;     // (label, stream id)
  std::vector<std::pair<std::string, std::string>> subtitle_streams;  // (label, stream id)
  std::string video_stream_id;
  std::string audio_stream_id;
  std::string subtitle_stream_id;
  bool async_handled = false;
  // Subtitle files beside the video (found when it loads) and those the user added; the
  // one shown by the player itself (-1 none: the video's own track, if any, shows).
  std::vector<subtitle_files::Found> external_subtitles;
  int external_shown = -1;
  bool externals_known = false;   // the search beside the video has ended
  bool collection_seen = false;   // the video's own streams are known
  bool subtitles_chosen = false;  // the user chose in the menu: nothing automatic any more
  bool audio_chosen = false;      // (and the engine's news of an earlier choice is dropped)
  bool subtitles_wanted = true;   // the playlist does not turn subtitles off
  // Each stream's language (subtitle_files::language_key; "" none), by track number.
  std::vector<std::string> audio_languages, subtitle_languages;
};

// "english_sdh" -> "English Sdh"; "Track 3" -> "".
std::string format_track_description(const std::optional<std::string>& description);
// A tag's text, none for a missing tag or one that reads "unknown" in any case.
std::optional<std::string> get_player_tag(const GstTagList* tags, const char* tag_name);
// "EN - Commentary", or the language alone ("??" when unknown).
std::string format_player_tags(const GstTagList* tags);
