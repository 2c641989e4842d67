#include "intro_finder.h"

#include <chromaprint.h>
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "console_printer.h"
#include "gst_support.h"
#include "system_utils.h"

namespace intro_finder {

namespace {

constexpr int SAMPLE_RATE = 11025;  // what Chromaprint works at: no resampling inside it
// A file that delivers no sound for this long has stalled: it is given up rather than
// holding up the other videos. Sooner when a streaming thread has stopped meanwhile (a
// broken file whose error a demuxer met but did not report): a good file's last samples
// follow its demuxer's stop within milliseconds.
constexpr gint64 STALL_US = 5 * G_TIME_SPAN_SECOND;
constexpr gint64 STOPPED_STALL_US = G_TIME_SPAN_SECOND;
constexpr gint64 PULL_TIMEOUT_NS = 100 * GST_MSECOND;

// Two items match when they differ in at most this many of their 32 bits: the same sound
// encoded twice, or read a fraction of an item apart, differs in a few bits; unrelated
// sounds in about half of them.
constexpr int MAX_BIT_ERRORS = 8;
// A stretch goes on across gaps of unmatched items shorter than this (a cut of a frame or
// two, a sound effect laid over the music in one episode).
constexpr double MAX_GAP_SECONDS = 2.0;
// The edges of a shared stretch are found on a running mean of the differing bits over
// this many items either side (about a second in all), where it crosses this value.
constexpr long EDGE_HALF_WINDOW = 4;
constexpr double EDGE_BIT_ERRORS = 8;
// Where the shared sound begins and ends, measured from the first and the last item on
// the shared side of the crossing: an item sums up the sound around it (Chromaprint's
// filters span several frames of 4096 samples), so items start to match a little before
// the shared sound does and stop matching well before it ends.
// Measured on episodes whose shared theme follows other sound: items begin to match 0.6
// to 0.8 s early and stop 1.2 to 1.5 s before the end.
constexpr double EDGE_START_SECONDS = 0.7;
constexpr double EDGE_END_SECONDS = 1.35;
// Sound carries information where its items change by at least this many bits from one to
// the next, on average over about a second. Measured on 30 s clips (AAC): digital
// silence, a steady sine and a steady chord 0.0-0.1; faint hiss 1.1-2.5; pink noise
// 1.8-3.2; music 3.6-6.6.
constexpr double INFORMATIVE_CHANGES = 0.5;
constexpr long INFORMATION_HALF_WINDOW = 4;

using gst_support::BusPtr;
using gst_support::MessagePtr;
using gst_support::PipelinePtr;
using gst_support::SamplePtr;

struct ChromaprintDeleter {
  void operator()(ChromaprintContext* c) const { chromaprint_free(c); }
};

GstElement* make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) throw std::runtime_error(std::string("GStreamer's ") + factory + " is not installed");
  return element;
}

// What the parser's pad-added handler shares with the reading loop.
struct Branches {
  GstElement* pipeline = nullptr;
  GstElement* audio_entry = nullptr;  // the decoder of the chosen audio stream
  std::atomic<bool> audio_linked{false};
};

