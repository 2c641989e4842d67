// GtkPlayer: construction and the playback engine (loading, bus messages, duration,
// position, seeking, play, pause, stop, volume).
#include "GtkPlayer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "PicturePath.h"
#include "Playlist.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "settings.h"
#include "startup_timeline.h"
#include "system_utils.h"

namespace {

// The video sink of the picture path: gtksink, or glsinkbin drawing into gtkglsink (the
// software path when those can not be made). Any thread.
GstElement* make_video_sink() {
  if (picture_path::chosen() == picture_path::Path::GL) {
    GstElement* bin = gst_element_factory_make("glsinkbin", nullptr);
    GstElement* gl = gst_element_factory_make("gtkglsink", nullptr);
    if (bin && gl) {
      g_object_set(bin, "sink", gl, nullptr);  // (the bin takes the floating sink)
      return bin;
    }
    if (bin) gst_object_unref(gst_object_ref_sink(bin));
    if (gl) gst_object_unref(gst_object_ref_sink(gl));
    picture_path::give_up_gl("glsinkbin or gtkglsink could not be made");
  }
  return gst_element_factory_make("gtksink", nullptr);
}

bool is_gl_sink(GstElement* sink) {
  GstElementFactory* factory = gst_element_get_factory(sink);
  return factory && std::string(GST_OBJECT_NAME(factory)) == "glsinkbin";
}

}  // namespace

// The widget a sink draws into (glsinkbin's is its inner sink's): a new reference, or none.
GtkWidget* GtkPlayer::sink_widget(GstElement* sink) {
  GtkWidget* area = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "widget")) {
    g_object_get(sink, "widget", &area, nullptr);
    return area;
  }
  GstElement* inner = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sink"))
    g_object_get(sink, "sink", &inner, nullptr);
  if (inner) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(inner), "widget"))
      g_object_get(inner, "widget", &area, nullptr);
    gst_object_unref(inner);
  }
  return area;
}

