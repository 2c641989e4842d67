// Filling the videos list with a 10,000-video playlist (every row, the later ones added in
// idle batches) plus its first layout and drawing
// (time and resident-memory growth), against a reference measured in the same run: the
// same rows put with gtk_list_store_insert_with_valuesv into an unsorted store shown by a
// fixed-height tree view. Then the longest main-loop stall while the playlist opens.
// Needs a display (DISPLAY). Usage: videos_list_bench [work folder]
#include <gst/gst.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Paths.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"
#include "window_bench_support.h"

namespace fs = std::filesystem;
using window_bench::Clock;
using window_bench::median;
using window_bench::ms_since;

namespace {

// Both sides fill this many rows, so the two times and memory figures compare like with like.
constexpr int VIDEOS = 10000;
constexpr int RUNS = 5;

// Runs the main loop until `widget` has been drawn once after this call.
void until_drawn(Gtk::Widget& widget) {
  bool drawn = false;
  // Connected with `after` true, so the flag is raised once the widget's own draw handler has run;
  // returning false lets the drawing carry on.
  auto connection = widget.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  // Asks for a redraw even when nothing has changed, so the wait below has something to end it.
  // The widget must be on screen, since a hidden one gets no draw signal and the loop would block.
  widget.queue_draw();
  while (!drawn) g_main_context_iteration(nullptr, TRUE);
  // The handler holds a reference to the local `drawn`, so it must be gone before this function
  // returns.
  connection.disconnect();
}

// The reference: the same ten columns, unsorted, fixed-height rows, one insert per row.
double reference_fill(const std::vector<VideoPtr>& videos, double& rss_growth) {
  // Leaving the function destroys this window along with the scrolled window and tree view inside
  // it, so each run starts with a new view.
  Gtk::Window window;
  window.set_default_size(1200, 700);
  GType types[10] = {G_TYPE_STRING, GDK_TYPE_RGBA, G_TYPE_INT,   G_TYPE_STRING, G_TYPE_STRING,
                     G_TYPE_STRING, G_TYPE_INT,    G_TYPE_INT64, G_TYPE_INT,    G_TYPE_INT64};
  GtkListStore* store = gtk_list_store_newv(10, types);
  GtkWidget* view = gtk_tree_view_new();
  // Columns 0 (hash) and 1 (colour) are stored in each row but not shown, which leaves eight
  // visible columns.
  for (int c : {2, 3, 4, 5, 6, 7, 8, 9}) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes("c", cell, "text", c, nullptr);
    // Fixed-height mode, switched on below, requires this sizing on every column.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, 120);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  }
  gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
  auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
  gtk_container_add(GTK_CONTAINER(scrolled->gobj()), view);
  window.add(*scrolled);
  window.show_all();
  // The empty view is laid out and painted before the clock starts, so creating the window counts
  // neither as time nor as memory.
  until_drawn(window);

  const double rss_before = window_bench::rss_mib();
  const Clock::time_point start = Clock::now();
  // The model is attached while still empty, so the view handles each insert as it comes and that
  // work is part of the measured time.
  gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(store));
  Gdk::RGBA color("#000000");
  gint columns[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const auto& video : videos) {
    // Local copies keep the c_str() pointers valid until g_value_set_string has copied the text.
    const std::string hash = video->get_hash(), path = video->get_path(), name = video->get_name(),
                      ext = video->get_extension();
    // g_value_init needs zero-filled values, hence the empty braces on each pass.
    GValue values[10] = {};
    g_value_init(&values[0], G_TYPE_STRING), g_value_set_string(&values[0], hash.c_str());
    g_value_init(&values[1], GDK_TYPE_RGBA), g_value_set_boxed(&values[1], color.gobj());
    g_value_init(&values[2], G_TYPE_INT), g_value_set_int(&values[2], video->get_number());
    g_value_init(&values[3], G_TYPE_STRING), g_value_set_string(&values[3], path.c_str());
    g_value_init(&values[4], G_TYPE_STRING), g_value_set_string(&values[4], name.c_str());
    g_value_init(&values[5], G_TYPE_STRING), g_value_set_string(&values[5], ext.c_str());
    g_value_init(&values[6], G_TYPE_INT), g_value_set_int(&values[6], video->get_percent());
    g_value_init(&values[7], G_TYPE_INT64), g_value_set_int64(&values[7], video->get_duration());
    g_value_init(&values[8], G_TYPE_INT), g_value_set_int(&values[8], video->get_rating());
    g_value_init(&values[9], G_TYPE_INT64), g_value_set_int64(&values[9], video->get_size());
    // Position -1 appends. Passing the ten values with the insert makes one row-inserted signal
    // carry a complete row, with no row-changed signals after it.
    gtk_list_store_insert_with_valuesv(store, nullptr, -1, columns, values, 10);
    // Frees the string and colour copies held by the values; without it each row would leak and
    // inflate the memory growth.
    for (auto& value : values) g_value_unset(&value);
  }
  until_drawn(*Glib::wrap(view));
  const double elapsed = ms_since(start);
  // Read while the store and view are still alive, so their rows are included.
  rss_growth = window_bench::rss_mib() - rss_before;
  // Drops the creation reference; the view keeps its own until the window is destroyed.
  g_object_unref(store);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  if (!window_bench::start(argc, argv, "velmora-videos-bench", work)) return 1;

