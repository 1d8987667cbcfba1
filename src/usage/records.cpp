/*
 * Turns the usage report into JSON text and back, and builds the entries that stand in where there
 * is no reading. Reading runs from the outside in: the parsed document, each provider, each
 * window, with one FieldReader per object. A reader carries on after a bad field and only
 * remembers it, so its verdict is asked for once, after the last field; a bad nested object ends
 * the reading at once. Either way the caller gets nothing instead of a report with gaps.
 */
#include "usage/records.hpp"

#include <cmath>
#include <limits>

#include "core/time.hpp"

namespace ondra::usage {

using core::Json;

// Ids are compared exactly, case included. The result points into the constant table, so it stays
// valid for the life of the program.
const ProviderRow* find_provider(std::string_view id) {
  for (const auto& row : kProviderTable)
    if (row.id == id) return &row;
  return nullptr;
}

std::string report_compact_text(const SubscriptionUsageReport& report) { return core::dump_compact(to_json(report)); }

std::string report_pretty_text(const SubscriptionUsageReport& report) { return core::dump_pretty(to_json(report)); }

namespace {

// Reading of one record's fields: a missing optional or a null reads as absent; a required
// key that is missing or null, or any value of the wrong type, makes the document invalid.
class FieldReader {
 public:
  // Keeps a reference, so the object must outlive the reader.
  explicit FieldReader(const Json& object) : object_(object) {}

  bool valid() const { return valid_; }

  // An empty text passes; only presence and type are checked.
  std::string required_text(const char* key) {
    const Json* value = find(key);
    if (!value || !value->is_string()) return invalid<std::string>();
    return value->get<std::string>();
  }

  std::optional<std::string> optional_text(const char* key) {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return invalid<std::optional<std::string>>();
    return value->get<std::string>();
  }

  std::optional<double> optional_number(const char* key) {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_number()) return invalid<std::optional<double>>();
    return value->get<double>();
  }

  // Takes whole numbers however they are written: 300 and 300.0 both read as 300, while 300.5 and
  // -1 make the document invalid.
  std::optional<std::uint64_t> optional_unsigned(const char* key) {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    auto whole = whole_number(*value);
    if (!whole || *whole < 0) return invalid<std::optional<std::uint64_t>>();
    // Read from the JSON value itself, as whole_number has capped anything above the signed range.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    return static_cast<std::uint64_t>(*whole);
  }

  std::optional<std::int64_t> optional_signed(const char* key) {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    auto whole = whole_number(*value);
    if (!whole) return invalid<std::optional<std::int64_t>>();
    return *whole;
  }

  // Absence is no error to the optional reader, so it is turned into one here. A present 0 passes,
  // since the test is on the optional and not on the number.
  std::uint64_t required_unsigned(const char* key) {
    if (auto value = optional_unsigned(key)) return *value;
    return invalid<std::uint64_t>();
  }

  std::int64_t required_signed(const char* key) {
    if (auto value = optional_signed(key)) return *value;
    return invalid<std::int64_t>();
  }

  // Absent means false, so a provider without the key counts as enabled.
  bool optional_flag(const char* key) {
    const Json* value = find(key);
    if (!value || value->is_null()) return false;
    if (!value->is_boolean()) return invalid<bool>();
    return value->get<bool>();
  }

  // The pointer leads into the document and must not outlive it. Null lets the caller skip its
  // loop; the reader is by then already marked invalid.
  const Json* required_array(const char* key) {
    const Json* value = find(key);
    if (!value || !value->is_array()) return invalid<const Json*>();
    return value;
  }

