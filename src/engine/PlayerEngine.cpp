#include "PlayerEngine.h"

#include <gst/pbutils/missing-plugins.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PicturePath.h"
#include "VideoRuntimeProp.h"
#include "console_printer.h"
#include "gst_support.h"
#include "main_context_queue.h"
#include "startup_timeline.h"

namespace {

// A load that has not prerolled by then has stalled (a stream that never delivers): it
// ends as a failed load instead of keeping the player busy for ever (a damaged MP4 can
// leave its demuxer waiting for data that never comes).
constexpr gint64 PREROLL_PATIENCE_US = 8 * G_TIME_SPAN_SECOND;
// A stream switch that GStreamer never confirms is given up after this long.
constexpr gint64 SWITCH_PATIENCE_US = 3 * G_TIME_SPAN_SECOND;
// GStreamer may repeat a warning for every buffer: a few lines per load are enough.
constexpr int WARNINGS_PER_LOAD = 3;
constexpr guint POSITION_SCAN_MS = 100;
constexpr gint64 TEARDOWN_PATIENCE_US = 3 * G_TIME_SPAN_SECOND;
// How long a fresh pipeline waits for its owner to show its video sink's picture before
// it starts anyway (gtksink opens a window of its own for a picture shown nowhere).
constexpr gint64 PLACEMENT_PATIENCE_US = 2 * G_TIME_SPAN_SECOND;
// A load replaced while it prerolled is stopped a moment after its preroll, not at once:
// decodebin3 (GStreamer 1.22) can still be setting up the other streams' outputs then, and
// its reset in the NULL transition has been seen to crash on a half-made output.
constexpr gint64 AFTER_PREROLL_US = 200 * G_TIME_SPAN_MILLISECOND;
// For the same reason the seek to a video's start can be refused right after its preroll
// (seen on a Matroska file with two audio tracks and subtitles, 2 loads in 10): it is
// tried again every tick, so many times before the video counts as started at 0.
constexpr int START_SEEK_ATTEMPTS = 10;
// Playing was asked for but the pipeline rests in PAUSED with nothing pending for this
// long (a state change lost to a seek): it is asked again.
constexpr int STILL_PAUSED_TICKS = 10;
// A flushing seek whose ASYNC_DONE has not come by then is asked once more, then given up:
// waiting for it without end would hold every later command (and the picture) for good.
constexpr gint64 SEEK_PATIENCE_US = 4 * G_TIME_SPAN_SECOND;
constexpr int SEEK_RETRIES = 1;

// The first track in `language` ("" none) instead of `numbered`; a disabled kind (-1)
// stays disabled.
int first_in_language(int numbered, const std::string& language, const std::vector<std::string>& languages) {
  if (numbered < 0 || language.empty()) return numbered;
  const auto found = std::find(languages.begin(), languages.end(), language);
  return found == languages.end() ? numbered : static_cast<int>(found - languages.begin());
}

// A wanted track of `count` streams: out of range, the first; -1 disabled or none.
int in_range(int wanted, std::size_t count) {
  if (wanted < 0 || count == 0) return -1;
  return static_cast<std::size_t>(wanted) < count ? wanted : 0;
}

// Engine threads still running, detached ones and those stopping a replaced pipeline
// included.
std::atomic<int> running_engines{0};

struct ElementUnref {
  void operator()(GstElement* e) const { gst_object_unref(e); }
};

// Drops the last reference to a stopped pipeline on the UI thread. A video sink such as
// gtksink frees its picture, a GTK widget, when it goes; freed on any other thread it
// races the UI thread drawing or destroying that picture (seen as heap corruption when
// the player was destroyed). Counted as running until done, so that the program's end
// still frees it.
void release_on_ui_thread(GstElement* stopped) {
  ++running_engines;
  // Never destroyed: a pipeline may be let go while the program's statics are.
  static auto* ui_thread = new MainContextQueue(nullptr, G_PRIORITY_DEFAULT_IDLE);
  ui_thread->post([stopped] {
    gst_object_unref(stopped);
    --running_engines;
  });
}

// The tracks chosen for a stream collection, attached to its message by the sync handler.
struct Choice {
  int audio = -1;
  int subtitles = -1;
};

GQuark choice_quark() {
  static const GQuark quark = g_quark_from_static_string("velmora-track-choice");
  return quark;
}

std::string element_name(GstObject* object) {
  if (object == nullptr) return "";
  gchar* name = gst_object_get_path_string(object);
  std::string result = name ? name : "";
  g_free(name);
  return result;
}

}  // namespace

struct PlayerEngine::Impl : std::enable_shared_from_this<Impl> {
  struct Command {
    std::function<void(Impl&)> run;
    // It stops the pipeline (a load, a stop, a reload): it waits for a preroll under way.
    bool teardown = false;
    // It ends the current load (a new load, a stop).
    bool replaces = false;
  };

  // Who hears the events on the UI thread; empty once the engine's owner is gone (UI
  // thread only).
  struct Outbox {
    Listener listener;
  };

  // The stream selection wanted for the next stream collection; read by the bus's sync
  // handler on a GStreamer thread.
  struct Plan {
    int audio = 0;
    int subtitles = 0;
    std::string audio_language, subtitles_language;  // chosen first when a stream has it
    bool by_language = false;                        // a new video: a reload keeps the tracks chosen before
  };

  std::unique_ptr<GstElement, ElementUnref> pipeline;
  std::mutex pipeline_lock;  // for the owner's look at the pipeline while it is replaced
  GstBus* bus = nullptr;
  GSource* watch = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  MainContextQueue events_to_owner;            // to the UI thread
  std::unique_ptr<MainContextQueue> commands;  // to the engine thread, once its context is made

  // The generation of the latest load or stop asked for: an older load still queued is
  // skipped, so only the latest of quick requests reaches the pipeline.
  std::atomic<unsigned> latest_generation{0};

  std::mutex plan_lock;
  Plan plan;

