// The configuration reader against any bytes: it never crashes; a value it reads survives
// the file being rewritten by a later write; after any write the file is well formed and
// holds what was written; a value it can not store is refused, never half written.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CCParser.h"
#include "fuzz_support.h"

namespace {

constexpr const char* SECTION = GlobalConfigTags::main_section;
constexpr const char* ABSENT = "\x01(absent)";

std::string trim(const std::string& text) {
  constexpr const char* blanks = " \t\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The keys the input seems to hold (the text before each line's first "=" or ":"), and the
// program's own keys.
std::vector<std::string> probe_keys(const std::string& text) {
  std::vector<std::string> keys = {GlobalConfigTags::playlist_current, GlobalConfigTags::dark_theme};
  std::size_t start = 0;
  while (start < text.size() && keys.size() < 24) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (const auto at = line.find_first_of("=:"); at != std::string::npos) {
      std::string key = trim(line.substr(0, at));
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!key.empty()) keys.push_back(key);
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz_support::folder() + "/velmora-player.ini";
  fuzz_support::write(path, text);
  const auto keys = probe_keys(text);
  std::vector<std::string> before;
  {
    CCParser reader(path, SECTION, false);
    for (const auto& key : keys) before.push_back(reader.get_str_defval(key, ABSENT));
  }
  // Any write rewrites the whole file: what was read must read the same afterwards.
  CCParser writer(path, SECTION, false);
  writer.write("fuzz-probe", "1");
  {
    CCParser reader(path, SECTION, false);
    if (reader.get_str_defval("fuzz-probe", ABSENT) != "1")
      fuzz_support::fail("a write is not read back", "1", reader.get_str_defval("fuzz-probe", ABSENT));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (before[i] == ABSENT || keys[i] == "fuzz-probe") continue;  // (the one written)
      const std::string after = reader.get_str_defval(keys[i], ABSENT);
      if (after != before[i])
        fuzz_support::fail(("a value changed when the file was rewritten: " + keys[i]).c_str(), before[i],
                           after);
    }
  }
  // The input's last line as a value: stored and read back exactly, or refused and the
  // file unchanged.
  const std::string value = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  const std::string old_value =
      CCParser(path, SECTION, false).get_str_defval(GlobalConfigTags::playlist_current, ABSENT);
  writer.write(GlobalConfigTags::playlist_current, value);
  CCParser reader(path, SECTION, false);
  const std::string now = reader.get_str_defval(GlobalConfigTags::playlist_current, ABSENT);
  if (now != value && now != old_value)
    fuzz_support::fail("a written value reads back as something else", value, now);
  if (reader.get_str_defval("fuzz-probe", ABSENT) != "1")
    fuzz_support::fail("a write damaged the file", "1", reader.get_str_defval("fuzz-probe", ABSENT));
  return 0;
}
