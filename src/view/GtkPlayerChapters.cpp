// GtkPlayer: the chapters of the loaded video: marks on the progress bar, a Chapters menu,
// the keys to the previous and next chapter, and the opening and ending they name.
#include <cstdio>

#include "GtkPlayer.h"
#include "Texts.h"

namespace {

std::string clock_text(long long ms) {
  const long long seconds = ms / 1000;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

void GtkPlayer::set_chapters(std::shared_ptr<const std::vector<chapters::Chapter>> found) {
  chapters_ = found ? std::move(found) : std::make_shared<const std::vector<chapters::Chapter>>();
  scale_progress_.clear_marks();
  for (const auto& chapter : *chapters_)
    if (chapter.start_ms > 0)
      scale_progress_.add_mark(static_cast<double>(chapter.start_ms), Gtk::POS_BOTTOM, "");
  rebuild_video_menu();
  if (video_runtime_prop_ && load_state_ == LoadState::LOADED) {
    update_intro(video_runtime_prop_->position_ms);
    update_credits(video_runtime_prop_->position_ms);
  }
}

void GtkPlayer::add_chapter_menu(Gtk::Menu& menu) {
  if (chapters_->empty()) return;
  auto* title = Gtk::make_managed<Gtk::MenuItem>(std::string(Texts::MediaPlayer::Menu::chapters));
  auto* submenu = Gtk::make_managed<Gtk::Menu>();
  title->set_submenu(*submenu);
  menu.append(*title);
  for (std::size_t i = 0; i < chapters_->size(); ++i) {
    const auto& chapter = (*chapters_)[i];
    // "3. Part A (12:40)"; a chapter without a title is known by its number.
    const std::string label =
        std::to_string(i + 1) + ". " +
        (chapter.title.empty() ? std::string(Texts::MediaPlayer::Menu::chapter) : chapter.title) + " (" +
        clock_text(chapter.start_ms) + ")";
    auto* item = Gtk::make_managed<Gtk::MenuItem>(label);
    item->signal_activate().connect([this, start = chapter.start_ms] { seek_to(start); });
    submenu->append(*item);
  }
}

void GtkPlayer::step_chapter(int direction) {
  if (!video_runtime_prop_ || load_state_ != LoadState::LOADED || chapters_->empty()) return;
  const long long position = std::max(video_runtime_prop_->position_ms, 0LL);
  const int current = chapters::index_at(*chapters_, position);
  int target = current + 1;
  if (direction < 0) {
    // Back to the start of this chapter, or, near its start already, to the one before (as
    // the previous-track button of a music player does).
    constexpr long long NEAR_START_MS = 3000;
    const bool near_start = current < 0 || position - (*chapters_)[current].start_ms < NEAR_START_MS;
    target = near_start ? current - 1 : current;
    if (target < 0) target = 0;
  }
  if (target >= static_cast<int>(chapters_->size())) return;  // no chapter after the last
  seek_to((*chapters_)[target].start_ms);
}

std::optional<std::pair<long long, long long>> GtkPlayer::chapter_stretch(bool opening) const {
  if (!video_runtime_prop_ || chapters_->empty()) return std::nullopt;
  const long long duration = video_runtime_prop_->duration_ms;
  const auto stretch =
      opening ? chapters::opening(*chapters_, duration) : chapters::ending(*chapters_, duration);
  if (!stretch) return std::nullopt;
  return std::make_pair(std::llround(stretch->start * 1000), std::llround(stretch->end * 1000));
}
