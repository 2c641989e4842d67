// Subtitle files: found beside their video, read whatever their size and encoding, parsed
// into cues by GStreamer's own parser.
#include <gtest/gtest.h>

#include <filesystem>

#include "subtitle_files.h"
#include "test_support.h"

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

namespace {

// Gives paths relative to the temporary folder, in the order they were found, so the expected
// lists can be written as plain names and the ranking can still be checked.
std::vector<std::string> names(const std::vector<subtitle_files::Found>& found, const fs::path& base) {
  std::vector<std::string> result;
  for (const auto& f : found) result.push_back(fs::relative(f.path, base).string());
  return result;
}

}  // namespace

TEST(SubtitleFiles, AreFoundBesideTheVideoAndInASubsFolderBestFirst) {
  TempDir dir;
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nx\n";
  // Each file gets the same valid SRT text, even the video and the picture, so only names and
  // places can explain which ones are picked.
  for (const char* name :
       {"Show S01E01.mkv", "Show S01E01.srt", "Show S01E01.en.srt", "Show S01E01.fr.forced.SRT",
        "Show S01E01.pt-BR.sdh.vtt",
        // Not this video's: another name, a longer name, a picture, another episode.
        "Show S01E01 Extra.srt", "Show S01E010.srt", "Show S01E01.en.jpg", "Show S01E02.en.srt"})
    write_file(dir / name, srt);
  // This makes "Subs" as well, which the German file below also needs.
  fs::create_directories(dir.path() / "Subs" / "Show S01E01");
  // The upper-case name shows that the sub-folder is recognised whatever its case.
  fs::create_directories(dir.path() / "SUBTITLES");
  write_file(dir / "Subs/Show S01E01.de.srt", srt);
  // The file name says nothing of the video here; it counts because the folder holding it bears
  // the video's name. In a shared folder the file itself must match, so "Other.it.srt" is left
  // out.
  write_file(dir / "Subs/Show S01E01/2_English.srt", srt);
  write_file(dir / "SUBTITLES/Show S01E01.it.srt", srt);
  write_file(dir / "SUBTITLES/Other.it.srt", srt);
  fs::create_directories(dir.path() / "Show S01E01.es.srt");  // a folder, not a file

  const auto found = subtitle_files::find_beside(dir / "Show S01E01.mkv");
  auto got = names(found, dir.path());
  // The sub-folders' order depends on the folder listing; beside the video comes first.
  ASSERT_EQ(got.size(), 7u) << testing::PrintToString(got);
  // The bare name ranks first, before the names with a language. Slicing at 4 relies on the size
  // assertion above, which ends the test on any other count.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
            (std::vector<std::string>{"Show S01E01.srt", "Show S01E01.en.srt", "Show S01E01.fr.forced.SRT",
                                      "Show S01E01.pt-BR.sdh.vtt"}));
  // Sorting is by byte value: "SUBTITLES" comes before "Subs" because 'U' is below 'u', and "Show
  // S01E01.de" before "Show S01E01/" because '.' is below '/'.
  std::sort(got.begin() + 4, got.end());
  EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()),
            (std::vector<std::string>{"SUBTITLES/Show S01E01.it.srt", "Subs/Show S01E01.de.srt",
                                      "Subs/Show S01E01/2_English.srt"}));
  // A name with no tag after the video's gives an empty language and the bare file name as label.
  // Otherwise the label starts with the tags, and the file name follows in brackets.
  EXPECT_EQ(found[0].label, "Show S01E01.srt");
  EXPECT_EQ(found[0].language, "");
  EXPECT_EQ(found[1].label, "EN (Show S01E01.en.srt)");
  EXPECT_EQ(found[1].language, "en");
  EXPECT_EQ(found[2].label, "FR Forced (Show S01E01.fr.forced.SRT)");
  EXPECT_EQ(found[3].label, "PT-BR SDH (Show S01E01.pt-BR.sdh.vtt)");
  EXPECT_EQ(subtitle_files::language_key(found[3].language), "pt-br");
  // This file's place among the last three is not fixed, so it is looked up by name.
  for (const auto& f : found) {
    if (f.path.ends_with("2_English.srt")) {
      EXPECT_EQ(f.label, "English (2_English.srt)");
    }
  }
  // A folder that can not be read, a video in a missing folder: nothing, no exception.
  EXPECT_TRUE(subtitle_files::find_beside(dir / "missing/Video.mkv").empty());
}

