// GtkPlayer: subtitle files shown by the player itself (found beside the video or chosen
// by the user), subtitle and audio delays, and the size of subtitles.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "GtkPlayer.h"
#include "Playlist.h"
#include "Texts.h"
#include "console_printer.h"
#include "system_utils.h"

namespace {

// How a subtitle file read on another thread came out.
struct ReadResult {
  std::shared_ptr<const subtitle_files::Subtitles> subtitles;  // null: not read
  std::string reason;                                          // why it could not be read
};

ReadResult read_file(const std::string& path) {
  ReadResult result;
  try {
    result.subtitles =
        std::make_shared<const subtitle_files::Subtitles>(subtitle_files::read_subtitles(path));
  } catch (const std::exception& e) {
    result.reason = e.what();
  }
  return result;
}

std::string signed_seconds(long long ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f s", static_cast<double>(ms) / 1000.0);
  return ms == 0 ? "0.0 s" : text;
}

// The font of the video's own subtitles by size ("" GStreamer's own: the normal size). Its
// overlay scales the font with the picture's width, so the proportion is kept too.
const char* embedded_font(CueOverlay::Size size) {
  switch (size) {
    case CueOverlay::Size::SMALL:
      return "Sans 14";
    case CueOverlay::Size::LARGE:
      return "Sans 24";
    case CueOverlay::Size::HUGE:
      return "Sans 30";
    case CueOverlay::Size::NORMAL:
      break;
  }
  return "";
}

}  // namespace

void GtkPlayer::find_external_subtitles() {
  // On a thread of its own: the folder may be on a slow disk or a network share. The file
  // most likely wanted is read there too, so it shows at once when it is wanted.
  const std::string path = video_runtime_prop_->path;
  const unsigned generation = generation_;
  const std::string language = subtitles_language_;
  std::thread([this, path, generation, language, results = results_] {
    std::vector<subtitle_files::Found> found = subtitle_files::find_beside(path);
    ReadResult best;
    std::string best_path;
    if (const int index = subtitle_files::best_match(found, language); index >= 0) {
      best_path = found[static_cast<std::size_t>(index)].path;
      best = read_file(best_path);
    }
    results->post([this, generation, found = std::move(found), best = std::move(best), best_path] {
      if (generation != generation_ || !video_runtime_prop_) return;  // another video's
      if (best.subtitles) read_subtitles_[best_path] = best.subtitles;
      auto& record = *video_runtime_prop_;
      // Files the user added meanwhile stay, after those found.
      std::vector<subtitle_files::Found> all = found;
      for (const auto& added : record.external_subtitles) {
        if (std::none_of(all.begin(), all.end(), [&](const auto& f) { return f.path == added.path; }))
          all.push_back(added);
      }
      const std::string shown =
          record.external_shown >= 0 ? record.external_subtitles[record.external_shown].path : "";
      record.external_subtitles = std::move(all);
      record.external_shown = record.external_index(shown);
      record.externals_known = true;
      if (!found.empty()) print_debug("Subtitle files beside the video: " + std::to_string(found.size()));
      rebuild_video_menu();
      show_external_when_wanted();
    });
  }).detach();
}

void GtkPlayer::rebuild_video_menu() {
  if (!video_runtime_prop_ || !video_runtime_prop_->collection_seen) return;
  building_menu_ = true;
  populate_video_menu();
  building_menu_ = false;
}

void GtkPlayer::show_external_when_wanted() {
  // A video without subtitles of its own shows a file found beside it, unless the
  // playlist turns subtitles off or the user has chosen in the menu.
  const auto* record = video_runtime_prop_.get();
  if (!record || !record->externals_known || !record->collection_seen || record->subtitles_chosen ||
      record->external_shown >= 0 || record->external_subtitles.empty() ||
      !record->subtitle_streams.empty() || !record->subtitles_wanted)
    return;
  const int best = subtitle_files::best_match(record->external_subtitles, subtitles_language_);
  // Only a file already read: one that failed is not tried again behind the user's back.
  if (!read_subtitles_.count(record->external_subtitles[static_cast<std::size_t>(best)].path)) return;
  show_external(best, false);
}

