// The playlist reader against any bytes: it never crashes, and what it loads is a fixed
// point of saving: load, save, load, save gives the same text twice, so a playlist never
// changes (or loses videos) by being opened and saved again.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "playlist_factory.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_support::folder() + "/Fuzzed.cfg";
  fuzz_support::write(path, std::string(reinterpret_cast<const char*>(data), size));
  PlaylistPtr first;
  try {
    first = playlist_factory::load(path, nullptr);
  } catch (const std::runtime_error&) {
    return 0;  // a file refused whole (not UTF-8) is reported, never half read
  }
  const std::string saved = playlist_factory::to_text(*first);
  fuzz_support::write(path, saved);
  PlaylistPtr second;
  try {
    second = playlist_factory::load(path, nullptr);
  } catch (const std::exception& e) {
    fuzz_support::fail("a saved playlist does not load", saved, e.what());
  }
  const std::string again = playlist_factory::to_text(*second);
  if (again != saved) fuzz_support::fail("load and save changed a saved playlist", saved, again);
  if (second->size() != first->size())
    fuzz_support::fail("videos lost", std::to_string(first->size()), std::to_string(second->size()));
  return 0;
}