TEST(SubtitleFiles, TextIsReadInTheEncodingItWasWrittenIn) {
  const std::string cafe = "Caf\xC3\xA9 \xC3\xA0 l'\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xC5\x93uvre";  // UTF-8
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> text;
    const char* encoding;
  };
  // The UTF-16 and JPEG bytes contain zeros, so their lengths are given; without one, std::string
  // would stop at the first zero. The little-endian literal is split after its mark because
  // "\xFEC" would be read as a single hex escape.
  const Case cases[] = {
      {"UTF-8", cafe, cafe, "UTF-8"},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + cafe, cafe, "UTF-8"},
      // Windows-1252: é, à, an em dash and "oe" are single bytes.
      {"Windows-1252", "Caf\xE9 \xE0 l'\xE9t\xE9 \x97 \x9Cuvre", cafe, "WINDOWS-1252"},
      // A byte Windows-1252 leaves undefined: read as ISO-8859-1 (a control character).
      {"ISO-8859-1", "Caf\xE9\x81", std::string("Caf\xC3\xA9\xC2\x81"), "ISO-8859-1"},
      {"UTF-16LE with a mark",
       std::string("\xFF\xFE"
                   "C\0a\0f\0\xE9\0",
                   10),
       std::string("Caf\xC3\xA9"), "UTF-16LE"},
      {"UTF-16BE with a mark", std::string("\xFE\xFF\0C\0a\0f\0\xE9", 10), std::string("Caf\xC3\xA9"),
       "UTF-16BE"},
      {"UTF-16LE without a mark", std::string("1\0\n\0H\0i\0\n\0", 10), std::string("1\nHi\n"), "UTF-16LE"},
      {"a JPEG named .srt", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01", 13), std::nullopt, ""},
  };
  // The encoding starts empty for each case, and must still be empty when the bytes are refused as
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string encoding;
    EXPECT_EQ(subtitle_files::to_utf8(c.bytes, &encoding), c.text);
    EXPECT_EQ(encoding, c.encoding);
  }
}

TEST(SubtitleFiles, AnyValidFileGivesItsCuesWhateverItsSize) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<subtitle_files::Cue> cues;
  };
  // Cue times are in nanoseconds, so 00:01:01,250 is 61250000000.
  const long long s = 1000000000LL;
  // The expected text is markup: a bare "&" becomes "&amp;" while the <i> tags stay. CRLF inside a
  // cue becomes "\n", and the line end after its last line is dropped.
  const Case cases[] = {
      // 42 bytes, one cue, no blank line after it: too short for GStreamer's type finding.
      {"a tiny SRT", "1\n00:00:01,000 --> 00:00:09,000\nTiny cue.\n", {{1 * s, 9 * s, "Tiny cue."}}},
      {"SRT with markup and CRLF",
       "1\r\n00:00:01,500 --> 00:00:02,000\r\n<i>Caf\xC3\xA9</i> & co\r\n\r\n2\r\n00:01:00,000 --> "
       "00:01:01,250\r\nTwo\r\nlines\r\n",
       {{1500000000LL, 2 * s, "<i>Caf\xC3\xA9</i> &amp; co"}, {60 * s, 61250000000LL, "Two\nlines"}}},
      {"WebVTT",
       "WEBVTT\n\n00:00:03.000 --> 00:00:04.500\nFrom the web\n",
       {{3 * s, 4500000000LL, "From the web"}}},
      {"SubViewer",
       "[INFORMATION]\n[END INFORMATION]\n00:00:05.00,00:00:06.00\nSubViewer line\n",
       {{5 * s, 6 * s, "SubViewer line"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<subtitle_files::Cue> cues;
    ASSERT_NO_THROW(cues = subtitle_files::parse_cues(c.text));
    // The loop below indexes both lists by the same number, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(cues.size(), c.cues.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
      EXPECT_EQ(cues[i].start_ns, c.cues[i].start_ns) << i;
      EXPECT_EQ(cues[i].end_ns, c.cues[i].end_ns) << i;
      EXPECT_EQ(cues[i].markup, c.cues[i].markup) << i;
    }
  }
}

TEST(SubtitleFiles, AnAssScriptGivesTheTextOfItsDialogue) {
  // Four Dialogue lines give three cues: the one between {\p1} and {\p0} is a drawing with no text
  // to show, and the Comment line is skipped. The first two are out of time order on purpose, as
  // cues must come back sorted by start. Text is the last of ten fields, so only the first nine
  // commas separate fields and "Later, with a comma" stays whole.
  const std::string script =
      "\xEF\xBB\xBF[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontsize\nStyle: "
      "Default,20\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Comment: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,a comment\n"
      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Later, with a comma\n"
      "Dialogue: 0,0:00:01.50,0:00:02.25,Default,,0,0,0,,{\\i1}Two{\\i0}\\Nlines & <more>\n"
      "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\p1}m 0 0 l 10 0 10 10{\\p0}\n"
      "Dialogue: 0,1:00:00.00,1:00:01.00,Default,,0,0,0,,An\\hhour\n";
  // The script starts with a byte order mark, so it goes through to_utf8 before it is recognised
  // and parsed.
  const auto text = subtitle_files::to_utf8(script);
  ASSERT_TRUE(text);
  ASSERT_TRUE(subtitle_files::is_styled_script(*text));
  const auto cues = subtitle_files::parse_script(*text);
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].start_ns, 1500000000LL);
  EXPECT_EQ(cues[0].end_ns, 2250000000LL);
  // Override tags in braces vanish, \N becomes a line break, and "&", "<" and ">" are escaped so
  // that they show as typed.
  EXPECT_EQ(cues[0].markup, "Two\nlines &amp; &lt;more&gt;");
  EXPECT_EQ(cues[1].markup, "Later, with a comma");
  EXPECT_EQ(cues[2].start_ns, 3600LL * 1000000000LL);
  EXPECT_EQ(cues[2].markup, "An hour");
}