// The first audio stream goes to the decoder; every other stream is parsed and dropped,
// so the pictures of a video cost nothing.
void on_parser_pad(GstElement*, GstPad* pad, gpointer data) {
  auto* branches = static_cast<Branches*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const char* name =
      caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  const bool audio = g_str_has_prefix(name, "audio/");
  if (caps) gst_caps_unref(caps);
  if (audio && !branches->audio_linked) {
    GstPad* sink = gst_element_get_static_pad(branches->audio_entry, "sink");
    if (gst_pad_link(pad, sink) == GST_PAD_LINK_OK) branches->audio_linked = true;
    gst_object_unref(sink);
    if (branches->audio_linked) return;
  }
  GstElement* drop = gst_element_factory_make("fakesink", nullptr);
  if (!drop) return;
  g_object_set(drop, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(branches->pipeline), drop);
  GstPad* sink = gst_element_get_static_pad(drop, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  gst_element_sync_state_with_parent(drop);
}

// Whether the streams the demuxer announced hold any sound.
bool has_audio(GstMessage* message) {
  GstStreamCollection* collection = nullptr;
  gst_message_parse_stream_collection(message, &collection);
  bool audio = false;
  for (guint i = 0; collection && i < gst_stream_collection_get_size(collection); ++i)
    audio = audio || (gst_stream_get_stream_type(gst_stream_collection_get_stream(collection, i)) &
                      GST_STREAM_TYPE_AUDIO);
  const bool known = collection && gst_stream_collection_get_size(collection) > 0;
  if (collection) gst_object_unref(collection);
  return audio || !known;
}

void on_decoder_pad(GstElement*, GstPad* pad, gpointer data) {
  auto* convert = static_cast<GstElement*>(data);
  GstPad* sink = gst_element_get_static_pad(convert, "sink");
  if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
  gst_object_unref(sink);
}

std::string error_text(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::optional<Fingerprint> fingerprint(const std::string& path, double window_seconds,
                                       const QuitFunction& quit, Part part) {
  // Only regular files: a FIFO would block the reader for good.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error("not a regular file");
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);

  // Declared before the pipeline, so it outlives it: the streaming threads that call the
  // pad handlers with it are stopped when the pipeline goes (on every way out).
  Branches branches;
  PipelinePtr pipeline(gst_pipeline_new(nullptr));
  // Each element joins the pipeline as it is made, so a missing one leaks none of the others.
  const auto add = [&](const char* factory) {
    GstElement* element = make(factory);
    gst_bin_add(GST_BIN(pipeline.get()), element);
    return element;
  };
  GstElement* source = add("filesrc");
  GstElement* parser = add("parsebin");
  GstElement* decoder = add("decodebin");
  GstElement* convert = add("audioconvert");
  GstElement* resample = add("audioresample");
  GstElement* filter = add("capsfilter");
  GstElement* sink = add("appsink");
  g_object_set(source, "location", path.c_str(), nullptr);
  GstCaps* caps =
      gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "channels", G_TYPE_INT, 1, "rate",
                          G_TYPE_INT, SAMPLE_RATE, "layout", G_TYPE_STRING, "interleaved", nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // As fast as the file can be read; a few buffers queued keep the decoder busy while the
  // fingerprint is computed on this thread.
  g_object_set(sink, "sync", FALSE, "max-buffers", 16u, "drop", FALSE, nullptr);
  if (!gst_element_link(source, parser) || !gst_element_link_many(convert, resample, filter, sink, nullptr))
    throw std::runtime_error("the audio reader could not be built");

  branches.pipeline = pipeline.get();
  branches.audio_entry = decoder;
  g_signal_connect(parser, "pad-added", G_CALLBACK(on_parser_pad), &branches);
  g_signal_connect(decoder, "pad-added", G_CALLBACK(on_decoder_pad), convert);

  BusPtr bus(gst_element_get_bus(pipeline.get()));
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    MessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    throw std::runtime_error(message ? error_text(message.get()) : "it could not be opened");
  }

  std::unique_ptr<ChromaprintContext, ChromaprintDeleter> context(
      chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
  if (!context || !chromaprint_start(context.get(), SAMPLE_RATE, 1))
    throw std::runtime_error("Chromaprint could not be started");
  auto wanted = static_cast<long long>(window_seconds * SAMPLE_RATE);
  long long fed = 0;
  double first_time = -1;
  double duration = 0;
  bool duration_asked = false;
  double read_from = 0;  // the ending's start: what the decoder sent before the seek is dropped
  bool reaches_end = false;
  gint64 last_progress = g_get_monotonic_time();
  auto* appsink = GST_APP_SINK(sink);

  while (fed < wanted) {
    if (quit && quit()) return std::nullopt;
    SamplePtr sample(gst_app_sink_try_pull_sample(appsink, PULL_TIMEOUT_NS));
    if (sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      double time = -1;  // the sample's stream time
      if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
        const GstSegment* segment = gst_sample_get_segment(sample.get());
        const guint64 stream_time =
            segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                    : GST_BUFFER_PTS(buffer);
        if (GST_CLOCK_TIME_IS_VALID(stream_time)) time = static_cast<double>(stream_time) / GST_SECOND;
      }
      last_progress = g_get_monotonic_time();
      if (!duration_asked) {
        // Known once sound flows; only a quarter is read when it is.
        duration_asked = true;
        gint64 length = 0;
        if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &length) && length > 0)
          duration = static_cast<double>(length) / GST_SECOND;
        const double quarter =
            duration > 0 ? std::min(window_seconds, INTRO_SHARE * duration) : window_seconds;
        wanted = static_cast<long long>(std::llround(quarter * SAMPLE_RATE));
        if (part == Part::ENDING) {
          if (duration <= 0) throw std::runtime_error("its length is not known, so its end can not be found");
          read_from = duration - quarter;
          const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
          if (!gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME, flags,
                                       static_cast<gint64>(read_from * GST_SECOND)))
            throw std::runtime_error("it can not be read from near its end");
          wanted += SAMPLE_RATE;                   // to its end, whatever the rounding
          last_progress = g_get_monotonic_time();  // the seek itself may have taken a while
          continue;
        }
      }
      // Sent before the seek took effect.
      if (part == Part::ENDING && (time < 0 || time < read_from - 0.5)) continue;
      if (first_time < 0) first_time = std::max(0.0, time);
      GstMapInfo map;
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        auto count = static_cast<long long>(map.size / sizeof(int16_t));
        count = std::min(count, wanted - fed);
        chromaprint_feed(context.get(), reinterpret_cast<const int16_t*>(map.data), static_cast<int>(count));
        fed += count;
        gst_buffer_unmap(buffer, &map);
      }
      continue;
    }
    if (gst_app_sink_is_eos(appsink)) {
      reaches_end = true;
      // Read to its end: its length is what was read, when it did not tell.
      if (duration <= 0) duration = std::max(0.0, first_time) + static_cast<double>(fed) / SAMPLE_RATE;
      break;
    }
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_STREAM_COLLECTION);
    while (MessagePtr message{gst_bus_pop_filtered(bus.get(), types)}) {
      if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
        throw std::runtime_error(error_text(message.get()));
      if (fed == 0 && !has_audio(message.get())) throw std::runtime_error("it has no sound");
    }
    const gint64 waited = g_get_monotonic_time() - last_progress;
    if (waited > STALL_US || (waited > STOPPED_STALL_US && gst_support::has_paused_task(pipeline.get())))
      throw std::runtime_error(fed == 0 ? "no sound could be read from it"
                                        : "its sound stopped before its end");
  }
  if (fed == 0) throw std::runtime_error("it has no sound");
  chromaprint_finish(context.get());

  Fingerprint result;
  uint32_t* items = nullptr;
  int size = 0;
  if (chromaprint_get_raw_fingerprint(context.get(), &items, &size) && items) {
    result.items.assign(items, items + size);
    chromaprint_dealloc(items);
  }
  result.item_seconds = static_cast<double>(chromaprint_get_item_duration(context.get())) / SAMPLE_RATE;
  result.start_seconds = std::max(0.0, first_time);
  result.duration_seconds = duration;
  result.reaches_end = reaches_end;
  return result;
}