  // Engine thread only from here on.
  // Commands held back, in order, while a preroll finishes: stopping playbin3 while it is
  // still finding the type of its stream can deadlock GStreamer 1.22 (the type finder's
  // thread waits for a lock that the state change holds while it waits for that thread).
  std::deque<Command> held;
  unsigned generation = 0;
  Phase phase = Phase::IDLE;
  std::string path;
  int audio_track = 0, subtitles_track = 0;
  bool want_playing = false;
  GstState state = GST_STATE_NULL;
  unsigned seek_serial = 0;  // what positions are reported with
  long long last_position = -1;
  bool report_position = false;  // the next tick reports the position even if unchanged
  long long duration_ms = -1;
  std::string missing;
  int warnings = 0;
  double volume = -1;
  double rate = 1.0;
  long long text_offset_ms = 0, audio_offset_ms = 0;
  // A preferred language may still choose another track: a stream's language tag often
  // comes after its collection (and after the choice made from it).
  bool language_pending = false;
  // The tracks a playlist asked for the loaded video (adopt_tracks), until chosen from its
  // collection: kept apart from the plan, which the load's own first choice overwrites.
  std::optional<std::pair<int, int>> adopted;  // (audio, subtitles)
  bool user_chose = false;                     // the user chose a track of this load
  std::string subtitle_font;
  PlayerEngine::FilterMaker make_video_filter;  // set before the thread starts, then only read
  PlayerEngine::SinkMaker make_video_sink;      // (likewise)

  // ---- the operations in flight: each one's data together, started and ended by one
  // assignment ----
  // A load or a reload, from its start to the moment it settles (PREROLLING, SEEKING_START).
  struct Preroll {
    long long start_ms = 0;        // where it settles (where the video is until then)
    bool reload = false;           // the same video again (new tracks)
    gint64 deadline = 0;           // it has stalled after this
    gint64 teardown_deadline = 0;  // a held teardown waits for it until then
    bool deferred = false;         // it waits for the owner to place a new video sink
    bool state_change_failed = false;
    int start_seek_attempts = 0;
    bool start_seek_refused = false;  // the last try was refused; the tick tries again
  };
  Preroll preroll;
  // After a preroll whose load was already replaced, its teardown waits until then.
  gint64 teardown_not_before = 0;
  // A flushing seek under way, until its ASYNC_DONE.
  struct Seek {
    long long target = 0;
    gint64 deadline = 0;
    int retries = 0;
  };
  std::optional<Seek> seek_op;
  // A select-streams while playing, until GStreamer confirms it.
  struct Switch {
    gint64 deadline = 0;
  };
  std::optional<Switch> switch_op;
  // A fresh pipeline waits until its owner shows the picture of its video sink (the SINK
  // event's; kept for its identity only).
  struct Placement {
    GstElement* sink = nullptr;
    gint64 deadline = 0;
  };
  std::optional<Placement> placement;
  // What was asked while the pipeline was busy, carried out once it is at rest; the latest
  // of each kind wins.
  struct Waiting {
    std::optional<std::pair<long long, unsigned>> seek;  // position, serial
    std::optional<std::pair<int, int>> tracks;           // audio, subtitles
    bool rate = false;                                   // a new playback speed
  };
  Waiting waiting;
  // Playing was asked for, yet the pipeline has rested in PAUSED for this many ticks.
  int still_paused_ticks = 0;

  // The current stream collection, watched for tags that come after it (a track's language
  // and title can arrive a moment later; the tracks menu is then told again).
  GstStreamCollection* watched_collection = nullptr;
  gulong tags_handler = 0;
  bool tags_changed = false;
  std::string posted_tags;  // the tags of the collection as last posted
  std::string video_id;
  std::vector<std::string> audio_ids, text_ids;

  // ---- posting ----
  void post(Event event) {
    event.generation = generation;
    events_to_owner.post([box = outbox, event = std::move(event)] {
      if (box->listener) box->listener(event);
    });
  }

  // ---- commands (UI thread posts, engine thread runs) ----
  void enqueue(std::function<void(Impl&)> run, bool teardown = false, bool replaces = false) {
    // Once the engine thread has ended, commands are dropped (the queue is closed).
    commands->post(
        [self = shared_from_this(), command = Command{std::move(run), teardown, replaces}]() mutable {
          self->held.push_back(std::move(command));
          self->release_held();
        });
  }

  ~Impl() {
    if (bus) gst_object_unref(bus);
  }

