#include "UiQueue.h"

#include <glibmm/error.h>

#include <exception>

#include "console_printer.h"

UiQueue::UiQueue() {
  dispatcher_.connect([this] { run_pending(); });
}

void UiQueue::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  dispatcher_.emit();
}

void UiQueue::run_pending() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // No exception may unwind into the main loop.
    try {
      work();
    } catch (const Glib::Error& e) {
      print_error(e.what().raw());
    } catch (const std::exception& e) {
      print_error(e.what());
    }
  }
}
