#pragma once
// The probe of each provider, in the provider table's order: what the refresh worker runs,
// one thread per enabled provider.

#include <array>
#include <string_view>

#include "usage/probe_context.hpp"
#include "usage/probes/antigravity_probe.hpp"
#include "usage/probes/api_key_probes.hpp"
#include "usage/probes/claude_probe.hpp"
#include "usage/probes/codex_probe.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

// A probe never fails with an error value: every failure is an "unavailable" entry with its
// Portuguese reason. It blocks its thread for at most its bounds.
using ProviderProbe = ProviderUsage (*)(const ProbeContext& context);

struct ProbeRow {
  std::string_view id;
  ProviderProbe probe;
};

inline constexpr std::array<ProbeRow, 5> kProviderProbes{{
    {"claude", read_claude_usage},
    {"codex", read_codex_usage},
    {"antigravity", read_antigravity_usage},
    {"openrouter", read_openrouter_usage},
    {"opencode-go", read_opencode_go_usage},
}};

// The probe of a provider id; nothing for an id outside the table.
inline ProviderProbe probe_for(std::string_view id) {
  for (const auto& row : kProviderProbes)
    if (row.id == id) return row.probe;
  return nullptr;
}

}  // namespace ondra::usage