namespace {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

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
    window_root_.signal_motion_notify_event().connect(
        sigc::mem_fun(*this, &GtkPlayer::on_motion_notify_event), false);
  }
  window_root_.add_events(Gdk::BUTTON_PRESS_MASK);
  window_root_.signal_key_press_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_window_root_key_pressed),
                                                false);
  // 4-6. The video area, and the engine that drives the pipeline from its own thread; the
  // engine's position scan (every 100 ms) and bus handling report here as events.
  GstElement* sink = make_video_sink();
  if (sink == nullptr) {
    print_error("GtkPlayer.gtksink plugin not available.");
    throw std::runtime_error("GtkPlayer.gtksink plugin not available.");
  }
  gst_object_ref_sink(sink);
  gl_sink_ = is_gl_sink(sink);
  GtkWidget* area = sink_widget(sink);
  if (area == nullptr) {
    gst_object_unref(sink);
    print_error("GtkPlayer.gtksink returned no widget. Check Wayland/X11 environment");
    throw std::runtime_error("GtkPlayer.gtksink returned no widget. Check Wayland/X11 environment");
  }
  engine_ = std::make_unique<PlayerEngine>(
      sink,
      [this, alive = std::weak_ptr<bool>(alive_)](const auto& event) {
        if (alive.lock()) on_engine_event(event);
      },
      [scaler = picture_scaler_, cues = cue_overlay_]() -> GstElement* {
        // On the GPU the sink scales and converts: only the subtitles are drawn here.
        if (picture_path::chosen() == picture_path::Path::GL) return cues->make_element();
        return scaler->make_filter(cues->make_element());
      },
      [] { return make_video_sink(); });
  gst_object_unref(sink);  // the pipeline holds it
  // 7. Scrolling and presses over the picture.
  player_widget_ = &hook_video_area(area);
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
  button_end_ = &add_menu_button(settings::ThemeButtons::end, Texts::MediaPlayer::Tooltip::end,
                                 &GtkPlayer::on_button_end_toggled);
  button_next_ = &add_menu_button(settings::ThemeButtons::next, Texts::MediaPlayer::Tooltip::next,
                                  &GtkPlayer::on_button_next_toggled);
  scale_progress_.set_draw_value(false);
  scale_progress_.set_range(0, 1);
  scale_progress_.set_sensitive(false);
  toolbox_.pack_start(scale_progress_, true, true, 3);
  toolbox_.pack_start(time_widget_, false, false, 3);
  // The speed, next to the time it changes.
  menubutton_speed_.set_direction(Gtk::ARROW_UP);
  menubutton_speed_.set_relief(Gtk::RELIEF_NONE);
  menubutton_speed_.set_focus_on_click(false);
  menubutton_speed_.set_tooltip_text(std::string(Texts::MediaPlayer::Tooltip::speed));
  populate_speed_menu();
  toolbox_.pack_start(menubutton_speed_, false, false, 0);
  button_keep_playing_ =
      &add_menu_button(settings::ThemeButtons::keep_playing, Texts::MediaPlayer::Tooltip::keep_playing,
                       &GtkPlayer::on_button_keep_playing_toggled);
  button_random_ = &add_menu_button(settings::ThemeButtons::random, Texts::MediaPlayer::Tooltip::random,
                                    &GtkPlayer::on_button_random_toggled);
  menubutton_tracks_.set_direction(Gtk::ARROW_UP);
  menubutton_tracks_.set_relief(Gtk::RELIEF_NONE);
  menubutton_tracks_.set_focus_on_click(false);
  menubutton_tracks_.set_image_from_icon_name(settings::ThemeButtons::settings, Gtk::ICON_SIZE_BUTTON);
  menubutton_tracks_.set_tooltip_text(std::string(Texts::MediaPlayer::Tooltip::tracks));
  menubutton_tracks_.set_sensitive(false);
  toolbox_.pack_start(menubutton_tracks_, false, false, 3);
  std::vector<Glib::ustring> icons(settings::ThemeButtons::volume.begin(),
                                   settings::ThemeButtons::volume.end());
  button_volume_.property_icons() = icons;
  button_volume_.set_focus_on_click(false);
  toolbox_.pack_start(button_volume_, false, false, 3);
  button_fullscreen_ =
      &add_menu_button(settings::ThemeButtons::fullscreen, Texts::MediaPlayer::Tooltip::fullscreen,
                       &GtkPlayer::on_button_fullscreen_toggled);
  scale_progress_.signal_change_value().connect(sigc::mem_fun(*this, &GtkPlayer::on_scale_change_value),
                                                false);
  scale_progress_.signal_value_changed().connect(sigc::mem_fun(*this, &GtkPlayer::on_scale_value_changed));
  button_volume_.signal_value_changed().connect(
      sigc::mem_fun(*this, &GtkPlayer::on_volume_button_value_changed));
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
  // The intro's skip button, at the bottom right of the picture, shown only inside an
  // intro; and its twin at the credits, the next episode.
  const auto place_button = [this](Gtk::Button& button, std::string_view label, std::string_view tooltip,
                                   void (GtkPlayer::*on_click)()) {
    button.set_label(std::string(label));
    button.set_tooltip_text(std::string(tooltip));
    button.set_halign(Gtk::ALIGN_END);
    button.set_valign(Gtk::ALIGN_END);
    button.set_margin_end(24);
    button.set_margin_bottom(24);
    button.set_can_focus(false);  // the keys stay with the list and the player
    button.set_no_show_all(true);
    gtk_utils::set_css(button, SKIP_INTRO_CSS);
    button.signal_clicked().connect(sigc::mem_fun(*this, on_click));
    overlay_.add_overlay(button);
  };
  place_button(button_skip_intro_, Texts::MediaPlayer::skip_intro, Texts::MediaPlayer::Tooltip::skip_intro,
               &GtkPlayer::skip_intro);
  place_button(button_next_episode_, Texts::MediaPlayer::next_episode,
               Texts::MediaPlayer::Tooltip::next_episode, &GtkPlayer::next_episode);
  // 11. Where the bar lies.
  if (un_maximized_fixed_toolbar_) {
    set_fullscreen(false);
  } else {
    overlay_.add_overlay(toolbox_);
  }
  show_all_children();
  // 13. The motion scan; 14. single-video controls until told otherwise.
  motion_scan_ =
      Glib::signal_timeout().connect(sigc::mem_fun(*this, &GtkPlayer::glib_timeout_scan_motion), 500);
  set_multiple_videos(false);
}

GtkPlayer::~GtkPlayer() {
  set_idle_inhibited(false);  // the user's screen saver comes back whatever the way out
  unhook_video_area();
  motion_scan_.disconnect();
  countdown_.disconnect();  // its ticks call this widget
  results_->close();
  alive_.reset();
  // The engine stops the pipeline on its own thread; the video area lives on while the
  // sink still holds it.
  engine_.reset();
}

GtkPlayer::Controls GtkPlayer::controls() {
  return {overlay_,
          toolbox_,
          volume_label_,
          *button_previous_,
          *button_start_,
          *button_play_,
          *button_end_,
          *button_next_,
          scale_progress_,
          time_widget_,
          *button_keep_playing_,
          *button_random_,
          menubutton_tracks_,
          button_volume_,
          *button_fullscreen_,
          menubutton_speed_,
          button_skip_intro_,
          button_next_episode_};
}

