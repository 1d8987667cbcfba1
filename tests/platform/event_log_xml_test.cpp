// The reader of wevtutil's rendered events over the shapes the tool prints: every event on one
// line, events broken over lines, both quote styles, entities, and answers cut short.
#include "platform/event_log_xml.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace ondra::platform {
namespace {

using DataList = std::vector<std::pair<std::string, std::string>>;

// Pairs in a list, not a map, so the comparison also covers the order of the items and any
// repeated names.
DataList data_of(const RenderedEvent& event) {
  DataList items;
  for (const auto& item : event.data()) items.emplace_back(item.name, item.text);
  return items;
}

// One inner list per event, so a test sees both how many events were found and which data belongs
// to which.
std::vector<DataList> data_per_event(std::string_view output) {
  std::vector<DataList> events;
  for (const auto& event : read_rendered_events(output)) events.push_back(data_of(event));
  return events;
}

TEST(EventLogXml, ReadsEachEventAndItsDataWhateverTheLineBreaks) {
  struct Case {
    std::string label;
    std::string output;
    std::vector<DataList> expected;
  };
  // The two events name their items in opposite order, so the expected lists hold only if document
  // order is kept.
  const DataList onedrive = {{"TotalTime", "2300"}, {"Name", "OneDrive.exe"}};
  const DataList spotify = {{"Name", "Spotify.exe"}, {"TotalTime", "999"}};
  // An event needs no end tag to be reported: the end of the output or the start of the next event
  // closes it with the data read so far. Data inside a comment is skipped. References are decoded
  // in texts and attributes but left alone in CDATA, and an item without a Name gets an empty one.
  const Case cases[] = {
      {"one line per event, as wevtutil prints them",
       "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><EventID>101</EventID>"
       "<TimeCreated SystemTime='2026-12-15T08:02:11.4468112Z'/></System><EventData><Data Name='TotalTime'>2300"
       "</Data><Data Name='Name'>OneDrive.exe</Data></EventData></Event>\r\n"
       "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><EventID>101</EventID>"
       "</System><EventData><Data Name='Name'>Spotify.exe</Data><Data Name='TotalTime'>999</Data></EventData>"
       "</Event>\r\n",
       {onedrive, spotify}},
      {"every event on a single line",
       "<Event><EventData><Data Name='TotalTime'>2300</Data><Data Name='Name'>"
       "OneDrive.exe</Data></EventData></Event><Event><EventData><Data "
       "Name=\"Name\">Spotify.exe</Data><Data Name=\"TotalTime\">999</Data>"
       "</EventData></Event>",
       {onedrive, spotify}},
      {"broken over lines, tags too",
       "<?xml version='1.0' encoding='UTF-8'?>\n<Event\n  xmlns='x'>\n  <EventData>\n    <Data\n      "
       "Name = 'TotalTime' >2300</Data>\n    <!-- a comment <Data Name='Name'>no</Data> -->\n    "
       "<Data Name='Name'>OneDrive.exe</Data>\n  </EventData>\n</Event >\n",
       {onedrive}},
      {"a namespace prefix on every element",
       "<e:Event xmlns:e='x'><e:EventData><e:Data Name='TotalTime'>2300</e:Data><e:Data Name='Name'>OneDrive.exe"
       "</e:Data></e:EventData></e:Event>",
       {onedrive}},
      {"cut short: the last event never ends",
       "<Event><EventData><Data Name='TotalTime'>2300</Data><Data Name='Name'>OneDrive.exe</Data></EventData>"
       "</Event>\r\n<Event><EventData><Data Name='Name'>Spotify.exe</Data><Data Name='TotalTime'>999</Data>",
       {onedrive, spotify}},
      {"an event opened before the previous one ended",
       "<Event><EventData><Data Name='TotalTime'>2300</Data><Data Name='Name'>OneDrive.exe</Data>\r\n"
       "<Event><EventData><Data Name='Name'>Spotify.exe</Data><Data Name='TotalTime'>999</Data></EventData>"
       "</Event>",
       {onedrive, spotify}},
      {"entities in texts and attributes, CDATA as written",
       "<Event><EventData><Data Name='A&amp;B'>Tom &amp; Jerry &lt;3 &#233;&#xE9; &quot;x&quot; &apos;</Data>"
       "<Data Name=\"it's\"><![CDATA[a &amp; <b>]]></Data><Data>no name</Data></EventData></Event>",
       {{{"A&B", "Tom & Jerry <3 éé \"x\" '"}, {"it's", "a &amp; <b>"}, {"", "no name"}}}},
      {"nothing but an error text", "Falha ao ler os eventos. O canal não existe.\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(data_per_event(c.output), c.expected) << c.label;
}

TEST(EventLogXml, FindsAttributesAndTextsOfOneEvent) {
  // The first event has text in two places and attributes on several elements, while the second
  // has a TimeCreated without any attribute, to show that nothing carries over from one event to
  // the next.
  const auto events = read_rendered_events(
      "<Event><System><Provider Name='System Restore'/><TimeCreated SystemTime=\"2024-05-01T10:20:41Z\"/>"
      "</System><EventData><Data>Ondra antes de desinstalar AT&amp;T</Data></EventData><RenderingInfo "
      "Culture='pt-BR'><Message>Ponto criado (Descrição = Ondra antes de desinstalar AT&amp;T).</Message>"
      "</RenderingInfo></Event>\r\n<Event><System><TimeCreated/></System></Event>");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first_attribute("SystemTime"), "2024-05-01T10:20:41Z");
  // The search covers the whole event in document order and is not tied to one element; here the
  // Provider comes first.
  EXPECT_EQ(events[0].first_attribute("Name"), "System Restore");
  // The search runs on decoded text: the output has AT&amp;T, and the caller asks for AT&T.
  EXPECT_TRUE(events[0].text_contains("desinstalar AT&T"));
  // An empty search text is found in an event, as with an ordinary substring search.
  EXPECT_TRUE(events[0].text_contains(""));
  // Texts of two elements are not joined into one.
  EXPECT_FALSE(events[0].text_contains("AT&TPonto"));
  // A missing attribute is reported as no value, which a caller can tell apart from an empty one.
  EXPECT_EQ(events[1].first_attribute("SystemTime"), std::nullopt);
  EXPECT_FALSE(events[1].text_contains("AT&T"));
}

TEST(EventLogXml, DecodesReferencesAndKeepsWhatIsNone) {
  // Numeric references may be decimal or hexadecimal, with x in either case: 65, x42 and X43 give
  // ABC, and 128512 becomes a four-byte UTF-8 character. Zero, a surrogate such as D800, anything
  // above 10FFFF and a number too large for 32 bits each become the replacement character EF BF
  // BD. What is not a complete, known reference stays as written, such as &nbsp;, a bare &, digits
  // followed by a letter, or &amp without its semicolon.
  const std::pair<std::string, std::string> cases[] = {
      {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;", "a <b> & \"c\" 'd'"},
      {"&#65;&#x42;&#X43;&#128512;", "ABC\xF0\x9F\x98\x80"},
      {"&#0; &#xD800; &#x110000; &#99999999999;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"AT&T; &nbsp; & &; &#; &#x; &#12a;", "AT&T; &nbsp; & &; &#; &#x; &#12a;"},
      {"fish & chips; served", "fish & chips; served"},
      {"trailing &amp", "trailing &amp"},
  };
  // The input is printed on a mismatch, since the cases have no labels of their own.
  for (const auto& [text, expected] : cases) EXPECT_EQ(decode_xml_entities(text), expected) << text;
}

}  // namespace
}  // namespace ondra::platform
