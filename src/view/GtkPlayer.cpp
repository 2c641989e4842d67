// GtkPlayer: construction and the playback engine (loading, bus messages, duration,
// position, seeking, play, pause, stop, volume).
#include "GtkPlayer.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "Playlist.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "settings.h"
#include "system_utils.h"

namespace {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void GtkPlayer::ElementDeleter::operator()(GstElement* e) const {
  gst_element_set_state(e, GST_STATE_NULL);
  gst_object_unref(e);
}

GtkPlayer::GtkPlayer(Gtk::Window& root_window, bool un_max_fixed_toolbar, int volume_level)
    : Glib::ObjectBase("GtkPlayer"),
      Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      clock(monotonic_seconds),
      window_root_(root_window),
      un_maximized_fixed_toolbar_(un_max_fixed_toolbar) {
  // 1. GStreamer first.
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // 2. Fields and cursors.
  motion_time_ = clock();
  const auto display = Gdk::Display::get_default();
  empty_cursor_ = Gdk::Cursor::create(display, "none");  // the widget is not realised yet
  default_cursor_ = Gdk::Cursor::create(display, "default");
  // 3. The root window's pointer motion and keys come to the widget.
  if (un_maximized_fixed_toolbar_) {
    window_root_.add_events(Gdk::POINTER_MOTION_MASK);
    window_root_.signal_motion_notify_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_motion_notify_event),
                                                      false);
  }
  window_root_.add_events(Gdk::BUTTON_PRESS_MASK);
  window_root_.signal_key_press_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_window_root_key_pressed),
                                                false);
  // 4. The pipeline and the position scan.
  player_.reset(gst_element_factory_make("playbin3", nullptr));
  if (!player_) throw std::runtime_error("GStreamer's playbin3 is not available");
  position_scan_ =
      Glib::signal_timeout().connect(sigc::mem_fun(*this, &GtkPlayer::glib_timeout_scan_player_position), 100);
  // 5. Bus messages on the main loop.
  GstBus* bus = gst_element_get_bus(player_.get());
  bus_watch_ = gst_bus_add_watch(bus, &GtkPlayer::on_bus_message, this);
  gst_object_unref(bus);
  // 6. The video area.
  GstElement* sink = gst_element_factory_make("gtksink", nullptr);
  if (sink == nullptr) {
    print_error("GtkPlayer.gtksink plugin not available.");
    g_source_remove(bus_watch_);  // the destructor does not run for a failed construction
    throw std::runtime_error("GtkPlayer.gtksink plugin not available.");
  }
  g_object_set(player_.get(), "video-sink", sink, nullptr);
  GtkWidget* area = nullptr;
  g_object_get(sink, "widget", &area, nullptr);
  if (area == nullptr) {
    print_error("GtkPlayer.gtksink returned no widget. Check Wayland/X11 environment");
    g_source_remove(bus_watch_);
    throw std::runtime_error("GtkPlayer.gtksink returned no widget. Check Wayland/X11 environment");
  }
  player_widget_ = Glib::wrap(area);
  // 7. Scrolling and presses over the picture.
  player_widget_->add_events(Gdk::SMOOTH_SCROLL_MASK | Gdk::SCROLL_MASK);
  player_widget_->signal_scroll_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_player_scroll), false);
  player_widget_->add_events(Gdk::BUTTON_PRESS_MASK);
  player_widget_->signal_button_press_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_player_press), false);
  if (!un_maximized_fixed_toolbar_) {
    player_widget_->add_events(Gdk::POINTER_MOTION_MASK);
    player_widget_->signal_motion_notify_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_motion_notify_event),
                                                         false);
  }
  // 8. The control bar.
  toolbox_.set_valign(Gtk::ALIGN_END);
  toolbox_.set_hexpand(true);
  toolbox_.set_sensitive(false);
  button_previous_ = &add_menu_button(settings::ThemeButtons::previous, Texts::MediaPlayer::Tooltip::previous,
                                      &GtkPlayer::on_button_previous_toggled);
  button_start_ = &add_menu_button(settings::ThemeButtons::start, Texts::MediaPlayer::Tooltip::start,
                                   &GtkPlayer::on_button_start_toggled);
  button_play_ = &add_menu_button(settings::ThemeButtons::play, Texts::MediaPlayer::Tooltip::play,
                                  &GtkPlayer::on_button_play_toggled);
  button_end_ =
      &add_menu_button(settings::ThemeButtons::end, Texts::MediaPlayer::Tooltip::end, &GtkPlayer::on_button_end_toggled);
  button_next_ = &add_menu_button(settings::ThemeButtons::next, Texts::MediaPlayer::Tooltip::next,
                                  &GtkPlayer::on_button_next_toggled);
  scale_progress_.set_draw_value(false);
  scale_progress_.set_range(0, 1);
  scale_progress_.set_sensitive(false);
  toolbox_.pack_start(scale_progress_, true, true, 3);
  toolbox_.pack_start(time_widget_, false, false, 3);
  button_keep_playing_ = &add_menu_button(settings::ThemeButtons::keep_playing, Texts::MediaPlayer::Tooltip::keep_playing,
                                          &GtkPlayer::on_button_keep_playing_toggled);
  button_random_ = &add_menu_button(settings::ThemeButtons::random, Texts::MediaPlayer::Tooltip::random,
                                    &GtkPlayer::on_button_random_toggled);
  menubutton_tracks_.set_direction(Gtk::ARROW_UP);
  menubutton_tracks_.set_relief(Gtk::RELIEF_NONE);
  menubutton_tracks_.set_image_from_icon_name(settings::ThemeButtons::settings, Gtk::ICON_SIZE_BUTTON);
  menubutton_tracks_.set_tooltip_text(std::string(Texts::MediaPlayer::Tooltip::tracks));
  menubutton_tracks_.set_sensitive(false);
  toolbox_.pack_start(menubutton_tracks_, false, false, 3);
  std::vector<Glib::ustring> icons(settings::ThemeButtons::volume.begin(), settings::ThemeButtons::volume.end());
  button_volume_.property_icons() = icons;
  toolbox_.pack_start(button_volume_, false, false, 3);
  button_fullscreen_ = &add_menu_button(settings::ThemeButtons::fullscreen, Texts::MediaPlayer::Tooltip::fullscreen,
                                        &GtkPlayer::on_button_fullscreen_toggled);
  scale_progress_.signal_change_value().connect(sigc::mem_fun(*this, &GtkPlayer::on_scale_change_value), false);
  scale_progress_.signal_value_changed().connect(sigc::mem_fun(*this, &GtkPlayer::on_scale_value_changed));
  button_volume_.signal_value_changed().connect(sigc::mem_fun(*this, &GtkPlayer::on_volume_button_value_changed));
  gtk_utils::set_css(toolbox_, DEFAULT_CSS);
  gtk_utils::set_css(volume_label_, DEFAULT_CSS);
  volume_label_.set_valign(Gtk::ALIGN_START);
  volume_label_.set_halign(Gtk::ALIGN_END);
  volume_label_.set_margin_start(5);
  volume_label_.set_margin_end(5);
  // 9. The volume, which shows its label.
  set_volume(volume_level);
  // 10. The overlay with the picture and the volume label.
  overlay_.set_hexpand(true);
  overlay_.set_vexpand(true);
  pack_start(overlay_, true, true, 0);
  overlay_.add(*player_widget_);
  g_object_unref(area);  // the overlay and the sink hold it now
  overlay_.add_overlay(volume_label_);
  // 11. Where the bar lies.
  if (un_maximized_fixed_toolbar_) {
    set_fullscreen(false);
  } else {
    overlay_.add_overlay(toolbox_);
  }
  show_all_children();
  // 13. The motion scan; 14. single-video controls until told otherwise.
  motion_scan_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &GtkPlayer::glib_timeout_scan_motion), 500);
  set_multiple_videos(false);
}

