#pragma once
// Subtitle files: the ones that lie beside a video, and their cues read as the player shows
// them. Display-free.
//
// A file is read whatever its size and encoding (UTF-8 with or without a byte-order mark,
// UTF-16 with one, else the legacy single-byte encoding of Western European releases) and
// parsed by GStreamer's own subtitle parser (SubRip, WebVTT, SubViewer, MicroDVD, MPL2,
// SAMI, TMPlayer), so the player shows its cues itself, frame by frame, without reloading
// the video. ASS/SSA scripts are read here (GStreamer 1.22 has no parser for them as files
// of their own: playbin3 fails on one with "not-negotiated") and kept whole, so the player
// draws them with their styles and placement.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace subtitle_files {

// A file found beside a video: `Show S01E01.srt`, `Show S01E01.en.forced.srt`, also in a
// `Subs/` or `Subtitles/` folder beside it (any case).
struct Found {
  std::string path;
  std::string language;  // "en", "pt-br", as written in the name; empty when none
  std::string label;     // shown in the menu: "EN Forced (Show S01E01.en.forced.srt)"
};
// The subtitle files of `video_path`, the best first: beside it before a sub-folder, a name
// without parts before one with, then in natural order. A folder that can not be read
// gives none.
std::vector<Found> find_beside(const std::string& video_path);
// The one to show of `found`: the first in `language` (a language_key), else the first;
// -1 when there is none.
int best_match(const std::vector<Found>& found, const std::string& language);
// A file chosen by the user: labelled by its name, its language taken from a last part of
// two or three letters ("Film.fr.srt").
Found describe_file(const std::string& path);

// One cue: from `start_ns` (included) to `end_ns` (excluded) of the video's own time;
// `markup` is Pango markup (italics and bold kept, everything else escaped).
struct Cue {
  long long start_ns = 0;
  long long end_ns = 0;
  std::string markup;
};

// Why a file could not be read as subtitles (shown to the user).
struct NotSubtitles : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a subtitle file holds, as text; `encoding` tells what it was read from. Null for a
// binary file (a picture named .srt, VobSub).
std::optional<std::string> to_utf8(const std::string& bytes, std::string* encoding = nullptr);
// True for an ASS/SSA script.
bool is_styled_script(const std::string& utf8);
// The dialogue of an ASS/SSA script as cues: its text without override codes ("{\i1}"),
// "\N" a new line. Throws NotSubtitles when it holds no dialogue.
std::vector<Cue> parse_script(const std::string& utf8);
// The cues of a subtitle text, in time order. Throws NotSubtitles when it holds none that
// GStreamer's parser recognises.
std::vector<Cue> parse_cues(const std::string& utf8);
// What a subtitle file holds as the player shows it.
struct Subtitles {
  std::vector<Cue> cues;  // every cue's text, in time order
  std::string script;     // an ASS/SSA script as read (UTF-8), drawn with its styles; else empty
};
// Reads and parses a file (at most 32 MiB). Throws NotSubtitles, or std::runtime_error when
// the file can not be read.
Subtitles read_subtitles(const std::string& path);

// What shows at `time_ns` of `cues` (time ordered): the markup of every cue that covers it,
// one per line, in their order; empty when none.
std::string markup_at(const std::vector<Cue>& cues, long long time_ns);

// A language code reduced to one form for comparing: ISO 639-1 where there is one ("eng",
// "fre", "fra", "EN" give "en", "fr"), else lower case; "" for none or "und".
std::string language_key(const std::string& code);
// True for a language code (ISO 639-1 or -2, with a region or not: "en", "fre", "pt-BR"),
// not any word a file name may hold ("Extras").
bool is_language_code(const std::string& code);

}  // namespace subtitle_files
