#pragma once
// A registered uninstall command line is outside input: it is split into a program and
// separate arguments here, by the rules Windows programs use to read their own command
// line, and is never handed to a shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::uninstall {

struct SplitCommand {
  std::string program;  // the first token, as written (quotes removed)
  std::vector<std::string> arguments;

  bool operator==(const SplitCommand&) const = default;
};

// Nothing when the command is blank, leaves a quote open, or its first token is blank.
// Inside quotes, backslashes escape a quote only in the way CommandLineToArgvW reads them;
// outside quotes they are ordinary characters (so "C:\Program Files\" stays a path).
std::optional<SplitCommand> split_command_line(std::string_view command);

// The arguments a batch file reads from the text after its program: cmd.exe splits them at
// white space and also at "," ";" and "=" outside quotes, and a quoted part is one argument
// (its quotes removed here: the launch quotes again what needs it). None when a backslash
// stands before a quote: the program's own reading takes that quote as text and cmd.exe's as
// the end of a quoted part, so the two disagree on what is quoted and neither is taken here.
std::optional<std::vector<std::string>> split_batch_arguments(std::string_view command);

// The pieces between runs of white space (Unicode white space included), empty ones left out.
std::vector<std::string_view> split_at_white_space(std::string_view text);

}  // namespace ondra::uninstall
