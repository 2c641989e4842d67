/*
 * Finds subtitle files by name, decodes their bytes to UTF-8 and turns them into a list of timed
 * cues that can be asked what shows at a given moment. The search gathers candidates from the
 * video's folder and its subtitle sub-folders, labels them from the words in their names and sorts
 * them best first. Reading goes through one path: the size check, the decoding, then the script
 * parser for a text that opens like a styled script, or a short-lived GStreamer pipeline for the
 * rest. Both parsers return cues ordered by start time, which the lookup by time depends on.
 * Language codes are compared only after being reduced to a common form.
 */
#include "subtitle_files.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gst_support.h"
#include "settings.h"
#include "system_utils.h"

namespace fs = std::filesystem;

namespace subtitle_files {

namespace {

constexpr std::uintmax_t LARGEST_FILE = 32U << 20;  // far above any real subtitle file
// Limits the whole parse, not one wait, and is in microseconds to match g_get_monotonic_time.
constexpr gint64 PARSE_PATIENCE_US = 10 * G_TIME_SPAN_SECOND;

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for the negative values
  // a plain char can hold in non-ASCII text.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The extension comes with its dot, so fewer than two characters means there is none. It is
// lowered before comparing, so an entry of SUBTITLE_FORMATS can match only if it is written in
// lower case and without a dot.
bool subtitle_extension(const fs::path& path) {
  const std::string extension = lower(path.extension().string());
  if (extension.size() < 2) return false;
  for (const auto known : settings::SUBTITLE_FORMATS)
    if (extension.substr(1) == known) return true;
  return false;
}

// Words a release puts after the language: they say what kind of subtitles these are.
bool is_flag(const std::string& word) {
  static constexpr std::array<std::string_view, 9> flags = {
      "forced", "sdh", "cc", "hi", "default", "full", "signs", "songs", "commentary"};
  const std::string lowered = lower(word);
  return std::find(flags.begin(), flags.end(), lowered) != flags.end();
}

// Judges the shape of the word only: "en", "pt-br" and "English" pass, but so does "Extras", while
// "2" fails for its digit. is_language_code is the stricter test.
bool looks_like_language(const std::string& word) {
  if (word.empty() || word.size() > 20) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// "en.forced" -> language "en", label "EN Forced"; "" -> nothing.
Found describe(const fs::path& file, const std::string& parts_text) {
  Found found;
  found.path = file.string();
  std::vector<std::string> parts;
  // The bound includes the text's size, so an empty text or one ending in a dot takes one last
  // turn with an empty part, which is dropped. "en..forced" therefore gives the same two parts as
  // "en.forced".
  for (std::size_t start = 0; start <= parts_text.size();) {
    const std::size_t dot = parts_text.find('.', start);
    const std::string part =
        parts_text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!part.empty()) parts.push_back(part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const auto upper = [](std::string word) {
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
  };
  // Needs a word that is not empty; the splitting above keeps empty parts out.
  const auto capital = [](std::string word) {
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
  };
  std::string language, rest;
  // Flags are tested first because words such as "forced" are all letters and would pass for a
  // language too. The first other word that looks like one becomes the language, and later ones
  // join the rest of the label. found.language keeps the spelling of the file name; only the shown
  // copy changes case, so "pt-br" shows as "PT-BR" and "english" as "English".
  for (const auto& part : parts) {
    std::string word;
    if (is_flag(part)) {
      word = part.size() <= 3 ? upper(part) : capital(lower(part));  // SDH, CC, Forced
    } else if (found.language.empty() && looks_like_language(part)) {
      found.language = part;
      language = part.size() <= 3 || part.find('-') != std::string::npos ? upper(part) : capital(part);
      continue;
    } else {
      word = part;
    }
    rest += (rest.empty() ? "" : " ") + word;
  }
  // The language leads the label wherever it stood in the name: "forced.en" also gives "EN
  // Forced". With no parts at all the label is just the file name, without brackets.
  const std::string shown = language.empty() ? rest : rest.empty() ? language : language + " " + rest;
  const std::string name = system_utils::display_text(file.filename().string());
  found.label = shown.empty() ? name : shown + " (" + name + ")";
  return found;
}

// What find_beside sorts by, kept with the result it belongs to. `place` is also 2, for files from
// a folder kept for one video; `plain` means that nothing follows the video's name.
struct Candidate {
  int place = 0;  // 0 beside the video, 1 in a sub-folder
  bool plain = false;
  std::string key;
  Found found;
};

// The subtitle files of `folder` named after `stem` (`stem.srt`, `stem.<parts>.srt`).
void named_after(const fs::path& folder, const std::string& stem, int place, std::vector<Candidate>& out) {
  std::error_code ec;
  // With the error_code overloads a folder that can not be opened ends the loop instead of
  // throwing. A file whose type can not be told is only skipped, since the increment sets `ec`
  // anew before the loop tests it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (!subtitle_extension(file) || !it->is_regular_file(ec)) continue;
    const std::string name = file.stem().string();
    // The dot right after the stem keeps "Show 1" from claiming "Show 10.srt". At least one
    // character must follow that dot, so `parts` below is empty only for an exact match, which is
    // what marks a candidate as plain.
    if (name != stem &&
        !(name.size() > stem.size() + 1 && name.starts_with(stem) && name[stem.size()] == '.'))
      continue;
    const std::string parts = name == stem ? "" : name.substr(stem.size() + 1);
    out.push_back({place, parts.empty(), system_utils::natural_sort_key(file.filename().string()),
                   describe(file, parts)});
  }
}

// Every subtitle file of a folder kept for one video (`Subs/<video>/2_English.srt`): the
// language is the name's last word.
void all_in(const fs::path& folder, std::vector<Candidate>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (!subtitle_extension(file) || !it->is_regular_file(ec)) continue;
    std::string name = file.stem().string();
    // "2_English" gives "English"; a name without a separator is used whole. A name that ends in a
    // separator leaves an empty word, so the file is labelled by its name alone.
    const std::size_t cut = name.find_last_of("._ ");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    out.push_back({2, false, system_utils::natural_sort_key(file.filename().string()), describe(file, name)});
  }
}

bool valid_utf8(const std::string& text) {
  // The length is passed explicitly, so a zero byte inside the text makes it invalid instead of
  // ending the check early.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Converts the bytes after the first `skip`, which must not exceed their number; callers use it to
// leave out a byte-order mark. A sequence that is invalid in `from`, or cut off at the end, gives
// nullopt and no partial text.
std::optional<std::string> convert(const std::string& bytes, std::size_t skip, const char* from) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* converted = g_convert(bytes.data() + skip, static_cast<gssize>(bytes.size() - skip), "UTF-8", from,
                               nullptr, &written, &error);
  if (converted == nullptr) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string text(converted, written);
  g_free(converted);
  return text;
}

// UTF-16 without a byte-order mark: one byte in two of ASCII text is zero.
const char* utf16_without_mark(const std::string& bytes) {
  // Looks at whole byte pairs, from the first 4096 bytes at most. Rounding down to an even count
  // keeps bytes[i + 1] within the text.
  const std::size_t n = std::min<std::size_t>(bytes.size() & ~std::size_t{1}, 4096);
  if (n < 4) return nullptr;
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < n; i += 2) {
    even += bytes[i] == 0;
    odd += bytes[i + 1] == 0;
  }
  // Little-endian ASCII has its zeros at odd offsets, big-endian at even ones. At least 40% of the
  // pairs must have a zero on that side and none on the other: of 2048 pairs, 820 are enough. Text
  // with few ASCII characters may fall short, and data with zeros on both sides is refused.
  if (odd * 10 >= n / 2 * 4 && even == 0) return "UTF-16LE";
  if (even * 10 >= n / 2 * 4 && odd == 0) return "UTF-16BE";
  return nullptr;
}

}  // namespace

