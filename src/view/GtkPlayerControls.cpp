// GtkPlayer: the control bar's buttons, the progress scale and volume button, keys, mouse
// presses and scrolling over the picture, full screen and the automatic hiding.
#include <algorithm>
#include <cmath>

#include "GtkPlayer.h"
#include "Texts.h"
#include "gtk_utils.h"
#include "settings.h"
#include "system_utils.h"

using system_utils::EventCodes::Cursor;
using system_utils::EventCodes::Keyboard;

namespace {

// Push buttons are toggle buttons: each handler ignores its own change back to inactive,
// acts, and sets the button inactive again so the next click acts again.
template <typename Action>
void push_button(Gtk::MenuButton& button, Action action) {
  if (!button.get_active()) return;
  action();
  button.set_active(false);
}

}  // namespace

void GtkPlayer::on_button_previous_toggled() {
  push_button(*button_previous_, [this] { video_previous_.emit(); });
}

void GtkPlayer::go_to_start() {
  set_player_position(0);
  scale_progress_.set_value(0);
  video_start_.emit();
}

void GtkPlayer::on_button_start_toggled() {
  push_button(*button_start_, [this] { go_to_start(); });
}

void GtkPlayer::on_button_play_toggled() {
  push_button(*button_play_, [this] { play_pause(); });
}

void GtkPlayer::on_button_end_toggled() {
  if (!button_end_->get_active()) return;
  set_video_end(true);  // sets the button back itself
}

void GtkPlayer::on_button_next_toggled() {
  push_button(*button_next_, [this] { video_next_.emit(); });
}

void GtkPlayer::on_button_fullscreen_toggled() {
  if (!button_fullscreen_->get_active()) return;
  set_fullscreen(!gtk_utils::window_is_fullscreen(window_root_));  // sets the button back itself
}

void GtkPlayer::on_button_keep_playing_toggled() {
  btn_keep_playing_toggled_.emit(button_keep_playing_->get_active());
}

void GtkPlayer::on_button_random_toggled() { btn_random_toggled_.emit(button_random_->get_active()); }

bool GtkPlayer::on_scale_change_value(Gtk::ScrollType, double value) {
  // GTK may offer a value beyond the range while dragging; the scale keeps its bounds.
  const double upper = scale_progress_.get_adjustment()->get_upper();
  value = std::clamp(value, 0.0, upper);
  if (value == 0) {
    go_to_start();
  } else if (value == upper) {
    set_video_end(true);
  } else {
    set_player_position(static_cast<long long>(value));
  }
  motion_time_ = clock();
  return false;
}

void GtkPlayer::on_scale_value_changed() {
  time_widget_.set_current_time(static_cast<int>(scale_progress_.get_value() / 1000));
}

void GtkPlayer::on_volume_button_value_changed(double value) {
  set_volume(static_cast<int>(std::lround(value * 100)), false, false);
}

void GtkPlayer::set_multiple_videos(bool multiple_videos) {
  for (auto* button : {button_previous_, button_next_, button_keep_playing_, button_random_}) {
    button->set_sensitive(multiple_videos);
  }
}

void GtkPlayer::display_playlist_controls(bool show) {
  button_random_->set_visible(show);
  button_keep_playing_->set_visible(show);
}

void GtkPlayer::set_random(bool state) { button_random_->set_active(state); }

void GtkPlayer::set_keep_playing(bool state) { button_keep_playing_->set_active(state); }

bool GtkPlayer::get_random() const { return button_random_->get_active(); }

bool GtkPlayer::get_keep_playing() const { return button_keep_playing_->get_active(); }

void GtkPlayer::hide_controls() {
  toolbox_.hide();
  volume_label_.hide();
  widgets_shown_ = WidgetsShown::NONE;
}

void GtkPlayer::set_fullscreen(bool fullscreen) {
  if (un_maximized_fixed_toolbar_) {
    if (Gtk::Container* parent = toolbox_.get_parent()) parent->remove(toolbox_);
  }
  if (fullscreen) {
    window_root_.fullscreen();
    set_button_icon(*button_fullscreen_, settings::ThemeButtons::un_fullscreen,
                    Texts::MediaPlayer::Tooltip::unfullscreen);
    if (un_maximized_fixed_toolbar_) overlay_.add_overlay(toolbox_);
    // Above the bar that lies over the picture now.
    button_skip_intro_.set_margin_bottom(72);
    button_next_episode_.set_margin_bottom(72);
  } else {
    button_skip_intro_.set_margin_bottom(24);
    button_next_episode_.set_margin_bottom(24);
    window_root_.unfullscreen();
    set_button_icon(*button_fullscreen_, settings::ThemeButtons::fullscreen,
                    Texts::MediaPlayer::Tooltip::fullscreen);
    if (un_maximized_fixed_toolbar_) {
      pack_end(toolbox_, false, false, 0);
      toolbox_.show();
    }
  }
  button_fullscreen_->set_active(false);
}

