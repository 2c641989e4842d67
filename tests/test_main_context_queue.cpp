// The one way work is handed to a main context's thread: in order, one piece at a time,
// exceptions kept out of the loop, nothing run once closed, and safe when its owner goes
// first. Threads of our own only (no GStreamer), so ThreadSanitizer follows every step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "console_printer.h"
#include "main_context_queue.h"

namespace {

// A main context run by a thread of its own, as the player's engine runs one.
class ContextThread {
 public:
  ContextThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
  }
  ~ContextThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

}  // namespace

TEST(MainContextQueue, RunsEachPostersWorkInOrderOnTheContextsThread) {
  ContextThread runner;
  MainContextQueue queue(runner.context());
  constexpr int POSTERS = 4, EACH = 500;
  std::vector<std::vector<int>> seen(POSTERS);  // touched on the context's thread only
  std::atomic<int> done{0};
  std::atomic<bool> wrong_thread{false};
  std::vector<std::thread> posters;
  for (int p = 0; p < POSTERS; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < EACH; ++i) {
        queue.post([&, p, i] {
          if (!g_main_context_is_owner(runner.context())) wrong_thread = true;
          seen[static_cast<std::size_t>(p)].push_back(i);
          ++done;
        });
      }
    });
  }
  for (auto& t : posters) t.join();
  ASSERT_TRUE(wait_for([&] { return done == POSTERS * EACH; }));
  queue.post([&] { ++done; });  // a barrier: what came before has run
  ASSERT_TRUE(wait_for([&] { return done == POSTERS * EACH + 1; }));
  EXPECT_FALSE(wrong_thread);
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(EACH));
    for (int i = 0; i < EACH; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)], i);
  }
}

TEST(MainContextQueue, AFailingPieceIsLoggedAndTheRestRuns) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  ContextThread runner;
  MainContextQueue queue(runner.context());
  std::atomic<int> after{0};
  testing::internal::CaptureStdout();
  queue.post([] { throw std::runtime_error("broken piece"); });
  queue.post([&] { ++after; });
  ASSERT_TRUE(wait_for([&] { return after == 1; }));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("broken piece"), std::string::npos);
}

TEST(MainContextQueue, NothingRunsOnceClosedAndTheOwnerMayGoFirst) {
  ContextThread runner;
  std::atomic<int> ran{0};
  auto blocker = std::make_shared<std::atomic<bool>>(true);
  {
    MainContextQueue queue(runner.context());
    // The context's thread is kept busy while more is posted, then the queue goes.
    queue.post([blocker] {
      while (*blocker) std::this_thread::yield();
    });
    for (int i = 0; i < 10; ++i) queue.post([&] { ++ran; });
  }  // closed and destroyed with its source still scheduled
  *blocker = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ran, 0);
  MainContextQueue closed(runner.context());
  closed.close();
  EXPECT_FALSE(closed.post([&] { ++ran; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran, 0);
}