std::vector<bool> informative_items(const std::vector<std::uint32_t>& items) {
  const auto n = static_cast<long>(items.size());
  // changes[i]: the bits that differ between item i and the next.
  std::vector<int> changes(items.size(), 0);
  for (long i = 0; i + 1 < n; ++i) changes[i] = std::popcount(items[i] ^ items[i + 1]);
  std::vector<bool> informative(items.size(), false);
  for (long i = 0; i < n; ++i) {
    const long from = std::max(0L, i - INFORMATION_HALF_WINDOW),
               to = std::min(n - 2, i + INFORMATION_HALF_WINDOW);
    if (to < from) continue;
    int sum = 0;
    for (long j = from; j <= to; ++j) sum += changes[j];
    // And the item itself changes: the first items of a steady sound after music are not
    // taken for music by their window.
    const bool changes_itself = (i > 0 && changes[i - 1] > 0) || (i + 1 < n && changes[i] > 0);
    informative[i] = changes_itself && sum >= INFORMATIVE_CHANGES * static_cast<double>(to - from + 1);
  }
  return informative;
}

std::optional<Match> best_match(const Fingerprint& first, const Fingerprint& second, double minimum_seconds,
                                double maximum_seconds) {
  const auto& a = first.items;
  const auto& b = second.items;
  if (a.empty() || b.empty() || first.item_seconds <= 0) return std::nullopt;
  const double step = first.item_seconds;
  const auto max_gap = static_cast<long>(MAX_GAP_SECONDS / step);
  const auto na = static_cast<long>(a.size()), nb = static_cast<long>(b.size());
  // Bits that differ between two items; sound without information counts as unrelated
  // (half the bits), so silence or a tone in both never matches, nor lengthens a match.
  const std::vector<bool> a_informs = informative_items(a), b_informs = informative_items(b);
  constexpr int UNRELATED = 16;
  const auto differing = [&](long i, long j) {
    return a_informs[i] && b_informs[j] ? std::popcount(a[i] ^ b[j]) : UNRELATED;
  };

  // 1. The alignment: every shift of the second against the first, and along each the
  // run of matching items (short gaps allowed) that matches best, by how few bits differ.
  // Shifts a fraction of an item off the true one match nearly as long, but worse.
  long best_score = 0, best_shift = 0, best_start = 0, best_end = 0;
  for (long shift = -(na - 1); shift < nb; ++shift) {
    const long i_begin = std::max(0L, -shift), i_end = std::min(na, nb - shift);
    if ((i_end - i_begin) * (MAX_BIT_ERRORS + 1) <= best_score) continue;  // could not beat the best
    long run_start = -1, last = -1, score = 0;
    for (long i = i_begin; i < i_end; ++i) {
      const int errors = differing(i, i + shift);
      if (errors > MAX_BIT_ERRORS) continue;
      if (run_start < 0 || i - last > max_gap) {
        run_start = i;
        score = 0;
      }
      last = i;
      score += MAX_BIT_ERRORS + 1 - errors;
      if (score > best_score) {
        best_score = score;
        best_shift = shift;
        best_start = run_start;
        best_end = last;
      }
    }
  }
  if (best_score == 0) return std::nullopt;

  // 2. The edges, on that alignment: where the differing bits, averaged over about a
  // second, cross halfway between a match (a few bits) and unrelated sound (about 16).
  const long i_begin = std::max(0L, -best_shift), i_end = std::min(na, nb - best_shift);
  const auto smoothed = [&](long centre) {
    const long from = std::max(i_begin, centre - EDGE_HALF_WINDOW),
               to = std::min(i_end - 1, centre + EDGE_HALF_WINDOW);
    int sum = 0;
    for (long i = from; i <= to; ++i) sum += differing(i, i + best_shift);
    return static_cast<double>(sum) / static_cast<double>(to - from + 1);
  };
  long start = best_start, end = best_end;
  while (start > i_begin && smoothed(start - 1) <= EDGE_BIT_ERRORS) --start;
  while (start < end && smoothed(start) > EDGE_BIT_ERRORS) ++start;
  while (end < i_end - 1 && smoothed(end + 1) <= EDGE_BIT_ERRORS) ++end;
  while (end > start && smoothed(end) > EDGE_BIT_ERRORS) --end;
  // A stretch that begins where one of the two fingerprints begins (a theme at the very
  // start of an episode) has no earlier sound to blur its edge; the same at the end.
  // Before a steady sound (silence, a tone) the items stop changing where the shared sound
  // ends: measured 0.0-0.2 s after it, against 1.2-1.5 s before it ends when other sound
  // follows. (A start after silence may come a second or two early: it only takes in
  // silence, which a skip loses nothing of.)
  const bool steady_after = end < i_end - 1 && (!a_informs[end + 1] || !b_informs[end + 1 + best_shift]);
  const double start_shift = start == i_begin ? 0 : EDGE_START_SECONDS;
  double end_shift = end == i_end - 1 ? step : steady_after ? 0 : EDGE_END_SECONDS;
  // Shared to the end of both fingerprints, each read to its video's end (credits): to the
  // videos' end, which their last items, each summing up the sound after it, stop short of.
  if (end == i_end - 1 && i_end == na && i_end == nb - best_shift && first.reaches_end &&
      second.reaches_end) {
    const double first_tail =
        first.duration_seconds - (first.start_seconds + static_cast<double>(end) * step);
    const double second_tail =
        second.duration_seconds - (second.start_seconds + static_cast<double>(end + best_shift) * step);
    end_shift = std::max(end_shift, std::min(first_tail, second_tail));
  }
  const double length = (end - start) * step + end_shift - start_shift;
  if (length < minimum_seconds || length > maximum_seconds) return std::nullopt;
  // Most of a video is not its intro (two copies of one episode, a short clip).
  for (const double duration : {first.duration_seconds, second.duration_seconds})
    if (duration > 0 && length > duration / 2) return std::nullopt;

  Match match;
  match.first.start = first.start_seconds + start * step + start_shift;
  match.second.start = second.start_seconds + (start + best_shift) * step + start_shift;
  match.first.end = match.first.start + length;
  match.second.end = match.second.start + length;
  return match;
}

