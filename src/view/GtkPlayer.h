#pragma once
// The media player widget: a GStreamer playbin3 whose video sink is gtksink, with a
// control bar and a volume label over or under the picture. The main window drives it
// through its public operations and hears from it only through its signals; the widget
// never chooses a video itself. UI thread only: the pipeline itself is driven by a
// PlayerEngine on a thread of its own, whose reports arrive here as events on the main
// loop; the widget never waits on the pipeline.

#include <gst/gst.h>
#include <gtkmm.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CueOverlay.h"
#include "PictureScaler.h"
#include "PlayerEngine.h"
#include "TimeWidget.h"
#include "VideoRuntimeProp.h"
#include "intro_finder.h"
#include "main_context_queue.h"

// The names under which listeners know the widget's signals.
namespace CustomSignals {
inline constexpr const char* video_time_changed = "video-time-changed";
inline constexpr const char* video_previous = "video-previous";
inline constexpr const char* video_start = "video-start";
inline constexpr const char* video_play = "video-play";
inline constexpr const char* video_pause = "vide-pause";
inline constexpr const char* video_stop = "video-stop";
inline constexpr const char* video_end = "video-end";
inline constexpr const char* video_next = "video-next";
inline constexpr const char* btn_random_toggled = "btn-random-toggled";
inline constexpr const char* btn_keep_playing_toggled = "btn-keep-playing-toggled";
// A video that could not be played (its path): the user has been told why.
inline constexpr const char* video_failed = "video-failed";
// The user chose another playback speed (the new speed, 1 for normal).
inline constexpr const char* speed_changed = "speed-changed";
// The loaded video was moved to another place (the position asked for, in milliseconds).
inline constexpr const char* video_seeked = "video-seeked";
// The volume changed (0 to 100).
inline constexpr const char* volume_changed = "volume-changed";
}  // namespace CustomSignals

enum class WidgetsShown : int { NONE = 0, VOLUME = 1, TOOLBOX = 2 };

// The bits of playbin3's "flags" that the widget sets or clears.
class GtkPlayer : public Gtk::Box {
 public:
  static constexpr const char* VOLUME_LABEL = " Vol: {}% ";
  static constexpr const char* VOLUME_LABEL_NONE = " Muted ";
  static constexpr const char* DEFAULT_CSS = "scale, label, box { background-color: @theme_bg_color; }";
  // Light on dark over any picture, as the players people know show it.
  static constexpr const char* SKIP_INTRO_CSS =
      "button { background-image: none; background-color: rgba(16, 16, 16, 0.78); color: white;"
      " font-weight: bold; padding: 8px 20px; border: 1px solid rgba(255, 255, 255, 0.7);"
      " border-radius: 4px; box-shadow: none; text-shadow: none; }"
      " button:hover { background-color: rgba(64, 64, 64, 0.9); }";
  // Seconds without activity after which the controls, the volume label and the pointer hide.
  static constexpr double HIDE_AFTER_SECONDS = 3.0;
  // How far the seek keys move the video.
  static constexpr int SEEK_STEP_SECONDS = 5;

  // Throws std::runtime_error when GStreamer's gtksink (or its widget) is not available.
  // The volume of a first start, before the user has chosen one.
  static constexpr int DEFAULT_VOLUME = 35;
  explicit GtkPlayer(Gtk::Window& root_window, bool un_max_fixed_toolbar = true,
                     int volume_level = DEFAULT_VOLUME);
  ~GtkPlayer() override;
  GtkPlayer(const GtkPlayer&) = delete;
  GtkPlayer& operator=(const GtkPlayer&) = delete;

