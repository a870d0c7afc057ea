/*
 * Answers requests for front-end files from a table of brotli-compressed entries. A request URL is
 * cut down to a decoded path, the path is tried against a short list of candidate keys, and the
 * first stored file found is unpacked and given a content type. An HTML page also gets a
 * Content-Security-Policy header, made from the configured policy plus script hashes. A missing
 * page or damaged file becomes a plain-text response with status 404 or 500, so the caller has no
 * separate error path. Lookup relies on the table being sorted by path.
 */
#include "config/embedded_assets.h"

#include <algorithm>

#include <brotli/decode.h>

#include "base/hex_digit.h"
#include "base/log.h"

#include "config/app_config.h"

namespace corvane::config {

namespace {

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist before they are read: in "a%4" the "%" is at index 1 and 1 + 2 is
        // not below 3, so it is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded bytes are not scanned again, so
                // "%2541" ends as "%41".
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The path of a request URL: query and fragment dropped, scheme and host
// stripped ("app://localhost/a/b?x" -> "/a/b").
std::string_view request_path(std::string_view url)
{
    // The cut comes before the scheme search so that a "://" inside a query is not taken for the
    // end of a scheme. With neither mark present, the whole URL is kept.
    url = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        auto slash = url.find('/', scheme + 3);
        // A URL that ends after its host has an empty path, which serve_embedded_file answers with
        // the index page.
        return slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    }
    return url;
}

std::string_view extension_of(std::string_view key)
{
    // Only the last path segment is searched, so the dot in "/v1.2/app" does not count as the
    // start of an extension.
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

AssetResponse failure_response(int status, std::string message, std::string_view origin)
{
    AssetResponse response;
    response.status = status;
    response.content_type = "text/plain";
    response.body = std::move(message);
    // Failures carry this header too; without it a page of another origin could not read the
    // status or the message.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    return response;
}

} // namespace

const EmbeddedFile* find_embedded_file(const EmbeddedAssets& assets, std::string_view key)
{
    // The search yields the first path not less than the key, which may be a different file or the
    // end, hence the equality test. The returned pointer refers to the table itself and stays
    // valid only as long as the table does.
    auto it = std::ranges::lower_bound(assets.files, key, {}, &EmbeddedFile::path);
    return it != assets.files.end() && it->path == key ? &*it : nullptr;
}

std::expected<std::string, std::string> unpack_embedded_file(const EmbeddedFile& file)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::unexpected(std::string("out of memory"));

    // Decode straight into the result, growing it as the decoder asks; the
    // front end's files unpack to about 2.6 times their stored size.
    std::string out(std::max<std::size_t>(file.brotli.size() * 4, 4096), '\0');
    std::size_t written = 0;
    std::size_t available_in = file.brotli.size();
    const std::uint8_t* next_in = file.brotli.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The buffer starts with at least 4096 bytes, so doubling always makes room. A resize can
        // move the storage, which is why next_out is worked out again in each round.
        if (written == out.size()) out.resize(out.size() * 2);
        std::size_t available_out = out.size() - written;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers available_out by what it wrote: with 96 of 4096 bytes left, written
        // becomes 4000.
        written = out.size() - available_out;
    }
    out.resize(written);
    std::string error;
    // All input is handed over at once, so a request for more means that the stream was cut short.
    // Success with input left over means that extra bytes follow the stream; both are refused.
    if (result == BROTLI_DECODER_RESULT_ERROR)
        error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
    else if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        error = "truncated or trailing data";
    // The error text is fetched above because it is read from the state released here. No return
    // may be placed between creation and this call, or the state leaks.
    BrotliDecoderDestroyInstance(state);
    if (!error.empty()) return std::unexpected(error);
    return out;
}

std::string page_content_security_policy(const AppConfig& config, const EmbeddedAssets& assets,
                                         std::string_view page_key)
{
    // A copy, so that the hashes added for one page do not pile up in the shared configuration.
    std::vector<CspDirective> policy = config.content_security_policy;
    auto script_src = std::ranges::find(policy, std::string_view("script-src"), &CspDirective::name);
    // Inserting may move the vector's elements, so the iterator it returns must replace the old
    // one.
    if (script_src == policy.end()) script_src = policy.insert(policy.end(), CspDirective{"script-src", {}});

    auto& sources = script_src->sources;
    if (std::ranges::find(sources, std::string_view("'self'")) == sources.end())
        sources.insert(sources.begin(), "'self'");
    sources.insert(sources.end(), assets.script_hashes.begin(), assets.script_hashes.end());
    auto page = std::ranges::find(assets.page_hashes, page_key, [](const auto& entry) -> std::string_view {
        return entry.first;
    });
    if (page != assets.page_hashes.end()) sources.insert(sources.end(), page->second.begin(), page->second.end());

    return format_content_security_policy(policy);
}

std::string_view embedded_content_type(std::string_view key, std::string_view body)
{
    auto extension = extension_of(key);
    // SVG is text that no signature describes reliably; its name decides.
    if (extension != "svg") {
        if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
        if (body.starts_with("wOFF") || body.starts_with("wOF2")) return "application/font-woff";
        // The length is given because the literal holds NUL bytes; measured as a C string it would
        // be empty, and every body starts with an empty string.
        if (body.starts_with(std::string_view("\x00\x01\x00\x00\x00", 5)) || body.starts_with("OTTO"))
            return "application/font-sfnt";
    }
    if (extension.empty()) return "application/octet-stream";
    if (extension == "js" || extension == "mjs") return "text/javascript";
    if (extension == "html") return "text/html";
    if (extension == "ico") return "image/vnd.microsoft.icon";
    if (extension == "json") return "application/json";
    if (extension == "css") return "text/css";
    if (extension == "svg") return "image/svg+xml";
    return "text/html";
}

AssetResponse serve_embedded_file(const AppConfig& config, const EmbeddedAssets& assets, std::string_view url,
                                  std::string_view origin)
{
    std::string_view raw_path = request_path(url);
    // One trailing slash is dropped, so "/recovery/" and "/recovery" find the same page, and "/"
    // becomes the empty path.
    if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
    std::string path = percent_decode(raw_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // A path that names no file is a route inside the single-page
    // application, so the application's page answers it.
    const EmbeddedFile* file = nullptr;
    // For "recovery" the keys are "/recovery", "/recovery.html", "/recovery/index.html" and
    // "/index.html". The order matters: an exact name wins, and the application's page comes last
    // because it would answer everything.
    for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                   std::string("/index.html")}) {
        if ((file = find_embedded_file(assets, key))) break;
    }
    if (!file) {
        log::error("corvane_lib::embedded_files", "[embedded-files] no stored page answers \"{}\": index.html is missing from the build", path);
        return failure_response(404, "The application's page is missing from this build. Reinstall Corvane.", origin);
    }

    auto body = unpack_embedded_file(*file);
    if (!body) {
        log::error("corvane_lib::embedded_files", "[embedded-files] cannot unpack {}: {}", file->path, body.error());
        return failure_response(500, "A stored application file is damaged. Reinstall Corvane.", origin);
    }

    AssetResponse response;
    response.status = 200;
    // The served key, not the requested path, decides the type, so that
    // "/recovery" and deep links that fall back to a page are shown as pages.
    response.content_type = std::string(embedded_content_type(file->path, *body));
    if (file->path.ends_with(".html"))
        response.headers.emplace_back("Content-Security-Policy",
                                      page_content_security_policy(config, assets, file->path));
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    // The body is moved last because the content type is chosen from its bytes.
    response.body = std::move(*body);
    return response;
}

} // namespace corvane::config