// The cache file: a comment header, then a line per video and kind,
//   <hash>|start=<ms>|end=<ms>           an intro
//   <hash>|none                          analysed, no intro found
//   <hash>|credits|start=<ms>|end=<ms>   its end credits
//   <hash>|credits|none                  analysed, no credits found
// Analysis 2 refuses what analysis 1 could take for an intro (shared end credits, silence,
// steady tones), and finds credits: the files of analysis 1 are analysed again.
namespace {
constexpr const char* CACHE_HEADER = "# Velmora Player intros, analysis 2\n";
}

Cache Cache::load(const std::string& path) {
  Cache cache;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return cache;
  std::istringstream in;
  try {
    in.str(system_utils::read_regular_file(path, "intros cache"));
  } catch (const std::exception& e) {
    print_warning(std::string(e.what()) + "; the intros are looked for again");
    return cache;
  }
  std::string line;
  bool first = true;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (first) {
      first = false;
      if (line + "\n" != CACHE_HEADER) {
        print_warning("Intros cache written by another version, analysed again: " + path);
        return cache;
      }
      continue;
    }
    if (line.empty() || line.starts_with('#')) continue;
    const auto bar = line.find('|');
    const std::string hash = line.substr(0, bar);
    std::string rest = bar == std::string::npos ? "" : line.substr(bar + 1);
    auto* entries = &cache.entries_;
    if (rest.starts_with("credits|")) {
      entries = &cache.credits_;
      rest.erase(0, 8);
    }
    long long start_ms = -1, end_ms = -1;
    bool good = hash.size() == 64 &&
                std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (good && rest == "none") {
      (*entries)[hash] = std::nullopt;
      continue;
    }
    if (good) {
      char tail = 0;
      good = std::sscanf(rest.c_str(), "start=%lld|end=%lld%c", &start_ms, &end_ms, &tail) == 2 &&
             start_ms >= 0 && end_ms > start_ms;
    }
    if (!good) {
      print_warning("Intros cache " + path + ", line " + std::to_string(number) + " skipped: " + line);
      continue;
    }
    (*entries)[hash] = Intro{start_ms / 1000.0, end_ms / 1000.0};
  }
  return cache;
}

