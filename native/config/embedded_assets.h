#pragma once
// The front-end files stored inside the executable, brotli-compressed, and
// how a request on the embedded-files scheme is answered from them.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::config {

struct AppConfig;

struct EmbeddedFile {
    std::string_view path; // "/index.html", "/assets/index-XXXXXXXX.js"
    std::span<const std::uint8_t> brotli; // stored bytes
};

struct EmbeddedAssets {
    // Sorted by path (byte order), so that a key is found by binary search.
    std::span<const EmbeddedFile> files;
    // "'sha256-…'" for every stored script file, in the order the build met them.
    std::vector<std::string> script_hashes;
    // Per page ("/index.html", "/recovery.html"): hashes of its inline scripts.
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
};

// The table generated at build time from the front end's build folder.
EmbeddedAssets generated_embedded_assets();

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // incl. Content-Security-Policy for pages
};

// Answers one request URL of the embedded-files scheme ("app://localhost/…").
// `origin` is the requesting window's origin, echoed in Access-Control-Allow-Origin.
AssetResponse serve_embedded_file(const AppConfig& config, const EmbeddedAssets& assets, std::string_view url,
                                  std::string_view origin);

// The stored file with exactly this key ("/index.html"), or null.
const EmbeddedFile* find_embedded_file(const EmbeddedAssets& assets, std::string_view key);

// The stored bytes unpacked.
std::expected<std::string, std::string> unpack_embedded_file(const EmbeddedFile& file);

// The Content-Security-Policy header of a page: the configured policy with
// "'self'", every script hash and the page's inline-script hashes in script-src.
std::string page_content_security_policy(const AppConfig& config, const EmbeddedAssets& assets,
                                         std::string_view page_key);

// The content type of a served file: by its leading bytes where they are a
// known signature (except SVG), otherwise by the key's extension.
std::string_view embedded_content_type(std::string_view key, std::string_view body);

} // namespace corvane::config
