#include "chapters.h"

#include <algorithm>
#include <cctype>

namespace chapters {

namespace {

// Longer than the openings the sound search accepts (chapters are the file's own word),
// but not a whole first act.
constexpr double MAXIMUM_OPENING_SECONDS = 300;

void collect(GList* entries, std::vector<Chapter>& found) {
  for (GList* item = entries; item; item = item->next) {
    auto* entry = static_cast<GstTocEntry*>(item->data);
    if (gst_toc_entry_get_entry_type(entry) == GST_TOC_ENTRY_TYPE_CHAPTER) {
      gint64 start = -1, stop = -1;
      if (gst_toc_entry_get_start_stop_times(entry, &start, &stop) && start >= 0) {
        Chapter chapter;
        chapter.start_ms = start / GST_MSECOND;
        chapter.end_ms = stop > start ? stop / GST_MSECOND : -1;
        if (GstTagList* tags = gst_toc_entry_get_tags(entry)) {
          gchar* title = nullptr;
          if (gst_tag_list_get_string(tags, GST_TAG_TITLE, &title) && title) chapter.title = title;
          g_free(title);
        }
        found.push_back(std::move(chapter));
      }
    }
    // An edition holds chapters; a chapter may hold sub-chapters.
    collect(gst_toc_entry_get_sub_entries(entry), found);
  }
}

// The title in lower case, without blanks at its ends and without a number at its end
// ("Opening 2", "OP1").
std::string bare(const std::string& title) {
  std::string text;
  for (const char c : title) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_blank(text.back())) text.pop_back();
  while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && (is_blank(text.back()) || text.back() == '-' || text.back() == '#'))
    text.pop_back();
  const auto first = std::find_if_not(text.begin(), text.end(), is_blank);
  return std::string(first, text.end());
}

bool one_of(const std::string& title, std::initializer_list<const char*> names) {
  const std::string text = bare(title);
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return text == name; });
}

// The first chapter so titled whose place and length fit an opening (`opening`) or an
// ending: "Credits" at a film's start (opening credits) or an "Ending" that is a whole
// last act is neither skipped nor taken for the end.
std::optional<intro_finder::Intro> first_titled(const std::vector<Chapter>& chapters, long long duration_ms,
                                                bool opening) {
  if (duration_ms <= 0) return std::nullopt;  // known once loaded
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const Chapter& chapter = chapters[i];
    if (!(opening ? is_opening_title(chapter.title) : is_ending_title(chapter.title))) continue;
    // Its own end, else the next chapter's start, else (the last) the video's end.
    long long end = chapter.end_ms;
    for (std::size_t j = i + 1; end <= chapter.start_ms && j < chapters.size(); ++j)
      if (chapters[j].start_ms > chapter.start_ms) end = chapters[j].start_ms;
    if (end <= chapter.start_ms) end = duration_ms;
    end = std::min(end, duration_ms);
    const double seconds = static_cast<double>(end - chapter.start_ms) / 1000;
    const bool fits =
        opening ? chapter.start_ms < duration_ms / 2 && seconds <= MAXIMUM_OPENING_SECONDS
                : chapter.start_ms >= duration_ms / 2 && seconds <= intro_finder::MAXIMUM_CREDITS_SECONDS;
    if (!fits || end <= chapter.start_ms) continue;
    return intro_finder::Intro{static_cast<double>(chapter.start_ms) / 1000, static_cast<double>(end) / 1000};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Chapter> from_toc(const GstToc* toc) {
  std::vector<Chapter> found;
  if (toc == nullptr) return found;
  // Of several editions (Matroska), the first: the one players show by default.
  GList* entries = gst_toc_get_entries(toc);
  if (entries &&
      gst_toc_entry_get_entry_type(static_cast<GstTocEntry*>(entries->data)) == GST_TOC_ENTRY_TYPE_EDITION) {
    GList only = *entries;
    only.next = nullptr;
    collect(&only, found);
  } else {
    collect(entries, found);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Chapter& a, const Chapter& b) { return a.start_ms < b.start_ms; });
  // A sub-chapter starting with its parent: one place to go to, the parent's title.
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Chapter& a, const Chapter& b) { return a.start_ms == b.start_ms; }),
              found.end());
  return found;
}

bool is_opening_title(const std::string& title) {
  return one_of(title, {"intro", "opening", "op", "opening titles", "opening credits", "title sequence"});
}

bool is_ending_title(const std::string& title) {
  return one_of(title, {"credits", "ending", "ed", "end credits", "closing credits", "outro"});
}

std::optional<intro_finder::Intro> opening(const std::vector<Chapter>& chapters, long long duration_ms) {
  return first_titled(chapters, duration_ms, true);
}

std::optional<intro_finder::Intro> ending(const std::vector<Chapter>& chapters, long long duration_ms) {
  return first_titled(chapters, duration_ms, false);
}

int index_at(const std::vector<Chapter>& chapters, long long position_ms) {
  int found = -1;
  for (std::size_t i = 0; i < chapters.size() && chapters[i].start_ms <= position_ms; ++i)
    found = static_cast<int>(i);
  return found;
}

}  // namespace chapters
