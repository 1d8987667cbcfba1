/*
 * Turns a run of event XML into a list of pieces in one forward scan that skips what it cannot use
 * and reports no errors. read_rendered_events gives the text to an EventReader, whose position
 * only moves ahead: each step takes the text up to the next "<" or one piece of markup. A start
 * tag appends an element to the current piece and puts its index on the open stack, text goes to
 * the innermost open element, and an end tag shrinks the stack. finish_piece moves the piece to
 * the result, whose query methods then walk its flat element list.
 */
#include "platform/event_log_xml.hpp"

#include <charconv>

#include "core/text.hpp"

namespace ondra::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kEventElement = "Event";
// "&#" and more digits than any character needs, with room for leading zeros.
constexpr std::size_t kLongestReference = 32;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "/" and "=" count as ends so that "<a/>" and "a='b'" split without any space. Quotes do not, so
// a stray one is read as part of a name.
bool ends_name(char c) { return is_xml_space(c) || c == '>' || c == '/' || c == '='; }

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_xml_char(char32_t code_point) {
  if (code_point == 0x9 || code_point == 0xA || code_point == 0xD) return true;
  if (code_point < 0x20) return false;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
  return code_point <= 0x10FFFF && code_point != 0xFFFE && code_point != 0xFFFF;
}

// The character a reference between "&" and ";" stands for, or nothing when it is no
// reference this reader knows (it then stays as written).
std::optional<char32_t> reference_value(std::string_view reference) {
  if (reference == "lt") return U'<';
  if (reference == "gt") return U'>';
  if (reference == "amp") return U'&';
  if (reference == "quot") return U'"';
  if (reference == "apos") return U'\'';
  if (!reference.starts_with('#')) return std::nullopt;
  reference.remove_prefix(1);
  int base = 10;
  if (reference.starts_with('x') || reference.starts_with('X')) {
    base = 16;
    reference.remove_prefix(1);
  }
  if (reference.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // A number too large still moves `end` past all its digits, so the test for leftovers comes
  // first: "99999999999" passes it and becomes U+FFFD below, while "12a" stops at the "a" and
  // stays as written. "xE9" arrives here as "E9" in base 16, which is 233.
  const auto [end, error] = std::from_chars(reference.data(), reference.data() + reference.size(), value, base);
  if (end != reference.data() + reference.size()) return std::nullopt;
  // Out of range or no character XML allows: a reference all the same, to nothing readable.
  if (error != std::errc() || !is_xml_char(value)) return kReplacement;
  return static_cast<char32_t>(value);
}

// Walks the answer one tag or text run at a time, keeping the open elements of the current
// piece so that text lands on the element it belongs to.
class EventReader {
 public:
  explicit EventReader(std::string_view input) : input_(input) {}

  std::vector<RenderedEvent> read() {
    while (at_ < input_.size()) {
      const auto open = input_.find('<', at_);
      if (open == std::string_view::npos) {
        add_text(decode_xml_entities(input_.substr(at_)));
        break;
      }
      if (open > at_) add_text(decode_xml_entities(input_.substr(at_, open - at_)));
      at_ = open;
      read_markup();
    }
    finish_piece();
    // The list is moved out of the reader, so one reader serves one call.
    return std::move(events_);
  }

 private:
  std::string_view rest() const { return input_.substr(at_); }

  // Moves past `terminator` after the current position, or to the end when it never comes.
  std::string_view take_until(std::string_view terminator, std::size_t skip) {
    // `skip` is the length of the opening mark already matched, so the search cannot find the
    // terminator inside that mark. At least that many characters must remain, or substr throws.
    // The returned text leaves the terminator out.
    const auto start = at_ + skip;
    const auto end = input_.find(terminator, start);
    if (end == std::string_view::npos) {
      at_ = input_.size();
      return input_.substr(start);
    }
    at_ = end + terminator.size();
    return input_.substr(start, end - start);
  }

  void read_markup() {
    const auto text = rest();
    // The longer openings are tested before the plain "<!", which would match them too and end a
    // comment or CDATA section at its first ">".
    if (text.starts_with("<!--")) {
      take_until("-->", 4);
    } else if (text.starts_with("<![CDATA[")) {
      add_text(std::string(take_until("]]>", 9)));
    } else if (text.starts_with("<?")) {
      take_until("?>", 2);
    } else if (text.starts_with("<!")) {
      take_until(">", 2);
    } else if (text.starts_with("</")) {
      read_end_tag();
    } else if (text.size() > 1 && !ends_name(text[1])) {
      read_start_tag();
    } else {
      // A lone "<" is no markup; it is kept as the text it is.
      add_text("<");
      // Without this step the next search would find the same "<" again and never end.
      ++at_;
    }
  }

  std::string_view read_name() {
    const auto start = at_;
    while (at_ < input_.size() && !ends_name(input_[at_])) ++at_;
    return input_.substr(start, at_ - start);
  }

  void skip_space() {
    while (at_ < input_.size() && is_xml_space(input_[at_])) ++at_;
  }

  void read_end_tag() {
    at_ += 2;
    const auto name = local_name(read_name());
    take_until(">", 0);
    // An event's end closes the piece whatever is still open in it, so it needs no search of the
    // stack.
    if (name == kEventElement) {
      finish_piece();
      return;
    }
    // Searches from the innermost element outward, and closes what was left open inside the match:
    // with Event, System and Provider open, "</System>" leaves only Event. An end tag that matches
    // nothing changes nothing.
    for (auto open = open_.size(); open-- > 0;) {
      if (piece_.elements[open_[open]].name == name) {
        open_.resize(open);
        return;
      }
    }
  }

  void read_start_tag() {
    ++at_;
    EventElement element;
    element.name = std::string(local_name(read_name()));
    bool closed = false;
    while (at_ < input_.size()) {
      skip_space();
      if (at_ >= input_.size()) break;
      if (input_[at_] == '>') {
        ++at_;
        break;
      }
      // A "/" without ">" right after it is stepped over, and attributes go on being read.
      if (input_[at_] == '/') {
        ++at_;
        if (at_ < input_.size() && input_[at_] == '>') {
          ++at_;
          closed = true;
          break;
        }
        continue;
      }
      read_attribute(element);
    }
    // An event that opens while another has not ended (an answer cut short) is an event of
    // its own.
    if (element.name == kEventElement && !piece_.elements.empty()) finish_piece();
    // Added only after the check above, so a new Event becomes the first element of its own piece.
    // A tag cut off by the end of the input is still kept, with the attributes read so far.
    piece_.elements.push_back(std::move(element));
    // A self-closed element never goes on the stack, so text after it belongs to its parent. The
    // stack holds indices because a growing vector would leave pointers dangling.
    if (!closed) open_.push_back(piece_.elements.size() - 1);
  }

  void read_attribute(EventElement& element) {
    const auto name = read_name();
    // The caller has already dealt with spaces, ">" and "/", so only "=" can give an empty name
    // here.
    if (name.empty()) {
      // A stray "=" where a name belongs.
      ++at_;
      return;
    }
    skip_space();
    std::string value;
    if (at_ < input_.size() && input_[at_] == '=') {
      ++at_;
      skip_space();
      if (at_ < input_.size() && (input_[at_] == '\'' || input_[at_] == '"')) {
        const char quote = input_[at_];
        // Inside quotes, ">" and the other kind of quote are plain text. An attribute without "="
        // keeps an empty value.
        value = decode_xml_entities(take_until(std::string_view(&quote, 1), 1));
      } else {
        const auto start = at_;
        while (at_ < input_.size() && !is_xml_space(input_[at_]) && input_[at_] != '>') ++at_;
        value = decode_xml_entities(input_.substr(start, at_ - start));
      }
    }
    element.attributes.push_back(XmlAttribute{std::string(name), std::move(value)});
  }

  void add_text(const std::string& text) {
    // Text outside every element, such as the line breaks between events, is dropped. Otherwise
    // runs are joined: "<a>x<b>y</b>z</a>" gives "xz" for a and "y" for b.
    if (open_.empty()) return;
    piece_.elements[open_.back()].text += text;
  }

  void finish_piece() {
    if (!piece_.elements.empty()) events_.push_back(std::move(piece_));
    piece_ = RenderedEvent{};
    // The indices refer to the piece just moved away, so they must go with it.
    open_.clear();
  }

  std::string_view input_;
  std::size_t at_ = 0;
  RenderedEvent piece_;
  std::vector<std::size_t> open_;  // indices into piece_.elements, outermost first
  std::vector<RenderedEvent> events_;
};

}  // namespace