Gtk::MenuButton& GtkPlayer::add_menu_button(const char* icon_name, std::string_view tooltip,
                                            void (GtkPlayer::*on_toggle)()) {
  // Menu buttons size their images like the volume button, so every icon of the bar comes
  // out the same size; as toggle buttons they reset themselves after each press.
  auto* button = Gtk::make_managed<Gtk::MenuButton>();
  button->set_sensitive(true);
  button->set_relief(Gtk::RELIEF_NONE);
  // A click leaves the focus where it was: Space then still plays and pauses, instead of
  // pressing the button clicked last (Tab still reaches it, and Space then presses it).
  button->set_focus_on_click(false);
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
  // Every request goes to the engine at once: of quick requests, it loads only the latest,
  // once the load under way allows it (its generation makes the earlier ones stale).
  video_runtime_prop_.reset();
  video_emitted_position_s_ = -1;
  user_placed_ms_.reset();
  adopted_start_ms_.reset();
  intro_skipped_ = false;
  button_skip_intro_.hide();
  hide_next_episode();
  countdown_cancelled_ = false;
  next_episode_asked_ = false;
  chapters_ = std::make_shared<const std::vector<chapters::Chapter>>();
  scale_progress_.clear_marks();
  menuitem_subtitles_activated_ = nullptr;
  menuitem_subtitles_file_ = nullptr;
  // Subtitle files and delays belong to the video they were chosen for.
  cue_overlay_->set_subtitles(nullptr);
  read_subtitles_.clear();
  subtitle_delay_ms_ = audio_delay_ms_ = 0;
  cue_overlay_->set_delay_ms(0);
  ++generation_;
  ++seek_serial_;
  std::error_code ec;
  // Only regular files (links resolved) go to GStreamer: a FIFO or a device would block it.
  if (!std::filesystem::is_regular_file(file_path, ec)) {
    print_warning("The requested video does not exist: \"" + file_path + "\"");
    // Without a record the old video could not be controlled any more: it stops too.
    engine_->stop(generation_);
    load_state_ = LoadState::EMPTY;
    want_playing_ = false;
    pipeline_state_ = GST_STATE_NULL;
    set_button_icon(*button_play_, settings::ThemeButtons::play, Texts::MediaPlayer::Tooltip::play);
    set_video_unloaded();
    return;
  }
  video_runtime_prop_ =
      std::make_unique<VideoRuntimeProp>(file_path, start_at, subtitles_track, audio_track, play);
  video_runtime_prop_->subtitles_wanted = subtitles_track != Track::DISABLED;
  load_state_ = LoadState::LOADING;
  want_playing_ = play;
  find_external_subtitles();
  engine_->load(generation_, video_runtime_prop_->path, video_runtime_prop_->start_at_ms,
                video_runtime_prop_->audio_track, video_runtime_prop_->subtitles_track, play, seek_serial_);
}

void GtkPlayer::set_video_unloaded() {
  toolbox_.set_sensitive(false);
  menubutton_tracks_.set_sensitive(false);
  time_widget_.reset();
  scale_progress_.set_value(0);
}

Gtk::Widget& GtkPlayer::hook_video_area(GtkWidget* area) {
  Gtk::Widget& widget = *Glib::wrap(area);
  widget.add_events(Gdk::SMOOTH_SCROLL_MASK | Gdk::SCROLL_MASK);
  video_area_connections_.push_back(
      widget.signal_scroll_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_player_scroll), false));
  widget.add_events(Gdk::BUTTON_PRESS_MASK);
  video_area_connections_.push_back(
      widget.signal_button_press_event().connect(sigc::mem_fun(*this, &GtkPlayer::on_player_press), false));
  if (!un_maximized_fixed_toolbar_) {
    widget.add_events(Gdk::POINTER_MOTION_MASK);
    video_area_connections_.push_back(widget.signal_motion_notify_event().connect(
        sigc::mem_fun(*this, &GtkPlayer::on_motion_notify_event), false));
  }
  video_area_connections_.push_back(
      widget.signal_size_allocate().connect(sigc::mem_fun(*this, &GtkPlayer::on_video_area_allocated)));
  if (startup_timeline::enabled()) {
    // The first drawing that holds a picture of the video (not the empty area).
    video_area_connections_.push_back(widget.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
          GstElement* pipeline = engine_ ? engine_->pipeline() : nullptr;
          GstElement* sink = nullptr;
          if (pipeline) g_object_get(pipeline, "video-sink", &sink, nullptr);
          if (sink) {
            GstSample* sample = nullptr;
            g_object_get(sink, "last-sample", &sample, nullptr);
            if (sample) {
              startup_timeline::mark_once("first picture drawn");
              gst_sample_unref(sample);
            }
            gst_object_unref(sink);
          }
          return false;
        },
        false));  // (before the widget's own handler: GtkGLArea's ends the emission)
  }
  // Moved to a screen of another scale, the widget may keep its size in logical pixels.
  video_area_connections_.push_back(widget.property_scale_factor().signal_changed().connect([this] {
    if (!player_widget_) return;
    Gtk::Allocation allocation = player_widget_->get_allocation();
    on_video_area_allocated(allocation);
  }));
  return widget;
}

