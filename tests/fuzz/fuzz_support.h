#pragma once
// What both fuzz targets share: a private folder for the files they write, quiet output,
// and a way to stop with the two texts that should have been equal.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

// A folder of its own, made once per process.
const std::string& folder();
// The readers report bad lines on standard output: millions of inputs would drown the
// fuzzer's own lines. Standard error stays.
void silence_standard_output();
void write(const std::string& path, const std::string& data);

[[noreturn]] inline void fail(const char* what, const std::string& expected, const std::string& got) {
  std::fprintf(stderr,
               "ROUND TRIP BROKEN: %s\n--- expected (%zu bytes) ---\n%s\n--- got (%zu bytes) ---\n%s\n", what,
               expected.size(), expected.c_str(), got.size(), got.c_str());
  std::abort();
}

}  // namespace fuzz_support