std::vector<Found> find_beside(const std::string& video_path) {
  const fs::path video(video_path);
  // A bare file name has an empty parent path, which can not be opened as a folder, so the current
  // folder stands in for it.
  const fs::path folder = video.parent_path().empty() ? fs::path(".") : video.parent_path();
  const std::string stem = video.stem().string();
  std::vector<Candidate> candidates;
  named_after(folder, stem, 0, candidates);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = lower(it->path().filename().string());
    if ((name != "subs" && name != "subtitles" && name != "sub") || !it->is_directory(ec)) continue;
    named_after(it->path(), stem, 1, candidates);
    // The check may leave an error in `ec`, for instance when no folder has the video's name. The
    // loop's increment resets it, so the remaining entries are still visited.
    if (fs::is_directory(it->path() / stem, ec)) all_in(it->path() / stem, candidates);
  }
  // For "Film.mkv" this gives "Film.srt", "Film.en.srt", "Subs/Film.srt", then
  // "Subs/Film/2_English.srt". Place outweighs the rest, so a plain name in a sub-folder still
  // comes after a name with parts beside the video.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.place != b.place) return a.place < b.place;
    if (a.plain != b.plain) return a.plain;
    return a.key < b.key;
  });
  std::vector<Found> result;
  for (auto& candidate : candidates) result.push_back(std::move(candidate.found));
  return result;
}

