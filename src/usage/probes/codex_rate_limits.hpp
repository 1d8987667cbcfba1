#pragma once
// The rate-limit answer that every Codex source delivers (the official request, the session
// logs, the app-server), in any of its spellings of keys.

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

// An "available" Codex entry with at least one window, or nothing when the answer yields no
// window (the probe then goes on with its next source).
std::optional<ProviderUsage> parse_codex_rate_limits(const core::Json& answer, std::string_view source,
                                                     std::int64_t now_unix_ms);

std::optional<QuotaWindow> parse_codex_window(std::string_view id, std::string_view label, const core::Json* value,
                                              std::int64_t now_unix_ms);

}  // namespace ondra::usage
