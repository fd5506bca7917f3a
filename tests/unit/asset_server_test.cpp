/*
 * Follows a request path to its response: the path is normalised, looked up in the asset table and
 * its stream unpacked, then the body gets a content type and, for HTML, a policy extended with
 * script hashes. Most tests build the table from the fixture and compare its output with the
 * source files read directly or with hashes computed by a test helper. The tests towards the end
 * call the single steps on their own, so a failure there points to the step behind a wrong
 * response.
 */
#include <gtest/gtest.h>

#include "src/shell/asset_server.h"
#include "src/shell/content_type.h"
#include "src/shell/csp.h"
#include "tests/unit/support/fixture.h"
#include "tests/unit/support/sha256.h"

namespace lumorel::shell {
namespace {

using testing::fixture_assets;
using testing::fixture_files;
using testing::read_bytes;

// script-src stands in the middle on purpose: hashes put at the end of the policy instead of the
// end of that directive would show up.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; object-src 'none'";

struct LookupCase {
  std::string request;
  std::string served;  // empty: 404
  // GoogleTest finds this friend by argument-dependent lookup and prints the case as request and
  // result; without it the parameter would appear as raw bytes.
  friend void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << '"' << c.request << "\" -> " << (c.served.empty() ? "404" : c.served);
  }
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheEntryOfTheLookupOrder) {
  const auto table = fixture_assets();
  const auto& c = GetParam();
  const auto response = serve_asset(table, kPolicy, c.request);
  if (c.served.empty()) {
    EXPECT_EQ(response.status, 404) << c.request;
    // HTML in place of a missing script or data file would reach the page as a success and fail
    // only when parsed.
    EXPECT_FALSE(is_html_type(response.content_type)) << "a missing file must never be answered with HTML";
    EXPECT_TRUE(response.content_security_policy.empty());
  } else {
    EXPECT_EQ(response.status, 200) << c.request;
    // resolved_path is the table's key and not the request: "/today" resolves to "/index.html".
    EXPECT_EQ(response.resolved_path, c.served) << c.request;
    EXPECT_EQ(response.body, read_bytes(fixture_files().at(c.served))) << c.request;
  }
}

// The order matters where several rules could apply. "/README" has no extension but matches
// exactly, so it never reaches the skeleton. "%64" decodes to "d" and "%2D" to "-". A decoded NUL
// does not cut the name short, so "/src/app.js%00" is a miss, and "/bad%zz.js" still has an
// extension despite its broken escape, so it gets 404 as well.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    ::testing::Values(
        // the skeleton for the root and for routes of the page
        LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"}, LookupCase{"//", "/index.html"},
        LookupCase{"/index.html", "/index.html"}, LookupCase{"/today", "/index.html"},
        LookupCase{"/deep/route/x", "/index.html"},
        // exact entries, with a trailing "/" dropped and percent escapes decoded
        LookupCase{"/src/app.js", "/src/app.js"}, LookupCase{"/data.json/", "/data.json"},
        LookupCase{"/%64ata.json", "/data.json"}, LookupCase{"/fonts/Face%2D700.woff2", "/fonts/Face-700.woff2"},
        LookupCase{"/README", "/README"},
        // ".html", then "/index.html" appended
        LookupCase{"/about", "/about.html"}, LookupCase{"/about/", "/about.html"},
        LookupCase{"/docs", "/docs/index.html"}, LookupCase{"/docs/", "/docs/index.html"},
        // files with an extension that are not in the table: 404, not the skeleton
        LookupCase{"/src/missing.js", ""}, LookupCase{"/missing.css", ""},
        LookupCase{"/fonts/Face-500.woff2", ""}, LookupCase{"/lumorel_ecdict_subset.json", ""},
        LookupCase{"/missing.html", ""}, LookupCase{"/src/app.js%00", ""}, LookupCase{"/bad%zz.js", ""}));

// The parameterised cases run under the name Paths/AssetLookup, so this plain test does not clash
// with their fixture class.
TEST(AssetLookup, WithoutASkeletonEveryUnknownPathIsNotFound) {
  const auto fixture = fixture_assets();
  // The map's values are positions in the stream list, so the fixture's streams are passed on
  // whole to keep the copied position valid.
  AssetTable::FileMap files{{"/src/app.js", fixture.files().at("/src/app.js")}};
  const AssetTable table(fixture.streams(), files, {}, {});
  EXPECT_EQ(serve_asset(table, kPolicy, "/").status, 404);
  EXPECT_EQ(serve_asset(table, kPolicy, "/today").status, 404);
  EXPECT_EQ(serve_asset(table, kPolicy, "/src/app.js").status, 200);
}