// Each file's language is reduced here but `language` is not, so the caller must pass a
// language_key: "en" finds "Film.eng.srt". With no match the first file is chosen, whatever its
// language.
int best_match(const std::vector<Found>& found, const std::string& language) {
  if (found.empty()) return -1;
  if (!language.empty()) {
    for (std::size_t i = 0; i < found.size(); ++i)
      if (language_key(found[i].language) == language) return static_cast<int>(i);
  }
  return 0;
}

Found describe_file(const std::string& path) {
  const fs::path file(path);
  const std::string stem = file.stem().string();
  const std::size_t dot = stem.rfind('.');
  std::string part = dot == std::string::npos ? "" : stem.substr(dot + 1);
  // Only the last part counts, and only at two or three characters, so "Film.2020.srt" gets no
  // language. A flag such as "sdh" passes this test too, but describe then puts it in the label
  // and leaves the language empty.
  if (part.size() < 2 || part.size() > 3 || !looks_like_language(part)) part.clear();
  Found found = describe(file, part);
  if (part.empty()) found.label = system_utils::display_text(file.filename().string());
  return found;
}

// The order of the tests matters. UTF-16 is looked for before the zero-byte test, which would
// otherwise take it for binary, and UTF-8 is tried before the single-byte encodings, which would
// accept its bytes as wrong letters. `encoding` is left untouched for a binary file, but for
// UTF-16 it is set even if the conversion then fails.
std::optional<std::string> to_utf8(const std::string& bytes, std::string* encoding) {
  const auto told = [&](const char* name) {
    if (encoding) *encoding = name;
  };
  const auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
  if (starts("\xEF\xBB\xBF")) {
    told("UTF-8");
    std::string text = bytes.substr(3);
    if (valid_utf8(text)) return text;
    // The mark already declares UTF-8, so bad bytes are replaced one by one rather than the whole
    // text being read in another encoding.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
    return text;
  }
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    const char* name = starts("\xFF\xFE") ? "UTF-16LE" : "UTF-16BE";
    told(name);
    return convert(bytes, 2, name);
  }
  if (const char* name = utf16_without_mark(bytes)) {
    told(name);
    return convert(bytes, 0, name);
  }
  if (bytes.find('\0') != std::string::npos) return std::nullopt;  // a picture, VobSub, ...
  if (valid_utf8(bytes)) {
    told("UTF-8");
    return bytes;
  }
  // Not UTF-8: the Western European encoding of most older releases. Windows-1252 leaves
  // five bytes undefined; ISO-8859-1 reads every byte.
  if (auto text = convert(bytes, 0, "WINDOWS-1252")) {
    told("WINDOWS-1252");
    return text;
  }
  told("ISO-8859-1");
  return convert(bytes, 0, "ISO-8859-1");
}

// Leading blanks are skipped, but the header must match in case. A byte-order mark would hide it,
// so the text should come from to_utf8, which drops the mark.
bool is_styled_script(const std::string& utf8) {
  const std::size_t first = utf8.find_first_not_of(" \t\r\n");
  return first != std::string::npos && utf8.compare(first, 13, "[Script Info]") == 0;
}

