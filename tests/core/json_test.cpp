/*
 * Pins down how JSON is written and read: the exact text of numbers and records, what the parsers
 * refuse, and the error messages of the field reader. The streaming writer is checked against the
 * document dump, so the two ways of writing have to agree byte for byte. The measured value tests
 * cover both the JSON a value turns into and the type text the page is given for it. Most checks
 * compare complete strings, so a change in spacing, key order or wording shows up here.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/numbers.hpp"

namespace ondra::core {
namespace {

// Widened to double, 0.2f would print as 0.20000000298023224; the text must be the shortest that
// still identifies the float. A whole number keeps its ".0", so 100 is written as "100.0".
TEST(JsonF32, WritesTheShortestFormOfTheFloat) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.2f, "0.2"}, {12.5f, "12.5"}, {1.0f / 3.0f, "0.33333334"}, {100.0f, "100.0"}, {-0.1f, "-0.1"}};
  for (const auto& c : cases) EXPECT_EQ(json_f32(c.value).dump(), c.text);
}

TEST(Json, KeepsTheOrderRecordsWriteTheirKeys) {
  Json record = Json::object();
  // The keys go in against alphabetical order, so a sorted object type would fail here. The empty
  // optional is written as null; its key is not left out.
  record["zeta"] = 1;
  record["alpha"] = json_optional(std::optional<int>{});
  EXPECT_EQ(dump_compact(record), R"({"zeta":1,"alpha":null})");
}

// The repeated key is refused at any depth, while the byte order mark and anything but whitespace
// after the value are refused too. The rows holding a NUL give their length explicitly, because a
// string_view made from a plain literal would stop at the NUL and test only the valid part.
TEST(ParseJsonStrict, RefusesWhatLenientReadingWouldAccept) {
  struct Case {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {R"({"a":1,"b":[1,2]})", true},
      {" {\"a\":1} \n", true},
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"b":1,"b":1}})", false},
      {R"([{"k":1},{"k":2}])", true},  // the same key in sibling objects is fine
      {"\xEF\xBB\xBF{\"a\":1}", false},
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
      {"", false},
      {std::string_view("123\0garbage", 11), false},  // a NUL is never valid JSON text
      {std::string_view("{\"a\":1}\0", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).ok(), c.accepted) << c.text;
}

TEST(ParseJson, RefusesDeepNestingBeforeParsing) {
  // One pair of brackets per level, so the limit itself passes and one level more is refused.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonNesting)).ok());
  EXPECT_FALSE(parse_json(nested(kMaxJsonNesting + 1)).ok());
  EXPECT_FALSE(parse_json_strict(nested(kMaxJsonNesting + 1)).ok());
  // Far past any stack: refused by the cheap pass, not by a crash.
  const std::string hostile = std::string(200'000, '{');
  // The text is also unclosed, yet the error is about depth: the nesting check comes before any
  // syntax error.
  EXPECT_EQ(parse_json(hostile).error(), "JSON nested deeper than 512 levels");
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_TRUE(json_nesting_within(R"(["\"[[[[", "{{{{"])", 1));
  // Object, array and inner object make three levels, one over the limit of 2.
  EXPECT_FALSE(json_nesting_within(R"({"a":[{}]})", 2));
  EXPECT_EQ(parse_json(std::string_view("1\0", 2)).error(), "a NUL byte in the JSON text");
}

TEST(JsonWriter, WritesWhatTheDocumentWouldDump) {
  std::string text;
  JsonWriter out(text);
  out.begin_object();
  // Covers a quote, a backslash, a line feed, two control bytes and multi-byte letters in one
  // string.
  out.key("name").value("a\"b\\c\n\x01\x7f ação");
  // 0xFF is never valid in UTF-8. The test does not fix what it turns into, only that both ways of
  // writing treat it alike.
  out.key("bad").value("x\xFFy");
  // The largest 64-bit value would lose digits if it passed through a double.
  out.key("n").value(std::uint64_t{18446744073709551615ull});
  out.key("i").value(std::int64_t{-5});
  out.key("flag").value(false);
  out.key("none").optional(std::optional<int>{});
  out.key("f").value(json_f32(0.2f));
  out.key("list").begin_array();
  // Empty containers and neighbours in one array check that commas go between elements and not
  // after an opening bracket.
  out.begin_object().end_object();
  out.value(1).begin_array().end_array();
  out.end_array();
  out.end_object();

  Json document = Json::object();
  document["name"] = "a\"b\\c\n\x01\x7f ação";
  document["bad"] = "x\xFFy";
  document["n"] = std::uint64_t{18446744073709551615ull};
  document["i"] = -5;
  document["flag"] = false;
  document["none"] = nullptr;
  document["f"] = json_f32(0.2f);
  document["list"] = Json::array({Json::object(), 1, Json::array()});
  EXPECT_EQ(text, dump_compact(document));
}

TEST(JsonRecordReader, ReadsFieldsWithTheStrictReadersTexts) {
  const Json record = Json::parse(R"({"name":"a","id":7,"ids":[1,2],"extra":{"x":1},"nothing":null})");
  JsonRecordReader fields(record, "struct Item");
  EXPECT_EQ(fields.required<std::string>("name"), "a");
  EXPECT_EQ(fields.required<std::uint32_t>("id"), 7u);
  EXPECT_EQ(fields.optional<std::vector<std::uint32_t>>("ids", {}), (std::vector<std::uint32_t>{1, 2}));
  // A missing key and an explicit null both give the fallback; without a fallback, null gives
  // nullopt. Neither counts as an error, so ok() still holds at the end.
  EXPECT_EQ(fields.optional<std::uint64_t>("absent", 1), 1u);
  EXPECT_EQ(fields.optional<std::uint64_t>("nothing", 1), 1u);
  EXPECT_EQ(fields.optional<std::string>("nothing"), std::nullopt);
  EXPECT_TRUE(fields.ok());

  struct Case {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","id":"7"})", "invalid type: string \"7\", expected u32"},
      {R"({"name":"a","id":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","id":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"name":"a","id":1,"ids":{}})", "invalid type: a map, expected a sequence"},
      {R"({"name":"a","id":1,"ids":[true]})", "invalid type: boolean `true`, expected u32"},
      {R"([1])", "invalid type: a sequence, expected struct Item"},
  };
  // The three reads run on regardless of failures, and the expected text is that of the first one:
  // an empty object lacks both `name` and `id`, but only `name` is reported. 4294967296 is 2^32,
  // one past the largest u32.
  for (const auto& c : cases) {
    const Json json = Json::parse(c.json);
    JsonRecordReader reader(json, "struct Item");
    (void)reader.required<std::string>("name");
    (void)reader.required<std::uint32_t>("id");
    (void)reader.optional<std::vector<std::uint32_t>>("ids", {});
    EXPECT_EQ(reader.error(), c.error) << c.json;
  }
}

// Both keys are written in either state, with null for the one that does not apply.
TEST(MeasuredValue, WritesBothKeys) {
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<float>::of(0.2f))), R"({"value":0.2,"unavailableReason":null})");
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<float>::unavailable("Sem leitura"))),
            R"({"value":null,"unavailableReason":"Sem leitura"})");
}

// The page declares one generic record; each member names it with its argument.
TEST(MeasuredValue, SchemaIsGenericOverItsValue) {
  // TypeParameter stands in for the value's type, so the schema says "T | null" where a concrete
  // type would otherwise appear.
  const RecordSchema& schema = schema_of<MeasuredValue<TypeParameter>>();
  EXPECT_EQ(schema.name, "MeasuredValue");
  EXPECT_EQ(schema.type_parameter, "T");
  ASSERT_EQ(schema.fields.size(), 2u);
  EXPECT_EQ(schema.fields[0].key, "value");
  EXPECT_EQ(schema.fields[0].type, "T | null");
  EXPECT_EQ(schema.fields[0].presence, KeyPresence::always);
  EXPECT_EQ(schema.fields[1].key, "unavailableReason");
  EXPECT_EQ(schema.fields[1].type, "string | null");
  EXPECT_EQ(schema.fields[1].presence, KeyPresence::always);

  // Integers and floats both become the page's number, and a vector adds brackets to its element's
  // type.
  EXPECT_EQ(page_type<MeasuredValue<std::string>>(), "MeasuredValue<string>");
  EXPECT_EQ(page_type<MeasuredValue<std::uint64_t>>(), "MeasuredValue<number>");
  EXPECT_EQ(page_type<MeasuredValue<float>>(), "MeasuredValue<number>");
  EXPECT_EQ(page_type<MeasuredValue<std::vector<std::string>>>(), "MeasuredValue<string[]>");
}

TEST(MeasuredValue, WritesEachKindOfValue) {
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<std::string>::of("GPU"))),
            R"({"value":"GPU","unavailableReason":null})");
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<std::uint64_t>::of(18'446'744'073'709'551'615u))),
            R"({"value":18446744073709551615,"unavailableReason":null})");
  // JSON has no NaN, so the value is written as null. The reason stays null too, so both keys can
  // be null at once.
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<double>::of(std::nan("")))),
            R"({"value":null,"unavailableReason":null})");
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<float>::of(1.0f / 3.0f))),
            R"({"value":0.33333334,"unavailableReason":null})");
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<std::vector<std::string>>::of({"a", "b"}))),
            R"({"value":["a","b"],"unavailableReason":null})");
}

// 0.25 is exact in binary, so 2.5 tenths is a true half: it goes to 0.3, where rounding halves to
// even would give 0.2. The negative case mirrors it, and 7.94 is 79.4 tenths, which goes down to
// 7.9.
TEST(Numbers, RoundsHalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(round_one_decimal(0.25), 0.3);
  EXPECT_DOUBLE_EQ(round_one_decimal(-0.25), -0.3);
  EXPECT_DOUBLE_EQ(round_one_decimal(7.94), 7.9);
}

}  // namespace
}  // namespace ondra::core