GtkPlayer::~GtkPlayer() {
  position_scan_.disconnect();
  motion_scan_.disconnect();
  pending_retry_.disconnect();
  duration_query_.disconnect();
  if (bus_watch_) g_source_remove(bus_watch_);
  // Stop the pipeline while its video area still exists.
  set_state_null();
}

void GtkPlayer::set_state_null() {
  // gtksink does part of a state change on this thread, through the main context, while
  // its streaming thread holds playbin3's state lock. Blocking here on a new state change
  // while one is still under way (a preroll, a flushing seek) would wait for ever: let the
  // pending one finish first, running the main context meanwhile, within a bound.
  draining_ = true;
  const gint64 deadline = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
  while (gst_element_get_state(player_.get(), nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC &&
         g_get_monotonic_time() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  draining_ = false;
  gst_element_set_state(player_.get(), GST_STATE_NULL);
  gst_element_get_state(player_.get(), nullptr, nullptr, GST_CLOCK_TIME_NONE);
}

GtkPlayer::Controls GtkPlayer::controls() {
  return {overlay_,        toolbox_,      volume_label_,         *button_previous_, *button_start_,
          *button_play_,   *button_end_,  *button_next_,         scale_progress_,   time_widget_,
          *button_keep_playing_, *button_random_, menubutton_tracks_, button_volume_, *button_fullscreen_};
}

Gtk::MenuButton& GtkPlayer::add_menu_button(const char* icon_name, std::string_view tooltip,
                                            void (GtkPlayer::*on_toggle)()) {
  // Menu buttons size their images like the volume button, so every icon of the bar comes
  // out the same size; as toggle buttons they reset themselves after each press.
  auto* button = Gtk::make_managed<Gtk::MenuButton>();
  button->set_sensitive(true);
  button->set_relief(Gtk::RELIEF_NONE);
  set_button_icon(*button, icon_name, tooltip);
  button->signal_toggled().connect(sigc::mem_fun(*this, on_toggle));
  toolbox_.pack_start(*button, false, false, 3);
  return *button;
}

void GtkPlayer::set_button_icon(Gtk::MenuButton& button, const char* icon_name, std::string_view tooltip) {
  button.set_image_from_icon_name(icon_name, Gtk::ICON_SIZE_BUTTON);
  button.set_tooltip_text(std::string(tooltip));
}

void GtkPlayer::set_video(const std::string& file_path, int start_at, int subtitles_track, int audio_track,
                          bool play) {
  if (video_runtime_prop_ && !pipeline_ready_) {
    // Only the latest request is ever loaded, once the current load is done.
    print_warning("The pipeline is not ready.");
    pending_request_ = Request{file_path, start_at, subtitles_track, audio_track, play};
    if (!pending_retry_.connected()) {
      pending_retry_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &GtkPlayer::retry_pending_request),
                                                      MINIMUM_VIDEO_CHANGE_DELAY_MS);
    }
    return;
  }
  pending_request_.reset();
  video_runtime_prop_.reset();
  video_emitted_position_s_ = -1;
  menuitem_subtitles_activated_ = nullptr;
  menuitem_subtitles_file_ = nullptr;
  restore_pending_ = false;
  report_next_position_ = true;
  awaiting_start_ = start_at > 0;
  deferred_selection_.reset();
  duration_query_.disconnect();
  forget_selection();
  std::error_code ec;
  if (!std::filesystem::exists(file_path, ec)) {
    print_warning("The requested video does not exist: \"" + file_path + "\"");
    set_video_unloaded();
    return;
  }
  video_runtime_prop_ = std::make_unique<VideoRuntimeProp>(file_path, start_at, subtitles_track, audio_track, play);
  pipeline_ready_ = false;
  prerolling_ = true;
  // NULL, not READY: going back only to READY between videos is not reliable everywhere.
  set_state_null();
  gchar* uri = gst_filename_to_uri(video_runtime_prop_->path.c_str(), nullptr);
  // A subtitle file chosen for the previous video does not follow to this one.
  g_object_set(player_.get(), "uri", uri, "suburi", nullptr, nullptr);
  g_free(uri);
  // The kinds of track wanted are known now: set them while the pipeline is stopped.
  // Changing playbin3's flags while it prerolls can deadlock it (its streaming threads
  // wait on this thread through gtksink while holding the lock the setter needs).
  g_object_set(player_.get(), "flags", track_flags(), nullptr);
  gst_element_set_state(player_.get(), GST_STATE_PAUSED);
}