std::vector<Cue> parse_cues(const std::string& utf8) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // A last cue without the blank line after it is only ended by one.
  std::string text = utf8;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  text += "\n\n";
  GError* error = nullptr;
  // sync=false hands the cues over as fast as they are parsed; otherwise the sink would hold each
  // one until its own time on the clock.
  gst_support::PipelinePtr pipeline(gst_parse_launch(
      "appsrc name=in caps=application/x-subtitle format=bytes ! subparse subtitle-encoding=UTF-8 ! "
      "appsink name=out sync=false",
      &error));
  // gst_parse_launch can return a pipeline and still set an error, so both are checked. The
  // message is copied before the error that owns it is freed.
  if (!pipeline || error) {
    const std::string message = error ? error->message : "no pipeline";
    if (error) g_error_free(error);
    throw std::runtime_error("The subtitle parser is not available: " + message);
  }
  // Each lookup returns a reference of its own, released after the loop and before anything below
  // can throw.
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline.get()), "in");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline.get()), "out");
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  // The buffer holds a copy of the text, and pushing it hands over its ownership, so it is not
  // released here. The end of stream that follows lets the sink report its end, which is how the
  // loop normally stops.
  GstBuffer* buffer = gst_buffer_new_memdup(text.data(), text.size());
  gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
  gst_app_src_end_of_stream(GST_APP_SRC(in));
  gst_support::BusPtr bus(gst_element_get_bus(pipeline.get()));
  std::vector<Cue> cues;
  bool markup = true;
  std::string failure;
  const gint64 end = g_get_monotonic_time() + PARSE_PATIENCE_US;
  bool ended = false;  // by the end of the text or an error, not by the time limit
  while (!ended && g_get_monotonic_time() < end) {
    // While samples keep coming, the loop goes straight back for the next one. The end and the bus
    // are looked at only after a pull that gave nothing, so cues already waiting are collected
    // before an end or an error stops the loop.
    if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 50 * GST_MSECOND)) {
      if (GstCaps* caps = gst_sample_get_caps(sample)) {
        const gchar* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
        // The parser's caps tell whether its text is already Pango markup. Plain text is escaped
        // below, so that a literal "<" is shown and not read as a tag.
        markup = format == nullptr || g_strcmp0(format, "pango-markup") == 0;
      }
      GstBuffer* cue_buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      // A buffer without a start time can not be placed and is skipped. Mapping is tried last, so
      // reaching the body means there is a mapping to undo.
      if (cue_buffer && GST_BUFFER_PTS_IS_VALID(cue_buffer) &&
          gst_buffer_map(cue_buffer, &map, GST_MAP_READ)) {
        std::string cue_text(reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(cue_buffer, &map);
        while (!cue_text.empty() && (cue_text.back() == '\n' || cue_text.back() == '\0')) cue_text.pop_back();
        if (!markup) {
          gchar* escaped = g_markup_escape_text(cue_text.c_str(), static_cast<gssize>(cue_text.size()));
          cue_text = escaped;
          g_free(escaped);
        }
        const auto start = static_cast<long long>(GST_BUFFER_PTS(cue_buffer));
        // A cue without a duration is shown for two seconds: one starting at 5 s ends at 7 s.
        const long long length = GST_BUFFER_DURATION_IS_VALID(cue_buffer)
                                     ? static_cast<long long>(GST_BUFFER_DURATION(cue_buffer))
                                     : 2 * static_cast<long long>(GST_SECOND);
        if (!cue_text.empty()) cues.push_back({start, start + length, std::move(cue_text)});
      }
      gst_sample_unref(sample);
      continue;
    }
    if (gst_app_sink_is_eos(GST_APP_SINK(out))) {
      ended = true;
      break;
    }
    // An error ends the reading but does not discard the cues read before it. Its message is used
    // only if there are none.
    if (gst_support::MessagePtr message{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)}) {
      ended = true;
      GError* parse_error = nullptr;
      gst_message_parse_error(message.get(), &parse_error, nullptr);
      failure = parse_error ? parse_error->message : "unknown error";
      if (parse_error) g_error_free(parse_error);
      break;
    }
  }
  gst_object_unref(in);
  gst_object_unref(out);
  pipeline.reset();
  // Running out of time fails even if some cues were read, so a cut-off list is never returned as
  // complete.
  if (!ended) throw std::runtime_error("Reading it took too long.");
  if (cues.empty()) {
    throw NotSubtitles(failure.empty() ? "It holds no subtitles that could be recognised." : failure);
  }
  // markup_at does a binary search on the start times. The stable sort keeps cues that start
  // together in the order of the file.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue& a, const Cue& b) { return a.start_ns < b.start_ns; });
  return cues;
}

