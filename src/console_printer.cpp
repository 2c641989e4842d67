/*
 * Turns a message and its call site into a coloured entry on standard output. The print functions
 * go through log, which drops levels above the threshold and builds the caller identity, and then
 * write_entry, which picks a full entry or a bare continuation line and writes it. One State is
 * shared by all threads: its lock guards the last caller and keeps each write whole, while the
 * threshold is atomic so that a silenced message never waits for the lock.
 */
#include "console_printer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace console_printer {
namespace {

struct LevelStyle {
  const char* text;
  const char* colour;
};

// Indexed by DebugCodes and searched by threshold_from_env, so the rows must stay in the enum's
// order, from 0 for ERROR to 3 for DEBUG.
constexpr LevelStyle STYLES[] = {
    {"ERROR", "\x1b[1;31m"},
    {"WARNING", "\x1b[0;93m"},
    {"INFO", "\x1b[0;32m"},
    {"DEBUG", "\x1b[1;36m"},
};
constexpr const char* RESET = "\x1b[0;0m";

struct State {
  std::mutex lock;
  // Read once from PRINT; changing the variable later has no effect.
  std::atomic<DebugCodes> threshold{detail::threshold_from_env(std::getenv("PRINT"))};
  std::string last_caller;
};

std::string format_entry(DebugCodes level, std::string_view text, const std::string& caller);

State& state() {
  // Created on first use, so a message logged during static initialisation still works.
  static State s;
  return s;
}

// The result points into the given text and is valid only as long as that is; text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

void log(DebugCodes level, std::string_view message, bool direct_output, const SourceLocation& loc) {
  // The level test comes first so a silenced message costs nothing.
  if (static_cast<int>(level) > static_cast<int>(state().threshold.load())) return;
  detail::write_entry(level, message, direct_output, detail::caller_identity(loc));
}

}  // namespace

namespace detail {

DebugCodes threshold_from_env(const char* value) {
  if (value == nullptr) return DebugCodes::Warning;
  std::string name;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c != '"' && *c != '\'') name += *c;
  }
  for (int i = 0; i < 4; ++i) {
    if (name == STYLES[i].text) return static_cast<DebugCodes>(i);
  }
  // An empty, lower-case or unknown name ends here, so a mistyped PRINT still lets warnings and
  // errors through.
  return DebugCodes::Warning;
}

std::string bare_function_name(std::string_view signature) {
  // Drop GCC's template note (" [with T = int]").
  if (const auto with = signature.find(" [with "); with != std::string_view::npos) {
    signature = signature.substr(0, with);
  }
  // The parameter list starts at the first '(' outside template brackets; "operator()"
  // keeps its own pair.
  int depth = 0;
  // Without a '(' the whole signature is kept, as for a plain "main".
  std::size_t open = signature.size();
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '<')
      ++depth;
    else if (c == '>' && depth > 0)
      --depth;
    else if (c == '(' && depth == 0) {
      if (signature.substr(0, i).ends_with("operator") && signature.substr(i).starts_with("()")) {
        open = i + 2;
      } else {
        open = i;
      }
      break;
    }
  }
  std::string_view qualified = signature.substr(0, open);
  // The name follows the last "::" or blank that is outside template brackets.
  depth = 0;
  // In "void ns::Cls::f" the start moves to 5, then 9, then 14, which leaves "f".
  std::size_t start = 0;
  for (std::size_t i = 0; i < qualified.size(); ++i) {
    const char c = qualified[i];
    if (c == '<')
      ++depth;
    else if (c == '>' && depth > 0)
      --depth;
    else if (depth == 0 && (c == ' ' || (c == ':' && i + 1 < qualified.size() && qualified[i + 1] == ':'))) {
      start = (c == ' ') ? i + 1 : i + 2;
    }
  }
  std::string_view name = qualified.substr(start);
  // A template function's arguments are not part of its bare name.
  if (const auto angle = name.find('<');
      angle != std::string_view::npos && angle > 0 && !name.starts_with("operator")) {
    name = name.substr(0, angle);
  }
  return std::string(name);
}

std::string caller_identity(const SourceLocation& loc) {
  return "\"" + std::string(loc.file_name()) + "\" " + bare_function_name(loc.function_name());
}

void write_entry(DebugCodes level, std::string_view message, bool direct_output, const std::string& caller) {
  State& s = state();
  // Tested here as well as in log, because write_entry can also be called directly through the
  // header.
  if (static_cast<int>(level) > static_cast<int>(s.threshold.load())) return;
  std::lock_guard guard(s.lock);
  // A direct message from the caller of the last header goes beneath it as it is, untrimmed and
  // without a time; from another caller it gets a full entry.
  if (direct_output && caller == s.last_caller) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  // Set for entries that are not direct too, so a later direct message can continue them.
  s.last_caller = caller;
  const std::string entry = format_entry(level, trim(message), caller);
  std::fwrite(entry.data(), 1, entry.size(), stdout);
  std::fflush(stdout);
}

void reset_for_tests(DebugCodes threshold) {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.threshold = threshold;
  s.last_caller.clear();
}

}  // namespace detail

namespace {

std::string format_entry(DebugCodes level, std::string_view text, const std::string& caller) {
  const LevelStyle& style = STYLES[static_cast<int>(level)];
  std::string entry;
  // The fixed parts come to at most 47 bytes (colour codes, a 19-character time, the level,
  // brackets and newlines), so the entry is built in one allocation.
  entry.reserve(96 + caller.size() + text.size());
  entry += '\n';
  entry += style.colour;
  entry += time_stamp();
  entry += " [";
  entry += style.text;
  entry += "]: ";
  entry += caller;
  // The colour ends with the header; the message itself is printed in the terminal's default
  // style.
  entry += RESET;
  if (!text.empty()) {
    entry += '\n';
    entry += text;
  }
  entry += '\n';
  return entry;
}

}  // namespace

void print_error(std::string_view message, bool direct_output, SourceLocation loc) {
  log(DebugCodes::Error, message, direct_output, loc);
}
void print_warning(std::string_view message, bool direct_output, SourceLocation loc) {
  log(DebugCodes::Warning, message, direct_output, loc);
}
void print_info(std::string_view message, bool direct_output, SourceLocation loc) {
  log(DebugCodes::Info, message, direct_output, loc);
}
void print_debug(std::string_view message, bool direct_output, SourceLocation loc) {
  log(DebugCodes::Debug, message, direct_output, loc);
}

}  // namespace console_printer
