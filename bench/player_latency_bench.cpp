// How quickly the player answers: from set_video to the first frame drawn, and from a track
// choice to the first buffer of the new track that is due to be heard; medians of 10. The reference, measured
// in the same run on the same files, is a bare playbin3 with gtksink driven on the UI thread (what the player
// adds on top of GStreamer). Only the player's public operations are used, so the same program builds against
// earlier versions of the player for comparison. Needs a display (DISPLAY) and the test media. Usage:
// player_latency_bench <media folder>
#include <gst/gst.h>
#include <gtkmm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "GtkPlayer.h"
#include "bench_stats.h"
#include "console_printer.h"

namespace {

using bench_stats::median;

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 10;

// Runs the main loop until `done` or 10 s.
bool run_until(const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return done();
}

void run_for(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

// Watches a sink: the first buffer after `arm`, optionally of one stream only, and
// optionally only one that is due now (its running time within DUE_NS of the sink's clock):
// a buffer of the new track queued a second ahead is not what the user hears.
constexpr GstClockTime DUE_NS = 200 * GST_MSECOND;
struct SinkWatch {
  std::atomic<bool> armed{false}, seen{false};
  // When the buffer came, taken on the streaming thread: the main loop may notice later.
  Clock::time_point seen_at;
  std::string stream_id;  // empty: any
  bool due_only = false;
  std::atomic<bool> in_stream{true};
  GstSegment segment{};
  GstElement* sink = nullptr;
  std::mutex lock;
  void attach(GstElement* element) {
    sink = element;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto& self = *static_cast<SinkWatch*>(data);
          std::lock_guard guard(self.lock);
          if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
              const gchar* id = nullptr;
              gst_event_parse_stream_start(event, &id);
              self.in_stream = self.stream_id.empty() || (id && self.stream_id == id);
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
              const GstSegment* segment = nullptr;
              gst_event_parse_segment(event, &segment);
              gst_segment_copy_into(segment, &self.segment);
            }
          } else if (self.armed && self.in_stream && !self.seen) {
            if (!self.due_only) {
              self.seen_at = Clock::now();
              self.seen = true;
            } else if (GstClock* clock = gst_element_get_clock(self.sink)) {
              const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(self.sink);
              gst_object_unref(clock);
              const GstClockTime at = gst_segment_to_running_time(
                  &self.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
              if (GST_CLOCK_TIME_IS_VALID(at) && at <= now + DUE_NS) {
                self.seen_at = Clock::now();
                self.seen = true;
              }
            }
          }
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
  }
  void arm(const std::string& id = "", bool due = false) {
    std::lock_guard guard(lock);
    stream_id = id;
    due_only = due;
    in_stream = id.empty();
    seen = false;
    armed = true;
  }
};

GstElement* fake_audio_sink() {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: player_latency_bench <media folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  gst_init(&argc, &argv);
  auto app = Gtk::Application::create("org.velmora.latency-bench", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  Gtk::Window window;
  window.set_default_size(800, 500);
  auto* player = Gtk::make_managed<GtkPlayer>(window);
  window.add(*player);
  window.show_all();
  run_until([&] { return window.get_mapped(); });

  GstElement* pipeline = player->get_pipeline();
  g_object_set(pipeline, "audio-sink", fake_audio_sink(), nullptr);
  GstElement* video_sink = nullptr;
  g_object_get(pipeline, "video-sink", &video_sink, nullptr);
  SinkWatch video;
  video.attach(video_sink);
  // The first frame is drawn at the video area's next drawing after its first buffer.
  Clock::time_point drawn;
  bool waiting_draw = false;
  player->controls().overlay.get_child()->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (waiting_draw && video.seen) {
          drawn = Clock::now();
          waiting_draw = false;
        }
        return false;
      },
      true);