namespace {

// "0:01:02.50" -> nanoseconds; -1 when malformed.
long long script_time(std::string_view text) {
  unsigned hours = 0, minutes = 0, seconds = 0, hundredths = 0;
  const std::string copy(text);
  // All four numbers must be there. "0:01:02.50" is 62 seconds and 50 hundredths, so 6250
  // hundredths, or 62500000000 ns. The copy above gives sscanf the terminating zero that a
  // string_view does not promise.
  if (std::sscanf(copy.c_str(), "%u:%u:%u.%u", &hours, &minutes, &seconds, &hundredths) != 4) return -1;
  const long long centis = ((hours * 60LL + minutes) * 60 + seconds) * 100 + hundredths;
  return centis * 10000000LL;
}

// A dialogue's text as it reads: override blocks dropped, \N and \n new lines, \h a space;
// a vector drawing ({\p1}) gives nothing.
std::optional<std::string> script_text(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const std::size_t end = text.find('}', i);
      // A brace that is not closed drops the rest of the line but keeps the text before it.
      if (end == std::string_view::npos) break;
      const std::string_view block = text.substr(i, end - i);
      for (std::size_t p = block.find("\\p"); p != std::string_view::npos; p = block.find("\\p", p + 2)) {
        // The digit tells a drawing from other codes that begin alike: "\pos(10,20)" and "\p0" do
        // not count. One drawing code gives up the whole dialogue, including any words around it.
        if (p + 2 < block.size() && block[p + 2] >= '1' && block[p + 2] <= '9') return std::nullopt;
      }
      i = end;
    } else if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
      plain += '\n';
      ++i;
    } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'h') {
      plain += ' ';
      ++i;
    } else {
      plain += text[i];
    }
  }
  // Escaped because cues hold markup: an ampersand or "<" in the dialogue must show as itself.
  gchar* escaped = g_markup_escape_text(plain.c_str(), static_cast<gssize>(plain.size()));
  std::string markup = escaped;
  g_free(escaped);
  return markup;
}

}  // namespace

std::vector<Cue> parse_script(const std::string& utf8) {
  std::vector<Cue> cues;
  bool in_events = false;
  std::vector<std::string> fields;  // of the [Events] section's Format line
  // These defaults serve a script whose [Events] section has no Format line. Together with the ten
  // fields assumed below, they put the start second, the end third and the text last.
  std::size_t start_field = 1, end_field = 2;
  for (std::size_t begin = 0; begin < utf8.size();) {
    std::size_t end = utf8.find('\n', begin);
    if (end == std::string::npos) end = utf8.size();
    const std::string line = system_utils::trim(std::string_view(utf8).substr(begin, end - begin));
    begin = end + 1;
    if (line.starts_with('[')) {
      in_events = line == "[Events]";
      continue;
    }
    if (!in_events) continue;
    if (line.starts_with("Format:")) {
      fields.clear();
      std::string_view rest = std::string_view(line).substr(7);
      for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos;
           rest.remove_prefix(comma + 1))
        fields.push_back(system_utils::trim(rest.substr(0, comma)));
      fields.push_back(system_utils::trim(rest));
      // Files may order their fields differently, so the positions follow the names. A name that
      // is not listed leaves its position as it was.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == "Start") start_field = i;
        if (fields[i] == "End") end_field = i;
      }
      continue;
    }
    if (!line.starts_with("Dialogue:")) continue;
    // The text is the last field and may hold commas.
    const std::size_t count = fields.empty() ? 10 : fields.size();
    std::vector<std::string> values;
    std::string_view rest = std::string_view(line).substr(9);
    // Cuts one field fewer than the count and leaves the remainder as the text. In
    // "0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Wait, what?" nine values are cut and "Wait, what?"
    // keeps its comma.
    while (values.size() + 1 < count) {
      const std::size_t comma = rest.find(',');
      if (comma == std::string_view::npos) break;
      values.push_back(system_utils::trim(rest.substr(0, comma)));
      rest.remove_prefix(comma + 1);
    }
    // Skips a line with too few commas. The position checks also cover a Format line that names
    // Start or End last, where there is no cut value to read.
    if (values.size() + 1 != count || start_field >= values.size() || end_field >= values.size()) continue;
    const long long start = script_time(values[start_field]), stop = script_time(values[end_field]);
    const auto text = script_text(rest);
    // One unusable line is passed over and the rest is still read. An unreadable end time is -1,
    // so the comparison with the start rejects it too.
    if (start < 0 || stop <= start || !text || text->empty()) continue;
    cues.push_back({start, stop, *text});
  }
  if (cues.empty()) throw NotSubtitles("The script holds no dialogue.");
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue& a, const Cue& b) { return a.start_ns < b.start_ns; });
  return cues;
}

