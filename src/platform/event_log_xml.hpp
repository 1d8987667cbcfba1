#pragma once
// wevtutil.exe's "/f:RenderedXml" answer, read element by element: the real tool prints each
// event as one line of XML, other renderings break it over many, attributes come between
// apostrophes or double quotes, and texts carry XML entities. The answer is no single
// document (one root per event, possibly cut short), so it is read leniently: a piece per
// event, whatever the line breaks, and whatever cannot be read is skipped rather than
// failing the rest.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::platform {

struct XmlAttribute {
  std::string name;   // as written, namespace prefix included
  std::string value;  // entities decoded
};

struct EventElement {
  std::string name;  // local name, without a namespace prefix
  std::vector<XmlAttribute> attributes;
  std::string text;  // the element's own character data, entities decoded, CDATA as written

  // The value of the first attribute named `attribute`, if any.
  const std::string* attribute(std::string_view attribute) const;
};

// One `<Data Name='...'>text</Data>` of an event; `name` is empty for a Data element without
// a Name attribute (System Restore writes its description that way).
struct EventData {
  std::string name;
  std::string text;
};

struct RenderedEvent {
  std::vector<EventElement> elements;  // in document order, the Event element itself included

  // Every Data element, in order.
  std::vector<EventData> data() const;
  // The value of the first attribute of that name on any element, in document order.
  std::optional<std::string> first_attribute(std::string_view attribute) const;
  // Whether the decoded text of one of its elements contains `needle` (an empty one always).
  bool text_contains(std::string_view needle) const;
};

// The events of the answer in its order. A piece ends at every `</Event>`; a new `<Event>`
// that opens before the previous one ended starts a piece of its own; what follows the last
// end is a piece too. Pieces without a single element are left out.
std::vector<RenderedEvent> read_rendered_events(std::string_view output);

// `&lt;`, `&gt;`, `&amp;`, `&quot;`, `&apos;` and character references (`&#233;`, `&#xE9;`)
// as the characters they stand for; a reference to no valid character becomes U+FFFD and
// anything else that starts with `&` stays as written.
std::string decode_xml_entities(std::string_view text);

}  // namespace ondra::platform
