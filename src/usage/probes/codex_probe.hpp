#pragma once
// Codex: the official usage request with the token the Codex tool keeps in its home folder,
// else the newest session logs it wrote, else its own app-server asked over JSON-RPC.

#include <optional>
#include <string>

#include "usage/probe_context.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

ProviderUsage read_codex_usage(const ProbeContext& context);

// CODEX_HOME when set and not empty, else the user's profile folder joined with ".codex".
std::optional<std::string> codex_home(const ProbeContext& context);

}  // namespace ondra::usage