void GtkPlayer::on_video_area_allocated(Gtk::Allocation& allocation) {
  const int scale = player_widget_ ? player_widget_->get_scale_factor() : 1;
  picture_scaler_->set_box({allocation.get_width() * scale, allocation.get_height() * scale});
}

void GtkPlayer::unhook_video_area() {
  // The picture belongs to gtksink too, which may let it go on another thread (the engine's,
  // or the one that frees a replaced pipeline): nothing of this widget may stay tied to it.
  for (auto& connection : video_area_connections_) connection.disconnect();
  video_area_connections_.clear();
}

void GtkPlayer::on_new_video_sink(GstElement* sink) {
  gl_sink_ = is_gl_sink(sink);
  GtkWidget* area = sink_widget(sink);
  if (area != nullptr) {
    // The new pipeline's picture replaces the old one's, which goes with its sink (on this
    // thread: the engine drops a stopped pipeline here). It is taken out through GTK
    // itself: gtkmm's remove() would keep a reference for its wrapper, and every replaced
    // picture would stay in memory for good.
    unhook_video_area();
    gtk_container_remove(GTK_CONTAINER(overlay_.gobj()), player_widget_->gobj());
    player_widget_ = &hook_video_area(area);
    overlay_.add(*player_widget_);
    player_widget_->show();
    g_object_unref(area);
  }
  engine_->sink_placed(sink);
}

void GtkPlayer::on_engine_event(const PlayerEngine::Event& event) {
  using Kind = PlayerEngine::Event::Kind;
  // A new pipeline belongs to no load: its picture is placed whatever came since.
  if (event.kind == Kind::SINK) {
    if (event.sink) on_new_video_sink(event.sink.get());
    return;
  }
  if (event.generation != generation_) return;  // an earlier load's news
  switch (event.kind) {
    case Kind::STATE:
      pipeline_state_ = event.state;
      break;
    case Kind::COLLECTION:
      if (!video_runtime_prop_ || !event.collection) break;
      parse_player_streams(event.collection.get());
      // What the engine chose (a preferred language may choose another number).
      // (Once the user has chosen, the engine carries that out: news of its own earlier
      // choice, still on its way, is not taken.)
      if (event.audio_track != PlayerEngine::UNCHANGED && !video_runtime_prop_->audio_chosen)
        video_runtime_prop_->set_audio_track(event.audio_track);
      if (event.subtitles_track != PlayerEngine::UNCHANGED && !video_runtime_prop_->subtitles_chosen)
        video_runtime_prop_->set_subtitles_track(event.subtitles_track);
      video_runtime_prop_->collection_seen = true;
      rebuild_video_menu();
      show_external_when_wanted();
      break;
    case Kind::LOADED:
      if (!video_runtime_prop_) break;
      if (!event.reload || load_state_ == LoadState::LOADING) {
        load_state_ = LoadState::LOADED;
        video_runtime_prop_->set_async_handled();
        set_video_loaded(std::max(event.duration_ms, 0LL));
        // (Where the playlist starts it, not its first position, is what is reported.)
        if (!apply_adopted_start()) on_player_position_changed(event.position_ms);
        if (want_playing_) play();
      } else {
        if (event.duration_ms > 0 && event.duration_ms != video_runtime_prop_->duration_ms) {
          set_video_loaded(event.duration_ms);
        }
        on_player_position_changed(event.position_ms);
      }
      break;
    case Kind::POSITION:
      if (video_runtime_prop_ && load_state_ == LoadState::LOADED && event.seek_serial == seek_serial_) {
        on_player_position_changed(event.position_ms);
      }
      break;
    case Kind::DURATION:
      if (video_runtime_prop_ && load_state_ == LoadState::LOADED) set_video_loaded(event.duration_ms);
      break;
    case Kind::CHAPTERS:
      if (video_runtime_prop_) set_chapters(event.chapters);
      break;
    case Kind::END:
      // Only a playing video ends by itself: the end button has already paused and
      // reported it.
      if (video_runtime_prop_ && load_state_ == LoadState::LOADED && want_playing_) set_video_end(false);
      break;
    case Kind::ERROR:
      on_load_failed(event);
      break;
    case Kind::MISSING_PLUGIN:
      print_error("GtkPlayer: a decoder is missing for \"" + event.path + "\": " + event.missing);
      tell_user(Texts::fill(Texts::MediaPlayer::cant_play_part,
                            std::filesystem::path(event.path).filename().string()),
                Texts::fill(Texts::MediaPlayer::missing_decoder, event.missing));
      break;
    case Kind::SINK:
      break;
  }
}

