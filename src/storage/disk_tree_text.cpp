// Reading a scan record's text straight into the text this version writes, without a tree
// in between: the cache file is read once at start-up and may hold 32 MiB, and a tree of
// that file would cost more memory and time than the bytes themselves.

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "platform/memory_hints.hpp"
#include "storage/disk_tree.hpp"

namespace ondra::storage {

namespace {

// A whole number as the JSON reader sees it: a text without fraction or exponent that fits
// in 64 bits (signed when negative); anything else is a floating-point number.
struct Number {
  // Floating is the starting kind, so a fraction, an exponent or a whole number too large for 64
  // bits all end up there, and both typed readers refuse it.
  enum class Kind { unsigned_whole, signed_whole, floating } kind = Kind::floating;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
};

// A string as read: a view into the text when it held no escape, else the decoded bytes.
struct Text {
  // Points into the text being read, so it is valid only as long as that text is.
  std::string_view view;
  std::string owned;
  bool is_owned = false;
  // Built on each call rather than stored, because the bytes of a short owned string move with the
  // object. The answer must not outlive this Text.
  std::string_view get() const { return is_owned ? std::string_view(owned) : view; }
};

// Thrown by fail() at any depth and caught in run(). It carries nothing, since the caller only
// learns that the text is unreadable.
struct Failed {};

template <class T>
void append_number(std::string& out, T number) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars cannot run out of room and its error code needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, end);
}

// One forward pass by recursive descent: each reader consumes its value from `in_` at `pos_`,
// while node(), children() and record() append the normalised text to `out_`. Keys come out in a
// fixed order whatever order they were read in. After a failure `out_` holds a partial record and
// must be thrown away.
class RecordRewriter {
 public:
  RecordRewriter(std::string_view in, std::string& out) : in_(in), out_(out) {}

  bool run() {
    try {
      record();
      skip_space();
      // Only whitespace may follow the record; anything else leaves `pos_` short of the end and
      // the text is refused.
      return pos_ == in_.size();
    } catch (const Failed&) {
      return false;
    }
  }

 private:
  [[noreturn]] static void fail() { throw Failed{}; }

