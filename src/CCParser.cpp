/*
 * Reads and writes settings as text in one section of an INI file, and turns them into booleans,
 * integers, floats or strings. The typed getters take lock_ and call lookup, which has read_file
 * parse the whole file into config_ and then searches the chosen section. write_text parses the
 * file the same way, puts the new value into config_ and writes the table back through serialise.
 * The private helpers take no lock themselves; lock_ is not recursive, so a method that holds it
 * must not call one that locks.
 */
#include "CCParser.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console_printer.h"
#include "system_utils.h"

namespace fs = std::filesystem;

namespace {

// The store's own plain lines go straight to standard output, not through the log.
void say(const std::string& line) {
  // Text and line break go out in one fwrite, which locks the stream, so lines from two threads do
  // not mix.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Cuts blanks at the ends only: "  a b \r" has first 2 and last 4, so 3 characters from 2 on give
// "a b". The \r is in the list because getline leaves it behind in files with CRLF line ends.
std::string trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text) {
  // The unsigned char matters: tolower is undefined for a negative char, which a byte above 127
  // can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

constexpr const char* DAMAGED = "CCParser Warning: reading damaged file or file without section";

}  // namespace

CCParser::CCParser(const std::string& ini_path, const std::string& section, bool print_errors)
    : print_errors_(print_errors) {
  if (!ini_path.empty()) set_configuration_path(ini_path);
  if (!section.empty()) set_section(section);
}

// A missing file is only warned about, because write_text can create it later.
void CCParser::set_configuration_path(const std::string& path) {
  std::lock_guard guard(lock_);
  ini_path_ = path;
  std::error_code ec;
  if (!fs::exists(path, ec)) say("CCParser Warning: the path to the configuration file does not exists");
  say(path);
}

std::string CCParser::get_configuration_path() const {
  std::lock_guard guard(lock_);
  return ini_path_;
}

void CCParser::set_section(const std::string& section) {
  std::lock_guard guard(lock_);
  section_ = section;
}

std::string CCParser::get_section() const {
  std::lock_guard guard(lock_);
  return section_;
}

// Lays the file's values over config_, which is not cleared first: a key in both takes the file's
// value, a key only in the table stays. On Damaged, the values taken in before the return remain
// there.
CCParser::ReadResult CCParser::read_file(std::string* error) {
  std::error_code ec;
  if (ini_path_.empty() || !fs::is_regular_file(ini_path_, ec)) return ReadResult::Missing;
  std::ifstream in(ini_path_, std::ios::binary);
  if (!in) {
    *error = "can not open \"" + ini_path_ + "\": " + std::strerror(errno);
    return ReadResult::Unreadable;
  }
  // Values are kept as bytes: a name written by another program in another encoding is
  // preserved unchanged instead of being refused.
  std::string line;
  std::string current;
  bool in_section = false;
  // Duplicates are tracked for this one read; config_ cannot serve for that, as it still holds the
  // sections and keys of earlier reads.
  std::vector<std::string> seen_sections;
  std::vector<std::pair<std::string, std::string>> seen_keys;
  std::string junk;  // a junk line is reported, but the lines after it still count
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Checked up to the first bad line and then no more for this parser, since each getter reads
    // the file again and would repeat the warning.
    if (!encoding_reported_ && !g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
      encoding_reported_ = true;
      say("CCParser Warning: line " + std::to_string(number) +
          " of the configuration file is not UTF-8 text; its bytes are kept as they are");
    }
    const std::string text = trim(line);
    // Only a sign at the start makes a comment: in "a = b # c" the value is "b # c".
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[' && text.back() == ']' && text.size() > 2) {
      current = text.substr(1, text.size() - 2);
      if (std::find(seen_sections.begin(), seen_sections.end(), current) != seen_sections.end()) {
        *error = "section \"" + current + "\" already exists (line " + std::to_string(number) + ")";
        return ReadResult::Damaged;
      }
      seen_sections.push_back(current);
      in_section = true;
      // Recorded before its first key, so a section without keys survives a rewrite.
      if (std::none_of(config_.begin(), config_.end(), [&](const Section& s) { return s.name == current; })) {
        config_.push_back({current, {}});
      }
      continue;
    }
    if (!in_section) {
      *error = "file contains no section headers (line " + std::to_string(number) + ": " + text + ")";
      return ReadResult::Damaged;
    }
    // The first of the two signs splits the line: "path: a=b" gives key "path" and value "a=b". A
    // line with no sign, or nothing ahead of it, gets an empty key and counts as junk.
    const auto delimiter = text.find_first_of("=:");
    const std::string key = delimiter == std::string::npos ? "" : lower(trim(text.substr(0, delimiter)));
    if (key.empty()) {
      if (junk.empty()) junk = "junk line " + std::to_string(number) + ": " + text;
      continue;
    }
    // Keys are in lower case by now, so "Volume" and "volume" in one section collide.
    if (std::find(seen_keys.begin(), seen_keys.end(), std::make_pair(current, key)) != seen_keys.end()) {
      *error = "key \"" + key + "\" already exists in section \"" + current + "\" (line " +
               std::to_string(number) + ")";
      return ReadResult::Damaged;
    }
    seen_keys.emplace_back(current, key);
    // For "key =" substr starts at the very end of the text, which is allowed and gives an empty
    // value.
    set_in_table(current, key, trim(text.substr(delimiter + 1)));
  }
  if (!junk.empty()) {
    *error = junk;
    return ReadResult::Damaged;
  }
  return ReadResult::Ok;
}