// A file that can not be read gives a plain runtime_error, while one whose content is unsuitable
// gives NotSubtitles, so a caller can tell them apart by catching NotSubtitles first. The size is
// checked before any content is loaded.
Subtitles read_subtitles(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error(ec.message());
  if (size > LARGEST_FILE) throw NotSubtitles("It is too large to be a subtitle file.");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("It can not be opened.");
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("It can not be read.");
  const auto text = to_utf8(bytes);
  if (!text) throw NotSubtitles("It is not a text file.");
  // The choice is final: a script without dialogue throws and is not tried with the other parser.
  if (is_styled_script(*text)) return {parse_script(*text), *text};
  return {parse_cues(*text), {}};
}

// Needs cues ordered by start. With cues at 1-4 s and 3-5 s, a time of 3 s gives both, the earlier
// one first, and 4 s gives only the second, because an end is excluded.
std::string markup_at(const std::vector<Cue>& cues, long long time_ns) {
  // The first cue starting after the time; those before it may still show.
  auto it = std::upper_bound(cues.begin(), cues.end(), time_ns,
                             [](long long t, const Cue& cue) { return t < cue.start_ns; });
  std::vector<const Cue*> showing;
  // Cues rarely last long: a bounded look back finds every one still on screen.
  for (int looked = 0; it != cues.begin() && looked < 64; ++looked) {
    --it;
    if (time_ns < it->end_ns) showing.push_back(&*it);
  }
  std::string markup;
  // The look back collected the latest cue first, so walking it in reverse restores time order.
  for (auto cue = showing.rbegin(); cue != showing.rend(); ++cue) {
    if (!markup.empty()) markup += '\n';
    markup += (*cue)->markup;
  }
  return markup;
}

bool is_language_code(const std::string& code) {
  const std::string key = language_key(code);
  const std::string base = key.substr(0, key.find('-'));
  // language_key has already shortened the codes it knows, so "fre" arrives as "fr" and passes by
  // its length. "extras" is neither two characters long nor known to GStreamer, so it fails.
  return !base.empty() && (base.size() == 2 || gst_tag_get_language_code_iso_639_1(base.c_str()) != nullptr);
}

// Only the part before the first hyphen is looked up, and the region is put back after it: "pt_BR"
// gives "pt-br" and "fre-CA" gives "fr-ca". A word that is not known comes back in lower case, so
// two equal unknown names still match.
std::string language_key(const std::string& code) {
  std::string lowered = lower(code);
  std::replace(lowered.begin(), lowered.end(), '_', '-');
  if (lowered.empty() || lowered == "und" || lowered == "??") return "";
  const std::string base = lowered.substr(0, lowered.find('-'));
  if (const gchar* iso = gst_tag_get_language_code_iso_639_1(base.c_str())) {
    return iso + lowered.substr(base.size());
  }
  return lowered;
}

}  // namespace subtitle_files