  // A playbin3 with this video sink, its bus watched on the engine's context. False when
  // playbin3 is not installed.
  bool build_pipeline(GstElement* video_sink) {
    GstElement* playbin = gst_element_factory_make("playbin3", nullptr);
    if (playbin == nullptr) return false;
    pipeline.reset(GST_ELEMENT(gst_object_ref_sink(playbin)));
    // (The pipeline takes a floating sink; a made one is floating too.)
    if (video_sink) g_object_set(playbin, "video-sink", video_sink, nullptr);
    if (make_video_filter) {
      if (GstElement* filter = make_video_filter()) g_object_set(playbin, "video-filter", filter, nullptr);
    }
    if (volume >= 0) g_object_set(playbin, "volume", volume, nullptr);
    apply_delays_and_font(playbin);
    // Speech at another speed keeps its pitch (a pass-through at normal speed).
    if (GstElement* tempo = gst_element_factory_make("scaletempo", nullptr)) {
      g_object_set(playbin, "audio-filter", tempo, nullptr);
    }
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(&Impl::on_element_added), this);
    bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, &Impl::on_sync_message, this, nullptr);
    watch = gst_bus_create_watch(bus);
    // A bus watch calls a GstBusFunc through the GSourceFunc slot, as gst_bus_add_watch does.
    g_source_set_callback(watch, G_SOURCE_FUNC(&Impl::on_bus_message), this, nullptr);
    g_source_attach(watch, context);
    return true;
  }

  // Unhooks the pipeline from this engine and gives it up: it is stopped and freed on a
  // thread of its own, so a NULL transition that never ends (GStreamer 1.22, a stream that
  // broke while it was being set up) cannot stop the player. A fresh pipeline with a fresh
  // video sink from the same factory takes its place; after a failure playbin3 may keep
  // parts of the broken stream anyway, and GStreamer 1.22 can abort on the next load of
  // such a pipeline.
  void replace_pipeline() {
    GstElement* old_sink = nullptr;
    g_object_get(pipeline.get(), "video-sink", &old_sink, nullptr);
    GstElement* sink = nullptr;
    if (old_sink) {
      if (make_video_sink) {
        sink = make_video_sink();
      } else if (GstElementFactory* factory = gst_element_get_factory(old_sink)) {
        sink = gst_element_factory_create(factory, nullptr);
      }
      if (sink && g_object_class_find_property(G_OBJECT_GET_CLASS(old_sink), "sync")) {
        gboolean sync = TRUE;
        g_object_get(old_sink, "sync", &sync, nullptr);
        g_object_set(sink, "sync", sync, nullptr);
      }
    }
    if (old_sink) gst_object_unref(old_sink);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    g_source_destroy(watch);
    g_source_unref(watch);
    watch = nullptr;
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    bus = nullptr;
    g_signal_handlers_disconnect_by_data(pipeline.get(), this);
    GstElement* old = nullptr;
    {
      std::lock_guard guard(pipeline_lock);
      old = pipeline.release();
    }
    ++running_engines;
    std::thread([old] {
      gst_element_set_state(old, GST_STATE_NULL);
      release_on_ui_thread(old);
      --running_engines;
    }).detach();
    forget_stream_state();
    {
      std::lock_guard guard(pipeline_lock);
      build_pipeline(sink);
    }
    if (sink == nullptr) return;
    // The owner shows the new sink's picture first (gtksink needs its widget in a window
    // before it starts).
    placement = Placement{sink, g_get_monotonic_time() + PLACEMENT_PATIENCE_US};
    Event event{Event::Kind::SINK};
    event.sink.reset(GST_ELEMENT(gst_object_ref(sink)), [](GstElement* e) { gst_object_unref(e); });
    post(std::move(event));
  }

  void apply_delays_and_font(GstElement* playbin) const {
    // A positive "av-offset" holds the picture back (the sound comes earlier): a sound
    // delay is its opposite. An empty font is the overlay's own (a null one is refused).
    g_object_set(playbin, "text-offset", static_cast<gint64>(text_offset_ms * GST_MSECOND), "av-offset",
                 static_cast<gint64>(-audio_offset_ms * GST_MSECOND), "subtitle-font-desc",
                 subtitle_font.c_str(), nullptr);
  }

  bool prerolling() const { return phase == Phase::PREROLLING || phase == Phase::SEEKING_START; }

  // Runs the held commands in order; a teardown waits while a preroll is under way, for at
  // most TEARDOWN_PATIENCE_US (a preroll that stalls is torn down anyway).
  void release_held() {
    while (!held.empty()) {
      if (held.front().teardown && g_get_monotonic_time() < teardown_not_before) return;
      if (held.front().teardown && prerolling() && !preroll.deferred) {
        if (g_get_monotonic_time() < preroll.teardown_deadline) return;
        // The preroll has stalled: stopping it here could wait for ever.
        replace_pipeline();
      }
      Command command = std::move(held.front());
      held.pop_front();
      command.run(*this);
    }
  }

  // ---- pipeline helpers (engine thread) ----
  guint flags_for(int audio, int subtitles) {
    guint flags = 0;
    g_object_get(pipeline.get(), "flags", &flags, nullptr);
    if (audio < 0)
      flags &= ~gst_support::PlayFlags::AUDIO;
    else
      flags |= gst_support::PlayFlags::AUDIO;
    if (subtitles < 0)
      flags &= ~gst_support::PlayFlags::TEXT;
    else
      flags |= gst_support::PlayFlags::TEXT;
    return flags;
  }

  void to_null() {
    // Blocks until done: on this thread that is safe, gtksink finishes its part on the
    // UI thread, which never waits for us.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // Whatever the old stream still said belongs to it, not to what comes next.
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_flushing(bus, FALSE);
    forget_stream_state();
  }

  // What the tracks menu shows of a collection's tags.
  static std::string tags_text(GstStreamCollection* collection) {
    std::string text;
    for (guint i = 0; i < gst_stream_collection_get_size(collection); ++i) {
      GstTagList* tags = gst_stream_get_tags(gst_stream_collection_get_stream(collection, i));
      text += format_player_tags(tags) + '\n';
      if (tags) gst_tag_list_unref(tags);
    }
    return text;
  }

  void watch_collection(GstStreamCollection* collection) {
    unwatch_collection();
    watched_collection = GST_STREAM_COLLECTION(gst_object_ref(collection));
    posted_tags = tags_text(collection);
    // Emitted on a streaming thread: the engine is told through its queue, and only while
    // it lives (an emission under way may outlast the disconnection).
    tags_handler = g_signal_connect_data(
        collection, "stream-notify::tags",
        G_CALLBACK(+[](GstStreamCollection* changed, GstStream*, GParamSpec*, gpointer data) {
          if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
            self->enqueue([changed](Impl& engine) {
              if (changed == engine.watched_collection) engine.tags_changed = true;
            });
          }
        }),
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(data); }, GConnectFlags(0));
  }

  void unwatch_collection() {
    tags_changed = false;
    if (watched_collection == nullptr) return;
    g_signal_handler_disconnect(watched_collection, tags_handler);
    gst_object_unref(watched_collection);
    watched_collection = nullptr;
  }

  // The pipeline is back to NULL (or replaced): nothing of its stream is under way.
  void forget_stream_state() {
    unwatch_collection();
    state = GST_STATE_NULL;
    seek_op.reset();
    switch_op.reset();
    preroll.deferred = false;
    preroll.state_change_failed = false;
  }

  // Where the video is: the pipeline's position once settled, else where it is going.
  long long current_position() {
    if (phase != Phase::SETTLED) return preroll.start_ms;
    gint64 position = 0;
    if (gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &position) && position >= 0) {
      return position / GST_MSECOND;
    }
    return std::max(last_position, 0LL);
  }

  void start_load(long long start, bool is_reload) {
    to_null();
    phase = Phase::PREROLLING;
    preroll = Preroll{};
    preroll.start_ms = std::max(start, 0LL);
    preroll.reload = is_reload;
    report_position = false;
    missing.clear();
    warnings = 0;
    {
      std::lock_guard guard(plan_lock);
      plan.audio = audio_track;
      plan.subtitles = subtitles_track;
      plan.by_language = !is_reload;
    }
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    // The kinds of stream wanted are set while the pipeline is stopped: changing playbin3's
    // flags while it runs reconfigures it under the streaming threads' feet.
    g_object_set(pipeline.get(), "uri", uri, "flags", flags_for(audio_track, subtitles_track), nullptr);
    g_free(uri);
    if (volume >= 0) g_object_set(pipeline.get(), "volume", volume, nullptr);
    apply_delays_and_font(pipeline.get());
    if (placement) {
      preroll.deferred = true;  // sink_placed() or the tick starts it
      return;
    }
    begin_preroll();
  }

  void begin_preroll() {
    startup_timeline::mark_once("pipeline: preroll begins (PAUSED asked)");
    preroll.deferred = false;
    preroll.deadline = g_get_monotonic_time() + PREROLL_PATIENCE_US;
    preroll.teardown_deadline = g_get_monotonic_time() + TEARDOWN_PATIENCE_US;
    const GstStateChangeReturn result = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    if (result == GST_STATE_CHANGE_FAILURE) {
      // The ERROR that says why is on the bus; the tick gives up if none comes.
      preroll.state_change_failed = true;
    } else if (result != GST_STATE_CHANGE_ASYNC) {
      prerolled();  // nothing to wait for (a live source)
    }
  }

  void fail(const std::string& message, const std::string& debug, bool gl_failed = false) {
    replace_pipeline();
    phase = Phase::FAILED;
    want_playing = false;
    waiting = Waiting{};
    Event event{Event::Kind::ERROR};
    event.message = message;
    event.debug = debug;
    event.missing = missing;
    event.path = path;
    event.gl_failed = gl_failed;
    post(std::move(event));
    release_held();
  }

  void prerolled() {
    startup_timeline::mark_once("pipeline: prerolled");
    if (!held.empty() && held.front().replaces) {
      // The load is already replaced: no need to go to its start. The replacement is
      // released as soon as the pause is over, not at the next tick (up to 100 ms later).
      phase = Phase::SETTLED;
      teardown_not_before = g_get_monotonic_time() + AFTER_PREROLL_US;
      GSource* release = g_timeout_source_new(static_cast<guint>(AFTER_PREROLL_US / 1000) + 1);
      g_source_set_callback(
          release,
          [](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->release_held();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(release, context);
      g_source_unref(release);
      return;
    }
    gint64 duration = 0;
    if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
      duration_ms = duration / GST_MSECOND;
    } else if (!preroll.reload) {
      duration_ms = -1;
    }
    if (duration_ms >= 0) preroll.start_ms = std::min(preroll.start_ms, duration_ms);
    if (preroll.start_ms > 0 || rate != 1.0) {  // (the speed is set by a seek too)
      phase = Phase::SEEKING_START;
      seek_to_start();
      return;
    }
    settle(0);
  }

  // Seeks to the load's start; ASYNC_DONE then settles the load there. A refused seek is
  // tried again at the next tick (or the next ASYNC_DONE), a few times, before the video
  // settles where it is.
  void seek_to_start() {
    preroll.start_seek_refused = false;
    if (seek_at(preroll.start_ms)) return;
    if (++preroll.start_seek_attempts < START_SEEK_ATTEMPTS) {
      preroll.start_seek_refused = true;
      return;
    }
    print_error("Setting the player position to " + std::to_string(preroll.start_ms) +
                " ms did not succeed.");
    preroll.start_ms = 0;
    settle(0);
  }

  void settle(long long position) {
    phase = Phase::SETTLED;
    last_position = position;
    Event event{Event::Kind::LOADED};
    event.position_ms = position;
    event.duration_ms = duration_ms;
    event.reload = preroll.reload;
    event.seek_serial = seek_serial;
    post(std::move(event));
    apply_pending();
    follow_language();
    release_held();
  }

  bool busy() const { return phase != Phase::SETTLED || seek_op || switch_op; }

  void apply_state() {
    const GstState wanted = want_playing ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &current, &pending, 0);
    const GstState target = pending == GST_STATE_VOID_PENDING ? current : pending;
    if (target != wanted) gst_element_set_state(pipeline.get(), wanted);
  }

  void apply_pending() {
    if (phase != Phase::SETTLED || switch_op) return;
    if (!seek_op && waiting.tracks) {
      const auto [audio, subtitles] = *waiting.tracks;
      waiting.tracks.reset();
      apply_tracks(audio, subtitles);
      if (busy()) return;
    }
    if (waiting.seek && !seek_op) {
      const auto [position, serial] = *waiting.seek;
      waiting.seek.reset();
      do_seek(position, serial);
    }
    if (waiting.rate && !seek_op) do_seek(current_position(), seek_serial);
    apply_state();
  }

  // A flushing seek that also sets the playback speed.
  bool seek_at(long long position_ms) {
    waiting.rate = false;
    return gst_element_seek(pipeline.get(), rate, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            GST_SEEK_TYPE_SET, position_ms * GST_MSECOND, GST_SEEK_TYPE_NONE,
                            GST_CLOCK_TIME_NONE);
  }

  void do_seek(long long position_ms, unsigned serial, int retries = 0) {
    seek_serial = serial;
    if (seek_at(std::max(position_ms, 0LL))) {
      seek_op = Seek{position_ms, g_get_monotonic_time() + SEEK_PATIENCE_US, retries};
      last_position = position_ms;
    } else {
      print_error("Setting the player position to " + std::to_string(position_ms) + " ms did not succeed.");
    }
    report_position = true;
  }

  void send_selection(int audio, int subtitles) {
    const auto pick = [](int wanted, const std::vector<std::string>& ids) -> std::string {
      if (wanted < 0 || ids.empty()) return "";
      return ids[static_cast<std::size_t>(wanted) < ids.size() ? static_cast<std::size_t>(wanted) : 0];
    };
    GList* streams = nullptr;
    if (!video_id.empty()) streams = g_list_append(streams, g_strdup(video_id.c_str()));
    if (const auto id = pick(audio, audio_ids); !id.empty())
      streams = g_list_append(streams, g_strdup(id.c_str()));
    if (const auto id = pick(subtitles, text_ids); !id.empty())
      streams = g_list_append(streams, g_strdup(id.c_str()));
    gst_element_send_event(pipeline.get(), gst_event_new_select_streams(streams));
    g_list_free_full(streams, g_free);
  }

  void apply_tracks(int audio, int subtitles) {
    if (audio == audio_track && subtitles == subtitles_track) return;
    audio_track = audio;
    subtitles_track = subtitles;
    guint flags = 0;
    g_object_get(pipeline.get(), "flags", &flags, nullptr);
    if (state == GST_STATE_PLAYING && want_playing && flags == flags_for(audio, subtitles) &&
        !video_id.empty()) {
      // Playing, and the kinds of stream stay the same: a plain switch, which the running
      // streams carry through.
      {
        std::lock_guard guard(plan_lock);
        plan.audio = audio;
        plan.subtitles = subtitles;
      }
      switch_op = Switch{g_get_monotonic_time() + SWITCH_PATIENCE_US};
      send_selection(audio, subtitles);
      return;
    }
    // Paused, or a kind of stream turned on or off: a stream switch in a prerolled or
    // reconfiguring playbin3 can block its streaming threads for good, so the video is
    // reloaded where it is with the new choice, which is made before any stream flows.
    start_load(current_position(), true);
  }

  // ---- the initial stream choice ----
  using Streams = gst_support::StreamIds;
  static Streams streams_of(GstStreamCollection* collection) { return gst_support::stream_ids(collection); }
  // The tracks the plan asks of these streams (GStreamer threads; takes the plan's lock).
  Choice choose(const Streams& streams) {  // may note the subtitle file's stream in the plan
    std::lock_guard guard(plan_lock);
    // A preferred language picks its first track; a disabled kind stays disabled.
    const auto by_language = [&](int numbered, const std::string& language,
                                 const std::vector<std::string>& languages) {
      return plan.by_language ? first_in_language(numbered, language, languages) : numbered;
    };
    Choice choice;
    choice.audio =
        in_range(by_language(plan.audio, plan.audio_language, streams.audio_languages), streams.audio.size());
    choice.subtitles = in_range(by_language(plan.subtitles, plan.subtitles_language, streams.text_languages),
                                streams.text.size());
    return choice;
  }

  // decodebin3 asks, stream by stream, which to expose before any flows: the load's track
  // choice is made there, so no stream has to be switched while the pipeline prerolls (a
  // select-streams event sent then can stall the preroll for good).
  static gint on_select_stream(GstElement*, GstStreamCollection* collection, GstStream* stream,
                               gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    const gchar* id = gst_stream_get_stream_id(stream);
    if (id == nullptr) return -1;
    const GstStreamType type = gst_stream_get_stream_type(stream);
    if (!(type & (GST_STREAM_TYPE_AUDIO | GST_STREAM_TYPE_TEXT))) return -1;
    const Streams streams = streams_of(collection);
    const Choice choice = self.choose(streams);
    const auto& ids = (type & GST_STREAM_TYPE_AUDIO) ? streams.audio : streams.text;
    const int chosen = (type & GST_STREAM_TYPE_AUDIO) ? choice.audio : choice.subtitles;
    return chosen >= 0 && ids[static_cast<std::size_t>(chosen)] == id ? 1 : 0;
  }

  static void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "decodebin3") == 0) {
      g_signal_connect(element, "select-stream", G_CALLBACK(&Impl::on_select_stream), data);
    }
  }

  // ---- bus ----
  static GstBusSyncReply on_sync_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_COLLECTION) return GST_BUS_PASS;
    auto& self = *static_cast<Impl*>(data);
    GstStreamCollection* collection = nullptr;
    gst_message_parse_stream_collection(message, &collection);
    if (collection == nullptr) return GST_BUS_PASS;
    // What this collection gets, with the plan of the load it belongs to.
    auto* choice = new Choice(self.choose(streams_of(collection)));
    gst_object_unref(collection);
    gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(message), choice_quark(), choice,
                              [](gpointer data) { delete static_cast<Choice*>(data); });
    return GST_BUS_PASS;
  }

  static gboolean on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    try {
      static_cast<Impl*>(data)->on_message(message);
    } catch (const std::exception& e) {
      print_error(std::string("Player message failed: ") + e.what());
    }
    return G_SOURCE_CONTINUE;
  }

  // One function per kind of bus message (engine thread).
  void on_message(GstMessage* message) {
    if (phase == Phase::IDLE || phase == Phase::FAILED) return;  // nothing of a dropped load
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ASYNC_DONE:
        on_async_done();
        break;
      case GST_MESSAGE_STATE_CHANGED:
        on_state_changed(message);
        break;
      case GST_MESSAGE_STREAM_COLLECTION:
        on_stream_collection(message);
        break;
      case GST_MESSAGE_STREAMS_SELECTED:
        on_streams_selected();
        break;
      case GST_MESSAGE_DURATION_CHANGED:
        on_duration_changed();
        break;
      case GST_MESSAGE_EOS:
        if (phase == Phase::SETTLED) post(Event{Event::Kind::END});
        break;
      case GST_MESSAGE_ELEMENT:
        on_element_message(message);
        break;
      case GST_MESSAGE_WARNING:
        on_warning(message);
        break;
      case GST_MESSAGE_ERROR:
        on_error_message(message);
        break;
      case GST_MESSAGE_TOC:
        on_toc(message);
        break;
      default:
        break;
    }
  }

  // The chapters: each of the video's sinks tells the same table, which the owner keeps.
  void on_toc(GstMessage* message) {
    GstToc* toc = nullptr;
    gboolean updated = FALSE;
    gst_message_parse_toc(message, &toc, &updated);
    Event event{Event::Kind::CHAPTERS};
    event.chapters = std::make_shared<const std::vector<chapters::Chapter>>(chapters::from_toc(toc));
    if (toc) gst_toc_unref(toc);
    post(std::move(event));
  }

  // A preroll, the start seek or a later seek has completed.
  void on_async_done() {
    if (phase == Phase::PREROLLING) {
      prerolled();
    } else if (phase == Phase::SEEKING_START) {
      if (preroll.start_seek_refused) {
        seek_to_start();  // (a refused seek may still have flushed part of the pipeline)
      } else {
        settle(preroll.start_ms);
      }
    } else {
      seek_op.reset();
      report_position = true;
      apply_pending();
    }
  }

  void on_state_changed(GstMessage* message) {
    if (GST_MESSAGE_SRC(message) != GST_OBJECT_CAST(pipeline.get())) return;
    GstState old_state, new_state, pending;
    gst_message_parse_state_changed(message, &old_state, &new_state, &pending);
    state = new_state;
    Event event{Event::Kind::STATE};
    event.state = new_state;
    post(std::move(event));
  }

  void on_stream_collection(GstMessage* message) {
    GstStreamCollection* collection = nullptr;
    gst_message_parse_stream_collection(message, &collection);
    if (collection == nullptr) return;
    gst_support::StreamIds ids = gst_support::stream_ids(collection);
    video_id = std::move(ids.video);
    audio_ids = std::move(ids.audio);
    text_ids = std::move(ids.text);
    watch_collection(collection);
    Event event{Event::Kind::COLLECTION};
    event.collection.reset(collection, [](GstStreamCollection* c) { gst_object_unref(c); });
    if (const auto* choice = static_cast<const Choice*>(
            gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(message), choice_quark()))) {
      print_debug("collection: " + std::to_string(text_ids.size()) + " text streams, choice " +
                  std::to_string(choice->audio) + "/" + std::to_string(choice->subtitles));
      // What was chosen for it stays chosen for later reloads (a track of the preferred
      // language).
      audio_track = choice->audio;
      subtitles_track = choice->subtitles;
      event.audio_track = audio_track;
      event.subtitles_track = subtitles_track;
      {
        std::lock_guard guard(plan_lock);
        plan.audio = audio_track;
        plan.subtitles = subtitles_track;
      }
    }
    post(std::move(event));
    follow_adopted();
  }

  void on_streams_selected() {
    if (!switch_op) return;
    // Show and play the new streams at once rather than after the data already queued
    // (measured: about a second later without this seek).
    switch_op.reset();
    do_seek(current_position(), seek_serial);
  }

  void on_duration_changed() {
    if (phase != Phase::SETTLED) return;
    gint64 duration = 0;
    if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0 &&
        duration / GST_MSECOND != duration_ms) {
      duration_ms = duration / GST_MSECOND;
      Event event{Event::Kind::DURATION};
      event.duration_ms = duration_ms;
      post(std::move(event));
    }
  }

  // A missing decoder is told once per load; what can be played goes on.
  void on_element_message(GstMessage* message) {
    if (!gst_is_missing_plugin_message(message)) return;
    gchar* description = gst_missing_plugin_message_get_description(message);
    const bool first = missing.empty();
    if (description) missing = description;
    g_free(description);
    if (first && !missing.empty()) {
      Event event{Event::Kind::MISSING_PLUGIN};
      event.missing = missing;
      event.path = path;
      post(std::move(event));
    }
  }

  void on_warning(GstMessage* message) {
    if (warnings++ >= WARNINGS_PER_LOAD) return;  // a bounded number of lines per load
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_warning(message, &error, &debug);
    print_warning("GStreamer: " + element_name(GST_MESSAGE_SRC(message)) + ": " +
                  (error ? error->message : "") + "\n" + (debug ? debug : ""));
    if (error) g_error_free(error);
    g_free(debug);
  }

  void on_error_message(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const std::string text = error ? error->message : "Unknown error";
    const std::string details = debug ? debug : "";
    if (error) g_error_free(error);
    g_free(debug);
    // Told apart: a sink that can not draw (no GL context) is not a broken file.
    GstElement* sink = nullptr;
    g_object_get(pipeline.get(), "video-sink", &sink, nullptr);
    const bool from_sink =
        sink && (GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(sink) ||
                 gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT_CAST(sink)));
    // A GPU sink that can not draw (no GL context, a driver's refusal): the fresh pipeline
    // that replaces this one, and every later one, draws in software.
    GstElementFactory* factory = sink ? gst_element_get_factory(sink) : nullptr;
    const bool gl_failed = from_sink && factory && std::string(GST_OBJECT_NAME(factory)) == "glsinkbin";
    if (gl_failed) picture_path::give_up_gl(text);
    if (sink) gst_object_unref(sink);
    fail(text, details, gl_failed);
  }

  // Every 100 ms on the engine thread: the position, and the bounds of what may stall, each
  // a check of its own.
  bool tick() {
    const gint64 now = g_get_monotonic_time();
    check_sink_placement(now);
    release_held();
    if (phase == Phase::SEEKING_START && preroll.start_seek_refused) seek_to_start();
    announce_changed_tags();
    if (check_load_deadline(now)) return true;  // the load has failed
    check_switch_deadline(now);
    check_seek_deadline(now);
    if (busy()) {
      still_paused_ticks = 0;  // only a pipeline at rest counts
      return true;
    }
    check_still_paused();
    report_position_now();
    return true;
  }

  void check_sink_placement(gint64 now) {
    if (!placement || now <= placement->deadline) return;
    print_warning("The new video sink was not placed in time; starting anyway.");
    placed();
  }

  // At most once a tick however many streams changed, and only for a change (a demuxer
  // sets the same tags again and again).
  void announce_changed_tags() {
    if (!tags_changed || !watched_collection) return;
    tags_changed = false;
    if (std::string shown = tags_text(watched_collection); shown != posted_tags) {
      posted_tags = std::move(shown);
      Event event{Event::Kind::COLLECTION};
      event.collection.reset(GST_STREAM_COLLECTION(gst_object_ref(watched_collection)),
                             [](GstStreamCollection* c) { gst_object_unref(c); });
      post(std::move(event));
      follow_language();
    }
  }

  // The first track in a preferred language, once the streams' languages are known: a
  // switch like the user's (at once while playing, a reload in place while paused).
  void follow_language() {
    if (!language_pending || !watched_collection || phase == Phase::IDLE || phase == Phase::FAILED) return;
    const gst_support::StreamIds streams = gst_support::stream_ids(watched_collection);
    std::string audio_language, subtitles_language;
    {
      std::lock_guard guard(plan_lock);
      audio_language = plan.audio_language;
      subtitles_language = plan.subtitles_language;
    }
    const int audio = first_in_language(audio_track, audio_language, streams.audio_languages);
    const int subtitles = first_in_language(subtitles_track, subtitles_language, streams.text_languages);
    const auto known = [](const std::vector<std::string>& languages) {
      return std::none_of(languages.begin(), languages.end(), [](const auto& l) { return l.empty(); });
    };
    if (known(streams.audio_languages) && known(streams.text_languages)) language_pending = false;
    if (audio == audio_track && subtitles == subtitles_track) return;
    language_pending = false;
    print_debug("Tracks in the preferred language: " + std::to_string(audio) + "/" +
                std::to_string(subtitles));
    do_select(audio, subtitles);
    Event event{Event::Kind::COLLECTION};
    event.collection.reset(GST_STREAM_COLLECTION(gst_object_ref(watched_collection)),
                           [](GstStreamCollection* c) { gst_object_unref(c); });
    event.audio_track = audio;
    event.subtitles_track = subtitles;
    post(std::move(event));
  }

  // A load that could not change state, or has not prerolled in time, fails; true then.
  bool check_load_deadline(gint64 now) {
    if (!prerolling() || preroll.deferred || !(preroll.state_change_failed || now > preroll.deadline))
      return false;
    fail(preroll.state_change_failed ? "The file could not be opened." : "The video did not start in time.",
         "");
    return true;
  }

  void check_switch_deadline(gint64 now) {
    if (!switch_op || now <= switch_op->deadline) return;
    print_warning("The stream switch was not confirmed; going on.");
    switch_op.reset();
    apply_pending();
  }

  // A seek never confirmed is asked again, a bounded number of times.
  void check_seek_deadline(gint64 now) {
    if (!seek_op || phase != Phase::SETTLED || now <= seek_op->deadline) return;
    const Seek unconfirmed = *seek_op;
    seek_op.reset();
    const std::string target = std::to_string(unconfirmed.target);
    if (unconfirmed.retries < SEEK_RETRIES) {
      print_warning("The seek to " + target + " ms was not confirmed; asking again.");
      do_seek(unconfirmed.target, seek_serial, unconfirmed.retries + 1);
    } else {
      print_warning("The seek to " + target + " ms was not confirmed; going on.");
      apply_pending();
    }
  }

  // Asked to play but still paused, with nothing under way: asked again.
  void check_still_paused() {
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (want_playing) gst_element_get_state(pipeline.get(), &current, &pending, 0);
    if (!(want_playing && current == GST_STATE_PAUSED && pending == GST_STATE_VOID_PENDING)) {
      still_paused_ticks = 0;
      return;
    }
    if (++still_paused_ticks >= STILL_PAUSED_TICKS) {
      print_warning("The video did not start playing; asking again.");
      still_paused_ticks = 0;
      gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    }
  }

  void report_position_now() {
    gint64 position = 0;
    if (!gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &position) || position < 0) return;
    const long long ms = position / GST_MSECOND;
    if (ms == last_position && !report_position) return;
    last_position = ms;
    report_position = false;
    Event event{Event::Kind::POSITION};
    event.position_ms = ms;
    event.seek_serial = seek_serial;
    post(std::move(event));
  }

  // ---- commands ----
  void do_load(unsigned gen, const std::string& file, long long start, int audio, int subtitles, bool play,
               unsigned serial) {
    if (gen != latest_generation.load()) return;  // a later load or stop replaces it
    startup_timeline::mark("pipeline: load begins");
    generation = gen;
    seek_serial = serial;
    path = file;
    audio_track = audio;
    subtitles_track = subtitles;
    want_playing = play;
    waiting = Waiting{};
    video_id.clear();
    audio_ids.clear();
    text_ids.clear();
    duration_ms = -1;
    last_position = -1;
    text_offset_ms = audio_offset_ms = 0;  // a delay belongs to the video it was set for
    adopted.reset();
    user_chose = false;
    {
      std::lock_guard guard(plan_lock);
      language_pending = !plan.audio_language.empty() || !plan.subtitles_language.empty();
    }
    start_load(start, false);
  }

  void do_stop(unsigned gen) {
    if (gen != latest_generation.load()) return;
    generation = gen;
    to_null();
    phase = Phase::IDLE;
    want_playing = false;
    waiting = Waiting{};
  }

  void do_play(bool playing) {
    want_playing = playing;
    if (phase == Phase::SETTLED && !switch_op) apply_state();
  }

  void do_seek_command(long long position, unsigned serial) {
    if (phase == Phase::IDLE || phase == Phase::FAILED) return;
    if (busy()) {
      waiting.seek = {position, serial};  // the latest wins, once the pipeline has settled
      return;
    }
    do_seek(position, serial);
  }

  void do_select(int audio, int subtitles) {
    if (phase == Phase::IDLE || phase == Phase::FAILED) return;
    if (busy()) {
      waiting.tracks = {audio, subtitles};
      return;
    }
    apply_tracks(audio, subtitles);
  }

  // The user's choice: it wins over a preferred language.
  void do_user_select(int audio, int subtitles) {
    language_pending = false;
    user_chose = true;
    adopted.reset();
    {
      std::lock_guard guard(plan_lock);
      plan.by_language = false;  // a later collection of this load keeps the user's tracks
    }
    do_select(audio, subtitles);
  }

  void placed() {
    placement.reset();
    if (preroll.deferred) begin_preroll();
    release_held();
  }

  void do_sink_placed(GstElement* sink) {
    if (placement && sink == placement->sink) placed();
  }

  void do_rate(double new_rate) {
    if (new_rate == rate) return;
    rate = new_rate;
    waiting.rate = true;
    apply_pending();  // at once when at rest, else when the pipeline settles
  }

  void do_adopt_tracks(int audio, int subtitles) {
    if (phase == Phase::IDLE || phase == Phase::FAILED || user_chose) return;  // the user's tracks stay
    adopted = {audio, subtitles};
    {
      // (Streams not chosen yet are chosen from the plan.)
      std::lock_guard guard(plan_lock);
      plan.audio = audio;
      plan.subtitles = subtitles;
    }
    follow_adopted();
  }

  // The adopted tracks, chosen from the collection as a load chooses: a preferred language
  // first, then the number (out of range: the first), a disabled kind stays disabled.
  void follow_adopted() {
    if (!adopted || !watched_collection || phase == Phase::IDLE || phase == Phase::FAILED) return;
    const auto [audio_wanted, subtitles_wanted] = *adopted;
    adopted.reset();
    const gst_support::StreamIds streams = gst_support::stream_ids(watched_collection);
    Choice choice;
    {
      std::lock_guard guard(plan_lock);
      choice.audio = in_range(first_in_language(audio_wanted, plan.audio_language, streams.audio_languages),
                              streams.audio.size());
      choice.subtitles =
          in_range(first_in_language(subtitles_wanted, plan.subtitles_language, streams.text_languages),
                   streams.text.size());
      plan.audio = choice.audio;
      plan.subtitles = choice.subtitles;
      // Languages still unknown are followed as they come, as for a new load.
      language_pending = !plan.audio_language.empty() || !plan.subtitles_language.empty();
    }
    if (choice.audio == audio_track && choice.subtitles == subtitles_track) return;
    print_debug("Tracks of the playlist: " + std::to_string(choice.audio) + "/" +
                std::to_string(choice.subtitles));
    do_select(choice.audio, choice.subtitles);
    Event event{Event::Kind::COLLECTION};
    event.collection.reset(GST_STREAM_COLLECTION(gst_object_ref(watched_collection)),
                           [](GstStreamCollection* c) { gst_object_unref(c); });
    event.audio_track = choice.audio;
    event.subtitles_track = choice.subtitles;
    post(std::move(event));
  }

  void do_languages(const std::string& audio, const std::string& subtitles) {
    std::lock_guard guard(plan_lock);
    plan.audio_language = audio;
    plan.subtitles_language = subtitles;
  }

  void do_delays(long long subtitles_ms, long long audio_ms) {
    text_offset_ms = subtitles_ms;
    audio_offset_ms = audio_ms;
    apply_delays_and_font(pipeline.get());
  }

  void do_font(const std::string& font) {
    subtitle_font = font;
    apply_delays_and_font(pipeline.get());
  }

  void do_volume(double fraction) {
    volume = fraction;
    g_object_set(pipeline.get(), "volume", fraction, nullptr);
  }

  void do_shutdown() {
    to_null();
    phase = Phase::IDLE;
    g_main_loop_quit(loop);
  }
};

