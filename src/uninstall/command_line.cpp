/*
 * Splits command text in three ways, each walking it by whole UTF-8 characters wherever white
 * space matters, so that a multi-byte blank is tested as one unit. The command splitter gives
 * backslashes a meaning inside quotes, the batch splitter first drops the program with
 * after_program, and the plain splitter takes quotes as ordinary characters.
 */
#include "uninstall/command_line.hpp"

#include "core/text.hpp"

namespace ondra::uninstall {

namespace {

// The length of the UTF-8 character that starts at `pos` (continuation bytes follow it).
std::size_t char_length(std::string_view text, std::size_t pos) {
  // The result is at least 1 even at a stray continuation byte, so loops that add it to their
  // position cannot stall. Needs pos inside the text.
  std::size_t end = pos + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end - pos;
}

bool is_white_space(std::string_view one_char) { return core::trim(one_char).empty(); }

}  // namespace

std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = char_length(text, pos);
    if (is_white_space(text.substr(pos, length))) {
      // An empty piece is skipped: in "a  b" the second blank finds pos equal to start, so only
      // "a" and "b" come out.
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      start = pos + length;
    }
    pos += length;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<SplitCommand> split_command_line(std::string_view command) {
  const std::string_view text = core::trim(command);
  std::vector<std::string> tokens;
  std::string token;
  bool started = false;
  bool quoted = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (!quoted) {
      const std::size_t length = char_length(text, pos);
      if (is_white_space(text.substr(pos, length))) {
        if (started) tokens.push_back(std::move(token));
        token.clear();
        started = false;
      } else if (c == '"') {
        quoted = true;
        // Marks the token as begun even with nothing in it, so "" yields an empty argument instead
        // of vanishing.
        started = true;
      } else {
        token.append(text.substr(pos, length));
        started = true;
      }
      pos += length;
      continue;
    }
    if (c == '"') {
      // Closing a quote does not end the token, only unquoted white space does: "a b"c becomes the
      // single token a bc.
      quoted = false;
      ++pos;
      continue;
    }
    if (c != '\\') {
      // Going byte by byte is enough here, because no byte of a multi-byte UTF-8 character can
      // equal a quote or a backslash.
      token += c;
      ++pos;
      continue;
    }
    std::size_t run = 0;
    while (pos + run < text.size() && text[pos + run] == '\\') ++run;
    pos += run;
    if (pos < text.size() && text[pos] == '"') {
      // Each pair before a quote gives one backslash. Three and a quote give one backslash and a
      // literal quote; two and a quote give one backslash, and the quote then closes the part.
      token.append(run / 2, '\\');
      if (run % 2 == 1) {
        token += '"';
        ++pos;
      }
      // An even run leaves the quote for the next step, which closes the quoted part.
    } else {
      token.append(run, '\\');
    }
  }
  if (quoted) return std::nullopt;
  if (started) tokens.push_back(std::move(token));
  if (tokens.empty() || core::trim(tokens.front()).empty()) return std::nullopt;
  SplitCommand split{std::move(tokens.front()), {}};
  split.arguments.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
  return split;
}

namespace {

// The text after the command's first token, as split_command_line reads that token.
std::string_view after_program(std::string_view command) {
  command = core::trim(command);
  bool quoted = false;
  for (std::size_t pos = 0; pos < command.size();) {
    const char c = command[pos];
    const std::size_t length = char_length(command, pos);
    if (c == '"') quoted = !quoted;
    if (!quoted && is_white_space(command.substr(pos, length))) return command.substr(pos);
    pos += length;
  }
  return {};
}

bool is_batch_delimiter(char c) { return c == ',' || c == ';' || c == '='; }

}  // namespace

std::optional<std::vector<std::string>> split_batch_arguments(std::string_view command) {
  const std::string_view text = after_program(command);
  if (text.find("\\\"") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> arguments;
  std::string argument;
  bool started = false;
  bool quoted = false;
  const auto end_argument = [&] {
    // Delimiters in a row add nothing, so a,,b gives two arguments, while a quoted empty part has
    // set started and is kept.
    if (started) arguments.push_back(std::move(argument));
    argument.clear();
    started = false;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    const std::size_t length = char_length(text, pos);
    if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && (is_batch_delimiter(c) || is_white_space(text.substr(pos, length)))) {
      end_argument();
    } else {
      argument.append(text.substr(pos, length));
      started = true;
    }
    pos += length;
  }
  // Stores the last argument, which no delimiter follows. A quote still open here simply runs to
  // the end: a "b c gives a and b c.
  end_argument();
  return arguments;
}

}  // namespace ondra::uninstall
