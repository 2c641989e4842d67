#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include "chapters.h"
#include "test_support.h"

using chapters::Chapter;
using intro_finder::Intro;

TEST(Chapters, TitlesOfOpeningsAndEndingsAreKnown) {
  const std::pair<const char*, int> cases[] = {
      // 1 opening, 2 ending, 0 neither
      {"Intro", 1},       {"OPENING", 1},       {"OP", 1},     {"Opening 2", 1}, {"op1", 1},
      {" Opening ", 1},   {"Credits", 2},       {"Ending", 2}, {"ED", 2},        {"ed2", 2},
      {"End Credits", 2}, {"Outro", 2},         {"Part A", 0}, {"", 0},          {"Operation", 0},
      {"Edition", 0},     {"Opening scene", 0}, {"Ed Wood", 0}};
  for (const auto& [title, kind] : cases) {
    EXPECT_EQ(chapters::is_opening_title(title), kind == 1) << title;
    EXPECT_EQ(chapters::is_ending_title(title), kind == 2) << title;
  }
}

TEST(Chapters, TheOpeningAndEndingLastToTheNextChapter) {
  const std::vector<Chapter> list = {
      {0, -1, "Prologue"}, {5000, -1, "Opening"}, {25000, -1, "Part A"}, {45000, -1, "Ending"}};
  EXPECT_EQ(chapters::opening(list, 60000), (Intro{5, 25}));
  EXPECT_EQ(chapters::ending(list, 60000), (Intro{45, 60}));  // the last: to the video's end
  EXPECT_FALSE(chapters::ending(list, -1));                   // the video's length is not known yet
  EXPECT_FALSE(chapters::opening({{0, -1, "Part A"}}, 60000));
  // A chapter's own end counts; a sub-chapter starting with it does not end it.
  EXPECT_EQ(chapters::opening({{5000, 20000, "OP"}, {5000, -1, "Song"}, {30000, -1, "A"}}, 600000),
            (Intro{5, 20}));
  // Out of place or too long for what they are called: not taken. Opening credits of a
  // film called "Credits", an "Ending" that is its last half hour, a 10-minute "Intro".
  EXPECT_FALSE(chapters::ending({{0, -1, "Credits"}, {120000, -1, "Film"}}, 6000000));
  EXPECT_FALSE(chapters::ending({{0, -1, "Film"}, {4200000, -1, "Ending"}}, 6000000));
  EXPECT_FALSE(chapters::opening({{0, -1, "Intro"}, {600000, -1, "Part 1"}}, 6000000));
  EXPECT_EQ(chapters::index_at(list, 0), 0);
  EXPECT_EQ(chapters::index_at(list, 24999), 1);
  EXPECT_EQ(chapters::index_at(list, 25000), 2);
  EXPECT_EQ(chapters::index_at(list, 70000), 3);
  EXPECT_EQ(chapters::index_at({{1000, -1, ""}}, 0), -1);
}

// The table of contents of a Matroska file made by ffmpeg, as GStreamer reads it.
TEST(Chapters, AreReadFromAMatroskaFile) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
  ASSERT_NE(discoverer, nullptr);
  gchar* uri = gst_filename_to_uri(test_support::media("chapters.mkv").c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
  g_free(uri);
  ASSERT_NE(info, nullptr) << (error ? error->message : "");
  const auto found = chapters::from_toc(gst_discoverer_info_get_toc(info));
  gst_discoverer_info_unref(info);
  g_object_unref(discoverer);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1], (Chapter{5000, 25000, "Opening"}));
  EXPECT_EQ(found[3].title, "Ending");
  EXPECT_EQ(found[3].start_ms, 45000);
  EXPECT_TRUE(chapters::from_toc(nullptr).empty());
}