void GtkPlayer::on_load_failed(const PlayerEngine::Event& event) {
  // The GL sink could not draw (no GL context, a driver's refusal): the software path takes
  // over for good, and the same video is loaded again through it, where it was.
  if (event.gl_failed && video_runtime_prop_) {
    const VideoRuntimeProp record = *video_runtime_prop_;
    const long long at_ms = std::max({record.position_ms, record.start_at_ms, adopted_start_ms_.value_or(0)});
    set_video(record.path, static_cast<int>(at_ms / 1000), record.subtitles_track, record.audio_track,
              want_playing_ || record.play);
    return;
  }
  print_error("GtkPlayer.on_player_message: ERROR\n" + event.message + "\n" + event.debug);
  const std::string path = video_runtime_prop_ ? video_runtime_prop_->path : event.path;
  // The engine has stopped the pipeline, which clears the picture; the controls follow.
  load_state_ = LoadState::FAILED;
  want_playing_ = false;
  pipeline_state_ = GST_STATE_NULL;
  button_skip_intro_.hide();
  hide_next_episode();
  video_runtime_prop_.reset();
  video_emitted_position_s_ = -1;
  set_button_icon(*button_play_, settings::ThemeButtons::play, Texts::MediaPlayer::Tooltip::play);
  scale_progress_.set_range(0, 1);
  scale_progress_.set_sensitive(false);
  set_video_unloaded();
  set_idle_inhibited(false);
  std::string reason = event.message;
  if (!event.missing.empty())
    reason = Texts::fill(Texts::MediaPlayer::missing_decoder, event.missing) + "\n" + reason;
  tell_user(Texts::fill(Texts::MediaPlayer::cant_play, std::filesystem::path(path).filename().string()),
            reason);
  video_failed_.emit(path);
}

void GtkPlayer::tell_user(const std::string& text1, const std::string& text2) {
  // One message: a failure while it shows joins it, so that it never names only an older
  // file (a second file opened while the first one's message is up). The same text again
  // (the same file) is told once, with its latest detail. The dialog does not block:
  // playback (keep playing's next video) goes on behind it.
  const bool shown = info_dialog_ && info_dialog_->get_visible();
  if (!shown) told_.clear();
  std::erase_if(told_, [&](const auto& entry) { return entry.first == text1; });
  told_.emplace_back(text1, text2);
  // A few: keep playing through a folder of broken files must not grow the message past
  // the screen (its Close button with it); the log has every one.
  if (told_.size() > MAX_TOLD) told_.erase(told_.begin());
  if (!shown) {  // a new message, a new dialog
    // Not made transient for the root window: the widget may outlive that window (the main
    // window destroys its parts in its own order), and a transient dialog destroyed after
    // its parent corrupts GTK's weak references.
    info_dialog_ =
        std::make_unique<Gtk::MessageDialog>(text1, false, Gtk::MESSAGE_INFO, Gtk::BUTTONS_CLOSE, false);
    info_dialog_->set_title(std::string(Texts::GUI::title));
    info_dialog_->set_position(Gtk::WIN_POS_CENTER);
    info_dialog_->set_keep_above(true);
    info_dialog_->signal_response().connect([this](int) { info_dialog_->hide(); });
  }
  // The newest in front; the earlier ones below its detail.
  std::string detail = told_.back().second;
  for (auto it = told_.rbegin() + 1; it != told_.rend(); ++it)
    detail += "\n\n" + it->first + (it->second.empty() ? "" : "\n" + it->second);
  info_dialog_->set_message(text1);
  info_dialog_->set_secondary_text(detail);
  info_dialog_->show();
}

std::pair<std::string, std::string> GtkPlayer::get_told() const {
  if (!info_dialog_ || !info_dialog_->get_visible()) return {};
  return {info_dialog_->property_text().get_value(), info_dialog_->property_secondary_text().get_value()};
}

