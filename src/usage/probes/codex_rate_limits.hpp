#pragma once
// The rate-limit answer that every Codex source delivers (the official request, the session
// logs, the app-server), in any of its spellings of keys.

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

// When an answer is judged: `now_unix_ms` decides whether a reset has passed; a relative
// reset ("resets in so many seconds") counts from `answered_at_unix_ms`, the moment the
// answer was given (a session log's own time), never later than now.
struct CodexAnswerTimes {
  std::int64_t now_unix_ms = 0;
  std::int64_t answered_at_unix_ms = 0;
  static CodexAnswerTimes at(std::int64_t now_unix_ms) { return {now_unix_ms, now_unix_ms}; }
};

// At most this many limits of the per-limit map are read (two windows each), in byte order
// of their ids: an answer naming thousands must not make thousands of windows.
inline constexpr std::size_t kMostCodexExtraLimits = 6;

// An "available" Codex entry with at least one window, or nothing when the answer yields no
// window (the probe then goes on with its next source).
std::optional<ProviderUsage> parse_codex_rate_limits(const core::Json& answer, std::string_view source,
                                                     const CodexAnswerTimes& times);

std::optional<QuotaWindow> parse_codex_window(std::string_view id, std::string_view label, const core::Json* value,
                                              const CodexAnswerTimes& times);

}  // namespace ondra::usage
