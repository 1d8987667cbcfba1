/*
 * Checks how embedded web assets are found, decompressed and served, and what the application's
 * configuration allows. The fixture compresses small texts into a sorted table and takes the
 * content security policy from the configuration built for that table. Serving the page replaces
 * each nonce placeholder and adds the same nonce to the policy sent with it; a counter in place of
 * the random generator makes those values predictable. The last tests cover the addresses that may
 * be opened externally, the two windows and version parsing.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "shell/app_config.hpp"

namespace ondra::shell {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
  // Goes in as the capacity of the output buffer and comes back as the number of bytes written,
  // hence the second resize.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// The same placeholder appears twice, so that replacing both with one shared value would be
// noticed.
constexpr std::string_view kPage =
    "<html><head><style nonce=\"__ONDRA_STYLE_NONCE__\">a{}</style>"
    "<style nonce=\"__ONDRA_STYLE_NONCE__\">b{}</style></head></html>";

// A small table as the generator writes it: sorted by key, one brotli stream each.
class AssetTableTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> page_ = brotli(kPage);
  std::vector<std::uint8_t> script_ = brotli("export const x = 1;");
  // Not a usable brotli stream, so decompression fails for an entry that the table does contain.
  std::vector<std::uint8_t> broken_{0x1b, 0x03, 0x00};
  std::vector<EmbeddedAsset> entries_{
      {"/assets/broken.css", broken_},
      {"/assets/index.js", script_},
      {"/index.html", page_},
  };
  // Members are initialised in the order of declaration: the streams, the entries naming them,
  // this table, then the policy built from it. Reordering them would use members before they are
  // constructed.
  AssetTable table_{entries_, {}};
  std::vector<std::string> policy_ = build_app_config(table_).value().security_policy;
};

TEST_F(AssetTableTest, FindsOnlyExactKeys) {
  for (std::string_view key : {"/index.html", "/assets/index.js", "/assets/broken.css"}) {
    ASSERT_NE(find_asset(table_, key), nullptr) << key;
    EXPECT_EQ(find_asset(table_, key)->key, key);
  }
  // The wrong keys include near misses, one character short or long, as well as an empty key
  // sorting before the first entry and one sorting after the last, where a search in sorted data
  // could step outside it.
  for (std::string_view key : {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/", "", "/zzz"})
    EXPECT_EQ(find_asset(table_, key), nullptr) << key;
}

TEST_F(AssetTableTest, ServesDecompressedBytesWithTheirType) {
  AssetResponse script = serve_asset(table_, policy_, "/assets/index.js", &random_nonce);
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_EQ(script.body, "export const x = 1;");
  // Only the HTML page carries a policy; a script is sent without one.
  EXPECT_FALSE(script.content_security_policy);

  EXPECT_EQ(serve_asset(table_, policy_, "/missing.js", &random_nonce).status, 404);
  // An entry that cannot be decompressed is answered just like a missing one.
  EXPECT_EQ(serve_asset(table_, policy_, "/assets/broken.css", &random_nonce).status, 404);
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/a.css"), "text/css");
  EXPECT_EQ(content_type_for("/ondra.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/assets/a.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/a.bin"), "application/octet-stream");
}

TEST_F(AssetTableTest, EachPlaceholderGetsItsOwnNonceInThePageAndThePolicy) {
  // Incremented before use, so the placeholders receive 42 and 43 in the order in which they stand
  // in the page.
  std::uint64_t next = 41;
  AssetResponse page = serve_asset(table_, policy_, "/index.html", [&] { return ++next; });
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, "<html><head><style nonce=\"42\">a{}</style><style nonce=\"43\">b{}</style></head></html>");
  // The nonces are appended to the existing style-src sources; script-src stays as it was because
  // the page has no script placeholder.
  EXPECT_EQ(*page.content_security_policy,
            "default-src 'self' asset:; connect-src ipc: http://ipc.localhost; "
            "img-src 'self' asset: http://asset.localhost blob: data:; "
            "style-src 'self' 'unsafe-inline' 'nonce-42' 'nonce-43'; script-src 'self'");
}

TEST_F(AssetTableTest, TwoLoadsOfThePageCarryDifferentNonces) {
  const std::regex nonce("nonce=\"([0-9]+)\"");
  std::smatch first_match;
  std::smatch second_match;
  // Both responses need names, since the matches hold iterators into their bodies and would dangle
  // if the bodies were temporary.
  AssetResponse first = serve_asset(table_, policy_, "/index.html", &random_nonce);
  AssetResponse second = serve_asset(table_, policy_, "/index.html", &random_nonce);
  ASSERT_TRUE(std::regex_search(first.body, first_match, nonce));
  ASSERT_TRUE(std::regex_search(second.body, second_match, nonce));
  EXPECT_NE(first_match[1], second_match[1]);
  // A fresh nonce helps only if the policy sent with the same page lists it; otherwise the browser
  // would not accept it.
  EXPECT_NE(first.content_security_policy->find("'nonce-" + first_match[1].str() + "'"), std::string::npos);
}

// The given policy has no script-src, so one is added, with 'self' first, then the hash, then the
// nonce.
TEST(HtmlPage, AddsScriptHashesAndScriptNonces) {
  const std::string_view hashes[] = {"'sha256-abc='"};
  const std::vector<std::string> policy{"default-src 'self'"};
  std::uint64_t next = 6;
  PreparedPage page =
      prepare_html_page("<script nonce=\"__ONDRA_SCRIPT_NONCE__\"></script>", policy, hashes, [&] { return ++next; });
  EXPECT_EQ(page.html, "<script nonce=\"7\"></script>");
  EXPECT_EQ(page.policy, "default-src 'self'; script-src 'self' 'sha256-abc=' 'nonce-7'");
}

TEST(OpenerScope, AcceptsWebMailAndPhoneAddressesOnly) {
  // An empty asset table is enough, as the scope does not depend on the assets.
  const auto scope = build_app_config({}).value().opener_scope;
  struct Case {
    const char* url;
    // The scheme is matched without regard to case, but it must be followed by something: "https:"
    // alone is refused, as is an address without a scheme.
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"HTTPS://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+5511999999999", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:", false},
      {"example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opener_allows(scope, c.url), c.allowed) << c.url;
}

TEST(AppConfig, DeclaresBothWindowsAsTheyAreCreated) {
  AppConfig config = build_app_config({}).value();
  ASSERT_EQ(config.windows.size(), 2u);
  const WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Ondra");
  EXPECT_EQ(main.size.width, 1200);
  EXPECT_EQ(main.min_size->height, 640);
  // Both windows start hidden, so something else has to show them; only the main one remembers its
  // geometry.
  EXPECT_TRUE(main.centered && main.decorations && main.remember_geometry && !main.visible);
  const WindowConfig& flyout = config.windows[1];
  EXPECT_EQ(flyout.title, "Ondra — Painel Rápido");
  EXPECT_TRUE(flyout.always_on_top && flyout.skip_taskbar && !flyout.decorations && !flyout.resizable);
  EXPECT_FALSE(flyout.remember_geometry || flyout.visible);
  // A version needs three numbers, and none may have a leading zero, which rules out 1.01.0.
  EXPECT_FALSE(parse_semantic_version("1.0"));
  EXPECT_FALSE(parse_semantic_version("1.01.0"));
}

}  // namespace
}  // namespace ondra::shell