void GtkPlayer::set_video_loaded(long long duration_ms) {
  video_runtime_prop_->set_duration(duration_ms);
  if (video_runtime_prop_->duration_ms == 0) {
    set_video_unloaded();
    return;
  }
  time_widget_.set_maximum_time(static_cast<int>(video_runtime_prop_->duration_ms / 1000));
  scale_progress_.set_range(0, static_cast<double>(video_runtime_prop_->duration_ms));
  scale_progress_.set_sensitive(true);
  toolbox_.set_sensitive(true);
}

void GtkPlayer::set_player_position(long long at_milliseconds, bool by_user) {
  if (at_milliseconds < 0 || !video_runtime_prop_ || load_state_ != LoadState::LOADED) return;
  // Whoever moves into the intro wants to be there: no automatic skip of it; moving back
  // to its start or before (the start button) lets it be skipped again.
  if (by_user) user_placed_ms_ = at_milliseconds;
  if (const auto intro = loaded_intro_ms(); intro && at_milliseconds <= intro->first) intro_skipped_ = false;
  cancel_countdown();
  // Positions the engine measured before this seek are stale; the first after it is
  // reported even within the same second.
  ++seek_serial_;
  video_emitted_position_s_ = -1;
  engine_->seek(at_milliseconds, seek_serial_);
  video_seeked_.emit(at_milliseconds);
}

void GtkPlayer::adopt(int start_at, int subtitles_track, int audio_track) {
  if (!video_runtime_prop_) return;
  auto& record = *video_runtime_prop_;
  if (start_at > 0 && !user_placed_ms_) adopted_start_ms_ = static_cast<long long>(start_at) * 1000;
  if (load_state_ == LoadState::LOADED) apply_adopted_start();
  if (!record.subtitles_chosen) {
    record.subtitles_wanted = subtitles_track != Track::DISABLED;
    if (!record.subtitles_wanted && record.external_shown >= 0) hide_external();
  }
  // (A subtitle file shown beside the video keeps the video's own track off.)
  engine_->adopt_tracks(audio_track, record.external_shown >= 0 ? Track::DISABLED : subtitles_track);
}

bool GtkPlayer::apply_adopted_start() {
  const auto start = std::exchange(adopted_start_ms_, std::nullopt);
  // The user's own place wins; a start the video is past already is not gone back to.
  if (!start || user_placed_ms_ || !video_runtime_prop_ || video_runtime_prop_->position_ms >= *start)
    return false;
  long long at = *start;
  if (video_runtime_prop_->duration_ms > 0) at = std::min(at, video_runtime_prop_->duration_ms);
  video_runtime_prop_->set_position(at);
  set_player_position(at, false);  // the playlist's start, as a load's would be
  return true;
}

void GtkPlayer::seek_to(long long milliseconds) {
  if (!video_runtime_prop_ || load_state_ != LoadState::LOADED) return;
  if (video_runtime_prop_->duration_ms > 0)
    milliseconds = std::min(milliseconds, video_runtime_prop_->duration_ms);
  milliseconds = std::max(milliseconds, 0LL);
  video_runtime_prop_->set_position(milliseconds);
  set_player_position(milliseconds);
}

void GtkPlayer::set_video_position(int position) {
  if (!video_runtime_prop_) {
    print_warning("No video runtime is available.");
    return;
  }
  if (load_state_ != LoadState::LOADED) {
    print_warning("The pipeline is not ready.");
    return;
  }
  print_debug("requested=" + std::to_string(position) +
              " current=" + std::to_string(video_runtime_prop_->position_s));
  if (position != video_runtime_prop_->position_s) {
    video_runtime_prop_->set_position(static_cast<long long>(position) * 1000);
    set_player_position(static_cast<long long>(position) * 1000);
  }
}

void GtkPlayer::seek_by(int seconds) {
  if (!video_runtime_prop_ || load_state_ != LoadState::LOADED) return;
  // From the position last asked for, so that a held key goes on stepping before the
  // engine has reported the previous step.
  long long target = std::max(video_runtime_prop_->position_ms, 0LL) + static_cast<long long>(seconds) * 1000;
  if (video_runtime_prop_->duration_ms > 0) target = std::min(target, video_runtime_prop_->duration_ms);
  target = std::max(target, 0LL);
  video_runtime_prop_->set_position(target);
  set_player_position(target);
}

void GtkPlayer::on_player_position_changed(long long new_value) {
  if (!video_runtime_prop_) return;
  if (new_value < 0) {
    print_warning("milliseconds=" + std::to_string(new_value) + " < 0");
    return;
  }
  video_runtime_prop_->set_position(new_value);
  scale_progress_.set_value(static_cast<double>(new_value));
  update_intro(new_value);
  update_credits(new_value);
  if (video_runtime_prop_->position_s != video_emitted_position_s_) {
    video_emitted_position_s_ = video_runtime_prop_->position_s;
    video_time_changed_.emit(static_cast<int>(video_emitted_position_s_));
  }
}