  // Playback.
  void set_video(const std::string& file_path, int start_at = 0, int subtitles_track = 0, int audio_track = 0,
                 bool play = true);
  void set_video_position(int position);
  // The loaded video, which began playing as a file alone, now belongs to a playlist: the
  // playlist's start position (seconds) is taken if the user has not moved yet, and its
  // tracks (numbered, or by the preferred languages) where the user has not chosen one.
  // The video plays on (a track switch while paused reloads it in place, as any does).
  void adopt(int start_at, int subtitles_track, int audio_track);
  // Moves the loaded video by that many seconds (back when negative), within the video.
  void seek_by(int seconds);
  // Moves the loaded video to that place, kept within the video.
  void seek_to(long long milliseconds);
  // Sets the volume (0 to 100), as the volume button does.
  void change_volume(int value) { set_volume(value); }
  void play();
  void pause(bool emit = true);
  void play_pause();
  void stop();
  void quit();
  GstState get_state();
  bool is_playing();
  bool is_paused();
  // Tells the user of a failure in a message that does not block: a failure while it
  // shows joins it (the newest first, each text once) instead of waiting or being lost.
  void tell_user(const std::string& text1, const std::string& text2);
  // The message's texts now (empty when it is not shown).
  std::pair<std::string, std::string> get_told() const;

  void volume_up();
  void volume_down();
  // Mutes, or gives back the volume from before muting.
  void toggle_mute();
  // The volume to keep for the next start: while muted, the one from before muting.
  int get_volume_to_keep() const {
    return volume_ == 0 && volume_before_mute_ > 0 ? volume_before_mute_ : volume_;
  }
  void hide_volume_label();

  // The intro of the video at `file_path` (nullopt: none known). While the loaded video
  // plays inside it, a "Skip Intro" button shows over the picture; with automatic skipping,
  // playback that enters the intro (from before it, or at the video's start) jumps to its
  // end at once. A seek by the user into the intro shows the button instead.
  void set_intro(const std::string& file_path, const std::optional<intro_finder::Intro>& intro);
  void set_skip_intro_automatically(bool skip) { skip_intro_automatically_ = skip; }
  // Moves the loaded video to its intro's end (the button, and the S key while it shows).
  void skip_intro();
  bool get_skip_intro_shown() const { return button_skip_intro_.get_visible(); }

  // The end credits of the video at `file_path` (nullopt: none known). While the loaded
  // video plays in them, a "Next Episode" button shows over the picture (Alt+N presses it);
  // it goes on as the Next button does. With keep playing on and `next_at_credits`, it goes
  // on by itself after a countdown shown on the button, which any move of the user's
  // (a seek, a pause, a key, a click on the picture) cancels for this video.
  void set_credits(const std::string& file_path, const std::optional<intro_finder::Intro>& credits);
  void set_next_at_credits(bool next) { next_at_credits_ = next; }
  void next_episode();
  bool get_next_episode_shown() const { return button_next_episode_.get_visible(); }
  // Where the loaded video's credits begin (its chapters' or the ones found), -1 unknown.
  long long get_credits_start_ms() const {
    const auto credits = loaded_credits_ms();
    return credits ? credits->first : -1;
  }

  // The loaded video's chapters (none until its table of contents is read). Their marks
  // lie on the progress bar, the tracks menu lists them, Alt+Page Up/Down step through
  // them. A chapter titled as an opening or an ending ("Opening", "OP2", "Credits", "ED")
  // is the video's intro or credits, before anything found by the sound.
  const std::vector<chapters::Chapter>& get_chapters() const { return *chapters_; }
  void step_chapter(int direction);
  // Seconds between the credits' start and going on by itself.
  static constexpr int NEXT_EPISODE_COUNTDOWN_S = 5;

  // Controls.
  void set_multiple_videos(bool multiple_videos);
  void display_playlist_controls(bool show = true);
  void set_random(bool state);
  void set_keep_playing(bool state);
  bool get_random() const;
  bool get_keep_playing() const;
  void hide_controls();
  void set_fullscreen(bool fullscreen);