void GtkPlayer::set_cursor_empty() {
  if (auto window = get_window()) window->set_cursor(empty_cursor_);
}

void GtkPlayer::set_cursor_default() {
  if (auto window = get_window()) window->set_cursor(default_cursor_);
}

bool GtkPlayer::on_motion_notify_event(GdkEventMotion*) {
  motion_time_ = clock();
  if (hidden_controls_) {
    hidden_controls_ = false;
    widgets_shown_ = WidgetsShown::TOOLBOX;
    toolbox_.show();
    set_cursor_default();
  }
  return false;
}

bool GtkPlayer::glib_timeout_scan_motion() {
  if (!video_runtime_prop_) return true;
  const double elapsed = clock() - motion_time_;
  const bool fullscreen = un_maximized_fixed_toolbar_ && gtk_utils::window_is_fullscreen(window_root_);
  const WidgetsShown resting = un_maximized_fixed_toolbar_ ? WidgetsShown::TOOLBOX : WidgetsShown::NONE;
  if (elapsed > HIDE_AFTER_SECONDS && (!hidden_controls_ || widgets_shown_ != resting)) {
    volume_label_.hide();
    set_cursor_empty();
    if (fullscreen || !un_maximized_fixed_toolbar_) {
      widgets_shown_ = WidgetsShown::NONE;
      toolbox_.hide();
    } else {
      widgets_shown_ = WidgetsShown::TOOLBOX;
    }
    hidden_controls_ = true;
  }
  return true;
}