PlayerEngine::PlayerEngine(GstElement* video_sink, Listener listener, FilterMaker make_video_filter,
                           SinkMaker make_video_sink)
    : impl_(std::make_shared<Impl>()) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  impl_->outbox->listener = std::move(listener);
  impl_->make_video_filter = std::move(make_video_filter);
  impl_->make_video_sink = std::move(make_video_sink);
  impl_->context = g_main_context_new();
  // Below the bus and the timer: a message already there is handled before the next command.
  impl_->commands = std::make_unique<MainContextQueue>(impl_->context, G_PRIORITY_DEFAULT_IDLE);
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  if (!impl_->build_pipeline(video_sink)) {
    if (video_sink) gst_object_unref(gst_object_ref_sink(video_sink));
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
    throw std::runtime_error("GStreamer's playbin3 is not available");
  }
  GSource* timer = g_timeout_source_new(POSITION_SCAN_MS);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        return static_cast<Impl*>(data)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  g_source_attach(timer, impl_->context);
  g_source_unref(timer);
  // The engine's context is not made the thread's default: gtksink then hands its part of
  // a state change to the default context (the UI thread), or runs it here when no thread
  // runs that context (after the program's main loop has ended).
  ++running_engines;
  impl_->thread = std::thread([impl = impl_] {
    g_main_loop_run(impl->loop);
    impl->unwatch_collection();
    gst_bus_set_sync_handler(impl->bus, nullptr, nullptr, nullptr);
    {
      std::lock_guard guard(impl->pipeline_lock);
      if (impl->pipeline) {
        g_signal_handlers_disconnect_by_data(impl->pipeline.get(), impl.get());
        release_on_ui_thread(impl->pipeline.release());
      }
    }
    gst_bus_set_flushing(impl->bus, TRUE);
    g_source_unref(impl->watch);
    impl->commands->close();
    // The context goes with its sources (the bus watch, the timer, a queued command run),
    // which hold pointers to the engine.
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    --running_engines;
  });
}

