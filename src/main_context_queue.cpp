#include "main_context_queue.h"

#include <exception>
#include <string>

#include "console_printer.h"

struct MainContextQueue::State {
  GMainContext* context = nullptr;  // not held: its sources hold this state
  int priority = G_PRIORITY_DEFAULT;
  std::mutex lock;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
  bool closed = false;
  // Held while a source is scheduled, so the state outlives its owner until the source has
  // run. (The source gets a plain pointer: its first touch of the state is the lock, which
  // orders it after the post also for ThreadSanitizer, which does not see GLib's locks.)
  std::shared_ptr<State> self;
  int sources = 0;  // attached and not yet let go
};

MainContextQueue::MainContextQueue(GMainContext* context, int priority) : state_(std::make_shared<State>()) {
  state_->context = context ? context : g_main_context_default();
  state_->priority = priority;
}

MainContextQueue::~MainContextQueue() { close(); }

bool MainContextQueue::post(std::function<void()> work) {
  // Under the lock until the source is attached: a close, and then the context's end,
  // can not come in between.
  std::lock_guard guard(state_->lock);
  if (state_->closed) return false;
  state_->items.push_back(std::move(work));
  if (state_->scheduled) return true;
  state_->scheduled = true;
  ++state_->sources;
  state_->self = state_;
  // One source for a batch; the state keeps itself while it is scheduled, so the source is
  // safe whatever became of us. A source destroyed unrun (its context went) lets it go.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, state_->priority);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        drain(*static_cast<State*>(data));
        return G_SOURCE_REMOVE;
      },
      state_.get(), [](gpointer data) { release(*static_cast<State*>(data)); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
  return true;
}

void MainContextQueue::release(State& state) {
  std::shared_ptr<State> kept;
  {
    std::lock_guard guard(state.lock);
    if (--state.sources == 0) kept.swap(state.self);
  }
  // (The state may go with `kept`, here, outside its lock.)
}

void MainContextQueue::run_pending() { drain(*state_); }

void MainContextQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
    dropped.swap(state_->items);
  }
  // (What the dropped work held goes here, outside the lock.)
}

void MainContextQueue::drain(State& state) {
  // One piece at a time, taken under the lock and run outside it: a piece may post more,
  // or run a main loop of its own (a dialog) while the rest waits in order.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(state.lock);
      if (state.items.empty()) {
        state.scheduled = false;  // the next post schedules anew
        return;
      }
      work = std::move(state.items.front());
      state.items.pop_front();
    }
    try {
      work();
    } catch (const std::exception& e) {
      print_error(std::string("Posted work failed: ") + e.what());
    } catch (...) {
      print_error("Posted work failed.");
    }
  }
}