void GtkPlayer::set_intro(const std::string& file_path, const std::optional<intro_finder::Intro>& intro) {
  intro_path_ = file_path;
  intro_ = intro;
  if (video_runtime_prop_ && load_state_ == LoadState::LOADED)
    update_intro(video_runtime_prop_->position_ms);
  else
    button_skip_intro_.hide();
}

std::optional<std::pair<long long, long long>> GtkPlayer::loaded_ms(
    const std::string& path, const std::optional<intro_finder::Intro>& stretch) const {
  if (!stretch || !video_runtime_prop_ || video_runtime_prop_->path != path) return std::nullopt;
  return std::make_pair(std::llround(stretch->start * 1000), std::llround(stretch->end * 1000));
}

void GtkPlayer::update_intro(long long position_ms) {
  const auto intro = loaded_intro_ms();
  // Not in its last second: there is nothing left to skip. Not while paused either: the
  // button over a still picture only hides it, and nothing is skipped meanwhile.
  const bool inside = intro && load_state_ == LoadState::LOADED && want_playing_ &&
                      position_ms >= intro->first && position_ms < intro->second - 1000;
  const bool armed = !intro_skipped_ && (!user_placed_ms_ || *user_placed_ms_ <= intro->first);
  if (inside && skip_intro_automatically_ && armed) {
    skip_intro();
    return;
  }
  if (inside)
    button_skip_intro_.show();
  else
    button_skip_intro_.hide();
}

void GtkPlayer::set_credits(const std::string& file_path, const std::optional<intro_finder::Intro>& credits) {
  credits_path_ = file_path;
  credits_ = credits;
  if (video_runtime_prop_ && load_state_ == LoadState::LOADED)
    update_credits(video_runtime_prop_->position_ms);
  else
    hide_next_episode();
}

void GtkPlayer::update_credits(long long position_ms) {
  const auto credits = loaded_credits_ms();
  // From the credits' start to the video's end (what follows them is part of the ending),
  // while playing: over a still picture the button only hides it.
  const bool inside = credits && load_state_ == LoadState::LOADED && want_playing_ && !next_episode_asked_ &&
                      position_ms >= credits->first;
  if (!inside) {
    hide_next_episode();
    return;
  }
  button_next_episode_.show();
  // Going on by itself: the playlist asks for it, keep playing is on, and the user has not
  // moved since the credits began.
  if (countdown_.connected() || countdown_cancelled_ || !next_at_credits_ ||
      !button_keep_playing_->get_active())
    return;
  countdown_left_ = NEXT_EPISODE_COUNTDOWN_S;
  button_next_episode_.set_label(
      Texts::fill(Texts::MediaPlayer::next_episode_in, std::to_string(countdown_left_)));
  countdown_ = Glib::signal_timeout().connect(
      [this] {
        // Switched off meanwhile (keep playing, or the playlist's setting): it waits.
        if (!next_at_credits_ || !button_keep_playing_->get_active()) {
          cancel_countdown();
          return false;
        }
        if (--countdown_left_ > 0) {
          button_next_episode_.set_label(
              Texts::fill(Texts::MediaPlayer::next_episode_in, std::to_string(countdown_left_)));
          return true;
        }
        countdown_.disconnect();
        next_episode();
        return false;
      },
      1000);
}

void GtkPlayer::cancel_countdown() {
  if (countdown_.connected()) {
    countdown_cancelled_ = true;
    countdown_.disconnect();
    button_next_episode_.set_label(std::string(Texts::MediaPlayer::next_episode));
  }
}

void GtkPlayer::hide_next_episode() {
  // Called at every position outside the credits: the label is set only when it changed.
  if (countdown_.connected()) {
    countdown_.disconnect();
    button_next_episode_.set_label(std::string(Texts::MediaPlayer::next_episode));
  }
  button_next_episode_.hide();
}

void GtkPlayer::next_episode() {
  if (!loaded_credits_ms() || load_state_ != LoadState::LOADED) return;
  // Asked once for this load: when there is no next video, the button does not come back
  // (nor the countdown start again) at the next position.
  next_episode_asked_ = true;
  hide_next_episode();
  // As the Next button does: keep playing, random play and the history hold.
  video_next_.emit();
}

void GtkPlayer::skip_intro() {
  const auto intro = loaded_intro_ms();
  button_skip_intro_.hide();
  if (!intro || load_state_ != LoadState::LOADED) return;
  intro_skipped_ = true;
  seek_to(intro->second);
}