bool GtkPlayer::retry_pending_request() {
  if (!pending_request_) return false;
  const Request request = *pending_request_;
  set_video(request.file_path, request.start_at, request.subtitles_track, request.audio_track, request.play);
  return pending_request_.has_value();
}

void GtkPlayer::set_video_unloaded() {
  toolbox_.set_sensitive(false);
  menubutton_tracks_.set_sensitive(false);
  time_widget_.reset();
  scale_progress_.set_value(0);
}

gboolean GtkPlayer::on_bus_message(GstBus*, GstMessage* message, gpointer self) {
  try {
    static_cast<GtkPlayer*>(self)->on_player_message(message);
  } catch (const std::exception& e) {
    print_error(std::string("Player message failed: ") + e.what());
  }
  return TRUE;
}

void GtkPlayer::on_player_message(GstMessage* message) {
  if (draining_) return;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      set_video_end(false);
      break;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      print_error("GtkPlayer.on_player_message: ERROR\n" + std::string(error ? error->message : "") + "\n" +
                  std::string(debug ? debug : ""));
      if (error) g_error_free(error);
      g_free(debug);
      if (video_runtime_prop_ && !pipeline_ready_) {
        // A load that fails never reaches ASYNC_DONE: end it here so the next request loads.
        set_state_null();
        set_video_unloaded();
        pipeline_ready_ = true;
        prerolling_ = false;
        video_runtime_prop_.reset();
        restore_pending_ = false;
        duration_query_.disconnect();
      }
      break;
    }
    case GST_MESSAGE_STREAM_COLLECTION:
      if (video_runtime_prop_) {
        GstStreamCollection* collection = nullptr;
        gst_message_parse_stream_collection(message, &collection);
        if (collection) {
          parse_player_streams(collection);
          gst_object_unref(collection);
          populate_video_menu();
        }
      }
      break;
    case GST_MESSAGE_DURATION_CHANGED: {
      // While loading; or later, when the message was only handled after the pipeline
      // had already prerolled and this video's length is still unknown.
      const GstState state = get_state();
      if ((state != GST_STATE_PAUSED && state != GST_STATE_PLAYING) ||
          (video_runtime_prop_ && video_runtime_prop_->duration_ms < 0)) {
        schedule_duration_query();
      }
      break;
    }
    case GST_MESSAGE_STREAMS_SELECTED:
      schedule_position_restore();
      break;
    case GST_MESSAGE_ASYNC_DONE:
      pipeline_ready_ = true;
      prerolling_ = false;
      if (deferred_selection_) {
        send_selection(deferred_selection_->first, std::move(deferred_selection_->second));
        deferred_selection_.reset();
      }
      if (video_runtime_prop_ && !video_runtime_prop_->get_async_handled()) {
        video_runtime_prop_->set_async_handled();
        // Some files never post DURATION_CHANGED; the prerolled pipeline can answer now.
        if (video_runtime_prop_->duration_ms < 0) schedule_duration_query();
        if (video_runtime_prop_->play) play();
      }
      break;
    default:
      break;
  }
}

