#pragma once

#include <glibmm/dispatcher.h>

#include <deque>
#include <functional>
#include <mutex>

// Hands work from any thread to the UI thread; posted calls run one by one in posting order.
// Created on the UI thread.
class UiQueue {
 public:
  UiQueue();
  void post(std::function<void()> work);
  // Runs what is queued now (the dispatcher does this on its own; tests may call it).
  void run_pending();

 private:
  Glib::Dispatcher dispatcher_;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
};