 private:
  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // A JSON number with no fractional part that fits a signed 64-bit integer. Unsigned
  // values above that range are still whole; they answer the largest signed value, which
  // only the unsigned reader uses (through the JSON value itself).
  static std::optional<std::int64_t> whole_number(const Json& value) {
    // Tested first, so that a value above the signed range is capped here and does not reach the
    // signed conversion below.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    const double d = value.get<double>();
    // Converting a double outside the target range is undefined, so the range is checked first.
    // The lower bound, -2^63, fits and is let through; 2^63 itself does not, hence the >=. 5.0
    // gives 5, 5.5 gives nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }

  template <class T>
  T invalid() {
    // Once cleared, the flag is never set again, so one bad field decides for the whole object.
    valid_ = false;
    return T{};
  }

  const Json& object_;
  bool valid_ = true;
};

std::optional<QuotaWindow> window_from_json(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  FieldReader fields(json);
  QuotaWindow window;
  window.id = fields.required_text("id");
  window.label = fields.required_text("label");
  window.used_percent = fields.optional_number("usedPercent");
  window.remaining_percent = fields.optional_number("remainingPercent");
  window.window_minutes = fields.optional_unsigned("windowMinutes");
  window.resets_at_unix_seconds = fields.optional_signed("resetsAtUnixSeconds");
  window.reset_description = fields.optional_text("resetDescription");
  window.unavailable_reason = fields.optional_text("unavailableReason");
  if (!fields.valid()) return std::nullopt;
  return window;
}

std::optional<ProviderUsage> provider_from_json(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  FieldReader fields(json);
  ProviderUsage usage;
  usage.id = fields.required_text("id");
  usage.provider = fields.required_text("provider");
  usage.subtitle = fields.required_text("subtitle");
  usage.plan = fields.optional_text("plan");
  usage.environment = fields.optional_text("environment");
  usage.status = fields.required_text("status");
  if (const Json* windows = fields.required_array("windows")) {
    for (const auto& item : *windows) {
      // One bad window rejects its provider, and with it the whole report.
      auto window = window_from_json(item);
      if (!window) return std::nullopt;
      usage.windows.push_back(std::move(*window));
    }
  }
  usage.credits_remaining = fields.optional_number("creditsRemaining");
  usage.credits_total = fields.optional_number("creditsTotal");
  usage.credits_used = fields.optional_number("creditsUsed");
  usage.reset_credits_available = fields.optional_unsigned("resetCreditsAvailable");
  usage.sampled_at_unix_ms = fields.optional_signed("sampledAtUnixMs");
  usage.source = fields.required_text("source");
  usage.unavailable_reason = fields.optional_text("unavailableReason");
  usage.disabled = fields.optional_flag("disabled");
  if (!fields.valid()) return std::nullopt;
  return usage;
}

}  // namespace

// An empty provider list is accepted, and neither the ids nor the status texts are checked against
// the known ones.
std::optional<SubscriptionUsageReport> parse_subscription_usage_report(std::string_view text) {
  auto document = core::parse_json_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  FieldReader fields(*document);
  SubscriptionUsageReport report;
  if (const Json* providers = fields.required_array("providers")) {
    for (const auto& item : *providers) {
      auto usage = provider_from_json(item);
      if (!usage) return std::nullopt;
      report.providers.push_back(std::move(*usage));
    }
  }
  report.sampled_at_unix_ms = fields.required_signed("sampledAtUnixMs");
  report.duration_ms = fields.required_unsigned("durationMs");
  report.privacy_note = fields.required_text("privacyNote");
  report.scan_status = fields.required_text("scanStatus");
  if (!fields.valid()) return std::nullopt;
  return report;
}

// The sample time stays absent and the entry counts as enabled.
ProviderUsage blank_provider_usage(std::string_view id, std::string_view provider, std::string_view subtitle,
                                   std::string_view source, std::string_view reason) {
  ProviderUsage usage;
  usage.id = id;
  usage.provider = provider;
  usage.subtitle = subtitle;
  usage.status = kStatusUnavailable;
  usage.source = source;
  usage.unavailable_reason = std::string(reason);
  return usage;
}

ProviderUsage failed_provider_usage(std::string_view id) {
  const ProviderRow* row = find_provider(id);
  // An id without a row stands in for the provider's name, with an empty subtitle.
  if (!row) return blank_provider_usage(id, id, "", kFailedSource, kFailedReason);
  return blank_provider_usage(row->id, row->provider, row->subtitle, kFailedSource, kFailedReason);
}

// Only the report carries a sample time; its entries have none, as nothing was read for them yet.
SubscriptionUsageReport placeholder_usage_report(std::string_view scan_status) {
  SubscriptionUsageReport report;
  for (const auto& row : kProviderTable)
    report.providers.push_back(
        blank_provider_usage(row.id, row.provider, row.subtitle, kPlaceholderSource, kPlaceholderReason));
  report.sampled_at_unix_ms = static_cast<std::int64_t>(core::now_unix_ms());
  report.duration_ms = 0;
  report.scan_status = scan_status;
  return report;
}

}  // namespace ondra::usage