  // Signals (see CustomSignals for their names).
  sigc::signal<void(int)>& signal_video_time_changed() { return video_time_changed_; }
  sigc::signal<void()>& signal_video_previous() { return video_previous_; }
  sigc::signal<void()>& signal_video_start() { return video_start_; }
  sigc::signal<void()>& signal_video_play() { return video_play_; }
  sigc::signal<void()>& signal_video_pause() { return video_pause_; }
  sigc::signal<void()>& signal_video_stop() { return video_stop_; }
  sigc::signal<void(bool, bool)>& signal_video_end() { return video_end_; }  // forced, was_playing
  sigc::signal<void()>& signal_video_next() { return video_next_; }
  sigc::signal<void(bool)>& signal_btn_random_toggled() { return btn_random_toggled_; }
  sigc::signal<void(bool)>& signal_btn_keep_playing_toggled() { return btn_keep_playing_toggled_; }
  sigc::signal<void(const std::string&)>& signal_video_failed() { return video_failed_; }
  sigc::signal<void(double)>& signal_speed_changed() { return speed_changed_; }
  sigc::signal<void(long long)>& signal_video_seeked() { return video_seeked_; }
  sigc::signal<void(int)>& signal_volume_changed() { return volume_changed_; }

  // The speeds the menu and the speed keys offer.
  static constexpr std::array<double, 7> SPEEDS = {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
  // Sets the playback speed (kept for later videos; the pitch is kept). Does not emit
  // "speed-changed", which tells of the user's choices only.
  void set_speed(double speed);
  double get_speed() const { return speed_; }
  // The next offered speed up (or down), as the user's choice.
  void step_speed(bool faster);

  // Subtitles and sound of the loaded video. The delays change in steps of DELAY_STEP_MS,
  // are shown over the picture and go back to 0 with the next video.
  static constexpr long long DELAY_STEP_MS = 100;
  void step_subtitle_delay(int steps);  // 0: back to none
  void step_audio_delay(int steps);
  long long get_subtitle_delay_ms() const { return subtitle_delay_ms_; }
  long long get_audio_delay_ms() const { return audio_delay_ms_; }
  // The size of subtitles (kept for later videos). Does not emit "subtitle-size-changed".
  void set_subtitle_size(CueOverlay::Size size);
  CueOverlay::Size get_subtitle_size() const { return subtitle_size_; }
  // The languages whose tracks the next videos start with ("" none, the numbers decide).
  void set_preferred_languages(const std::string& audio, const std::string& subtitles);
  // What the player draws of a subtitle file now (Pango markup; empty: nothing).
  std::string get_shown_cue() const { return cue_overlay_->shown_markup(); }
  // The user chose a track that carries a language: Track::AUDIO or Track::SUBTITLES, and
  // the language's code.
  sigc::signal<void(int, const std::string&)>& signal_track_language_chosen() {
    return track_language_chosen_;
  }
  sigc::signal<void(CueOverlay::Size)>& signal_subtitle_size_changed() { return subtitle_size_changed_; }

  // The motion scan, run by its 500 ms timer; public so the hiding can be driven directly.
  bool glib_timeout_scan_motion();
  // Seconds on a monotonic clock; replaceable so the 3-second hiding can be tested.
  std::function<double()> clock;

  // What the widget holds, for the main window's needs and for inspection.
  struct Controls {
    Gtk::Overlay& overlay;
    Gtk::Box& toolbox;
    Gtk::Label& volume_label;
    Gtk::MenuButton& previous;
    Gtk::MenuButton& start;
    Gtk::MenuButton& play;
    Gtk::MenuButton& end;
    Gtk::MenuButton& next;
    Gtk::Scale& progress;
    TimeWidget& time;
    Gtk::MenuButton& keep_playing;
    Gtk::MenuButton& random;
    Gtk::MenuButton& tracks;
    Gtk::VolumeButton& volume;
    Gtk::MenuButton& fullscreen;
    Gtk::MenuButton& speed;
    Gtk::Button& skip_intro;
    Gtk::Button& next_episode;
  };
  Controls controls();
  // Where the requested video is: nothing, on its way, loaded (playing or paused), or failed.
  enum class LoadState { EMPTY, LOADING, LOADED, FAILED };
  LoadState get_load_state() const { return load_state_; }
  // Whether the picture is drawn by the GL sink (the GPU path) now.
  bool get_gl_picture() const { return gl_sink_; }
  static GtkWidget* sink_widget(GstElement* sink);
  // Whether the desktop's idle inhibition (or, refused, X's screen saver) is held now.
  bool get_idle_inhibited() const { return inhibit_cookie_ != 0 || screensaver_switched_off_; }
  // Counts loads and stops: which request the widget's news belong to.
  unsigned get_generation() const { return generation_; }
  const VideoRuntimeProp* get_video_runtime_prop() const { return video_runtime_prop_.get(); }
  bool get_pipeline_ready() const { return load_state_ != LoadState::LOADING; }
  int get_volume() const { return volume_; }
  bool get_hidden_controls() const { return hidden_controls_; }
  WidgetsShown get_widgets_shown() const { return widgets_shown_; }
  GstElement* get_pipeline() const { return engine_->pipeline(); }

 private:
  // Construction of the controls.
  Gtk::MenuButton& add_menu_button(const char* icon_name, std::string_view tooltip,
                                   void (GtkPlayer::*on_toggle)());
  static void set_button_icon(Gtk::MenuButton& button, const char* icon_name, std::string_view tooltip);

  // Engine.
  void on_engine_event(const PlayerEngine::Event& event);
  void on_load_failed(const PlayerEngine::Event& event);
  // Connects the picture's scroll, press and motion handlers; returns the wrapped widget.
  Gtk::Widget& hook_video_area(GtkWidget* area);
  void unhook_video_area();
  std::vector<sigc::connection> video_area_connections_;  // on the picture shown now
  void on_new_video_sink(GstElement* sink);
  // Keeps the screen awake while a video plays (see the .cpp).
  void set_idle_inhibited(bool inhibit);
  void set_video_unloaded();
  void set_video_loaded(long long duration_ms);
  // `by_user`: the user moved there (no automatic skip of an intro entered so).
  void set_player_position(long long at_milliseconds, bool by_user = true);
  void on_player_position_changed(long long new_value);
  // Shows or hides the skip button for a position, and skips when that is automatic.
  void update_intro(long long position_ms);
  // A stretch known for the video at `path` (its intro, its credits), in milliseconds, when
  // that video is the one loaded.
  std::optional<std::pair<long long, long long>> loaded_ms(
      const std::string& path, const std::optional<intro_finder::Intro>& stretch) const;
  std::optional<std::pair<long long, long long>> loaded_intro_ms() const {
    if (auto from_chapters = chapter_stretch(true)) return from_chapters;
    return loaded_ms(intro_path_, intro_);
  }
  // The loaded video's chapter titled as an opening (or an ending), in milliseconds.
  std::optional<std::pair<long long, long long>> chapter_stretch(bool opening) const;
  void set_chapters(std::shared_ptr<const std::vector<chapters::Chapter>> found);
  void add_chapter_menu(Gtk::Menu& menu);
  std::shared_ptr<const std::vector<chapters::Chapter>> chapters_ =
      std::make_shared<const std::vector<chapters::Chapter>>();
  // The same for the credits: the button, and the countdown when it goes on by itself.
  void update_credits(long long position_ms);
  std::optional<std::pair<long long, long long>> loaded_credits_ms() const {
    if (auto from_chapters = chapter_stretch(false)) return from_chapters;
    return loaded_ms(credits_path_, credits_);
  }
  void cancel_countdown();
  void hide_next_episode();
  void set_video_end(bool forced);
  void set_volume(int value, bool display_label = true, bool update_button = true);

  // Controls, keyboard, mouse, full screen, hiding.
  void on_button_previous_toggled();
  void on_button_start_toggled();
  void on_button_play_toggled();
  void on_button_end_toggled();
  void on_button_next_toggled();
  void on_button_fullscreen_toggled();
  void on_button_keep_playing_toggled();
  void on_button_random_toggled();
  void go_to_start();
  bool on_scale_change_value(Gtk::ScrollType scroll, double value);
  void on_scale_value_changed();
  void on_volume_button_value_changed(double value);
  bool on_motion_notify_event(GdkEventMotion* event);
  bool on_window_root_key_pressed(GdkEventKey* event);
  bool on_player_press(GdkEventButton* event);
  bool on_player_scroll(GdkEventScroll* event);
  void set_cursor_empty();
  void set_cursor_default();

  // Tracks.
  void parse_player_streams(GstStreamCollection* collection);
  void populate_video_menu();
  std::pair<Gtk::Menu*, Gtk::RadioMenuItem*> populate_menu_tracks(
      Gtk::Menu& menu, int menu_type, int user_wanted_index, int default_player_index,
      const std::vector<std::pair<std::string, std::string>>& formatted_tracks,
      Gtk::RadioMenuItem::Group& group);
  void on_menuitem_track_activate(Gtk::RadioMenuItem* menuitem, int track_type, int track);
  void on_menuitem_subtitles_from_file_activate(Gtk::RadioMenuItem* menuitem);
  // Subtitle files shown by the player itself (GtkPlayerSubtitles.cpp).
  void find_external_subtitles();
  void show_external_when_wanted();
  void show_external(int index, bool chosen_by_user);
  void hide_external();
  void on_menuitem_external_activate(Gtk::RadioMenuItem* menuitem, const std::string& path);
  void add_subtitle_menus(Gtk::Menu& menu);
  void add_subtitle_file(const std::string& path, Gtk::RadioMenuItem* file_item);
  void show_delay(std::string_view what, long long delay_ms);
  // Builds the tracks menu again from the record (once the video's streams are known: a
  // menu without them would have no audio track); its items only record the state.
  void rebuild_video_menu();
  void redraw_paused_picture();
  std::shared_ptr<CueOverlay> cue_overlay_ = std::make_shared<CueOverlay>();
  // Work done on other threads (reading subtitle files) comes back through it; closed when
  // the widget goes.
  std::shared_ptr<MainContextQueue> results_ = std::make_shared<MainContextQueue>();
  // Subtitle files read, by path, for the loaded video.
  std::map<std::string, std::shared_ptr<const subtitle_files::Subtitles>> read_subtitles_;
  long long subtitle_delay_ms_ = 0, audio_delay_ms_ = 0;
  CueOverlay::Size subtitle_size_ = CueOverlay::Size::NORMAL;
  std::string subtitles_language_;  // of the next videos (a language_key)
  std::string audio_language_;      // (likewise)
  // The start adopt() asked before the video was loaded, taken once it is.
  std::optional<long long> adopted_start_ms_;
  bool gl_sink_ = false;       // the pipeline's sink is glsinkbin
  bool apply_adopted_start();  // true when it moved the video
  sigc::signal<void(int, const std::string&)> track_language_chosen_;
  sigc::signal<void(CueOverlay::Size)> subtitle_size_changed_;

  Gtk::Window& window_root_;
  const bool un_maximized_fixed_toolbar_;
  Gtk::Widget* player_widget_ = nullptr;
  // The picture is made at the size its widget shows it (device pixels).
  void on_video_area_allocated(Gtk::Allocation& allocation);
  std::unique_ptr<VideoRuntimeProp> video_runtime_prop_;
  // One state for the load, and what the user wants of it (play or pause). Moved only by
  // the public operations and by the engine's events of the current generation.
  LoadState load_state_ = LoadState::EMPTY;
  bool want_playing_ = false;
  unsigned generation_ = 0;   // of the current load or stop; older events are dropped
  unsigned seek_serial_ = 0;  // of the latest seek; positions from before it are dropped
  GstState pipeline_state_ = GST_STATE_NULL;
  int volume_ = -1;
  int volume_before_mute_ = 0;  // set by toggle_mute, forgotten at the next change of volume
  long long video_emitted_position_s_ = -1;
  double motion_time_ = 0;
  bool hidden_controls_ = false;
  WidgetsShown widgets_shown_ = WidgetsShown::TOOLBOX;
  Glib::RefPtr<Gdk::Cursor> empty_cursor_;
  Glib::RefPtr<Gdk::Cursor> default_cursor_;
  Gtk::RadioMenuItem* menuitem_subtitles_activated_ = nullptr;
  Gtk::RadioMenuItem* menuitem_subtitles_file_ = nullptr;
  // While the menu is built, its items only record the choice: the engine has applied it.
  bool building_menu_ = false;
  // What went wrong, shown to the user (one at a time).
  std::unique_ptr<Gtk::MessageDialog> info_dialog_;
  // What the shown message tells, oldest first: a text and its detail per failure.
  std::vector<std::pair<std::string, std::string>> told_;
  static constexpr std::size_t MAX_TOLD = 4;
  // What keeps the screen awake now: the desktop's inhibition (its cookie, with the
  // application that took it) or, when the desktop refused, X's screen saver switched off.
  Glib::RefPtr<Gtk::Application> inhibit_application_;
  guint inhibit_cookie_ = 0;
  bool screensaver_switched_off_ = false;
  // Lets callbacks queued on the main loop find out that the widget is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Gtk::Overlay overlay_;
  Gtk::Label volume_label_;
  Gtk::Box toolbox_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::MenuButton* button_previous_ = nullptr;
  Gtk::MenuButton* button_start_ = nullptr;
  Gtk::MenuButton* button_play_ = nullptr;
  Gtk::MenuButton* button_end_ = nullptr;
  Gtk::MenuButton* button_next_ = nullptr;
  Gtk::Scale scale_progress_{Gtk::ORIENTATION_HORIZONTAL};
  TimeWidget time_widget_;
  Gtk::MenuButton* button_keep_playing_ = nullptr;
  Gtk::MenuButton* button_random_ = nullptr;
  Gtk::MenuButton menubutton_tracks_;
  Gtk::VolumeButton button_volume_;
  Gtk::MenuButton* button_fullscreen_ = nullptr;

  // Shared with the engine's filter maker, which may run on the engine's thread.
  std::shared_ptr<PictureScaler> picture_scaler_ = std::make_shared<PictureScaler>();
  std::unique_ptr<PlayerEngine> engine_;
  sigc::connection motion_scan_;

  sigc::signal<void(int)> video_time_changed_;
  sigc::signal<void()> video_previous_, video_start_, video_play_, video_pause_, video_stop_, video_next_;
  sigc::signal<void(bool, bool)> video_end_;
  sigc::signal<void(bool)> btn_random_toggled_, btn_keep_playing_toggled_;
  sigc::signal<void(const std::string&)> video_failed_;
  sigc::signal<void(double)> speed_changed_;
  sigc::signal<void(long long)> video_seeked_;
  sigc::signal<void(int)> volume_changed_;
  double speed_ = 1.0;
  // The intro of one video (by path). In this load: where the user last moved the video (a
  // move into the intro is respected, even one made before the intro was known), and
  // whether it was skipped already (a move back before it allows another skip).
  std::string intro_path_;
  std::optional<intro_finder::Intro> intro_;
  bool skip_intro_automatically_ = false;
  std::optional<long long> user_placed_ms_;
  bool intro_skipped_ = false;
  Gtk::Button button_skip_intro_;
  // The credits of one video (by path); in this load, whether the user cancelled going on.
  std::string credits_path_;
  std::optional<intro_finder::Intro> credits_;
  bool next_at_credits_ = false;
  bool countdown_cancelled_ = false;
  bool next_episode_asked_ = false;
  int countdown_left_ = 0;
  sigc::connection countdown_;
  Gtk::Button button_next_episode_;
  Gtk::MenuButton menubutton_speed_;
  std::vector<std::pair<double, Gtk::RadioMenuItem*>> speed_items_;
  bool showing_speed_ = false;  // the menu is being set to the speed, not chosen from
  void populate_speed_menu();
  void show_speed();
  void choose_speed(double speed);
};
