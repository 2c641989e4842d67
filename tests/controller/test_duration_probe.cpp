#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "console_printer.h"
#include "duration_probe.h"
#include "test_support.h"

using test_support::media;

TEST(DurationProbe, MeasuresRealFilesInWholeSeconds) {
  DurationProbe probe;
  const std::pair<const char*, long long> cases[] = {
      {"clip.mkv", 4}, {"clip.webm", 3}, {"noext", 2}, {"wrong-extension.txt", 2}, {"multi.mkv", 4},
      {"container.avi", 2}, {"container.ogv", 2}};
  for (const auto& [file, seconds] : cases) EXPECT_EQ(probe.get_video_duration(media(file)), seconds) << file;
}

TEST(DurationProbe, FailuresGiveZeroAndAnErrorLine) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  DurationProbe probe;
  for (const char* file : {"movie.mkv", "does-not-exist.mkv"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(probe.get_video_duration(media(file)), 0) << file;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR]"), std::string::npos) << out;
    EXPECT_NE(out.find(file), std::string::npos) << out;
  }
  // The probe is still usable afterwards.
  EXPECT_EQ(probe.get_video_duration(media("clip.mkv")), 4);
}

TEST(DurationProbe, ConcurrentCallsAreSerialised) {
  DurationProbe probe;
  std::atomic<int> wrong{0};
  auto worker = [&](const char* file, long long expected) {
    for (int i = 0; i < 5; ++i) wrong += probe.get_video_duration(media(file)) != expected;
  };
  std::thread a(worker, "clip.mkv", 4), b(worker, "clip.webm", 3);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
}

TEST(DurationProbe, AFileThatNeverPrerollsGivesZeroAfterTheBound) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  test_support::TempDir dir;
  const std::string fifo = dir / "stalled.mkv";
  signal(SIGPIPE, SIG_IGN);  // the writer may outlive the reader
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that sends the start of a real file, then stalls before closing.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    const std::string head = test_support::read_file(media("clip.mkv")).substr(0, 64);
    (void)!write(fd, head.data(), head.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    close(fd);
  });
  DurationProbe probe(std::chrono::milliseconds(300));
  testing::internal::CaptureStdout();
  EXPECT_EQ(probe.get_video_duration(fifo), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  writer.join();
  EXPECT_NE(out.find("did not open within 300 ms"), std::string::npos) << out;
  EXPECT_EQ(probe.get_video_duration(media("clip.mkv")), 4);
}
