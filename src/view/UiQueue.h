#pragma once

#include <functional>

#include "main_context_queue.h"

// Hands work from any thread to the UI thread; posted calls run one by one in posting order.
// Created on the UI thread.
class UiQueue {
 public:
  UiQueue() = default;
  void post(std::function<void()> work);
  // Runs what is queued now (the queue does this on its own; tests may call it).
  void run_pending() { queue_.run_pending(); }

 private:
  MainContextQueue queue_;  // the default context: the UI thread
};