  const std::vector<std::string> files = {"ff-h264.mp4", "clip.mkv"};
  std::vector<double> first_frame;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const auto& file : files) {
      player->stop();
      run_for(150);
      video.arm();
      waiting_draw = true;
      const auto start = Clock::now();
      player->set_video(folder + "/" + file, 0, 0, 0, true);
      if (!run_until([&] { return !waiting_draw; })) std::fprintf(stderr, "no frame from %s\n", file.c_str());
      first_frame.push_back(std::chrono::duration<double, std::milli>(drawn - start).count());
      // Stopped only once loaded, as a user moves on: a load replaced within its first
      // moments is let go a little later on purpose (GStreamer 1.22 can crash otherwise),
      // which would be measured instead of the next load.
      run_until([&] { return player->get_load_state() == GtkPlayer::LoadState::LOADED; });
    }
  }

  // Track choices while playing: the first buffer of the chosen audio stream.
  GstElement* audio_sink = nullptr;
  g_object_get(player->get_pipeline(), "audio-sink", &audio_sink, nullptr);
  SinkWatch audio;
  audio.attach(audio_sink);
  player->set_video(folder + "/ff-multi.mkv", 0, 0, 0, true);
  run_until([&] { return player->is_playing() && player->controls().tracks.get_sensitive(); });
  std::vector<double> switches;
  for (int round = 0; round < ROUNDS; ++round) {
    const int track = round % 2 ? 0 : 1;
    const std::string label = track == 0 ? "Default" : "1)  FR - Commentaire";
    const auto* record = player->get_video_runtime_prop();
    if (!record || record->audio_streams.size() < 2) break;
    const std::string id = record->audio_streams[static_cast<std::size_t>(track)].second;
    Gtk::RadioMenuItem* item = nullptr;
    for (Gtk::Widget* child : player->controls().tracks.get_popup()->get_children()) {
      auto* title = dynamic_cast<Gtk::MenuItem*>(child);
      if (!title || title->get_label() != "Audio") continue;
      for (Gtk::Widget* entry : title->get_submenu()->get_children()) {
        if (auto* radio = dynamic_cast<Gtk::RadioMenuItem*>(entry); radio && radio->get_label() == label)
          item = radio;
      }
    }
    if (!item) break;
    audio.arm(id, true);
    const auto start = Clock::now();
    item->set_active(true);
    if (run_until([&] { return audio.seen.load(); })) {
      switches.push_back(std::chrono::duration<double, std::milli>(audio.seen_at - start).count());
    }
    run_for(300);
    player->set_video_position(0);
    run_for(200);
  }
  player->stop();
  run_for(200);

  // The reference: a bare playbin3 with gtksink, on the UI thread.
  GstElement* reference = gst_element_factory_make("playbin3", nullptr);
  GstElement* ref_sink = gst_element_factory_make("gtksink", nullptr);
  GtkWidget* area = nullptr;
  g_object_get(ref_sink, "widget", &area, nullptr);
  Gtk::Window ref_window;
  ref_window.set_default_size(800, 500);
  gtk_container_add(GTK_CONTAINER(ref_window.gobj()), area);
  ref_window.show_all();
  g_object_set(reference, "video-sink", ref_sink, "audio-sink", fake_audio_sink(), nullptr);
  SinkWatch ref_video;
  ref_video.attach(ref_sink);
  bool ref_waiting = false;
  Clock::time_point ref_drawn;
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                     (*static_cast<std::function<void()>*>(data))();
                     return FALSE;
                   }),
                   new std::function<void()>([&] {
                     if (ref_waiting && ref_video.seen) {
                       ref_drawn = Clock::now();
                       ref_waiting = false;
                     }
                   }));
  std::vector<double> ref_first_frame;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const auto& file : files) {
      gst_element_set_state(reference, GST_STATE_NULL);
      run_for(150);
      ref_video.arm();
      ref_waiting = true;
      const auto start = Clock::now();
      gchar* uri = gst_filename_to_uri((folder + "/" + file).c_str(), nullptr);
      g_object_set(reference, "uri", uri, nullptr);
      g_free(uri);
      gst_element_set_state(reference, GST_STATE_PLAYING);
      run_until([&] { return !ref_waiting; });
      ref_first_frame.push_back(std::chrono::duration<double, std::milli>(ref_drawn - start).count());
    }
  }
  gst_element_set_state(reference, GST_STATE_NULL);
  gst_object_unref(reference);

  const double ours = median(first_frame), theirs = median(ref_first_frame);
  std::printf(
      "set_video to first frame drawn, median of %zu: player %.1f ms; bare playbin3 %.1f ms; ratio %.2f\n",
      first_frame.size(), ours, theirs, ours / theirs);
  std::printf("audio track choice to the first due buffer of the new track, median of %zu: %.1f ms\n",
              switches.size(), median(switches));
  return 0;
}
