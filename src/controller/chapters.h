#pragma once
// A video's chapters, from GStreamer's table of contents (Matroska chapters), and what their
// titles say of its opening and ending titles. Display-free.

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

#include "intro_finder.h"

namespace chapters {

struct Chapter {
  long long start_ms = 0;
  long long end_ms = -1;  // -1: up to the next chapter, or the video's end
  std::string title;      // "" when the file gives none
  bool operator==(const Chapter&) const = default;
};

// The chapters of a table of contents, in time order (an edition's chapters, nested ones
// flattened); none for a null one.
std::vector<Chapter> from_toc(const GstToc* toc);

// Titles that name an opening or an ending: "Intro", "Opening", "OP", "Opening 2", "OP1";
// "Credits", "Ending", "ED", "End Credits", "Outro", "ED2" (any case).
bool is_opening_title(const std::string& title);
bool is_ending_title(const std::string& title);

// The stretch of the first chapter so titled that fits (an opening in the first half of the
// video and at most 5 minutes long, an ending in the second half and at most as long as
// credits may be), in seconds (its end: its own, else the next chapter's start, else
// `duration_ms`); nullopt when none does or the video's length is not known.
std::optional<intro_finder::Intro> opening(const std::vector<Chapter>& chapters, long long duration_ms);
std::optional<intro_finder::Intro> ending(const std::vector<Chapter>& chapters, long long duration_ms);

// The chapter holding `position_ms` (-1 before the first).
int index_at(const std::vector<Chapter>& chapters, long long position_ms);

}  // namespace chapters