PlayerEngine::~PlayerEngine() {
  impl_->outbox->listener = nullptr;  // nothing reaches the owner from now on
  impl_->enqueue([](Impl& self) { self.do_shutdown(); }, true, true);
  // gtksink stops through the default context. When this thread runs it (we are inside
  // its main loop) waiting here would wait for ourselves: the engine finishes on its own.
  if (g_main_context_is_owner(g_main_context_default())) {
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
}

void PlayerEngine::load(unsigned generation, const std::string& path, long long start_ms, int audio_track,
                        int subtitles_track, bool play, unsigned seek_serial) {
  impl_->latest_generation = generation;
  impl_->enqueue(
      [=](Impl& self) {
        self.do_load(generation, path, start_ms, audio_track, subtitles_track, play, seek_serial);
      },
      true, true);
}

void PlayerEngine::finish_detached(int bound_ms) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(bound_ms) * 1000;
  while (running_engines > 0 && g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
}

void PlayerEngine::play() {
  impl_->enqueue([](Impl& self) { self.do_play(true); });
}

void PlayerEngine::pause() {
  impl_->enqueue([](Impl& self) { self.do_play(false); });
}

void PlayerEngine::seek(long long position_ms, unsigned serial) {
  impl_->enqueue([=](Impl& self) { self.do_seek_command(position_ms, serial); });
}

void PlayerEngine::select_tracks(int audio_track, int subtitles_track) {
  impl_->enqueue([=](Impl& self) { self.do_user_select(audio_track, subtitles_track); });
}

void PlayerEngine::set_volume(double fraction) {
  impl_->enqueue([=](Impl& self) { self.do_volume(fraction); });
}

void PlayerEngine::set_rate(double rate) {
  impl_->enqueue([=](Impl& self) { self.do_rate(rate); });
}

void PlayerEngine::adopt_tracks(int audio_track, int subtitles_track) {
  impl_->enqueue([=](Impl& self) { self.do_adopt_tracks(audio_track, subtitles_track); });
}

void PlayerEngine::prefer_languages(const std::string& audio, const std::string& subtitles) {
  impl_->enqueue([=](Impl& self) { self.do_languages(audio, subtitles); });
}

void PlayerEngine::set_delays(long long subtitles_ms, long long audio_ms) {
  impl_->enqueue([=](Impl& self) { self.do_delays(subtitles_ms, audio_ms); });
}

void PlayerEngine::set_subtitle_font(const std::string& font) {
  impl_->enqueue([=](Impl& self) { self.do_font(font); });
}

void PlayerEngine::sink_placed(GstElement* sink) {
  impl_->enqueue([sink](Impl& self) { self.do_sink_placed(sink); });
}

void PlayerEngine::stop(unsigned generation) {
  impl_->latest_generation = generation;
  impl_->enqueue([=](Impl& self) { self.do_stop(generation); }, true, true);
}

GstElement* PlayerEngine::pipeline() const {
  std::lock_guard guard(impl_->pipeline_lock);
  return impl_->pipeline.get();
}