std::string Cache::text() const {
  std::string text = CACHE_HEADER;
  for (const auto& [entries, kind] : {std::pair(&entries_, ""), std::pair(&credits_, "credits|")}) {
    for (const auto& [hash, intro] : *entries) {
      if (!intro) {
        text += hash + "|" + kind + "none\n";
        continue;
      }
      text += hash + "|" + kind + "start=" + std::to_string(std::llround(intro->start * 1000)) +
              "|end=" + std::to_string(std::llround(intro->end * 1000)) + "\n";
    }
  }
  return text;
}

bool Cache::save(const std::string& path) const {
  try {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    system_utils::write_file_atomic(path, text());
    return true;
  } catch (const std::exception& e) {
    print_error("The intros cache could not be written to " + path + ": " + e.what());
    return false;
  }
}

bool Cache::keep_only(const std::set<std::string>& hashes) {
  const auto gone = [&](const auto& entry) { return !hashes.count(entry.first); };
  const bool intros = std::erase_if(entries_, gone) > 0;
  return std::erase_if(credits_, gone) > 0 || intros;
}

std::optional<Intro> Cache::get(const std::string& hash, Kind kind) const {
  const auto found = entries(kind).find(hash);
  return found == entries(kind).end() ? std::nullopt : found->second;
}