  void skip_space() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }
  // Leaves `pos_` on the character it answers, so a caller may go on with literal() or step over
  // it with a plain increment. The end of the text is a failure here, which is how a truncated
  // record is noticed between tokens.
  char peek() {
    skip_space();
    if (pos_ >= in_.size()) fail();
    return in_[pos_];
  }
  void expect(char c) {
    if (peek() != c) fail();
    ++pos_;
  }
  // Objects and arrays count alike, and the readers recurse once per level, so this limit also
  // bounds the call stack. A failure skips the matching leave(), which does no harm because the
  // whole pass ends there.
  void enter() {
    if (++depth_ > core::kMaxJsonNesting) fail();
  }
  void leave() { --depth_; }

  // ---- Scalars ----

  void literal(std::string_view word) {
    // substr shortens itself near the end of the text, so a cut-off word compares unequal instead
    // of reading past it. A longer word such as "nullx" passes here and is refused by whoever next
    // expects a comma or a closing bracket.
    if (in_.substr(pos_, word.size()) != word) fail();
    pos_ += word.size();
  }

  // Well-formed UTF-8 only (no overlong forms, no surrogates, nothing past U+10FFFF).
  void utf8_sequence() {
    // A position past the end reads as 0, which is never a valid continuation byte, so a sequence
    // cut off by the end of the text fails without a length check of its own.
    const auto byte = [&](std::size_t at) -> unsigned char {
      return at < in_.size() ? static_cast<unsigned char>(in_[at]) : 0;
    };
    const unsigned char lead = byte(pos_);
    std::size_t length = 0;
    // The allowed range of the second byte, narrowed for four lead bytes: E0 80 would be an
    // overlong form, ED A0 would start a surrogate, F0 80 would be overlong again and F4 90 would
    // be U+110000.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      fail();
    }
    const unsigned char second = byte(pos_ + 1);
    if (second < low || second > high) fail();
    for (std::size_t i = 2; i < length; ++i) {
      const unsigned char next = byte(pos_ + i);
      if (next < 0x80 || next > 0xBF) fail();
    }
    pos_ += length;
  }

  unsigned hex4() {
    if (pos_ + 4 > in_.size()) fail();
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = in_[pos_ + i];
      // Each digit moves the earlier ones up four bits: "00e9" goes 0, 0, 14, then 14 * 16 + 9 =
      // 233.
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail();
    }
    pos_ += 4;
    return value;
  }

  // Called with `pos_` just after the backslash; appends the decoded character to `decoded`.
  void escape(std::string& decoded) {
    if (pos_ >= in_.size()) fail();
    const char c = in_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        decoded += c;
        return;
      case 'b':
        decoded += '\b';
        return;
      case 'f':
        decoded += '\f';
        return;
      case 'n':
        decoded += '\n';
        return;
      case 'r':
        decoded += '\r';
        return;
      case 't':
        decoded += '\t';
        return;
      case 'u':
        break;
      default:
        fail();
    }
    char32_t code = hex4();
    // A low surrogate is valid only as the second half of a pair, which is read below, so one
    // standing first is refused.
    if (code >= 0xDC00 && code <= 0xDFFF) fail();
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (in_.substr(pos_, 2) != "\\u") fail();
      pos_ += 2;
      const unsigned low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail();
      // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    core::append_utf8(decoded, code);
  }

  // Stays a view until the first escape. Then the part before it is copied to `owned` and
  // everything after is appended there: for a\nb, "a" is copied, the line feed is decoded and "b"
  // is added. Most text without escapes therefore costs no allocation.
  Text string() {
    expect('"');
    const std::size_t start = pos_;
    Text text;
    for (;;) {
      if (pos_ >= in_.size()) fail();
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        if (!text.is_owned) text.view = in_.substr(start, pos_ - start);
        ++pos_;
        return text;
      }
      if (c < 0x20) fail();
      if (c == '\\') {
        if (!text.is_owned) {
          text.owned.assign(in_.substr(start, pos_ - start));
          text.is_owned = true;
        }
        ++pos_;
        escape(text.owned);
        continue;
      }
      const std::size_t from = pos_;
      if (c < 0x80)
        ++pos_;
      else
        utf8_sequence();
      if (text.is_owned) text.owned.append(in_.substr(from, pos_ - from));
    }
  }

  Number number() {
    skip_space();
    const std::size_t start = pos_;
    const auto digit = [&] { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
    const bool negative = pos_ < in_.size() && in_[pos_] == '-';
    if (negative) ++pos_;
    if (!digit()) fail();
    // Nothing may follow a leading zero as a further digit: "012" is read as 0 and the "12" left
    // behind fails at the next expected comma or bracket.
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    bool whole = true;
    if (pos_ < in_.size() && in_[pos_] == '.') {
      whole = false;
      ++pos_;
      if (!digit()) fail();
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      whole = false;
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) fail();
      while (digit()) ++pos_;
    }
    Number number;
    if (!whole) return number;
    const char* first = in_.data() + start;
    const char* last = in_.data() + pos_;
    if (negative) {
      auto [end, ec] = std::from_chars(first, last, number.signed_value);
      // Out of range, as with -9223372036854775809, leaves the kind at floating. "-0" becomes a
      // signed zero, which unsigned_number() accepts.
      if (ec == std::errc{} && end == last) number.kind = Number::Kind::signed_whole;
    } else {
      auto [end, ec] = std::from_chars(first, last, number.unsigned_value);
      if (ec == std::errc{} && end == last) number.kind = Number::Kind::unsigned_whole;
    }
    return number;
  }

  // Answers a whole number from 0 to `max` or fails. The form counts, not just the value: 5 is
  // accepted, while 5.0 and 5e0 are refused.
  std::uint64_t unsigned_number(std::uint64_t max) {
    const Number read = number();
    if (read.kind == Number::Kind::unsigned_whole && read.unsigned_value <= max) return read.unsigned_value;
    if (read.kind == Number::Kind::signed_whole && read.signed_value == 0) return 0;
    fail();
  }

  std::int64_t signed_number() {
    const Number read = number();
    if (read.kind == Number::Kind::signed_whole) return read.signed_value;
    if (read.kind == Number::Kind::unsigned_whole &&
        read.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(read.unsigned_value);
    fail();
  }

  bool boolean() {
    const char c = peek();
    if (c == 't') {
      literal("true");
      return true;
    }
    if (c == 'f') {
      literal("false");
      return false;
    }
    fail();
  }

  // Consumes the null when there is one; otherwise `pos_` stays on the value for the caller to
  // read.
  bool null_next() {
    if (peek() != 'n') return false;
    literal("null");
    return true;
  }

  // ---- Values under unknown keys: read whole (duplicate keys refused), then dropped ----

  void skip_value() {
    const char c = peek();
    if (c == '{') {
      enter();
      ++pos_;
      std::unordered_set<std::string> keys;
      if (peek() == '}') {
        ++pos_;
        leave();
        return;
      }
      for (;;) {
        if (!keys.insert(std::string(string().get())).second) fail();
        expect(':');
        skip_value();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect('}');
        leave();
        return;
      }
    }
    if (c == '[') {
      enter();
      ++pos_;
      if (peek() == ']') {
        ++pos_;
        leave();
        return;
      }
      for (;;) {
        // After a comma a value must follow: in [1,] the closing bracket reaches number(), which
        // refuses it.
        skip_value();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect(']');
        leave();
        return;
      }
    }
    if (c == '"') {
      (void)string();
    } else if (c == 't' || c == 'f') {
      (void)boolean();
    } else if (c == 'n') {
      literal("null");
    } else {
      (void)number();
    }
  }

  // Reads the members of an object, handing each key to `member`, which reads the value.
  template <class Member>
  void members(Member&& member) {
    expect('{');
    enter();
    if (peek() == '}') {
      ++pos_;
      leave();
      return;
    }
    for (;;) {
      // Must stay alive through the call to `member`, since the key passed on may point into its
      // decoded bytes. `member` has to consume exactly one value, or the comma check that follows
      // reads the wrong place.
      const Text key = string();
      expect(':');
      member(key.get());
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      leave();
      return;
    }
  }

  // Known keys are marked in `seen`; others are remembered so that a repeat is refused.
  static void mark(unsigned& seen, unsigned bit) {
    if ((seen & bit) != 0) fail();
    seen |= bit;
  }
  static void unknown(std::unordered_set<std::string>& others, std::string_view key) {
    if (!others.emplace(key).second) fail();
  }

  static void append_text(std::string& out, const Text& text) {
    if (text.is_owned) {
      core::append_json_string(out, text.owned);
      return;
    }
    // Checked as UTF-8 and free of escapes and control characters: written as it stands.
    out += '"';
    out += text.view;
    out += '"';
  }

  // ---- The record ----

  void node() {
    enum : unsigned {
      kId = 1,
      kName = 2,
      kPath = 4,
      kSize = 8,
      kFiles = 16,
      kDirs = 32,
      kIsDir = 64,
      kModified = 128,
      kChildren = 256
    };
    // The keys that must be present besides `children`. kModified is left out because it may be
    // missing, in which case null is written.
    constexpr unsigned kFields = kId | kName | kPath | kSize | kFiles | kDirs | kIsDir;
    Text id, name, path;
    std::uint64_t size = 0, files = 0, dirs = 0;
    bool is_dir = false;
    std::optional<std::int64_t> modified;
    unsigned seen = 0;
    std::unordered_set<std::string> others;
    // Where this node's text begins. Enclosing nodes insert only after their children are
    // complete, so this offset holds until the node is done.
    const std::size_t start = out_.size();
    bool header_written = false;

    auto header = [&](std::string& into) {
      into += "{\"id\":";
      append_text(into, id);
      into += ",\"name\":";
      append_text(into, name);
      into += ",\"path\":";
      append_text(into, path);
      into += ",\"sizeBytes\":";
      append_number(into, size);
      into += ",\"fileCount\":";
      append_number(into, files);
      into += ",\"dirCount\":";
      append_number(into, dirs);
      into += ",\"isDir\":";
      into += is_dir ? "true" : "false";
      into += ",\"modifiedAtUnixMs\":";
      if (modified)
        append_number(into, *modified);
      else
        into += "null";
      into += ",\"children\":";
    };

    members([&](std::string_view key) {
      if (key == "id") {
        mark(seen, kId);
        id = string();
      } else if (key == "name") {
        mark(seen, kName);
        name = string();
      } else if (key == "path") {
        mark(seen, kPath);
        path = string();
      } else if (key == "sizeBytes") {
        mark(seen, kSize);
        size = unsigned_number(std::numeric_limits<std::uint64_t>::max());
      } else if (key == "fileCount") {
        mark(seen, kFiles);
        files = unsigned_number(std::numeric_limits<std::uint64_t>::max());
      } else if (key == "dirCount") {
        mark(seen, kDirs);
        dirs = unsigned_number(std::numeric_limits<std::uint64_t>::max());
      } else if (key == "isDir") {
        mark(seen, kIsDir);
        is_dir = boolean();
      } else if (key == "modifiedAtUnixMs") {
        mark(seen, kModified);
        if (!null_next()) modified = signed_number();
      } else if (key == "children") {
        mark(seen, kChildren);
        // As written by this version every other key comes first, so the node's own text
        // goes out before its children; otherwise it is put in front of them at the end.
        if ((seen & (kFields | kModified)) == (kFields | kModified)) {
          // All header fields have their bits set by now and mark() refuses a repeat, so none can
          // change after being written.
          header(out_);
          header_written = true;
        }
        children();
      } else {
        unknown(others, key);
        skip_value();
      }
    });
    if ((seen & (kFields | kChildren)) != (kFields | kChildren)) fail();
    if (!header_written) {
      std::string text;
      header(text);
      // The children array, already written from `start` on, moves back to make room. This copies
      // the whole text of the subtree, a cost the usual key order avoids.
      out_.insert(start, text);
    }
    out_ += '}';
  }

  void children() {
    expect('[');
    enter();
    out_ += '[';
    if (peek() == ']') {
      ++pos_;
      out_ += ']';
      leave();
      return;
    }
    for (bool first = true;; first = false) {
      if (!first) out_ += ',';
      // Refuses elements that are not objects, and also a trailing comma, after which the closing
      // bracket would stand here.
      if (peek() != '{') fail();
      node();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']');
      out_ += ']';
      leave();
      return;
    }
  }

  void record() {
    enum : unsigned {
      kResult = 1,
      kCompleted = 2,
      kDuration = 4,
      kPartial = 8,
      kItems = 16,
      kStop = 32,
      kVersion = 64
    };
    std::int64_t completed = 0;
    std::uint64_t duration = 0, items = 0;
    bool partial = false;
    std::optional<Text> stop;
    // Stays 0 when the record has no `treeVersion`, and is written as 0.
    std::uint32_t version = 0;
    unsigned seen = 0;
    std::unordered_set<std::string> others;
    // Goes out before anything is read. Of the members only `result` writes to `out_` while being
    // read; the others wait in locals, so the tree lands right after this key wherever it stood in
    // the input.
    out_ += "{\"result\":";
    members([&](std::string_view key) {
      if (key == "result") {
        mark(seen, kResult);
        if (peek() != '{') fail();
        node();
      } else if (key == "completedAtUnixMs") {
        mark(seen, kCompleted);
        completed = signed_number();
      } else if (key == "durationMs") {
        mark(seen, kDuration);
        duration = unsigned_number(std::numeric_limits<std::uint64_t>::max());
      } else if (key == "isPartial") {
        mark(seen, kPartial);
        partial = boolean();
      } else if (key == "itemsScanned") {
        mark(seen, kItems);
        items = unsigned_number(std::numeric_limits<std::uint64_t>::max());
      } else if (key == "stopReason") {
        mark(seen, kStop);
        if (!null_next()) stop = string();
      } else if (key == "treeVersion") {
        mark(seen, kVersion);
        // The limit passed in keeps the value within 32 bits, so the cast loses nothing;
        // 4294967296 fails instead of wrapping to 0.
        version = static_cast<std::uint32_t>(unsigned_number(std::numeric_limits<std::uint32_t>::max()));
      } else {
        unknown(others, key);
        skip_value();
      }
    });
    constexpr unsigned kRequired = kResult | kCompleted | kDuration;
    // Also catches a missing `result`, which would leave the key already written without a value.
    if ((seen & kRequired) != kRequired) fail();
    out_ += ",\"completedAtUnixMs\":";
    append_number(out_, completed);
    out_ += ",\"durationMs\":";
    append_number(out_, duration);
    out_ += ",\"isPartial\":";
    out_ += partial ? "true" : "false";
    out_ += ",\"itemsScanned\":";
    append_number(out_, items);
    out_ += ",\"stopReason\":";
    if (stop)
      append_text(out_, *stop);
    else
      out_ += "null";
    out_ += ",\"treeVersion\":";
    append_number(out_, version);
    out_ += '}';
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string& out_;
};

}  // namespace

std::optional<std::string> rewrite_cached_disk_scan_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::string out;
  // A text already in the written form comes out at the same length, so this one allocation is
  // enough. The output can be longer when missing keys are filled in, and the string then grows as
  // usual.
  out.reserve(text.size());
  // Comes after the reserve, because it needs the allocated buffer, and before the first bytes are
  // written into it.
  platform::prefer_large_pages(out.data(), out.capacity());
  if (!RecordRewriter(text, out).run()) return std::nullopt;
  return out;
}

}  // namespace ondra::storage