void GtkPlayer::play() {
  if (!video_runtime_prop_) {
    button_play_->set_active(false);
    print_error("GtkPlayer.play: Attempting to play without media.");
    return;
  }
  want_playing_ = true;
  if (load_state_ != LoadState::LOADED) {
    // It plays as soon as it is loaded.
    print_debug("GtkPlayer.play: the video plays once it is loaded.");
    engine_->play();
    return;
  }
  engine_->play();
  set_button_icon(*button_play_, settings::ThemeButtons::pause, Texts::MediaPlayer::Tooltip::pause);
  set_idle_inhibited(true);
  update_intro(video_runtime_prop_->position_ms);
  update_credits(video_runtime_prop_->position_ms);
  video_play_.emit();
}

void GtkPlayer::pause(bool emit) {
  set_button_icon(*button_play_, settings::ThemeButtons::play, Texts::MediaPlayer::Tooltip::play);
  want_playing_ = false;
  engine_->pause();
  set_idle_inhibited(false);
  button_skip_intro_.hide();
  cancel_countdown();
  hide_next_episode();
  if (emit) video_pause_.emit();
}

void GtkPlayer::play_pause() {
  if (is_playing())
    pause();
  else
    play();
}

void GtkPlayer::stop() {
  cue_overlay_->set_subtitles(nullptr);
  button_skip_intro_.hide();
  hide_next_episode();
  scale_progress_.clear_marks();
  ++generation_;
  ++seek_serial_;
  engine_->stop(generation_);
  load_state_ = LoadState::EMPTY;
  want_playing_ = false;
  pipeline_state_ = GST_STATE_NULL;
  set_button_icon(*button_play_, settings::ThemeButtons::play, Texts::MediaPlayer::Tooltip::play);
  scale_progress_.set_range(0, 1);
  scale_progress_.set_sensitive(false);
  scale_progress_.set_value(0);
  toolbox_.set_sensitive(false);
  time_widget_.reset();
  volume_label_.hide();
  video_emitted_position_s_ = -1;
  video_runtime_prop_.reset();
  set_idle_inhibited(false);
  video_stop_.emit();
}

void GtkPlayer::quit() { stop(); }

void GtkPlayer::set_idle_inhibited(bool inhibit) {
  // The desktop's own inhibition first: the session manager or the desktop portal (which
  // also works on Wayland) keeps the screen from blanking and locking, and leaves the
  // user's settings alone. X's screen saver is switched off only when that is refused
  // (no session manager), and then given back exactly as the user had it.
  if (inhibit) {
    if (get_idle_inhibited()) return;
    if (auto application = window_root_.get_application()) {
      inhibit_cookie_ = application->inhibit(window_root_, Gtk::APPLICATION_INHIBIT_IDLE,
                                             std::string(Texts::MediaPlayer::playing_reason));
      if (inhibit_cookie_ != 0) inhibit_application_ = application;
    }
    if (inhibit_cookie_ == 0) screensaver_switched_off_ = system_utils::turn_off_screensaver(true);
    return;
  }
  if (inhibit_cookie_ != 0) {
    inhibit_application_->uninhibit(inhibit_cookie_);
    inhibit_cookie_ = 0;
    inhibit_application_.reset();
  }
  if (screensaver_switched_off_) {
    system_utils::turn_off_screensaver(false);
    screensaver_switched_off_ = false;
  }
}

GstState GtkPlayer::get_state() { return load_state_ == LoadState::EMPTY ? GST_STATE_NULL : pipeline_state_; }

bool GtkPlayer::is_playing() { return load_state_ == LoadState::LOADED && want_playing_; }

bool GtkPlayer::is_paused() { return load_state_ == LoadState::LOADED && !want_playing_; }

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
      const std::string text =
          result == 0 ? VOLUME_LABEL_NONE : Texts::fill(VOLUME_LABEL, std::to_string(result));
      volume_ = result;
      volume_before_mute_ = 0;
      if (update_button) button_volume_.set_value(fraction);
      volume_label_.set_text(text);
      engine_->set_volume(fraction);
      volume_changed_.emit(result);
    }
  }
  if (display_label) {
    motion_time_ = clock();
    volume_label_.show();
  }
}

void GtkPlayer::toggle_mute() {
  if (volume_ > 0) {
    const int before = volume_;
    set_volume(0);
    volume_before_mute_ = before;
  } else {
    set_volume(volume_before_mute_ > 0 ? volume_before_mute_ : DEFAULT_VOLUME);
  }
}

void GtkPlayer::volume_up() { set_volume(volume_ + 1); }

void GtkPlayer::volume_down() { set_volume(volume_ - 1); }

void GtkPlayer::hide_volume_label() { volume_label_.hide(); }
