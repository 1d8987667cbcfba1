/*
 * Turns clock readings and RFC 3339 text into Unix times. The wall clock is first restated in
 * file-time units and then goes through the conversion that file times take, so both drop the same
 * remainder. The parser walks the text once with a single cursor: each helper moves it only when
 * it matches, and the first mismatch ends the parse with no value. The date checks must come
 * before the day count, which relies on a month from 1 to 12.
 */
#include "core/time.hpp"

namespace ondra::core {

namespace {
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000ULL;
}  // namespace

std::uint64_t unix_ms_from_file_time(std::uint64_t file_time) {
  // The subtraction below is unsigned, so an earlier time would wrap to a huge one.
  if (file_time < kUnixEpochAsFileTime) return 0;
  const std::uint64_t since_epoch = file_time - kUnixEpochAsFileTime;
  // 12,345,678 units are 1 whole second with 2,345,678 left over, which gives 1000 + 234 = 1234
  // ms.
  return since_epoch / kFileTimeUnitsPerSecond * 1000 + (since_epoch % kFileTimeUnitsPerSecond) / 10'000;
}

std::uint64_t now_unix_ms() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 reads as a negative offset, which the formula turns into 0.
  const long long units = since_epoch / 100;
  // A sum below zero would wrap to a huge file time in the cast, so it is replaced by 0
  // beforehand.
  const std::uint64_t file_time =
      units < 0 && static_cast<std::uint64_t>(-units) > kUnixEpochAsFileTime
          ? 0
          : static_cast<std::uint64_t>(static_cast<long long>(kUnixEpochAsFileTime) + units);
  return unix_ms_from_file_time(file_time);
}

std::uint64_t elapsed_ms_between(Instant start, Instant now) {
  // A negative difference would turn into a huge count in the unsigned cast.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

namespace {

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // `pos` changes only after the last digit has passed, so a failed call leaves the cursor where
  // it was.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table. February has 29 days in 2000 but 28 in
// 1900.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int year, int month, int day) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // 1970-01-01 counts as month 10 of 1969: (153 * 10 + 2) / 5 + 1 - 1 = day 306. With era 4 and
  // year 369 of it, the sum is 584388 + 135080 - 719468 = 0.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || *month < 1 || *month > 12 || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  const auto hour = digits(text, pos, 2);
  if (!hour || *hour > 23 || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || *minute > 59 || !expect(text, pos, ':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  // Second 60 simply counts on, so 23:59:60 yields the same Unix second as the following midnight.
  if (!second || *second > 60) return std::nullopt;  // 60: a leap second

  std::int64_t nanoseconds = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    // Digits beyond the ninth are consumed but dropped. ".5" reads as 5 and is then padded by
    // eight zeros to 500,000,000.
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++count)
      if (count < 9) nanoseconds = nanoseconds * 10 + (text[pos] - '0');
    if (count == 0) return std::nullopt;
    for (; count < 9; ++count) nanoseconds *= 10;
  }

  std::int64_t offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto offset_hours = digits(text, pos, 2);
    if (!offset_hours || *offset_hours > 23 || !expect(text, pos, ':')) return std::nullopt;
    const auto offset_mins = digits(text, pos, 2);
    if (!offset_mins || *offset_mins > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -210.
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // The offset is subtracted to reach UTC: 10:00+02:00 is 08:00.
  const std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return Rfc3339Instant{seconds, nanoseconds};
}

std::optional<std::int64_t> parse_rfc3339_unix_ms(std::string_view text) {
  const auto instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  // The fraction counts forward even before 1970, so adding it rounds down: second -1 with
  // 999,999,999 ns gives -1000 + 999 = -1.
  return instant->unix_seconds * 1000 + instant->nanoseconds / 1'000'000;
}

}  // namespace ondra::core