// The name must match exactly, prefix and case included. The pointer leads into this element and
// lasts only as long as its attribute list is unchanged.
const std::string* EventElement::attribute(std::string_view wanted) const {
  for (const auto& candidate : attributes)
    if (candidate.name == wanted) return &candidate.value;
  return nullptr;
}

std::vector<EventData> RenderedEvent::data() const {
  std::vector<EventData> items;
  for (const auto& element : elements) {
    if (element.name != "Data") continue;
    const auto* name = element.attribute("Name");
    items.push_back(EventData{name ? *name : std::string(), element.text});
  }
  return items;
}

std::optional<std::string> RenderedEvent::first_attribute(std::string_view wanted) const {
  for (const auto& element : elements)
    if (const auto* value = element.attribute(wanted)) return *value;
  return std::nullopt;
}

bool RenderedEvent::text_contains(std::string_view needle) const {
  // Needed for an event without elements, where the loop would answer false. Each element is
  // searched separately, so a needle spread over two of them is not found.
  if (needle.empty()) return true;
  for (const auto& element : elements)
    if (element.text.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<RenderedEvent> read_rendered_events(std::string_view output) { return EventReader(output).read(); }

std::string decode_xml_entities(std::string_view text) {
  std::string decoded;
  // Enough for the whole result, since no reference grows when decoded: even "&#0;" turns four
  // bytes into the three of U+FFFD.
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      decoded.append(text.substr(at));
      break;
    }
    decoded.append(text.substr(at, amp - at));
    const auto semicolon = text.find(';', amp + 1);
    // A reference is short; a far ";" belongs to other text.
    const auto value = semicolon != std::string_view::npos && semicolon - amp <= kLongestReference
                           ? reference_value(text.substr(amp + 1, semicolon - amp - 1))
                           : std::nullopt;
    // Only the "&" is given up, and the scan resumes right after it. In "&x &lt;" the first "&"
    // stays and "&lt;" is still decoded.
    if (!value) {
      decoded.push_back('&');
      at = amp + 1;
      continue;
    }
    core::append_utf8(decoded, *value);
    // Decoded characters are not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
    at = semicolon + 1;
  }
  return decoded;
}

}  // namespace ondra::platform