// Replaces in place or appends, so a rewrite keeps the order. Keys are compared as they are;
// callers pass them in lower case.
void CCParser::set_in_table(const std::string& section, const std::string& key, const std::string& value) {
  auto s = std::find_if(config_.begin(), config_.end(), [&](const Section& x) { return x.name == section; });
  if (s == config_.end()) {
    config_.push_back({section, {}});
    s = std::prev(config_.end());
  }
  for (auto& [k, v] : s->keys) {
    if (k == key) {
      v = value;
      return;
    }
  }
  s->keys.emplace_back(key, value);
}

// Gives a value only if the whole file parsed: one damaged line hides every setting, not just its
// own. Section names must match in case, key names need not.
std::optional<std::string> CCParser::lookup(const std::string& key) {
  std::string error;
  switch (read_file(&error)) {
    case ReadResult::Missing:
      return std::nullopt;
    case ReadResult::Unreadable:
      say("CCParser Warning: " + error);
      return std::nullopt;
    case ReadResult::Damaged:
      say(DAMAGED);
      if (print_errors_) say(error);
      return std::nullopt;
    case ReadResult::Ok:
      break;
  }
  const std::string wanted = lower(key);
  for (const auto& s : config_) {
    if (s.name != section_) continue;
    for (const auto& [k, v] : s.keys) {
      if (k == wanted) return v;
    }
  }
  return std::nullopt;
}

bool CCParser::check_value(const std::string& key) {
  std::lock_guard guard(lock_);
  return lookup(key).has_value();
}

// get_default_bool takes and releases lock_ before get_bool_defval is entered and locks it again,
// so the two do not deadlock.
bool CCParser::get_bool(const std::string& key) { return get_bool_defval(key, get_default_bool()); }

bool CCParser::get_bool_defval(const std::string& key, bool default_value) {
  std::lock_guard guard(lock_);
  const auto value = lookup(key);
  if (!value) return default_value;
  // Case is ignored, so the "True" that write stores reads back as true. Other text, such as "1",
  // gives the default without a message.
  const std::string v = lower(*value);
  if (v == "true" || v == "yes") return true;
  if (v == "false" || v == "no") return false;
  return default_value;
}

long long CCParser::get_int(const std::string& key) { return get_int_defval(key, get_default_int()); }

// The default stands in for a missing key, an unreadable file and text that is no integer.
long long CCParser::get_int_defval(const std::string& key, long long default_value) {
  std::lock_guard guard(lock_);
  const auto value = lookup(key);
  if (!value) return default_value;
  const auto number = system_utils::parse_number<long long>(*value);
  if (!number && print_errors_)
    say("CCParser Error: the value \"" + *value + "\" of \"" + key + "\" is not an integer");
  return number.value_or(default_value);
}

double CCParser::get_float(const std::string& key) { return get_float_defval(key, get_default_float()); }

double CCParser::get_float_defval(const std::string& key, double default_value) {
  std::lock_guard guard(lock_);
  const auto value = lookup(key);
  if (!value) return default_value;
  const auto number = system_utils::parse_number<double>(*value);
  if (!number && print_errors_)
    say("CCParser Error: the value \"" + *value + "\" of \"" + key + "\" is not a number");
  return number.value_or(default_value);
}

std::string CCParser::get_str(const std::string& key) { return get_str_defval(key, get_default_str()); }