void GtkPlayer::show_external(int index, bool chosen_by_user) {
  if (!video_runtime_prop_ || index < 0 ||
      static_cast<std::size_t>(index) >= video_runtime_prop_->external_subtitles.size())
    return;
  auto& record = *video_runtime_prop_;
  const subtitle_files::Found found = record.external_subtitles[static_cast<std::size_t>(index)];
  record.external_shown = index;
  // One kind of subtitles at a time: the video's own track goes off.
  if (record.subtitles_track != Track::DISABLED) {
    record.set_subtitles_track(Track::DISABLED);
    engine_->select_tracks(record.audio_track, Track::DISABLED);
  }
  if (chosen_by_user && subtitle_files::is_language_code(found.language)) {
    track_language_chosen_.emit(Track::SUBTITLES, subtitle_files::language_key(found.language));
  }
  const auto cached = read_subtitles_.find(found.path);
  if (cached != read_subtitles_.end()) {
    cue_overlay_->set_subtitles(cached->second);
    redraw_paused_picture();
  } else {
    cue_overlay_->set_subtitles(nullptr);  // the file shown before goes at once
    // Read on another thread; shown when read, if still wanted.
    const unsigned generation = generation_;
    std::thread([this, generation, path = found.path, results = results_] {
      ReadResult result = read_file(path);
      results->post([this, generation, path, result = std::move(result)] {
        if (generation != generation_ || !video_runtime_prop_) return;
        auto& current = *video_runtime_prop_;
        const bool still_wanted =
            current.external_shown >= 0 && current.external_subtitles[current.external_shown].path == path;
        if (result.subtitles) {
          read_subtitles_[path] = result.subtitles;
          if (still_wanted) {
            cue_overlay_->set_subtitles(result.subtitles);
            redraw_paused_picture();
          }
          return;
        }
        const std::string shown = current.external_shown >= 0 && !still_wanted
                                      ? current.external_subtitles[current.external_shown].path
                                      : "";
        current.external_subtitles.erase(
            std::remove_if(current.external_subtitles.begin(), current.external_subtitles.end(),
                           [&](const auto& f) { return f.path == path; }),
            current.external_subtitles.end());
        current.external_shown = current.external_index(shown);
        print_error("GtkPlayer: the subtitle file \"" + path + "\" could not be read: " + result.reason);
        const std::string name = system_utils::display_text(std::filesystem::path(path).filename().string());
        tell_user(Texts::fill(Texts::MediaPlayer::cant_read_subtitles, name),
                  Texts::fill(Texts::MediaPlayer::subtitles_not_read, result.reason));
        rebuild_video_menu();
      });
    }).detach();
  }
  if (!building_menu_) rebuild_video_menu();
}

void GtkPlayer::hide_external() {
  if (!video_runtime_prop_ || video_runtime_prop_->external_shown < 0) return;
  video_runtime_prop_->external_shown = -1;
  cue_overlay_->set_subtitles(nullptr);
  redraw_paused_picture();
}

void GtkPlayer::on_menuitem_external_activate(Gtk::RadioMenuItem* menuitem, const std::string& path) {
  if (!menuitem->get_active() || !video_runtime_prop_ || building_menu_) return;
  // The menu may still be the previous video's (until the new one's streams are known).
  const int index = video_runtime_prop_->external_index(path);
  if (index < 0) return;
  menuitem_subtitles_activated_ = menuitem;
  video_runtime_prop_->subtitles_chosen = true;
  if (video_runtime_prop_->external_shown == index) return;
  show_external(index, true);
}

void GtkPlayer::add_subtitle_file(const std::string& path, Gtk::RadioMenuItem* file_item) {
  auto& record = *video_runtime_prop_;
  record.subtitles_chosen = true;
  int index = record.external_index(path);
  if (index < 0) {
    record.external_subtitles.push_back(subtitle_files::describe_file(path));
    index = static_cast<int>(record.external_subtitles.size()) - 1;
  }
  if (file_item) menuitem_subtitles_activated_ = file_item;
  show_external(index, true);
}