void GtkPlayer::schedule_duration_query() {
  if (!duration_query_.connected()) {
    duration_query_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &GtkPlayer::glib_get_video_duration));
  }
}

bool GtkPlayer::glib_get_video_duration() {
  if (!video_runtime_prop_) return false;
  gint64 duration = 0;
  if (!gst_element_query_duration(player_.get(), GST_FORMAT_TIME, &duration)) {
    // A prerolled pipeline that can not tell the length never will: an unknown length
    // (controls disabled), instead of asking at every idle moment for ever.
    if (pipeline_ready_ && video_runtime_prop_->get_async_handled()) {
      set_video_loaded(0);
      return false;
    }
    return true;  // again when idle
  }
  set_video_loaded(duration / 1000000);
  return false;
}

void GtkPlayer::set_video_loaded(long long duration_ms) {
  video_runtime_prop_->set_duration(duration_ms);
  if (video_runtime_prop_->duration_ms == 0 || video_runtime_prop_->start_at_ms == 0) awaiting_start_ = false;
  if (video_runtime_prop_->duration_ms == 0) {
    set_video_unloaded();
    return;
  }
  g_object_set(player_.get(), "volume", volume_ / 100.0, nullptr);
  time_widget_.set_maximum_time(static_cast<int>(video_runtime_prop_->duration_ms / 1000));
  scale_progress_.set_range(0, static_cast<double>(video_runtime_prop_->duration_ms));
  scale_progress_.set_sensitive(true);
  if (video_runtime_prop_->start_at_ms > 0) {
    video_runtime_prop_->set_position(video_runtime_prop_->start_at_ms);
    schedule_position_restore();
  }
  toolbox_.set_sensitive(true);
}

