// Hashing and type detection, each against a reference measured in the same run:
//  - file_hash vs `openssl dgst -sha256` on the same 1 GiB file, warm and cold cache,
//    and EVP with larger read blocks;
//  - get_mime on a large and a small video, and the MIME types with a lowered read limit.
#include <fcntl.h>
#include <magic.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "video_factory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Calls before() ahead of each round but outside the timed span, so the cost of emptying the cache
// never counts against the body. With 5 runs the result is the third smallest time, so one or two
// slow rounds can't move it far.
double median_ms(int runs, const std::function<void()>& before, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    before();
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return bench_stats::median(times);
}

void evict(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  // Only clean pages can be dropped from the cache, so data still waiting to be written must reach
  // the disk first; otherwise a "cold" run could read it from memory.
  fdatasync(fd);
  // A length of 0 means through to the end of the file.
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// The same digest with a read size of the caller's choice, which shows how much of the time
// depends on the block size.
std::string evp_hash(const std::string& path, std::size_t block) {
  const int fd = open(path.c_str(), O_RDONLY);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(block);
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0)
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  close(fd);
  char hex[65];
  // Each step writes two digits and a terminator at 2 * i, and the next step overwrites that
  // terminator. For 32 digest bytes the last one lands at index 64, which is why hex holds 65.
  for (unsigned i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 64);
}

// With -r the digest comes first on the line, so its first 64 characters are the hex form to
// compare. The measured time includes starting the shell and the openssl process.
std::string openssl_hash(const std::string& path) {
  const std::string command = "openssl dgst -sha256 -r '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  char out[128] = {};
  const size_t n = std::fread(out, 1, sizeof out - 1, pipe);
  pclose(pipe);
  return std::string(out, std::min<size_t>(n, 64));
}

// The text belongs to the cookie and lasts only until its next use, so it is returned as a copy.
std::string magic_type(magic_t cookie, const std::string& path) {
  const char* t = magic_file(cookie, path.c_str());
  return t ? t : "(error)";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string media = argc > 1 ? argv[1] : "build/media";
  std::string dir = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  // mkdtemp fills in the X's in place, so dir holds the real folder name only from here on.
  if (!mkdtemp(dir.data())) return 1;
  const std::string big = dir + "/big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    // A fixed seed gives the same bytes on every run.
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> chunk(1 << 17);  // 1 MiB
    for (int mib = 0; mib < 1024; ++mib) {
      for (auto& word : chunk) word = random();
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
  }
  // Counted in MiB: a run of 2048 ms gives 1024 / 2048 * 1000 = 500 MiB/s.
  const double gib = 1024.0;
  std::printf("Hashing 1 GiB (median of 5; MiB/s; ratio = our speed / openssl's)\n");
  const auto nothing = [] {};
  const auto cold = [&] { evict(big); };
  std::string ours, theirs;
  for (const auto& [label, before] :
       {std::pair<const char*, std::function<void()>>{"warm", nothing}, {"cold", cold}}) {
    const double o = median_ms(5, before, [&] { theirs = openssl_hash(big); });
    const double f = median_ms(5, before, [&] { ours = video_factory::file_hash(big); });
    std::printf(
        "  %s  openssl dgst %8.1f MiB/s   file_hash (64 KiB reads) %8.1f MiB/s   ratio %.2f   digests %s\n",
        label, gib / o * 1000, gib / f * 1000, o / f, ours == theirs ? "identical" : "DIFFER");
    for (std::size_t block : {64u << 10, 1u << 20}) {
      // This overwrites ours, so the digests had to be compared above, before this loop.
      const double e = median_ms(5, before, [&] { ours = evp_hash(big, block); });
      std::printf("        EVP with %4zu KiB reads %8.1f MiB/s   ratio %.2f\n", block >> 10, gib / e * 1000,
                  o / e);
    }
  }

  // Type detection: a large video (a real Matroska file grown to 96 MiB) and a small one.
  const std::string large = dir + "/large.mkv";
  fs::copy_file(media + "/clip.mkv", large);
  {
    std::ofstream out(large, std::ios::binary | std::ios::app);
    std::vector<char> zeros(1 << 20, 0);
    // The zeros go after the clip's own bytes, so the start of the file, where its type shows,
    // stays as it was.
    for (int i = 0; i < 96; ++i) out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  std::printf("\nType detection (median of 25 calls, warm cache)\n");
  // 0 leaves libmagic's own limit in place; the second pass lowers it to 65536 bytes.
  for (std::size_t limit : {std::size_t(0), std::size_t(64) << 10}) {
    magic_t cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    magic_load(cookie, nullptr);
    if (limit) magic_setparam(cookie, MAGIC_PARAM_BYTES_MAX, &limit);
    std::size_t current = 0;
    // Read back so that the report shows the limit in force, even when none was set.
    magic_getparam(cookie, MAGIC_PARAM_BYTES_MAX, &current);
    const double l = median_ms(25, nothing, [&] { magic_type(cookie, large); });
    const double s = median_ms(25, nothing, [&] { magic_type(cookie, media + "/clip.mkv"); });
    std::printf("  bytes_max %8zu: 96 MiB file %.3f ms, 50 KiB file %.3f ms, ratio %.2f\n", current, l, s,
                l / s);
    // Printed under both limits, so a type that changes with the shorter read stands out.
    for (const char* f : {"clip.mkv", "clip.webm", "container.mp4", "container.avi", "container.ts",
                          "container.ogv", "noext", "wrong-extension.txt", "movie.mkv"}) {
      std::printf("      %-20s %s\n", f, magic_type(cookie, media + "/" + f).c_str());
    }
    magic_close(cookie);
  }
  std::printf("  get_mime as built: 96 MiB file %.3f ms\n",
              median_ms(25, nothing, [&] { video_factory::get_mime(large); }));
  fs::remove_all(dir);
  return 0;
}
