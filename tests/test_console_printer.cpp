/*
 * Checks the console log by capturing standard output and matching it against exact text or a
 * regular expression. An entry is a blank line, a coloured header with time, level, file and
 * calling function, and then the message. A call with the direct flag from the same function as
 * the last printed entry adds a bare line instead. That last caller and the threshold are state
 * shared by the whole process, so the fixture resets the log around each test, and the two small
 * helpers provide callers with different names.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_printer.h"

using console_printer::DebugCodes;
namespace detail = console_printer::detail;

namespace {

// The log names the function containing the print call, so "log_from_helper" is part of the
// expected output and renaming this function breaks the patterns. It does its own capture and so
// must not be called while a test is capturing.
std::string log_from_helper(const std::string& message, bool direct = false) {
  testing::internal::CaptureStdout();
  print_warning(message, direct);
  return testing::internal::GetCapturedStdout();
}

// A second caller with another name. It leaves capturing to the test, so that several calls can be
// collected as one output.
void other_function(const std::string& message, bool direct) { print_warning(message, direct); }

// Matches the shape of the time stamp, not its value, so the tests do not depend on the clock.
const std::string HEADER_TIME = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

class ConsoleLog : public testing::Test {
 protected:
  void SetUp() override { detail::reset_for_tests(DebugCodes::Warning); }
  // Puts the threshold back after tests that lower it to Debug, so the change does not reach tests
  // outside this fixture.
  void TearDown() override { detail::reset_for_tests(DebugCodes::Warning); }
};

}  // namespace

TEST_F(ConsoleLog, EntryHasColouredHeaderCallerAndTrimmedText) {
  const std::string out = log_from_helper("  \tdisk is full \n");
  // In the ordinary literals \x1b is the escape byte itself and the doubled backslash escapes the
  // bracket for the regex. regex_match has to cover the whole output, so untrimmed blanks around
  // "disk is full" would fail it.
  const std::regex entry("\n\x1b\\[0;93m" + HEADER_TIME +
                         R"( \[WARNING\]: "tests/test_console_printer.cpp" log_from_helper)"
                         "\x1b\\[0;0m\ndisk is full\n");
  EXPECT_TRUE(std::regex_match(out, entry)) << out;
}

TEST_F(ConsoleLog, EachLevelHasItsColourAndText) {
  // Debug is the most talkative level; at the fixture's Warning the info and debug rows would
  // print nothing.
  detail::reset_for_tests(DebugCodes::Debug);
  struct Case {
    // Default arguments are lost when calling through a function pointer, so the loop passes the
    // direct flag and the source location itself.
    void (*log)(std::string_view, bool, std::source_location);
    const char* colour;
    const char* text;
  };
  const Case cases[] = {{console_printer::print_error, "\x1b[1;31m", "ERROR"},
                        {console_printer::print_warning, "\x1b[0;93m", "WARNING"},
                        {console_printer::print_info, "\x1b[0;32m", "INFO"},
                        {console_printer::print_debug, "\x1b[1;36m", "DEBUG"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    c.log("m", false, std::source_location::current());
    const std::string out = testing::internal::GetCapturedStdout();
    // Compares the leading newline plus the colour code, 1 + 7 = 8 characters, so nothing may come
    // before the colour except that newline.
    EXPECT_EQ(out.substr(0, 1 + std::string(c.colour).size()), "\n" + std::string(c.colour)) << c.text;
    EXPECT_NE(out.find(std::string(" [") + c.text + "]: "), std::string::npos) << out;
  }
}

TEST_F(ConsoleLog, ThresholdFromPrintVariable) {
  // Names count only in upper case and without blanks, though one pair of single or double quotes
  // around them is accepted. Everything else, including unset, empty, "debug" and " DEBUG", means
  // Warning.
  const std::pair<const char*, DebugCodes> cases[] = {
      {nullptr, DebugCodes::Warning},   {"ERROR", DebugCodes::Error},   {"WARNING", DebugCodes::Warning},
      {"INFO", DebugCodes::Info},       {"DEBUG", DebugCodes::Debug},   {"\"DEBUG\"", DebugCodes::Debug},
      {"'INFO'", DebugCodes::Info},     {"debug", DebugCodes::Warning}, {"", DebugCodes::Warning},
      {"VERBOSE", DebugCodes::Warning}, {" DEBUG", DebugCodes::Warning}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(detail::threshold_from_env(value), expected) << (value ? value : "(unset)");
  }
}

TEST_F(ConsoleLog, BelowThresholdWritesNothingAndKeepsLastCaller) {
  log_from_helper("first");
  testing::internal::CaptureStdout();
  // These two calls come from the test body, not from the helper. Were a suppressed message to
  // count as the last caller, the continuation below would get a full header.
  print_info("hidden");
  print_debug("hidden too");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The helper is still the last caller, so its continuation is a bare line.
  EXPECT_EQ(log_from_helper("\tstill here ", true), "\tstill here \n");
}

TEST_F(ConsoleLog, ContinuationLinesFollowOneHeader) {
  testing::internal::CaptureStdout();
  other_function("one", false);
  other_function("\ttwo ", true);
  other_function("  three", true);
  const std::string out = testing::internal::GetCapturedStdout();
  // The header appears once. The continuation lines keep their blanks, as in "\ttwo ", because
  // only the text of a full entry is trimmed.
  const std::regex expected("\n\x1b\\[0;93m" + HEADER_TIME +
                            R"( \[WARNING\]: "[^"]+" other_function)"
                            "\x1b\\[0;0m\none\n\ttwo \n  three\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST_F(ConsoleLog, SameCallerWithoutContinuationRepeatsHeader) {
  testing::internal::CaptureStdout();
  other_function("a", false);
  // Same caller as before, but without the direct flag, so it starts a new entry with its own
  // blank line and header.
  other_function("b", false);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::regex two("\n\x1b\\[0;93m" + HEADER_TIME +
                       R"( \[WARNING\]: "[^"]+" other_function)"
                       "\x1b\\[0;0m\na\n"
                       "\n\x1b\\[0;93m" +
                       HEADER_TIME +
                       R"( \[WARNING\]: "[^"]+" other_function)"
                       "\x1b\\[0;0m\nb\n");
  EXPECT_TRUE(std::regex_match(out, two)) << out;
}

TEST_F(ConsoleLog, ContinuationFromAnotherFunctionIsAFullEntry) {
  testing::internal::CaptureStdout();
  other_function("a", false);
  // Ends the capture and drops its text, since the helper on the next line starts a capture of its
  // own.
  testing::internal::GetCapturedStdout();
  // The direct flag is set, but the last caller was other_function, so a full entry is printed and
  // its text is trimmed to "from helper".
  const std::string out = log_from_helper("  from helper  ", true);
  EXPECT_NE(out.find("log_from_helper\x1b[0;0m\nfrom helper\n"), std::string::npos) << out;
  // ...and the helper is now the last caller.
  EXPECT_EQ(log_from_helper("x", true), "x\n");
}

TEST_F(ConsoleLog, BareDebugTraceAndBlankMessage) {
  detail::reset_for_tests(DebugCodes::Debug);
  testing::internal::CaptureStdout();
  // Called without a message, it leaves just a header naming the place, with no text line after
  // it.
  print_debug();
  const std::string bare = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(bare, std::regex("\n\x1b\\[1;36m" + HEADER_TIME +
                                                R"( \[DEBUG\]: "[^"]+" \w+)"
                                                "\x1b\\[0;0m\n")))
      << bare;
  // Trimming leaves nothing of this message, so it too ends right after the header instead of
  // adding an empty line.
  const std::string blank = log_from_helper(" \n \n ");
  EXPECT_TRUE(blank.ends_with("log_from_helper\x1b[0;0m\n")) << blank;
}

TEST_F(ConsoleLog, BareFunctionNames) {
  // The name has to be found past return types, scopes, template arguments with blanks or commas
  // inside, trailing const and a "[with T = int]" suffix. A lambda is reported as the function
  // around it, and the parentheses of operator() belong to the name.
  const std::pair<const char*, const char*> cases[] = {
      {"bool system_utils::open_directory(const std::string&)", "open_directory"},
      {"int main(int, char**)", "main"},
      {"void Playlist::set_name(const std::string&) const", "set_name"},
      {"std::vector<std::shared_ptr<Video> > Playlist::get_videos()", "get_videos"},
      {"T ns::Cls<T>::get(std::map<int, int>) [with T = int]", "get"},
      {"main()::<lambda()>", "main"},
      {"bool Video::operator==(const Video&) const", "operator=="},
      {"void Functor::operator()(int)", "operator()"},
      {"plain", "plain"}};
  for (const auto& [signature, name] : cases) {
    EXPECT_EQ(detail::bare_function_name(signature), name) << signature;
  }
}

TEST_F(ConsoleLog, EntriesFromThreadsDoNotInterleave) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        print_warning("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  // All threads must have finished before the capture is read, or late entries would be missing.
  for (auto& th : threads) th.join();
  const std::string out = testing::internal::GetCapturedStdout();
  // The caller is matched loosely as \S+ because compilers name the function of a lambda
  // differently.
  const std::regex entry("\n\x1b\\[0;93m" + HEADER_TIME +
                         R"( \[WARNING\]: "[^"]+" \S+)"
                         "\x1b\\[0;0m\nthread \\d line \\d+\n");
  // The output is exactly 200 whole entries, one after another.
  std::size_t entries = 0;
  // The iterator searches and silently skips text that does not match, so counting 4 x 50 = 200
  // entries is not enough. Joining the matches and comparing them with the output shows that
  // nothing stood between them. The order of the threads is left open.
  std::string rebuilt;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), entry); it != std::sregex_iterator(); ++it) {
    rebuilt += it->str();
    ++entries;
  }
  EXPECT_EQ(entries, 200u);
  EXPECT_EQ(rebuilt, out);
}
