#pragma once
// The one way work is handed to the thread of a GLib main context: the UI thread (the
// default context) or a thread that runs a context of its own (the player's engine).
// Posted work runs there one piece at a time, in posting order; an exception a piece
// throws is logged, never let into the main loop; once the queue is closed (its owner is
// going), what waits is dropped and later posts are refused, and a source already
// scheduled finds nothing to run. Posting is thread-safe.

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class MainContextQueue {
 public:
  // `context` null: the default context (the UI thread). A context of one's own must stay
  // until the queue is closed: a source posted before that goes with the context.
  explicit MainContextQueue(GMainContext* context = nullptr, int priority = G_PRIORITY_DEFAULT);
  ~MainContextQueue();  // closes
  MainContextQueue(const MainContextQueue&) = delete;
  MainContextQueue& operator=(const MainContextQueue&) = delete;

  // False (the work dropped) once closed.
  bool post(std::function<void()> work);
  // Runs what waits now, on the context's thread (the scheduled source does it anyway).
  void run_pending();
  // Drops what waits and refuses what comes; any thread.
  void close();

 private:
  struct State;
  static void drain(State& state);
  static void release(State& state);
  std::shared_ptr<State> state_;
};
