#pragma once
// The front-end files stored inside the executable, brotli-compressed, and
// how a request on the embedded-files scheme is answered from them.
#include <cstdint>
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

} // namespace corvane::config