bool GtkPlayer::on_window_root_key_pressed(GdkEventKey* event) {
  const bool fullscreen = gtk_utils::window_is_fullscreen(window_root_);
  // A key is the user acting: the next episode waits to be asked for.
  if (!event->is_modifier) cancel_countdown();
  // Alt+G and Alt+H move the subtitles earlier and later, Alt+J and Alt+K the sound (the
  // letters of other players; with Alt, so the videos list's search keeps every letter).
  if ((event->state & GDK_MOD1_MASK) && !(event->state & GDK_CONTROL_MASK) && video_runtime_prop_ &&
      get_mapped()) {
    switch (gdk_keyval_to_lower(event->keyval)) {
      case GDK_KEY_g:
        step_subtitle_delay(-1);
        return true;
      case GDK_KEY_h:
        step_subtitle_delay(1);
        return true;
      case GDK_KEY_j:
        step_audio_delay(-1);
        return true;
      case GDK_KEY_k:
        step_audio_delay(1);
        return true;
      case GDK_KEY_m:
        toggle_mute();
        return true;
      case GDK_KEY_s:
        // Alt+S skips the intro in every view: plain S belongs to the list's search.
        if (button_skip_intro_.get_mapped()) {
          skip_intro();
          return true;
        }
        break;
      case GDK_KEY_Page_Up:
      case GDK_KEY_Page_Down:
        // Alt+Page Up and Down: the previous and next chapter, in every view.
        if (!get_chapters().empty()) {
          step_chapter(event->keyval == GDK_KEY_Page_Up ? -1 : 1);
          return true;
        }
        break;
      case GDK_KEY_n:
        // Alt+N goes on to the next episode while its button shows, in every view.
        if (button_next_episode_.get_mapped()) {
          next_episode();
          return true;
        }
        break;
      default:
        break;
    }
  }
  switch (event->keyval) {
    case Keyboard::F11:
      if (video_runtime_prop_) set_fullscreen(true);
      break;
    case Keyboard::ARROW_LEFT:
    case Keyboard::ARROW_RIGHT:
      if (fullscreen) {
        motion_time_ = clock();
        // Nothing else in full screen wants the arrows: they seek, as in every player.
        if (video_runtime_prop_) {
          seek_by(event->keyval == Keyboard::ARROW_LEFT ? -SEEK_STEP_SECONDS : SEEK_STEP_SECONDS);
          return true;
        }
      }
      break;
    case Keyboard::ESCAPE:
      if (fullscreen) set_fullscreen(false);
      break;
    case Keyboard::SPACEBAR:
    case Keyboard::ENTER:
      if (fullscreen) play_pause();
      break;
    case Keyboard::ARROW_UP:
      if (fullscreen) volume_up();
      break;
    case Keyboard::ARROW_DOWN:
      if (fullscreen) volume_down();
      break;
    case GDK_KEY_m:
    case GDK_KEY_M:
      if (fullscreen && video_runtime_prop_ && !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
        toggle_mute();
        return true;
      }
      break;
    case GDK_KEY_s:
    case GDK_KEY_S:
      // While the skip button shows, S presses it in full screen too, where no list is
      // there to search (in a window, the main window decides).
      if (fullscreen && button_skip_intro_.get_mapped() &&
          !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
        skip_intro();
        return true;
      }
      break;
    case GDK_KEY_bracketleft:
    case GDK_KEY_bracketright:
      if (fullscreen && video_runtime_prop_) {
        step_speed(event->keyval == GDK_KEY_bracketright);
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

bool GtkPlayer::on_player_press(GdkEventButton* event) {
  cancel_countdown();  // a click on the picture is the user acting
  if (video_runtime_prop_ && gtk_utils::window_is_fullscreen(window_root_) &&
      event->type == GDK_BUTTON_PRESS && event->button == Cursor::LEFT_CLICK) {
    play_pause();
  }
  return false;
}

// Scrolling over the picture is the player's own, handled or not: the sink's handler would
// only turn it into navigation events no video of ours answers, and before a picture is
// negotiated it computes with a size of 0 (a GStreamer-Video critical per step).
bool GtkPlayer::on_player_scroll(GdkEventScroll* event) {
  if (!video_runtime_prop_) return true;
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_SMOOTH:
      delta = event->delta_y;
      break;
    case GDK_SCROLL_UP:
      delta = -1;
      break;
    case GDK_SCROLL_DOWN:
      delta = 1;
      break;
    default:
      delta = 0;  // sideways: no vertical movement, which lowers the volume
      break;
  }
  // A wheel step up (-1) raises the volume; so does a small positive touchpad delta.
  if (std::abs(delta) < 1.0) {
    if (delta > 0)
      volume_up();
    else
      volume_down();
  } else {
    if (delta < 0)
      volume_up();
    else
      volume_down();
  }
  return true;
}

namespace {

// "1.5×": the speed as people read it.
std::string speed_text(double speed) {
  char number[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(number, sizeof number, "%g", speed);
  return std::string(number) + "\u00d7";
}

}  // namespace

// Made once: the menu is never replaced from inside one of its items' handlers.
void GtkPlayer::populate_speed_menu() {
  auto* menu = Gtk::make_managed<Gtk::Menu>();
  Gtk::RadioMenuItem::Group group;
  for (const double speed : SPEEDS) {
    auto* item = Gtk::make_managed<Gtk::RadioMenuItem>(group, speed_text(speed));
    item->signal_toggled().connect([this, item, speed] {
      if (!showing_speed_ && item->get_active() && speed != speed_) choose_speed(speed);
    });
    speed_items_.emplace_back(speed, item);
    menu->append(*item);
  }
  menu->show_all();
  menubutton_speed_.set_popup(*menu);
  show_speed();
}

// The button's label and the menu's chosen item follow the speed (a speed the menu does
// not offer, read from a file edited by hand, leaves the item as it was).
void GtkPlayer::show_speed() {
  menubutton_speed_.set_label(speed_text(speed_));
  showing_speed_ = true;
  for (auto& [speed, item] : speed_items_) {
    if (speed == speed_) item->set_active(true);
  }
  showing_speed_ = false;
}

void GtkPlayer::set_speed(double speed) {
  if (!(speed > 0)) return;
  speed_ = speed;
  engine_->set_rate(speed);
  show_speed();
}

void GtkPlayer::choose_speed(double speed) {
  set_speed(speed);
  speed_changed_.emit(speed);
}

void GtkPlayer::step_speed(bool faster) {
  // The offered speed next to the current one, which may itself be one the menu lacks.
  double next = speed_;
  if (faster) {
    for (const double speed : SPEEDS) {
      if (speed > speed_) {
        next = speed;
        break;
      }
    }
  } else {
    for (auto it = SPEEDS.rbegin(); it != SPEEDS.rend(); ++it) {
      if (*it < speed_) {
        next = *it;
        break;
      }
    }
  }
  if (next != speed_) choose_speed(next);
}
