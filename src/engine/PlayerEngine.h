#pragma once
// The player's GStreamer engine: one playbin3 driven from a thread of its own, so that the
// user-interface thread never waits on the pipeline. gtksink finishes some of its state
// changes on the UI thread (through the default main context) while a GStreamer thread
// holds the pipeline's locks; a blocking state change on the UI thread can therefore wait
// for ever. Here every call into the pipeline (state changes, seeks, queries, stream
// selection, volume) runs on the engine thread, and what the pipeline reports comes back to
// the UI thread as events, in order.
//
// At a glance:
//
//   load ─► PREROLLING ─► SEEKING_START ─► SETTLED ◄─ play, pause, seek, select_tracks,
//              │               │              │        set_rate, set_volume (at once)
//              └─── error, stall (8 s) ───────┴─► FAILED: a fresh pipeline (SINK event)
//   a track switch while paused, a kind of track turned on or off:
//              PREROLLING again (a reload where the video was)
//   stop, from any phase ─► IDLE
//
// Operations in flight, each one's data in one struct, begun and ended by one assignment:
// the preroll (its start, deadlines, start-seek tries), a seek (target, deadline, retries),
// a stream switch (deadline), a new sink awaiting placement.
// What is asked while one is under way waits (`Waiting`: the latest seek, the latest
// tracks, a new speed) and is carried out when the pipeline is at rest; a load or a stop
// waits for a preroll under way, and of several only the latest is carried out.
//
// One explicit state (`Phase`, plus the wanted play/pause) is moved only by commands, bus
// messages and the engine's own timers. Every load has a generation number; every event
// carries the generation it belongs to, and messages of an earlier load are flushed from
// the bus before a new one starts, so nothing of an old video can reach a new one.
//
// A pipeline that failed is not stopped where it stands: GStreamer 1.22 can wait for ever
// in the NULL transition of a stream that broke while it was being set up. It is handed to
// a thread of its own to stop and free, and a fresh pipeline with a fresh video sink (made
// by the same factory as the first) takes its place; the owner is told with a SINK event.
//
// Display-free: the video sink is given by the caller (gtksink in the widget, fakesink in
// tests and benchmarks).

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chapters.h"

class PlayerEngine {
 public:
  enum class Phase {
    IDLE,           // nothing loaded (pipeline NULL)
    PREROLLING,     // going to PAUSED on a new URI (a load or a reload)
    SEEKING_START,  // prerolled; the first seek to the start position is under way
    SETTLED,        // loaded: play, pause, seek and track changes are applied at once
    FAILED,         // the load or the stream failed; the pipeline is back to NULL
  };

  struct Event {
    enum class Kind {
      COLLECTION,      // the streams of the video; `collection`, and the tracks chosen for it
                       // (`audio_track`, `subtitles_track`: a preferred language may
                       // choose another number than the one asked for)
      LOADED,          // prerolled at `position_ms`; `duration_ms` (-1 unknown); `reload`
      POSITION,        // `position_ms`, for the seek `seek_serial`
      DURATION,        // a later, better duration
      STATE,           // the pipeline reached `state`
      END,             // end of stream
      ERROR,           // the load or the stream failed: `message`, `debug`, `missing`
      MISSING_PLUGIN,  // a decoder is missing (`missing`); what can be played goes on
      SINK,            // the pipeline was replaced; `sink` is its new video sink, whose
                       // picture the owner shows before answering with sink_placed()
      CHAPTERS,        // the video's table of contents: `chapters` (none: an empty list)
    };
    explicit Event(Kind what = Kind::STATE) : kind(what) {}
    Kind kind;
    unsigned generation = 0;
    long long position_ms = -1;
    long long duration_ms = -1;
    unsigned seek_serial = 0;
    bool reload = false;
    GstState state = GST_STATE_VOID_PENDING;
    int audio_track = UNCHANGED, subtitles_track = UNCHANGED;
    std::shared_ptr<GstStreamCollection> collection;
    std::shared_ptr<GstElement> sink;
    std::shared_ptr<const std::vector<chapters::Chapter>> chapters;
    std::string message, debug, missing, path;
    bool gl_failed = false;  // (ERROR) the GPU video sink failed: software from now on
  };
  // A COLLECTION's track that the engine did not change.
  static constexpr int UNCHANGED = -2;
  // Called on the thread that runs the default main context (the UI thread), in order.
  using Listener = std::function<void(const Event&)>;

  // Makes a pipeline's video filter (playbin3's "video-filter"), on any thread; each new
  // pipeline gets a new one. It may return null.
  using FilterMaker = std::function<GstElement*()>;

  // `video_sink` may be floating; the pipeline takes it. Throws std::runtime_error when
  // playbin3 is missing.
  // Makes a video sink like the first (a replaced pipeline gets a fresh one), on any
  // thread; without it, a sink of the first one's factory is made.
  using SinkMaker = std::function<GstElement*()>;

  PlayerEngine(GstElement* video_sink, Listener listener, FilterMaker make_video_filter = {},
               SinkMaker make_video_sink = {});
  ~PlayerEngine();
  PlayerEngine(const PlayerEngine&) = delete;
  PlayerEngine& operator=(const PlayerEngine&) = delete;

  // Commands; they return at once and are carried out in order on the engine thread.
  // Track numbers: -1 disabled, n the n-th stream of its kind (out of range: the first).
  // `seek_serial` is what the load's positions are reported with until the next seek.
  void load(unsigned generation, const std::string& path, long long start_ms, int audio_track,
            int subtitles_track, bool play, unsigned seek_serial);
  void play();
  void pause();
  void seek(long long position_ms, unsigned serial);
  void select_tracks(int audio_track, int subtitles_track);
  void set_volume(double fraction);
  // Playback speed (1 normal), kept for later loads; the pitch is kept.
  void set_rate(double rate);
  // Languages (ISO 639 codes, "" none) whose first track a load chooses before the
  // numbered one; kept for later loads. A disabled kind stays disabled.
  void prefer_languages(const std::string& audio, const std::string& subtitles);
  // The tracks a playlist asks of the loaded video, which began playing without one: its
  // numbered tracks, the preferred languages (prefer_languages) first, as a load would
  // choose them; at once, or once the streams and their languages are known. Nothing
  // changes once the user has chosen a track of this video.
  void adopt_tracks(int audio_track, int subtitles_track);
  // Positive: subtitles, or the sound, come that much later than the picture. Every load
  // starts again at 0.
  void set_delays(long long subtitles_ms, long long audio_ms);
  // The font of the video's own subtitles (Pango, "Sans 24"; "" GStreamer's own), kept.
  void set_subtitle_font(const std::string& font);
  void stop(unsigned generation);
  // The owner shows the picture of `sink` (a SINK event's): the new pipeline may start.
  void sink_placed(GstElement* sink);

  // Engines whose owner went away inside the main loop finish on their own thread, which
  // needs the main loop to stop gtksink. Before the program ends, this runs the main loop
  // until they have finished (at most `bound_ms`). UI thread.
  static void finish_detached(int bound_ms = 10000);

  // For inspection by tests and benchmarks; the engine owns it, and replaces it after a
  // failed load.
  GstElement* pipeline() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
