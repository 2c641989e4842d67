/*
 * Checks how track descriptions and GStreamer tags become short labels, and how a video's record
 * keeps its times and track choice within bounds. A label joins the language with the title or,
 * without a title, the tidied description, so the second test builds on the rules of the first. No
 * window or running player is needed.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "Playlist.h"
#include "VideoRuntimeProp.h"

TEST(TrackNames, DescriptionsAreTidied) {
  // A leading "Track 3" says nothing and is dropped. Dots, underscores and brackets go, and a
  // letter after a non-letter becomes a capital, hence "Director'S". The two spaces in "English
  // Sdh" are those on either side of the removed bracket.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"english_sdh", "English Sdh"},
      {"[Forced] Subtitles.English", "Forced Subtitles English"},
      {"Track 2 - english.commentary", "English Commentary"},
      {"Track 3", ""},
      {"English ( SDH )", "English  Sdh"},
      {"5.1 surround", "5 1 Surround"},
      {"DIRECTOR'S cut", "Director'S Cut"},
      {"  spaced   out  ", "Spaced Out"},
      {"français", "Français"},
      {std::nullopt, ""},
  };
  for (const auto& [description, formatted] : cases) {
    EXPECT_EQ(format_track_description(description), formatted) << description.value_or("(none)");
  }
}

TEST(TrackNames, LabelsFromTags) {
  gst_init(nullptr, nullptr);
  struct Case {
    const char* language;
    const char* title;
    const char* description;
    const char* label;
  };
  const Case cases[] = {{"en", "Commentary", nullptr, "EN - Commentary"},
                        {"fr", nullptr, nullptr, "FR"},
                        {nullptr, nullptr, nullptr, "??"},
                        {"UnKnown", "unknown", nullptr, "??"},
                        {"de", nullptr, "director_notes", "DE - Director Notes"},
                        {"", "Track 4", nullptr, "??"}};
  for (const auto& c : cases) {
    GstTagList* tags = gst_tag_list_new_empty();
    if (c.language) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_LANGUAGE_CODE, c.language, nullptr);
    if (c.title) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, c.title, nullptr);
    if (c.description)
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DESCRIPTION, c.description, nullptr);
    EXPECT_EQ(format_player_tags(tags), c.label);
    gst_tag_list_unref(tags);
  }
  EXPECT_EQ(format_player_tags(nullptr), "??");  // a stream without a tag list
}

TEST(VideoRecord, StartPositionAndTracks) {
  VideoRuntimeProp record("/v/a\\b.mkv", -5, Track::DISABLED, 1, true);
  EXPECT_EQ(record.path, "/v/a\\b.mkv");  // (a backslash is part of a Linux file name)
  EXPECT_EQ(record.start_at_ms, 0);
  VideoRuntimeProp late("/v/a.mkv", 100, 0, 0, true);
  // The start can settle only once the duration is known: the 100 given above becomes 4600 ms, the
  // very end.
  late.set_duration(4600);
  EXPECT_EQ(late.start_at_ms, 4600);
  late.set_duration(-3);
  EXPECT_EQ(late.duration_ms, 0);
  // Whole seconds, rounded down: 61999 ms is 61 s. -1 stays -1, where a plain division by 1000
  // would give 0.
  const std::pair<long long, long long> positions[] = {{0, 0},    {400, 0}, {999, 0},
                                                       {1000, 1}, {-1, -1}, {61999, 61}};
  for (const auto& [ms, s] : positions) {
    late.set_position(ms);
    EXPECT_EQ(late.position_s, s) << ms;
  }
  // Tracks are counted from 0 in the order they are added, so track 1 is "a1".
  late.add_audio_stream("Default", "a0");
  late.add_audio_stream("EN", "a1");
  late.set_audio_track(1);
  EXPECT_EQ(late.get_audio_stream_id(), "a1");
  late.set_audio_track(Track::DISABLED);
  EXPECT_EQ(late.get_audio_stream_id(), "");
}
