#pragma once
// The program's only diagnostic channel: coloured entries on standard output,
// each headed by the local time, the level and the function that logged it.

#include <source_location>
#include <string>
#include <string_view>

namespace console_printer {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// Clang 14 (the fuzz build) has no std::source_location over GCC's library; the builtins
// that GCC's own one uses give the same.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return SourceLocation{file, line, function};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return 0; }
  constexpr const char* function_name() const { return function_; }
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

enum class DebugCodes : int { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// The caller identity is taken from the call site; callers never pass `loc`.
void print_error(std::string_view message, bool direct_output = false,
                 SourceLocation loc = SourceLocation::current());
void print_warning(std::string_view message, bool direct_output = false,
                   SourceLocation loc = SourceLocation::current());
void print_info(std::string_view message, bool direct_output = false,
                SourceLocation loc = SourceLocation::current());
void print_debug(std::string_view message = "", bool direct_output = false,
                 SourceLocation loc = SourceLocation::current());

namespace detail {
// The threshold that a value of PRINT selects (nullptr: PRINT is unset).
DebugCodes threshold_from_env(const char* value);
// GCC's full signature ("void ns::Cls::f(int) const") reduced to "f".
std::string bare_function_name(std::string_view signature);
// "\"<file>\" <function>"
std::string caller_identity(const SourceLocation& loc);
// Writes one entry as the public operations do, for a given caller identity.
void write_entry(DebugCodes level, std::string_view message, bool direct_output, const std::string& caller);
// Tests only: replace the threshold read from PRINT and forget the last caller.
void reset_for_tests(DebugCodes threshold);
}  // namespace detail

}  // namespace console_printer

using console_printer::print_debug;
using console_printer::print_error;
using console_printer::print_info;
using console_printer::print_warning;