void GtkPlayer::schedule_position_restore() {
  restore_pending_ = true;
  Glib::signal_idle().connect(sigc::mem_fun(*this, &GtkPlayer::glib_set_player_position));
}

bool GtkPlayer::glib_set_player_position() {
  if (!video_runtime_prop_ || video_runtime_prop_->position_ms < 0) {
    restore_pending_ = false;
    return false;
  }
  const GstState state = get_state();
  if (state != GST_STATE_PAUSED && state != GST_STATE_PLAYING) return true;  // again when idle
  restore_pending_ = false;
  report_next_position_ = true;
  awaiting_start_ = false;
  set_player_position(video_runtime_prop_->position_ms);
  return false;
}

void GtkPlayer::set_player_position(long long at_milliseconds) {
  if (at_milliseconds < 0) return;
  if (!gst_element_seek_simple(player_.get(), GST_FORMAT_TIME,
                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                               at_milliseconds * GST_MSECOND)) {
    print_error("Setting the player position to " + std::to_string(at_milliseconds) + " ms did not succeed.");
  }
}

void GtkPlayer::set_video_position(int position) {
  if (!video_runtime_prop_) {
    print_warning("No video runtime is available.");
    return;
  }
  if (!pipeline_ready_) {
    print_warning("The pipeline is not ready.");
    return;
  }
  print_debug("requested=" + std::to_string(position) + " current=" + std::to_string(video_runtime_prop_->position_s));
  if (position != video_runtime_prop_->position_s) {
    video_runtime_prop_->set_position(static_cast<long long>(position) * 1000);
    schedule_position_restore();
  }
}

bool GtkPlayer::glib_timeout_scan_player_position() {
  if (!video_runtime_prop_ || restore_pending_ || awaiting_start_) return true;
  const GstState state = get_state();
  if (state != GST_STATE_PLAYING && state != GST_STATE_PAUSED) return true;
  gint64 position = 0;
  if (gst_element_query_position(player_.get(), GST_FORMAT_TIME, &position)) {
    const long long ms = position / 1000000;
    // The first position after a load or a restored position is reported even when the
    // record already holds it (the start position, a jump).
    if (ms != video_runtime_prop_->position_ms || report_next_position_) {
      report_next_position_ = false;
      on_player_position_changed(ms);
    }
  }
  return true;
}