// A key with an empty value gives "", not the default, because lookup did find it.
std::string CCParser::get_str_defval(const std::string& key, const std::string& default_value) {
  std::lock_guard guard(lock_);
  return lookup(key).value_or(default_value);
}

// The reverse of read_file: volume 5 in section a becomes "[a]", "volume = 5" and a blank line.
// Comment lines never reach config_, so the text holds none.
std::string CCParser::serialise() const {
  std::string text;
  for (const auto& s : config_) {
    text += "[" + s.name + "]\n";
    for (const auto& [k, v] : s.keys) text += k + " = " + v + "\n";
    text += "\n";
  }
  return text;
}

void CCParser::write_text(const std::string& key, const std::string& value) {
  std::lock_guard guard(lock_);
  // What could not be read back as it was is refused, not written: a line break would
  // start a line of its own (at worst a junk line that makes every setting read as its
  // default), and blanks at the ends are trimmed by the reader.
  const auto readable = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return c == '\n' || c == '\r' || c == '\0'; }) &&
           trim(text) == text;
  };
  // A name holding = or : would be split at that sign, one starting with # or ; skipped as a
  // comment, and one starting with [ could pass for a section header.
  if (!readable(value) || !readable(key) || key.empty() || key.find_first_of("=:") != std::string::npos ||
      key.front() == '#' || key.front() == ';' || key.front() == '[') {
    print_error("The setting \"" + key +
                "\" is not stored: its value (or name) holds a line break, or blanks at its ends.");
    return;
  }
  if (ini_path_.empty()) {
    say("CCParser Error: Trying to write the configuration without an ini path.");
    say("Configuration Path: " + ini_path_);
    say("");
    return;
  }
  const fs::path folder = fs::path(ini_path_).parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      // A read-only home must not stop the program: the setting lives on in memory.
      print_error("Can not create the configuration folder \"" + folder.string() + "\": " + ec.message());
      set_in_table(section_, lower(key), value);
      return;
    }
  }
  // Read before the new value goes in: the other way round, the file's old value would replace it.
  // This also brings in keys added by hand since the last read, which the rewrite would otherwise
  // drop.
  std::string error;
  switch (read_file(&error)) {
    case ReadResult::Damaged:
      say(DAMAGED);
      say(error);
      say("");
      break;
    case ReadResult::Unreadable:
      // Its settings could not be read, so writing would lose them: keep the file.
      print_error("The configuration file is not rewritten, " + error);
      set_in_table(section_, lower(key), value);
      return;
    // Ok and Missing both go on; with no file yet, the table alone makes up the new one.
    default:
      break;
  }
  set_in_table(section_, lower(key), value);
  try {
    // Written whole to a temporary file and renamed over the old one, so a crash or a
    // full disk in the middle never loses the settings already stored.
    system_utils::write_file_atomic(ini_path_, serialise());
  } catch (const std::exception& e) {
    print_error(std::string("Can not write the configuration: ") + e.what());
  }
}

// These defaults serve the getters that take no default argument. They live in memory only and are
// not written to the file.
bool CCParser::get_default_bool() const {
  std::lock_guard guard(lock_);
  return default_bool_;
}
double CCParser::get_default_float() const {
  std::lock_guard guard(lock_);
  return default_float_;
}
long long CCParser::get_default_int() const {
  std::lock_guard guard(lock_);
  return default_int_;
}
std::string CCParser::get_default_str() const {
  std::lock_guard guard(lock_);
  return default_string_;
}
void CCParser::set_default_bool(bool value) {
  std::lock_guard guard(lock_);
  default_bool_ = value;
}
void CCParser::set_default_float(double value) {
  std::lock_guard guard(lock_);
  default_float_ = value;
}
void CCParser::set_default_int(long long value) {
  std::lock_guard guard(lock_);
  default_int_ = value;
}
void CCParser::set_default_string(const std::string& value) {
  std::lock_guard guard(lock_);
  default_string_ = value;
}

// The float goes through to_text, so it is shown just as write would store it.
void CCParser::print_info() const {
  std::lock_guard guard(lock_);
  std::ostringstream out;
  out << "\nCCParser instance:\n"
      << " Configuration Path: " << ini_path_ << "\n"
      << " Section: " << section_ << "\n"
      << " Default boolean: " << (default_bool_ ? "True" : "False") << "\n"
      << " Default float: " << to_text(default_float_) << "\n"
      << " Default integer: " << default_int_ << "\n"
      << " Default string: " << default_string_ << "\n";
  say(out.str());
}