TEST(AssetTable, EqualFilesShareOneStream) {
  const auto table = fixture_assets();
  const auto& files = table.files();
  // The values compared are stream positions, so equality means one shared stream and not just
  // equal bytes.
  EXPECT_EQ(files.at("/fonts/Face-400.woff2"), files.at("/fonts/Face-700.woff2"));
  EXPECT_EQ(files.at("/data.json"), files.at("/README"));
  // one stream per distinct content, and every stream in use
  std::set<std::size_t> used;
  // Two files with equal bytes add one entry here and one to the used positions. Comparing both
  // sets with the stream count rules out duplicate streams as well as streams that no path names.
  std::set<std::string> contents;
  for (const auto& [url, file] : fixture_files()) {
    used.insert(files.at(url));
    const auto bytes = read_bytes(file);
    contents.emplace(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(table.streams().size(), contents.size());
  EXPECT_EQ(used.size(), table.streams().size());
  EXPECT_EQ(serve_asset(table, kPolicy, "/fonts/Face-400.woff2").body,
            serve_asset(table, kPolicy, "/fonts/Face-700.woff2").body);
}

TEST(AssetTable, EveryPathServesItsFileUnchanged) {
  const auto table = fixture_assets();
  ASSERT_EQ(table.files().size(), fixture_files().size());
  for (const auto& [url, file] : fixture_files()) {
    const auto response = serve_asset(table, kPolicy, url);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.body, read_bytes(file)) << url;
  }
}

TEST(AssetTable, ScriptHashesAreThoseOfTheServedScriptsInPathOrder) {
  const auto table = fixture_assets();
  std::vector<std::string> expected;
  for (const auto& [url, _] : table.files()) {  // the map iterates in path order
    // Hashing the served body ties the stored hashes to the bytes a browser will check; the
    // comparison below also fixes their order.
    if (url.ends_with(".js")) expected.push_back(testing::csp_hash(serve_asset(table, kPolicy, url).body));
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(table.script_hashes(), expected);
}

TEST(AssetTable, PageHashesCoverOnlyExecutedInlineScripts) {
  const auto table = fixture_assets();
  // Pages without executed inline scripts still have an entry, only an empty one, so the count is
  // 3 although a single page has hashes.
  EXPECT_EQ(table.all_page_hashes().size(), 3u);  // one entry per HTML file
  EXPECT_TRUE(table.page_hashes("/index.html").empty());
  EXPECT_TRUE(table.page_hashes("/about.html").empty());
  const auto docs = table.page_hashes("/docs/index.html");
  ASSERT_EQ(docs.size(), 2u);
  // The hash covers exactly the text between the script tags, so a changed space or semicolon
  // gives a different value. The order is that of the document.
  EXPECT_EQ(docs[0], testing::csp_hash("window.inlineOne = 1;"));
  EXPECT_EQ(docs[1], testing::csp_hash("window.inlineTwo = 2;"));
  // A path that is no page gives an empty list and does not throw.
  EXPECT_TRUE(table.page_hashes("/src/app.js").empty());
}

TEST(AssetTable, RefusesAPathThatNamesNoStream) {
  // Position 0 is already out of range for an empty stream list. Refusing it in the constructor
  // means that a finished table holds no such path.
  EXPECT_THROW(AssetTable({}, {{"/x", 0}}, {}, {}), std::invalid_argument);
}

TEST(AssetServer, ACorruptStreamIsAServerErrorNotHtml) {
  static constexpr char kGarbage[] = "definitely not brotli";
  // sizeof counts the closing NUL of the literal, hence the - 1. The path is found but its bytes
  // do not decode, so the answer is 500 and not the 404 of an unknown path.
  const AssetTable table({{as_bytes(kGarbage, sizeof kGarbage - 1), 100}}, {{"/index.html", 0}}, {}, {});
  const auto response = serve_asset(table, kPolicy, "/");
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.content_security_policy.empty());
}

TEST(AssetServer, HtmlCarriesThePolicyWithAllItsScriptHashes) {
  const auto table = fixture_assets();
  const auto& g = table.script_hashes();
  const auto skeleton = serve_asset(table, kPolicy, "/");
  // The hashes go at the end of script-src, before its semicolon, each in its own single quotes.
  EXPECT_EQ(skeleton.content_security_policy,
            "default-src 'self'; script-src 'self' '" + g[0] + "' '" + g[1] + "'; object-src 'none'");
  const auto route = serve_asset(table, kPolicy, "/today");
  EXPECT_EQ(route.content_security_policy, skeleton.content_security_policy);

  const auto docs = serve_asset(table, kPolicy, "/docs");
  const auto p = table.page_hashes("/docs/index.html");
  // The table's hashes come first and the page's own follow, so only pages with inline scripts get
  // a longer policy.
  EXPECT_EQ(docs.content_security_policy, "default-src 'self'; script-src 'self' '" + g[0] + "' '" + g[1] + "' '" +
                                              p[0] + "' '" + p[1] + "'; object-src 'none'");
  for (const char* other : {"/src/app.js", "/styles.css", "/data.json", "/fonts/Face-400.woff2", "/icon.svg"}) {
    EXPECT_TRUE(serve_asset(table, kPolicy, other).content_security_policy.empty()) << other;
  }
}

TEST(AssetServer, ContentTypesOfTheFixture) {
  const auto table = fixture_assets();
  // "/README" shares its stream with "/data.json" yet gets another type, because the type is
  // chosen for each path and not stored with the stream.
  const std::map<std::string, std::string> expected{
      {"/", "text/html; charset=utf-8"},
      {"/src/app.js", "text/javascript; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/fonts/Face-700.woff2", "font/woff2"},
      {"/icon.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : expected) EXPECT_EQ(serve_asset(table, kPolicy, path).content_type, type) << path;
}

struct TypeCase {
  std::string path;
  std::string content;
  std::string type;
};

TEST(ContentType, ByExtensionThenByContent) {
  // A known extension decides regardless of case; otherwise the content is examined. In
  // "/dir.v2/file" the dot belongs to a folder, so there is no extension, and the PNG signature is
  // not recognised, which leaves the generic type. "/blob.bin" has an unknown extension and
  // becomes HTML through its content. Leading spaces or a UTF-8 byte order mark do not hide the
  // markup.
  const std::vector<TypeCase> cases{
      {"/a.html", "", "text/html; charset=utf-8"},
      {"/a.HTM", "", "text/html; charset=utf-8"},
      {"/a.mjs", "", "text/javascript; charset=utf-8"},
      {"/A.JS", "", "text/javascript; charset=utf-8"},
      {"/x.webmanifest", "", "application/manifest+json"},
      {"/i.png", "", "image/png"},
      {"/i.ico", "", "image/x-icon"},
      {"/f.woff", "", "font/woff"},
      {"/f.ttf", "", "font/ttf"},
      {"/w.wasm", "", "application/wasm"},
      {"/dir.v2/file", "\x89PNG", "application/octet-stream"},
      {"/page", "  <!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
      {"/page", "\xEF\xBB\xBF<html>", "text/html; charset=utf-8"},
      {"/logo", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"/blob.bin", "<html>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size());
    EXPECT_EQ(content_type_for(c.path, bytes), c.type) << c.path;
  }
}

TEST(RequestPath, Normalisation) {
  // Escapes turn into raw bytes, so "/%E9%9D%92" becomes three UTF-8 bytes. An incomplete escape
  // such as "/100%" or "/%4" stays as it is. A missing leading slash is added, a trailing one
  // dropped, and what is then empty becomes the skeleton's path.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "/index.html"}, {"/", "/index.html"}, {"///", "/index.html"}, {"/a/", "/a"},
      {"a.js", "/a.js"},   {"/%E9%9D%92", "/\xE9\x9D\x92"}, {"/100%", "/100%"}, {"/%4", "/%4"},
  };
  for (const auto& [raw, normalized] : cases) EXPECT_EQ(normalize_request_path(raw), normalized) << raw;
}

// Only the last segment counts, and its dot may be neither the first nor the last character. This
// separates a missing file, answered with 404, from a page route, answered with the skeleton:
// "/v1.2/today" is a route.
TEST(RequestPath, FileExtension) {
  EXPECT_TRUE(has_file_extension("/src/a.js"));
  EXPECT_TRUE(has_file_extension("/a.tar.gz"));
  EXPECT_FALSE(has_file_extension("/today"));
  EXPECT_FALSE(has_file_extension("/v1.2/today"));
  EXPECT_FALSE(has_file_extension("/.hidden"));
  EXPECT_FALSE(has_file_extension("/name."));
}

struct PolicyCase {
  std::string policy;
  std::vector<std::string> global, page;
  std::string expected;
};

// The directive name has to match in full, so script-src-elem is left alone, and without a
// script-src the policy stays unchanged; default-src gets no hashes in its place. A trailing space
// in the directive does not lead to a double space, and empty hash lists return the text as it
// was.
TEST(Policy, ScriptHashesJoinTheScriptSrcDirectiveOnly) {
  const std::vector<PolicyCase> cases{
      {"default-src 'self'; script-src 'self'; img-src 'self'", {"sha256-A", "sha256-B"}, {"sha256-P"},
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-P'; img-src 'self'"},
      {"script-src 'self'", {"sha256-A"}, {}, "script-src 'self' 'sha256-A'"},
      {"default-src 'self'; script-src 'self' ", {"sha256-A"}, {}, "default-src 'self'; script-src 'self' 'sha256-A'"},
      {"default-src 'self'; script-src-elem 'self'", {"sha256-A"}, {}, "default-src 'self'; script-src-elem 'self'"},
      {"default-src 'self'", {"sha256-A"}, {}, "default-src 'self'"},
      {"default-src 'self'; script-src 'self'", {}, {}, "default-src 'self'; script-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_with_script_hashes(c.policy, c.global, c.page), c.expected) << c.policy;
}

}  // namespace
}  // namespace lumorel::shell
