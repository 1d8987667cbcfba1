#include "core/json.hpp"

#include <gtest/gtest.h>

#include "core/numbers.hpp"

namespace ondra::core {
namespace {

TEST(JsonF32, WritesTheShortestFormOfTheFloat) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.2f, "0.2"}, {12.5f, "12.5"}, {1.0f / 3.0f, "0.33333334"}, {100.0f, "100.0"}, {-0.1f, "-0.1"}};
  for (const auto& c : cases) EXPECT_EQ(json_f32(c.value).dump(), c.text);
}

TEST(Json, KeepsTheOrderRecordsWriteTheirKeys) {
  Json record = Json::object();
  record["zeta"] = 1;
  record["alpha"] = json_optional(std::optional<int>{});
  EXPECT_EQ(dump_compact(record), R"({"zeta":1,"alpha":null})");
}

TEST(ParseJsonStrict, RefusesWhatLenientReadingWouldAccept) {
  struct Case {
    const char* text;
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
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).ok(), c.accepted) << c.text;
}

TEST(MeasuredValue, WritesBothKeys) {
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<float>::of(0.2f))), R"({"value":0.2,"unavailableReason":null})");
  EXPECT_EQ(dump_compact(to_json(MeasuredValue<float>::unavailable("Sem leitura"))),
            R"({"value":null,"unavailableReason":"Sem leitura"})");
}

TEST(Numbers, RoundsHalvesAwayFromZeroAndFormatsWindowsErrors) {
  EXPECT_DOUBLE_EQ(round_one_decimal(0.25), 0.3);
  EXPECT_DOUBLE_EQ(round_one_decimal(-0.25), -0.3);
  EXPECT_DOUBLE_EQ(round_one_decimal(7.94), 7.9);
  EXPECT_EQ(windows_error_text("Acesso negado.\r\n", 5), "Acesso negado. (0x00000005)");
  EXPECT_EQ(windows_error_text("", 0x80070005u), "0x80070005");
}

}  // namespace
}  // namespace ondra::core