void Cache::set(const std::string& hash, const std::optional<Intro>& intro, Kind kind) {
  auto& entry = (kind == Kind::INTRO ? entries_ : credits_)[hash];
  if (entry && (!intro || intro->end - intro->start < entry->end - entry->start)) return;
  // Kept to the millisecond, as the file holds it: what is reported is what will be read.
  const auto ms = [](double seconds) { return static_cast<double>(std::llround(seconds * 1000)) / 1000; };
  entry = intro ? std::optional<Intro>(Intro{ms(intro->start), ms(intro->end)}) : std::nullopt;
}

std::string cache_path(const std::string& folder, const std::string& playlist_name) {
  const std::string path = system_utils::join_path(folder, playlist_name + ".intros");
  return system_utils::is_inside_folder(path, folder) ? path : std::string();
}

void rename_cache(const std::string& folder, const std::string& old_name, const std::string& new_name) {
  const std::string from = cache_path(folder, old_name), to = cache_path(folder, new_name);
  std::error_code ec;
  if (from.empty() || to.empty() || from == to || !std::filesystem::exists(from, ec)) return;
  std::filesystem::rename(from, to, ec);
  if (ec) print_warning("The intros cache " + from + " could not be renamed: " + ec.message());
}

void delete_cache(const std::string& folder, const std::string& playlist_name) {
  const std::string path = cache_path(folder, playlist_name);
  std::error_code ec;
  if (!path.empty() && !std::filesystem::remove(path, ec) && ec)
    print_warning("The intros cache " + path + " could not be deleted: " + ec.message());
}

Finder::Finder(std::string cache_folder, ResultsCallback results, ProgressCallback progress,
               double window_seconds)
    : cache_folder_(std::move(cache_folder)),
      results_(std::move(results)),
      progress_(std::move(progress)),
      window_seconds_(window_seconds),
      thread_(&Finder::run, this) {}

