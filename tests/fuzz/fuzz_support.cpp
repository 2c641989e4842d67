#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "console_printer.h"

namespace fuzz_support {

const std::string& folder() {
  // Never destroyed: the exit handler that removes the folder runs after static objects go.
  static const std::string* const path = [] {
    // In memory when it can be: every save flushes its file, which on a disk would make
    // each input cost milliseconds.
    auto* made = new std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/velmora-fuzz-XXXXXX"
                                                               : "/tmp/velmora-fuzz-XXXXXX");
    if (!mkdtemp(made->data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder(), ec);
    });
    return made;
  }();
  return *path;
}

void silence_standard_output() {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

void write(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace fuzz_support