  const fs::path media = work / "media";
  fs::create_directories(media);
  auto playlist = std::make_shared<Playlist>();
  playlist->set_name("Long course");
  for (int v = 0; v < VIDEOS; ++v) {
    const fs::path file = media / ("lesson " + std::to_string(v) + ".mkv");
    if (!fs::exists(file)) std::ofstream(file) << "x";
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", v + 1);
    auto video = std::make_shared<Video>(hash, file.string());
    video->set_duration(600 + v % 900);
    video->set_size(1000000 + v);
    playlist->add_video(video);
  }
  playlist->set_load_status(LoadStatus::LOADED);
  playlist_factory::save(*playlist);

  VelmoraPlayer window;
  while (!window.loading_thread_finished()) g_main_context_iteration(nullptr, TRUE);
  const auto loaded = window.playlists().get(0);
  window.playlist_open(loaded);
  window.set_view(true);  // the videos view built once; the list stays filled

  std::vector<double> ours, reference, ours_rss, reference_rss;
  for (int run = 0; run < RUNS; ++run) {
    window.ui().liststore_videos->clear();
    window.playlist_open(loaded);
    until_drawn(*window.ui().treeview_videos);
    window.ui().liststore_videos->clear();
    until_drawn(*window.ui().treeview_videos);

    const double rss_before = window_bench::rss_mib();
    const Clock::time_point start = Clock::now();
    window.liststore_videos_populate();
    const double first = ms_since(start);
    // A long list fills in batches while the main loop is idle: all of them are counted.
    while (window.ui().liststore_videos->children().size() < static_cast<std::size_t>(VIDEOS))
      g_main_context_iteration(nullptr, TRUE);
    const double filled = ms_since(start);
    until_drawn(*window.ui().treeview_videos);
    ours.push_back(ms_since(start));
    std::printf("  ours: first rows in %.1f ms, all in %.1f ms, drawn %.1f ms later\n", first, filled,
                ours.back() - filled);
    ours_rss.push_back(window_bench::rss_mib() - rss_before);

    double growth = 0;
    reference.push_back(reference_fill(loaded->get_videos(), growth));
    reference_rss.push_back(growth);
    std::printf("run %d: ours %.1f ms (+%.1f MiB), reference %.1f ms (+%.1f MiB)\n", run + 1, ours.back(),
                ours_rss.back(), reference.back(), reference_rss.back());
  }
  std::printf(
      "\nfill + first drawing of %d rows: ours median %.1f ms, reference median %.1f ms, ratio %.2fx "
      "(goal <= 2x)\n",
      VIDEOS, median(ours), median(reference), median(ours) / median(reference));
  std::printf("resident memory growth: ours median %.1f MiB, reference median %.1f MiB\n", median(ours_rss),
              median(reference_rss));

  // The longest main-loop stall while the playlist opens from the grid.
  window.set_view(true);
  double longest = 0;
  Clock::time_point beat = Clock::now();
  auto heartbeat = Glib::signal_timeout().connect(
      [&] {
        longest = std::max(longest, ms_since(beat));
        beat = Clock::now();
        return true;
      },
      5);
  auto loop = Glib::MainLoop::create();
  Glib::signal_timeout().connect_once([&] { window.playlist_open(loaded); }, 100);
  Glib::signal_timeout().connect_once([&] { loop->quit(); }, 1500);
  loop->run();
  heartbeat.disconnect();
  std::printf("longest main-loop stall while the playlist opens: %.1f ms (goal 50 ms)\n", longest);

  // What each second of playback asks of the list: the playing video's progress cell, for
  // a video near the end of the list. Reference: setting that cell on a row already known.
  constexpr int UPDATES = 2000;
  const auto videos = loaded->get_videos();
  const auto& playing = videos[videos.size() - 10];
  std::vector<double> update, known, scan;
  for (int run = 0; run < RUNS; ++run) {
    Clock::time_point t = Clock::now();
    for (int i = 0; i < UPDATES; ++i) window.liststore_videos_update(playing, RowParts::PROGRESS);
    update.push_back(ms_since(t) * 1000 / UPDATES);
    const auto row = window.find_video_row(playing->get_hash());
    t = Clock::now();
    for (int i = 0; i < UPDATES; ++i)
      row->set_value(VideosListstoreColumnsIndex::PROGRESS, playing->get_percent());
    known.push_back(ms_since(t) * 1000 / UPDATES);
    // How the row was found before the index: a scan of the store by hash.
    t = Clock::now();
    for (int i = 0; i < UPDATES / 20; ++i) {
      auto found = gtk_utils::find_row(window.ui().liststore_videos, VideosListstoreColumnsIndex::HASH,
                                       Glib::ustring(playing->get_hash()));
      found->set_value(VideosListstoreColumnsIndex::PROGRESS, playing->get_percent());
    }
    scan.push_back(ms_since(t) * 1000 / (UPDATES / 20));
  }
  std::printf(
      "a playing video's row update in a list of %d: ours median %.2f us, reference median %.2f us, "
      "ratio %.2fx\n",
      VIDEOS, median(update), median(known), median(update) / median(known));
  std::printf("  (found by a scan of the list, as before the index: median %.1f us)\n", median(scan));
  return 0;
}
