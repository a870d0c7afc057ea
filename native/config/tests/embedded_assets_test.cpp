// Answers of the embedded-files scheme over a small table of real
// brotli-compressed files, and the shape of the table the build generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "config/app_config.h"
#include "config/embedded_assets.h"

namespace corvane::config {
namespace {

// Checks how serve_embedded_file answers request URLs from a table of brotli-compressed files, and
// whether the table made by the build has the expected shape. FixtureAssets packs a small set of
// files with brotli(), sorts them by path and derives script hashes with csp_hash(), so the tests
// can compare an answer with the bytes that went in. Parameterised cases cover lookup, fallbacks
// and content types; further tests read the policy through header() and script_src_of(), or serve
// from a table that lacks its index page or holds damaged bytes. The last tests turn to the
// generated table instead of the fixture.
std::vector<std::uint8_t> brotli(std::string_view raw)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    // size goes in as the room available and comes back as the bytes written, so the buffer starts
    // at the worst-case length and is cut to size afterwards.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Builds a source expression as a script-src directive takes it: the base64 of the SHA-256, in
// single quotes. Callers pass the uncompressed bytes, because a browser hashes the script text it
// receives and not the stored form.
std::string csp_hash(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The 32 digest bytes become 44 base64 characters, and EVP_EncodeBlock adds a NUL, so 45 of
    // the 64 bytes are used. The returned count leaves the NUL out.
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// The lengths are explicit because these strings hold NUL bytes: taken from the bare literal,
// k_ttf would be empty and k_png would end after 8 bytes. Each has little more than a signature,
// which is enough for a content type judged by leading bytes.
const std::string k_png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string k_woff2 = std::string("wOF2\0\1\0\0", 8) + "font bytes";
const std::string k_woff = std::string("wOFF\0\1\0\0", 8) + "font bytes";
const std::string k_ttf = std::string("\0\1\0\0\0\x0c\0\x80", 8);
const std::string k_otf = std::string("OTTO\0\x0c\0\x80", 8);

// A built front end in miniature, brotli-compressed as the build stores it.
class FixtureAssets {
public:
    FixtureAssets()
    {
        add("/index.html", "<!doctype html><div id=\"root\"></div><script type=\"module\" src=\"/assets/main-AAAA1111.js\"></script>");
        add("/recovery.html", "<!doctype html><title>recovery</title><div id=\"root\"></div>");
        add("/assets/main-AAAA1111.js", "console.log('main');");
        add("/assets/pdf.worker-BBBB2222.mjs", "self.onmessage = () => {};");
        add("/engine-check.js", "void 0;");
        add("/assets/index-CCCC3333.css", "body{margin:0}");
        add("/assets/inter-DDDD4444.woff2", k_woff2);
        add("/assets/inter-EEEE5555.woff", k_woff);
        add("/assets/mono-FFFF6666.ttf", k_ttf);
        add("/assets/serif-GGGG7777.otf", k_otf);
        add("/icon-192.png", k_png);
        // An SVG whose first bytes look like a PNG is still an SVG.
        add("/assets/corvane-mark-dark-HHHH8888.svg", k_png + "<svg/>");
        add("/favicon.ico", std::string("\0\0\1\0\1\0", 6));
        add("/manifest.json", "{}");
        add("/_redirects", "/* /index.html 200");
        add("/docs/guide.txt", "plain");
        add("/reports/a b.html", "<p>spaced</p>");
        add("/help/index.html", "<p>help</p>");

        // Sorting comes before the table and the hashes are built, so script_hashes follows the
        // path order and not the order of the add calls. The order is by byte value: "/_redirects"
        // comes first, as '_' (0x5f) is below 'a' (0x61).
        std::ranges::sort(entries_, {}, &Entry::key);
        for (const auto& e : entries_) files_.push_back({e.key, e.stored});
        assets.files = files_;
        for (const auto& e : entries_)
            if (e.key.ends_with(".js") || e.key.ends_with(".mjs")) assets.script_hashes.push_back(csp_hash(e.raw));
        // The recovery hash is shorter than the 53 characters csp_hash produces, so it cannot be
        // mistaken for a script's hash when a test looks for it. The index page is listed with no
        // hashes of its own.
        assets.page_hashes = {{"/index.html", {}}, {"/recovery.html", {"'sha256-inlineRecoveryHash='"}}};
    }

    // Gives the uncompressed text to compare a served body with. The key must be one that the
    // constructor added, since the search result is dereferenced directly.
    std::string raw(std::string_view key) const
    {
        return std::ranges::find(entries_, key, &Entry::key)->raw;
    }

    EmbeddedAssets assets;

private:
    struct Entry {
        std::string key;
        std::string raw;
        std::vector<std::uint8_t> stored;
    };
    void add(std::string key, std::string raw) { entries_.push_back({key, raw, brotli(raw)}); }

    std::vector<Entry> entries_;
    // Kept in the same object as assets, so the table that assets.files is set from lives as long
    // as assets does. It is complete before that assignment and does not change later.
    std::vector<EmbeddedFile> files_;
};

// Returns the first header whose name matches exactly, including case. A missing header gives
// nullopt, which stays distinct from a header with an empty value.
std::optional<std::string> header(const AssetResponse& response, std::string_view name)
{
    for (const auto& [k, v] : response.headers)
        if (k == name) return v;
    return std::nullopt;
}

// Splits the script-src directive into its sources, in order. For "script-src 'self'
// 'wasm-unsafe-eval'; object-src 'none'" it returns the two quoted sources; without the directive
// it returns an empty list.
std::vector<std::string> script_src_of(const std::string& policy)
{
    std::vector<std::string> sources;
    // The trailing space keeps a longer name such as script-src-elem from matching.
    auto at = policy.find("script-src ");
    if (at == std::string::npos) return sources;
    auto end = policy.find(';', at);
    std::string directive = policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::size_t pos = directive.find(' ') + 1;
    while (pos < directive.size()) {
        auto next = directive.find(' ', pos);
        sources.push_back(directive.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return sources;
}

struct ServeCase {
    const char* name;
    const char* url;
    const char* served_key;
    const char* content_type;
    // Not implied by the content type: "/docs/guide.txt" is expected as text/html but without a
    // policy, while the cases served from a .html key expect one.
    bool has_policy;
};

// The fallback cases show the lookup beyond an exact key: "/recovery" finds "/recovery.html",
// "/help" finds "/help/index.html", and a path that matches nothing gets "/index.html" with status
// 200, even when it names a script. Escapes are decoded first, so "%65ngine-check.js" becomes
// "engine-check.js".
const ServeCase k_serve_cases[] = {
    {"bare_origin", "app://localhost", "/index.html", "text/html", true},
    {"root", "app://localhost/", "/index.html", "text/html", true},
    {"index_by_name", "app://localhost/index.html", "/index.html", "text/html", true},
    {"recovery_by_html_fallback", "app://localhost/recovery", "/recovery.html", "text/html", true},
    {"recovery_trailing_slash", "app://localhost/recovery/", "/recovery.html", "text/html", true},
    {"folder_index_fallback", "app://localhost/help", "/help/index.html", "text/html", true},
    {"deep_link", "app://localhost/students/42/sessions", "/index.html", "text/html", true},
    {"missing_script_falls_back", "app://localhost/assets/gone-ZZZZ0000.js", "/index.html", "text/html", true},
    {"script_with_query", "app://localhost/assets/main-AAAA1111.js?v=3#top", "/assets/main-AAAA1111.js",
     "text/javascript", false},
    {"module_worker", "app://localhost/assets/pdf.worker-BBBB2222.mjs", "/assets/pdf.worker-BBBB2222.mjs",
     "text/javascript", false},
    {"percent_escapes_decoded", "app://localhost/reports/a%20b.html", "/reports/a b.html", "text/html", true},
    {"percent_escaped_letters", "app://localhost/%65ngine-check.js", "/engine-check.js", "text/javascript", false},
    {"css", "app://localhost/assets/index-CCCC3333.css", "/assets/index-CCCC3333.css", "text/css", false},
    {"woff2_by_signature", "app://localhost/assets/inter-DDDD4444.woff2", "/assets/inter-DDDD4444.woff2",
     "application/font-woff", false},
    {"woff_by_signature", "app://localhost/assets/inter-EEEE5555.woff", "/assets/inter-EEEE5555.woff",
     "application/font-woff", false},
    {"truetype_by_signature", "app://localhost/assets/mono-FFFF6666.ttf", "/assets/mono-FFFF6666.ttf",
     "application/font-sfnt", false},
    {"opentype_by_signature", "app://localhost/assets/serif-GGGG7777.otf", "/assets/serif-GGGG7777.otf",
     "application/font-sfnt", false},
    {"png_by_signature", "app://localhost/icon-192.png", "/icon-192.png", "image/png", false},
    {"svg_by_extension_not_content", "app://localhost/assets/corvane-mark-dark-HHHH8888.svg",
     "/assets/corvane-mark-dark-HHHH8888.svg", "image/svg+xml", false},
    {"ico_by_extension", "app://localhost/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon", false},
    {"json_by_extension", "app://localhost/manifest.json", "/manifest.json", "application/json", false},
    {"no_extension", "app://localhost/_redirects", "/_redirects", "application/octet-stream", false},
    {"other_extension_as_html", "app://localhost/docs/guide.txt", "/docs/guide.txt", "text/html", false},
    {"case_sensitive_keys", "app://localhost/Recovery.html", "/index.html", "text/html", true},
};

class ServeEmbeddedFile : public ::testing::TestWithParam<ServeCase> {
protected:
    // Shared by all cases of the suite, so the files are compressed once. The cases must leave it
    // unchanged; config, by contrast, is new for each case because GoogleTest constructs a fixture
    // object per test.
    static inline FixtureAssets* fixture = nullptr;
    static void SetUpTestSuite() { fixture = new FixtureAssets(); }
    static void TearDownTestSuite() { delete fixture; }
    AppConfig config;
};

TEST_P(ServeEmbeddedFile, AnswersFromTheStoredFile)
{
    const auto& c = GetParam();
    auto response = serve_embedded_file(config, fixture->assets, c.url, "app://localhost");
    EXPECT_EQ(response.status, 200);
    // Compares with the uncompressed text, so this also proves that the stored bytes were
    // unpacked.
    EXPECT_EQ(response.body, fixture->raw(c.served_key));
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.has_policy);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ServeEmbeddedFile, ::testing::ValuesIn(k_serve_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServeEmbeddedFilePolicy, PageListsSelfWasmAndOneHashPerScript)
{
    FixtureAssets fixture;
    AppConfig config;
    auto response = serve_embedded_file(config, fixture.assets, "app://localhost/", "app://localhost");
    auto policy = header(response, "Content-Security-Policy");
    ASSERT_TRUE(policy);

    auto sources = script_src_of(*policy);
    std::vector<std::string> expected = {"'self'", "'wasm-unsafe-eval'"};
    // Two .js files and one .mjs file in the fixture, in the table's order.
    for (auto key : {"/assets/main-AAAA1111.js", "/assets/pdf.worker-BBBB2222.mjs", "/engine-check.js"})
        expected.push_back(csp_hash(fixture.raw(key)));
    // Compares whole lists, so an extra, missing, repeated or reordered source fails.
    EXPECT_EQ(sources, expected);
    // Everything else stays as configured: eleven directives, none unsafe for scripts.
    EXPECT_EQ(std::ranges::count(*policy, ';'), 10);
    // The opening quote is part of the search text, so the permitted 'wasm-unsafe-eval' does not
    // match.
    EXPECT_EQ(policy->find("'unsafe-eval'"), std::string::npos);
    EXPECT_NE(policy->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(policy->find("object-src 'none'"), std::string::npos);
}

TEST(ServeEmbeddedFilePolicy, PageHashesFollowTheScriptHashesOfThatPageOnly)
{
    FixtureAssets fixture;
    AppConfig config;
    auto recovery = header(serve_embedded_file(config, fixture.assets, "app://localhost/recovery", "app://localhost"),
                           "Content-Security-Policy");
    auto index = header(serve_embedded_file(config, fixture.assets, "app://localhost/index.html", "app://localhost"),
                        "Content-Security-Policy");
    ASSERT_TRUE(recovery && index);
    auto recovery_sources = script_src_of(*recovery);
    // Two configured sources, three script hashes and one page hash make six. The page hash is
    // expected last.
    EXPECT_EQ(recovery_sources.size(), 2u + 3u + 1u);
    EXPECT_EQ(recovery_sources.back(), "'sha256-inlineRecoveryHash='");
    EXPECT_EQ(std::ranges::count(script_src_of(*index), std::string("'sha256-inlineRecoveryHash='")), 0);
}

TEST(ServeEmbeddedFilePolicy, SelfIsAddedWhenTheConfiguredScriptSourcesLackIt)
{
    FixtureAssets fixture;
    AppConfig config;
    // Replaces the whole default policy with two directives, the second without 'self'. The
    // expected result has 'self' put in front, exactly once, with the configured source after it.
    config.content_security_policy = {{"default-src", {"'none'"}}, {"script-src", {"'wasm-unsafe-eval'"}}};
    auto policy = header(serve_embedded_file(config, fixture.assets, "app://localhost/", "app://localhost"),
                         "Content-Security-Policy");
    ASSERT_TRUE(policy);
    auto sources = script_src_of(*policy);
    ASSERT_GE(sources.size(), 2u);
    EXPECT_EQ(sources[0], "'self'");
    EXPECT_EQ(sources[1], "'wasm-unsafe-eval'");
    EXPECT_EQ(std::ranges::count(sources, std::string("'self'")), 1);
}

// With no index page in the table, the fallback for a deep link has nothing to serve, so the
// answer must be 404 and carry no policy.
TEST(ServeEmbeddedFileFailure, MissingIndexPageIsAnErrorNotAnEmptyPage)
{
    std::string raw = "console.log(1)";
    auto stored = brotli(raw);
    EmbeddedFile only[] = {{"/app.js", stored}};
    EmbeddedAssets assets;
    assets.files = only;
    AppConfig config;
    auto response = serve_embedded_file(config, assets, "app://localhost/students", "app://localhost");
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(header(response, "Content-Security-Policy"));
    // The stored script itself is still served.
    EXPECT_EQ(serve_embedded_file(config, assets, "app://localhost/app.js", "app://localhost").body, raw);
}

TEST(ServeEmbeddedFileFailure, DamagedStoredBytesAreAServerError)
{
    auto truncated = brotli(std::string(4096, 'x') + "<!doctype html>");
    // Half of a valid stream starts well and then ends early, whereas the garbage bytes were never
    // produced by the encoder. Both must give the same kind of answer.
    truncated.resize(truncated.size() / 2);
    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
    for (const auto& stored : {truncated, garbage}) {
        EmbeddedFile files[] = {{"/index.html", stored}};
        EmbeddedAssets assets;
        assets.files = files;
        AppConfig config;
        auto response = serve_embedded_file(config, assets, "app://localhost/", "app://localhost");
        EXPECT_EQ(response.status, 500);
        EXPECT_TRUE(response.body.ends_with("Reinstall Corvane."));
        EXPECT_FALSE(header(response, "Content-Security-Policy"));
    }
}

// The table the build generated from the front end's build folder.
TEST(GeneratedEmbeddedAssets, HoldsBothPagesAndOneHashPerScript)
{
    auto assets = generated_embedded_assets();
    ASSERT_FALSE(assets.files.empty());
    EXPECT_TRUE(std::ranges::is_sorted(assets.files, {}, &EmbeddedFile::path));
    // Looking at neighbours is enough to rule out duplicate paths because the line above has
    // checked the order.
    EXPECT_EQ(std::ranges::adjacent_find(assets.files, {}, &EmbeddedFile::path), assets.files.end());
    EXPECT_NE(find_embedded_file(assets, "/index.html"), nullptr);
    EXPECT_NE(find_embedded_file(assets, "/recovery.html"), nullptr);

    // A multiset ignores order but keeps repeats: two scripts with identical bytes must contribute
    // two equal hashes.
    std::multiset<std::string> expected_hashes;
    for (const auto& file : assets.files) {
        ASSERT_TRUE(file.path.starts_with('/')) << file.path;
        auto raw = unpack_embedded_file(file);
        ASSERT_TRUE(raw) << file.path << ": " << raw.error();
        if (file.path.ends_with(".js") || file.path.ends_with(".mjs")) expected_hashes.insert(csp_hash(*raw));
    }
    EXPECT_EQ(assets.script_hashes.size(), expected_hashes.size());
    EXPECT_EQ(std::multiset<std::string>(assets.script_hashes.begin(), assets.script_hashes.end()), expected_hashes);
    for (const auto& hash : assets.script_hashes) {
        // 8 characters of prefix, 44 of base64 and the closing quote make 53. A 32-byte digest
        // always ends in a single '=' of padding.
        EXPECT_EQ(hash.size(), 53u) << hash;
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }

    std::map<std::string, std::vector<std::string>> pages(assets.page_hashes.begin(), assets.page_hashes.end());
    // Stops the test on a wrong count before the at() calls below, which throw for a page that is
    // not listed.
    ASSERT_EQ(pages.size(), 2u);
    // Neither of our pages has an inline script.
    EXPECT_TRUE(pages.at("/index.html").empty());
    EXPECT_TRUE(pages.at("/recovery.html").empty());
}

TEST(GeneratedEmbeddedAssets, ServesTheBuiltPagesWithTheirPolicy)
{
    auto config = embedded_app_config();
    ASSERT_TRUE(config);
    auto assets = generated_embedded_assets();
    for (auto url : {"app://localhost/", "app://localhost/recovery"}) {
        auto response = serve_embedded_file(*config, assets, url, "app://localhost");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, "text/html");
        EXPECT_NE(response.body.find("id=\"root\""), std::string::npos) << url;
        auto policy = header(response, "Content-Security-Policy");
        ASSERT_TRUE(policy);
        // The 2 stands for the configured sources. No page hashes are added to the sum, as the
        // test above requires both pages to have none.
        EXPECT_EQ(script_src_of(*policy).size(), 2 + assets.script_hashes.size());
    }
}

} // namespace
} // namespace corvane::config