void GtkPlayer::on_player_position_changed(long long new_value) {
  if (!video_runtime_prop_) return;
  if (new_value < 0) {
    print_warning("milliseconds=" + std::to_string(new_value) + " < 0");
    return;
  }
  video_runtime_prop_->set_position(new_value);
  scale_progress_.set_value(static_cast<double>(new_value));
  if (video_runtime_prop_->position_s != video_emitted_position_s_) {
    video_emitted_position_s_ = video_runtime_prop_->position_s;
    video_time_changed_.emit(static_cast<int>(video_emitted_position_s_));
  }
}

void GtkPlayer::play() {
  if (!video_runtime_prop_) {
    button_play_->set_active(false);
    print_error("GtkPlayer.play: Attempting to play without media.");
    return;
  }
  if (!pipeline_ready_) {
    print_error("GtkPlayer.play: Attempting to play with unready pipeline.");
    return;
  }
  gst_element_set_state(player_.get(), GST_STATE_PLAYING);
  set_button_icon(*button_play_, settings::ThemeButtons::pause, Texts::MediaPlayer::Tooltip::pause);
  system_utils::turn_off_screensaver(true);
  video_play_.emit();
}

void GtkPlayer::pause(bool emit) {
  set_button_icon(*button_play_, settings::ThemeButtons::play, Texts::MediaPlayer::Tooltip::play);
  gst_element_set_state(player_.get(), GST_STATE_PAUSED);
  system_utils::turn_off_screensaver(false);
  if (emit) video_pause_.emit();
}

void GtkPlayer::play_pause() {
  if (is_playing()) pause();
  else play();
}

void GtkPlayer::stop() {
  pending_request_.reset();
  set_state_null();
  set_button_icon(*button_play_, settings::ThemeButtons::play, Texts::MediaPlayer::Tooltip::play);
  scale_progress_.set_range(0, 1);
  scale_progress_.set_sensitive(false);
  scale_progress_.set_value(0);
  toolbox_.set_sensitive(false);
  time_widget_.reset();
  volume_label_.hide();
  video_emitted_position_s_ = -1;
  video_runtime_prop_.reset();
  pending_request_.reset();
  restore_pending_ = false;
  prerolling_ = false;
  duration_query_.disconnect();
  forget_selection();
  video_stop_.emit();
}

void GtkPlayer::quit() {
  stop();
  system_utils::turn_off_screensaver(false);
}

GstState GtkPlayer::get_state() {
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  if (gst_element_get_state(player_.get(), &current, &pending, 0) == GST_STATE_CHANGE_FAILURE) {
    print_error("get_state did not succeed");
  }
  return current;
}

bool GtkPlayer::is_playing() { return get_state() == GST_STATE_PLAYING; }

bool GtkPlayer::is_paused() { return get_state() == GST_STATE_PAUSED; }

void GtkPlayer::set_video_end(bool forced) {
  bool was_playing = true;
  if (forced) {
    was_playing = is_playing();
    if (video_runtime_prop_) set_player_position(video_runtime_prop_->duration_ms);
  }
  pause();
  button_end_->set_active(false);
  video_end_.emit(forced, was_playing);
}

void GtkPlayer::set_volume(int value, bool display_label, bool update_button) {
  if (video_runtime_prop_ && video_runtime_prop_->audio_track == Track::DISABLED) {
    volume_label_.set_text(std::string(Texts::MediaPlayer::audio_disabled));
  } else {
    const int result = std::clamp(value, 0, 100);
    if (result != volume_) {
      const double fraction = result / 100.0;
      const std::string text = result == 0 ? VOLUME_LABEL_NONE : Texts::fill(VOLUME_LABEL, std::to_string(result));
      volume_ = result;
      if (update_button) button_volume_.set_value(fraction);
      volume_label_.set_text(text);
      g_object_set(player_.get(), "volume", fraction, nullptr);
    }
  }
  if (display_label) {
    motion_time_ = clock();
    volume_label_.show();
  }
}

void GtkPlayer::volume_up() { set_volume(volume_ + 1); }

void GtkPlayer::volume_down() { set_volume(volume_ - 1); }

void GtkPlayer::hide_volume_label() { volume_label_.hide(); }