void GtkPlayer::redraw_paused_picture() {
  // A paused picture goes through the filter again only when the pipeline prerolls again:
  // a seek to where it is shows what is now wanted over it.
  if (load_state_ != LoadState::LOADED || want_playing_ || !video_runtime_prop_) return;
  engine_->seek(std::max(video_runtime_prop_->position_ms, 0LL), ++seek_serial_);
}

void GtkPlayer::add_subtitle_menus(Gtk::Menu& menu) {
  const auto submenu = [&](std::string_view title) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>(std::string(title));
    auto* sub = Gtk::make_managed<Gtk::Menu>();
    item->set_submenu(*sub);
    menu.append(*item);
    return sub;
  };
  const auto add = [](Gtk::Menu& sub, std::string_view label, std::function<void()> action) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>(std::string(label));
    item->signal_activate().connect(std::move(action));
    sub.append(*item);
  };
  namespace Menu = Texts::MediaPlayer::Menu;
  Gtk::Menu* delay = submenu(Menu::subtitle_delay);
  add(*delay, Menu::earlier, [this] { step_subtitle_delay(-1); });
  add(*delay, Menu::later, [this] { step_subtitle_delay(1); });
  add(*delay, Menu::no_delay, [this] { step_subtitle_delay(0); });
  Gtk::Menu* audio = submenu(Menu::audio_delay);
  add(*audio, Menu::earlier, [this] { step_audio_delay(-1); });
  add(*audio, Menu::later, [this] { step_audio_delay(1); });
  add(*audio, Menu::no_delay, [this] { step_audio_delay(0); });
  Gtk::Menu* sizes = submenu(Menu::subtitle_size);
  Gtk::RadioMenuItem::Group group;
  for (std::size_t i = 0; i < Menu::sizes.size(); ++i) {
    auto* item = Gtk::make_managed<Gtk::RadioMenuItem>(group, std::string(Menu::sizes[i]));
    const auto size = static_cast<CueOverlay::Size>(i);
    if (size == subtitle_size_) item->set_active(true);
    item->signal_toggled().connect([this, item, size] {
      if (!item->get_active() || size == subtitle_size_) return;
      set_subtitle_size(size);
      subtitle_size_changed_.emit(size);
    });
    sizes->append(*item);
  }
}

void GtkPlayer::show_delay(std::string_view what, long long delay_ms) {
  volume_label_.set_text(Texts::fill(what, signed_seconds(delay_ms)));
  motion_time_ = clock();
  volume_label_.show();
}

void GtkPlayer::step_subtitle_delay(int steps) {
  if (!video_runtime_prop_) return;
  // Within a minute either way: a release is never further off.
  subtitle_delay_ms_ =
      steps == 0 ? 0 : std::clamp(subtitle_delay_ms_ + steps * DELAY_STEP_MS, -60000LL, 60000LL);
  cue_overlay_->set_delay_ms(subtitle_delay_ms_);
  engine_->set_delays(subtitle_delay_ms_, audio_delay_ms_);
  show_delay(Texts::MediaPlayer::subtitle_delay_shown, subtitle_delay_ms_);
  redraw_paused_picture();
}

void GtkPlayer::step_audio_delay(int steps) {
  if (!video_runtime_prop_) return;
  audio_delay_ms_ = steps == 0 ? 0 : std::clamp(audio_delay_ms_ + steps * DELAY_STEP_MS, -60000LL, 60000LL);
  engine_->set_delays(subtitle_delay_ms_, audio_delay_ms_);
  show_delay(Texts::MediaPlayer::audio_delay_shown, audio_delay_ms_);
}

void GtkPlayer::set_subtitle_size(CueOverlay::Size size) {
  subtitle_size_ = size;
  cue_overlay_->set_size(size);
  engine_->set_subtitle_font(embedded_font(size));
  redraw_paused_picture();
}

void GtkPlayer::set_preferred_languages(const std::string& audio, const std::string& subtitles) {
  subtitles_language_ = subtitle_files::language_key(subtitles);
  audio_language_ = subtitle_files::language_key(audio);
  engine_->prefer_languages(audio_language_, subtitles_language_);
}
