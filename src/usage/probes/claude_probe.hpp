#pragma once
// Claude Code: the assistant's own "/usage" page when a WSL home holds its login, else the
// official usage endpoint with a local OAuth credential.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/probe_context.hpp"
#include "usage/probes/local_credential.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

ProviderUsage read_claude_usage(const ProbeContext& context);

// The credential of CLAUDE_CODE_OAUTH_TOKEN, or the best of the credentials files (Windows
// home folders first, then every WSL home).
std::optional<LocalCredential> claude_credential_candidates(const ProbeContext& context);

std::optional<LocalCredential> read_claude_credential_file(const std::string& path);

// The windows of the "/usage" page: the first session line and the first week line.
std::vector<QuotaWindow> parse_claude_usage_page(std::string_view output);

}  // namespace ondra::usage