TEST(SubtitleFiles, WhatIsNotSubtitlesIsRefusedWithAReason) {
  TempDir dir;
  write_file(dir / "notes.srt", "Just some notes, not subtitles at all.\n");
  write_file(dir / "picture.srt", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01", 16));
  write_file(dir / "styled.srt", "[Script Info]\nScriptType: v4.00+\n\n[Events]\n");
  for (const char* name : {"notes.srt", "picture.srt", "styled.srt"}) {
    SCOPED_TRACE(name);
    // Only NotSubtitles is caught, so any other exception fails the test. ADD_FAILURE is reached
    // only if the read returns normally.
    try {
      subtitle_files::read_subtitles(dir / name);
      ADD_FAILURE() << "read as subtitles";
    } catch (const subtitle_files::NotSubtitles& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
  }
  EXPECT_THROW(subtitle_files::read_subtitles(dir / "missing.srt"), std::runtime_error);
  // A Windows-1252 file reads with its accents.
  write_file(dir / "french.srt", "1\n00:00:01,000 --> 00:00:02,000\nD\xE9j\xE0 vu\n");
  const auto cues = subtitle_files::read_subtitles(dir / "french.srt").cues;
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].markup, "D\xC3\xA9j\xC3\xA0 vu");
}

TEST(SubtitleFiles, TheCuesShowingAtATime) {
  const long long s = 1000000000LL;
  // The first two cues overlap from 2 s to 3 s, where both must show, one per line in list order.
  const std::vector<subtitle_files::Cue> cues = {
      {1 * s, 3 * s, "one"}, {2 * s, 4 * s, "two"}, {10 * s, 11 * s, "three"}};
  // A cue shows from its start up to, but not including, its end: at 3 s "one" has gone, and "two"
  // lasts until one nanosecond before 4 s.
  const std::pair<long long, const char*> cases[] = {
      {0, ""},     {1 * s - 1, ""},   {1 * s, "one"}, {2 * s, "one\ntwo"}, {3 * s, "two"}, {4 * s - 1, "two"},
      {4 * s, ""}, {10 * s, "three"}, {11 * s, ""},   {-5 * s, ""},
  };
  for (const auto& [time, shown] : cases) EXPECT_EQ(subtitle_files::markup_at(cues, time), shown) << time;
  EXPECT_EQ(subtitle_files::markup_at({}, s), "");
}

TEST(SubtitleFiles, LanguageCodesCompareInOneForm) {
  // Both three-letter codes for French, "fre" and "fra", give "fr". "und" counts as no language,
  // and an unknown code such as "xyz" passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"eng", "en"},      {"EN", "en"},       {"fre", "fr"}, {"fra", "fr"}, {"jpn", "ja"},
      {"pt-BR", "pt-br"}, {"pt_BR", "pt-br"}, {"und", ""},   {"", ""},      {"xyz", "xyz"},
  };
  for (const auto& [code, key] : cases) EXPECT_EQ(subtitle_files::language_key(code), key) << code;
  // Only codes are remembered as a playlist's language, not any word of a file name.
  for (const char* code : {"en", "FR", "fre", "jpn", "pt-BR"})
    EXPECT_TRUE(subtitle_files::is_language_code(code)) << code;
  // This check is stricter than language_key: "xyz" keeps its key there but is no language code
  // here.
  for (const char* word : {"English", "Extras", "xyz", "", "und"})
    EXPECT_FALSE(subtitle_files::is_language_code(word)) << word;
}
