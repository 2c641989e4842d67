#include "chapters.h"

#include <algorithm>
#include <cctype>

namespace chapters {

namespace {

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

std::optional<intro_finder::Intro> first_titled(const std::vector<Chapter>& chapters, long long duration_ms,
                                                bool (*titled)(const std::string&)) {
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    if (!titled(chapters[i].title)) continue;
    long long end = chapters[i].end_ms;
    if (i + 1 < chapters.size()) end = chapters[i + 1].start_ms;
    if (end <= chapters[i].start_ms) end = duration_ms;
    if (end <= chapters[i].start_ms) return std::nullopt;  // its end is not known
    return intro_finder::Intro{static_cast<double>(chapters[i].start_ms) / 1000,
                               static_cast<double>(end) / 1000};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Chapter> from_toc(const GstToc* toc) {
  std::vector<Chapter> found;
  if (toc == nullptr) return found;
  collect(gst_toc_get_entries(toc), found);
  std::stable_sort(found.begin(), found.end(),
                   [](const Chapter& a, const Chapter& b) { return a.start_ms < b.start_ms; });
  return found;
}

bool is_opening_title(const std::string& title) {
  return one_of(title, {"intro", "opening", "op", "opening titles", "opening credits", "title sequence"});
}

bool is_ending_title(const std::string& title) {
  return one_of(title, {"credits", "ending", "ed", "end credits", "closing credits", "outro"});
}

std::optional<intro_finder::Intro> opening(const std::vector<Chapter>& chapters, long long duration_ms) {
  return first_titled(chapters, duration_ms, is_opening_title);
}

std::optional<intro_finder::Intro> ending(const std::vector<Chapter>& chapters, long long duration_ms) {
  return first_titled(chapters, duration_ms, is_ending_title);
}

int index_at(const std::vector<Chapter>& chapters, long long position_ms) {
  int found = -1;
  for (std::size_t i = 0; i < chapters.size() && chapters[i].start_ms <= position_ms; ++i)
    found = static_cast<int>(i);
  return found;
}

}  // namespace chapters
