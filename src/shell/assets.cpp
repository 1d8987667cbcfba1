/*
 * Answers page requests from a table of compressed files. serve_asset finds the entry,
 * decompresses it and picks the content type; an HTML page goes on through prepare_html_page,
 * which puts fresh nonces into the text and the matching sources into the policy. For that the
 * configured policy is split into an ordered list of directives, extended, and joined again into
 * one header value. Nothing is cached between requests, and the nonces come from a function the
 * caller passes in, so a fixed source gives repeatable pages.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace ondra::shell {

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The first word of a text is the directive's name and the others are its sources: "img-src
// 'self' data:" gives img-src with two sources. Repeated spaces make no empty words, and a text
// without words makes no directive.
std::vector<Directive> split_directives(std::span<const std::string> texts) {
  std::vector<Directive> directives;
  for (const std::string& text : texts) {
    Directive directive;
    std::size_t start = 0;
    while (start < text.size()) {
      // For the last word find answers npos, which min turns into the text's size; start then
      // becomes size + 1 and ends the loop.
      const std::size_t end = std::min(text.find(' ', start), text.size());
      if (end > start) {
        std::string word = text.substr(start, end - start);
        if (directive.name.empty())
          directive.name = std::move(word);
        else
          directive.sources.push_back(std::move(word));
      }
      start = end + 1;
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

// Appends an empty directive when the name is missing. The reference points into the vector, so a
// later call that appends may invalidate it.
Directive& directive_named(std::vector<Directive>& directives, std::string_view name) {
  auto found = std::ranges::find(directives, name, &Directive::name);
  if (found != directives.end()) return *found;
  return directives.emplace_back(Directive{std::string(name), {}});
}

std::string join_directives(const std::vector<Directive>& directives) {
  std::string policy;
  for (const Directive& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const std::string& source : directive.sources) policy += " " + source;
  }
  return policy;
}

// Replaces each occurrence with a new nonce; answers the nonces in order.
std::vector<std::uint64_t> replace_placeholders(std::string& html, std::string_view placeholder,
                                                const NonceSource& next_nonce) {
  std::vector<std::uint64_t> nonces;
  std::size_t at = 0;
  while ((at = html.find(placeholder, at)) != std::string::npos) {
    const std::uint64_t nonce = next_nonce();
    const std::string digits = std::to_string(nonce);
    html.replace(at, placeholder.size(), digits);
    // The search resumes behind the inserted digits, so replaced text is not scanned again.
    at += digits.size();
    nonces.push_back(nonce);
  }
  return nonces;
}

void add_nonce_sources(Directive& directive, const std::vector<std::uint64_t>& nonces) {
  for (std::uint64_t nonce : nonces) directive.sources.push_back("'nonce-" + std::to_string(nonce) + "'");
}

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  // The binary search relies on the table's bytewise order; in an unsorted table it could miss a
  // key that is there. It yields the first key not less than the wanted one, hence the test for
  // equality.
  auto found = std::ranges::lower_bound(table.entries, key, {}, &EmbeddedAsset::key);
  return found != table.entries.end() && found->key == key ? &*found : nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string output;
  std::size_t available_in = asset.blob.size();
  const std::uint8_t* next_in = asset.blob.data();
  std::array<std::uint8_t, 65536> buffer;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole blob is offered at once, so another round is needed only when the 64 KiB buffer was
  // too small. A request for more input means a truncated stream, which leaves the loop and counts
  // as a failure.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // Bytes left after the end of the stream fail the asset as well.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return output;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive: "/logo.PNG" gets the fallback type.
  for (const auto& [extension, type] : kTypes)
    if (ends_with(key, extension)) return type;
  return "application/octet-stream";
}

std::uint64_t random_nonce() {
  static thread_local std::random_device source;
  // Each draw fills 32 bits, the first one the upper half.
  return (static_cast<std::uint64_t>(source()) << 32) | source();
}

PreparedPage prepare_html_page(std::string_view html, std::span<const std::string> policy_directives,
                               std::span<const std::string_view> script_hashes, const NonceSource& next_nonce) {
  PreparedPage page{std::string(html), {}};
  std::vector<Directive> directives = split_directives(policy_directives);
  const auto style_nonces = replace_placeholders(page.html, kStyleNoncePlaceholder, next_nonce);
  // Without a style placeholder style-src stays untouched; creating it empty would forbid every
  // style.
  if (!style_nonces.empty()) add_nonce_sources(directive_named(directives, "style-src"), style_nonces);
  // This reference is used to the end of the function, so no directive may be appended after this
  // point.
  Directive& script_src = directive_named(directives, "script-src");
  if (std::ranges::find(script_src.sources, "'self'") == script_src.sources.end())
    script_src.sources.insert(script_src.sources.begin(), "'self'");
  for (std::string_view hash : script_hashes) script_src.sources.emplace_back(hash);
  add_nonce_sources(script_src, replace_placeholders(page.html, kScriptNoncePlaceholder, next_nonce));
  page.policy = join_directives(directives);
  return page;
}

AssetResponse serve_asset(const AssetTable& table, std::span<const std::string> policy_directives,
                          std::string_view path, const NonceSource& next_nonce) {
  const EmbeddedAsset* asset = find_asset(table, path);
  std::optional<std::string> body = asset ? decompress_asset(*asset) : std::nullopt;
  // An unknown key and a blob that does not decompress get the same answer.
  if (!body) return AssetResponse{404, "text/plain", "Not found", std::nullopt};
  const std::string_view type = content_type_for(path);
  if (type != "text/html") return AssetResponse{200, std::string(type), std::move(*body), std::nullopt};
  PreparedPage page = prepare_html_page(*body, policy_directives, table.script_hashes, next_nonce);
  return AssetResponse{200, std::string(type), std::move(page.html), std::move(page.policy)};
}

}  // namespace ondra::shell