Finder::~Finder() {
  {
    std::lock_guard guard(lock_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Finder::analyse(const PlaylistPtr& playlist, const std::string& first_hash) {
  {
    std::lock_guard guard(lock_);
    next_ = Job{playlist, first_hash};
    cancel_ = true;  // the work under way, if any, gives way
  }
  wake_.notify_all();
}

void Finder::stop() {
  std::lock_guard guard(lock_);
  next_.reset();
  cancel_ = true;
}

void Finder::rename_cache(const std::string& old_name, const std::string& new_name) {
  {
    std::lock_guard guard(lock_);
    file_work_.emplace_back(old_name, new_name);
    // Only the work on that playlist gives way; another's goes on, the file waits for it.
    if (current_ && (current_->get_name() == new_name || current_->get_name() == old_name)) cancel_ = true;
  }
  wake_.notify_all();
}

void Finder::delete_cache(const std::string& playlist_name) {
  {
    std::lock_guard guard(lock_);
    file_work_.emplace_back(playlist_name, "");
    if (next_ && next_->playlist->get_name() == playlist_name) next_.reset();
    if (current_ && current_->get_name() == playlist_name) cancel_ = true;
  }
  wake_.notify_all();
}

bool Finder::busy() const {
  std::lock_guard guard(lock_);
  return working_ || next_.has_value() || !file_work_.empty();
}

void Finder::run() {
  // Below the player and the window: finding intros uses what the machine has to spare.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  for (;;) {
    std::optional<Job> job;
    std::vector<std::pair<std::string, std::string>> file_work;
    {
      std::unique_lock guard(lock_);
      working_ = false;
      wake_.wait(guard, [&] { return quit_.load() || next_.has_value() || !file_work_.empty(); });
      file_work.swap(file_work_);
      if (!quit_) job.swap(next_);
      current_ = job ? job->playlist : nullptr;
      cancel_ = false;
      working_ = true;
    }
    // The files first (at quitting too): the work before has ended, and what comes next
    // reads them.
    for (const auto& [name, new_name] : file_work) {
      if (new_name.empty())
        intro_finder::delete_cache(cache_folder_, name);
      else
        intro_finder::rename_cache(cache_folder_, name, new_name);
    }
    if (quit_) return;
    if (!job) continue;
    try {
      work(*job);
    } catch (const std::exception& e) {
      print_error(std::string("Finding intros stopped: ") + e.what());
    }
  }
}

namespace {

std::string time_text(double seconds) {
  const auto whole = static_cast<long long>(std::llround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace

void Finder::work(const Job& job) {
  using Kind = Cache::Kind;
  const PlaylistPtr& playlist = job.playlist;
  const std::string path = cache_path(cache_folder_, playlist->get_name());
  Cache cache = path.empty() ? Cache() : Cache::load(path);
  // Only the playlist's videos (a missing one included: its drive may come back) are kept.
  const auto videos = playlist->get_videos();
  std::set<std::string> hashes;
  for (const auto& video : videos) hashes.insert(video->get_hash());
  if (cache.keep_only(hashes) && !path.empty() && !cancelled()) cache.save(path);
  if (!cache.entries(Kind::INTRO).empty() || !cache.entries(Kind::CREDITS).empty())
    results_(playlist, cache.entries(Kind::INTRO), cache.entries(Kind::CREDITS));

  // The videos of each folder in the playlist's order; those the cache does not know are
  // the work, the one asked for first.
  std::map<std::string, std::vector<VideoPtr>> folders;
  std::map<VideoPtr, const std::vector<VideoPtr>*> folder_of;
  std::vector<VideoPtr> todo;
  for (const auto& video : videos) {
    if (!video->exists()) continue;
    auto& folder = folders[std::filesystem::path(video->get_path()).parent_path().string()];
    folder.push_back(video);
    folder_of[video] = &folder;
    if (!cache.has(video->get_hash(), Kind::INTRO) || !cache.has(video->get_hash(), Kind::CREDITS))
      todo.push_back(video);
  }
  std::stable_partition(todo.begin(), todo.end(),
                        [&](const VideoPtr& video) { return video->get_hash() == job.first_hash; });
  const int total = static_cast<int>(todo.size());
  int done = 0;
  progress_(playlist, done, total);

  // Fingerprints made for this playlist, of each end, kept while it is worked on (about
  // 20 KB each).
  std::map<std::string, std::optional<Fingerprint>> prints[2];
  const auto print_of = [&](const VideoPtr& video, Kind kind) -> const std::optional<Fingerprint>& {
    auto& made_prints = prints[kind == Kind::INTRO ? 0 : 1];
    auto found = made_prints.find(video->get_hash());
    if (found != made_prints.end()) return found->second;
    std::optional<Fingerprint> made;
    try {
      made = fingerprint(
          video->get_path(), window_seconds_, [this] { return cancelled(); },
          kind == Kind::INTRO ? Part::OPENING : Part::ENDING);
    } catch (const std::exception& e) {
      print_warning(std::string(kind == Kind::INTRO ? "No intro" : "No credits") +
                    " can be looked for in \"" + video->get_path() + "\": " + e.what());
    }
    if (cancelled()) {
      static const std::optional<Fingerprint> none;
      return none;
    }
    return made_prints.emplace(video->get_hash(), std::move(made)).first->second;
  };

  // Looks for the video's intro or credits; false when the work was cancelled.
  const auto analyse = [&](const VideoPtr& video, Kind kind, Cache::Entries& found) {
    const char* const what = kind == Kind::INTRO ? "Intro" : "Credits";
    const auto& mine = print_of(video, kind);
    if (cancelled()) return false;
    if (!mine) return true;  // can not be read now: asked again the next time the playlist opens
    // The other videos of its folder, nearest in the playlist's order first: consecutive
    // episodes share an opening most surely; a few more are tried when they do not.
    // (The numbers are read once: the list may be renumbered meanwhile.)
    const int number = video->get_number();
    const auto nearest = [&](const std::vector<VideoPtr>& pool, std::size_t count) {
      std::vector<std::pair<int, VideoPtr>> by_distance;
      for (const auto& other : pool)
        if (other != video) by_distance.emplace_back(std::abs(other->get_number() - number), other);
      std::stable_sort(by_distance.begin(), by_distance.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
      std::vector<VideoPtr> chosen;
      for (const auto& [distance, other] : by_distance)
        if (chosen.size() < count) chosen.push_back(other);
      return chosen;
    };
    const double longest = kind == Kind::INTRO ? MAXIMUM_INTRO_SECONDS : MAXIMUM_CREDITS_SECONDS;
    std::optional<Match> best;
    VideoPtr partner;
    const auto compare_with = [&](const std::vector<VideoPtr>& others) {
      for (std::size_t k = 0; k < others.size(); ++k) {
        // The two nearest are enough when one of them shares an opening.
        if (k >= 2 && best) break;
        const auto& theirs = print_of(others[k], kind);
        if (cancelled()) return false;
        if (!theirs) continue;
        auto match = best_match(*mine, *theirs, MINIMUM_INTRO_SECONDS, longest);
        if (match && (!best || match->first.end - match->first.start > best->first.end - best->first.start)) {
          best = match;
          partner = others[k];
        }
      }
      return true;
    };
    constexpr std::size_t MAX_PARTNERS = 4;
    if (!compare_with(nearest(*folder_of.at(video), MAX_PARTNERS))) return false;
    if (!best) {
      // Season folders (or a source read with its sub-folders): the nearest episodes of
      // the folders beside its own, when its own gives no match (one episode per folder).
      const std::filesystem::path own = std::filesystem::path(video->get_path()).parent_path();
      std::vector<VideoPtr> beside;
      for (const auto& [folder, folder_videos] : folders)
        if (folder != own.string() && std::filesystem::path(folder).parent_path() == own.parent_path())
          beside.insert(beside.end(), folder_videos.begin(), folder_videos.end());
      if (!compare_with(nearest(beside, 2))) return false;
    }
    cache.set(video->get_hash(), best ? std::optional<Intro>(best->first) : std::nullopt, kind);
    found[video->get_hash()] = cache.get(video->get_hash(), kind);
    if (!best) {
      print_info(std::string("No ") + (kind == Kind::INTRO ? "intro" : "credits") + " found in \"" +
                 video->get_name() + "\"");
      return true;
    }
    cache.set(partner->get_hash(), best->second, kind);
    found[partner->get_hash()] = cache.get(partner->get_hash(), kind);
    print_info(std::string(what) + " of \"" + video->get_name() + "\": " + time_text(best->first.start) +
               " to " + time_text(best->first.end) + " (shared with \"" + partner->get_name() + "\")");
    // The partner's side too: it may have been told "No intro found" by its own nearest
    // neighbours, and the log must not contradict the button it now gets.
    if (const auto theirs = cache.get(partner->get_hash(), kind)) {
      print_info(std::string(what) + " of \"" + partner->get_name() + "\": " + time_text(theirs->start) +
                 " to " + time_text(theirs->end) + " (shared with \"" + video->get_name() + "\")");
    }
    return true;
  };

  for (const auto& video : todo) {
    if (cancelled()) return;
    for (const Kind kind : {Kind::INTRO, Kind::CREDITS}) {
      // Known already when it was the other side of an earlier pair.
      if (cache.has(video->get_hash(), kind)) continue;
      Cache::Entries found;
      if (!analyse(video, kind, found)) return;
      if (cancelled()) return;  // a rename or a deletion may be waiting: nothing more is written
      // Each kind kept as soon as it is known: the credits' search may yet be cancelled.
      if (found.empty()) continue;
      if (!path.empty()) cache.save(path);
      results_(playlist, kind == Kind::INTRO ? found : Cache::Entries(),
               kind == Kind::CREDITS ? found : Cache::Entries());
    }
    progress_(playlist, ++done, total);
  }
}

}  // namespace intro_finder
