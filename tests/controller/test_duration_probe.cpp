#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
      {"clip.mkv", 4},  {"clip.webm", 3},     {"noext", 2},        {"wrong-extension.txt", 2},
      {"multi.mkv", 4}, {"container.avi", 2}, {"container.ogv", 2}};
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

TEST(DurationProbe, AFifoIsRefusedWithoutBeingOpened) {
  // Opening a FIFO for reading blocks until a writer comes: the probe must not even try.
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  test_support::TempDir dir;
  const std::string fifo = dir / "video.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the probe open it all the same, a late writer sets it free so the test ends.
  std::atomic<bool> done{false};
  std::thread rescuer([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  DurationProbe probe;
  testing::internal::CaptureStdout();
  EXPECT_EQ(probe.get_video_duration(fifo), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  done = true;
  rescuer.join();
  EXPECT_NE(out.find("is not a regular file"), std::string::npos) << out;
  EXPECT_EQ(probe.get_video_duration(media("clip.mkv")), 4);
}

TEST(DurationProbe, TruncatedFilesFailAtOnceNotAtTheBound) {
  // Files cut at many points, as a broken download or copy leaves them. Each either gives
  // a length or fails with its reason; none may wait for the bound (decodebin can swallow
  // the demuxer's error about a file that ends before its first stream).
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  test_support::TempDir dir;
  DurationProbe probe;
  int cut_files = 0;
  for (const std::string file : {"ff-hevc.mkv", "ff-h264.mp4", "ff-vp9.webm"}) {
    const std::string whole = test_support::read_file(media(file));
    for (std::size_t size = 60; size < 6000 && size < whole.size(); size += 150) {
      const std::string cut = dir / (std::to_string(size) + "-" + file);
      test_support::write_file(cut, whole.substr(0, size));
      testing::internal::CaptureStdout();
      const long long seconds = probe.get_video_duration(cut);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out.find("did not open within"), std::string::npos) << cut << "\n" << out;
      if (seconds == 0) {
        EXPECT_NE(out.find("[ERROR]"), std::string::npos) << cut;
      }
      ++cut_files;
    }
  }
  EXPECT_GT(cut_files, 100);
}
