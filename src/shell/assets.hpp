#pragma once
// The built page stored inside the executable: each file one brotli stream under its exact
// key ("/index.html", "/assets/..."), decompressed anew for every request, and the HTML pages
// prepared with fresh style nonces and their content security policy.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ondra::shell {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> blob;  // one brotli stream
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;  // sorted by key, bytewise
  // SHA-256 sources ("'sha256-...'") of the shell's own scripts that run in the page.
  std::span<const std::string_view> script_hashes;
};

// The table generated from the built page at build time.
AssetTable embedded_asset_table();

// Placeholders in the page that every HTML answer replaces with a fresh number.
inline constexpr std::string_view kStyleNoncePlaceholder = "__ONDRA_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__ONDRA_SCRIPT_NONCE__";

// By exact key; null when the key is not in the table.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// Empty when the blob is not a complete brotli stream.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// By the key's extension; "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view key);

using NonceSource = std::function<std::uint64_t()>;

// Unpredictable 64-bit numbers from the system's random source.
std::uint64_t random_nonce();

struct PreparedPage {
  std::string html;
  std::string policy;  // the Content-Security-Policy header's value
};

// Replaces every placeholder occurrence with its own nonce and adds "'nonce-N'" to style-src
// or script-src for each, plus "'self'" and the shell's script hashes to script-src.
// `policy_directives` is the configured policy, as "name source source" texts.
PreparedPage prepare_html_page(std::string_view html, std::span<const std::string> policy_directives,
                               std::span<const std::string_view> script_hashes, const NonceSource& next_nonce);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;
};

// The answer of the shell's scheme for a request path (the key, leading "/" included).
AssetResponse serve_asset(const AssetTable& table, std::span<const std::string> policy_directives,
                          std::string_view path, const NonceSource& next_nonce);

}  // namespace ondra::shell
