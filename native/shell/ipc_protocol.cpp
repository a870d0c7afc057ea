#include "shell/ipc_protocol.h"

#include "config/window_grants.h"
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/decimal_number.h"
#include "base/hex_digit.h"
#include "commands/argument_body.h"
#include "platform/app_data_dir.h"

namespace corvane::shell {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_digit_value(text[i + 1]);
        int lo = hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::string> command_name_from_path(std::string_view path)
{
    if (path.starts_with('/')) path.remove_prefix(1);
    auto name = percent_decode(path);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::optional<std::string> refuse_caller(const CallerFacts& caller, std::string_view command)
{
    // Commands reach the student records, so only the application's own pages
    // in the application's own windows may call them: not a frame of another
    // origin, not a data: or about:blank document, not a page of a web view
    // that something else created.
    bool trusted = caller.from_our_window && caller.method == "POST" && caller.origin.has_value() &&
                   *caller.origin == kAppOrigin;
    if (trusted) return std::nullopt;
    return fmt::format("Command {} was refused: only Corvane's own pages may call commands. Reload the "
                       "application window and try again.",
                       command);
}

namespace {

// "application/json; charset=UTF-8" -> "application/json", lower case.
std::string media_type(std::string_view content_type)
{
    content_type = content_type.substr(0, content_type.find(';'));
    while (!content_type.empty() && (content_type.front() == ' ' || content_type.front() == '\t'))
        content_type.remove_prefix(1);
    while (!content_type.empty() && (content_type.back() == ' ' || content_type.back() == '\t'))
        content_type.remove_suffix(1);
    std::string out(content_type);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kBytesType = "application/octet-stream";

} // namespace

std::optional<std::string> refuse_body_kind(std::string_view content_type, std::string_view command)
{
    const auto type = media_type(content_type);
    if (type == kJsonType || type == kBytesType) return std::nullopt;
    return fmt::format("Command {} was refused: its request must carry JSON arguments (application/json) or bytes "
                       "(application/octet-stream), not a form, a file or a blob. Call it through Corvane's "
                       "command bridge.",
                       command);
}

std::size_t body_limit(std::string_view command, std::string_view content_type)
{
    if (media_type(content_type) == kBytesType || command == "write_raw_data_export") return kMaxExportBodyBytes;
    return kMaxJsonBodyBytes;
}

std::optional<std::uint64_t> declared_body_length(std::string_view content_length)
{
    return parse_decimal_u64(content_length);
}

std::string body_too_large_text(std::string_view command, std::size_t limit)
{
    return fmt::format("Command {} was refused: its request body is larger than {} MiB, the most it may carry. "
                       "Send less in one call, for example by exporting fewer records or pages at a time.",
                       command, limit >> 20);
}

std::string unreadable_body_text(std::string_view command)
{
    return fmt::format("Command {} was refused: its request body is a blob or file, which cannot be read here. "
                       "Send the arguments as JSON text or bytes through Corvane's command bridge.",
                       command);
}

bool is_local_pseudo_host(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    auto authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    return authority == "localhost";
}

bool is_app_origin_url(std::string_view url)
{
    constexpr std::string_view scheme = "app://";
    return starts_with_ignoring_case(url, scheme) && is_local_pseudo_host(url);
}

bool may_load_in_window(std::string_view url, std::span<const std::string> frame_sources)
{
    if (is_app_origin_url(url)) return true;
    // A frame given its content inline; about:blank itself is refused, since
    // a blank top document would leave the window without the application.
    if (url == "about:srcdoc") return true;
    if (starts_with_ignoring_case(url, "blob:")) return is_app_origin_url(url.substr(5));
    for (const auto& source : frame_sources) {
        // Only full web origins ("https://forms.example.org"); keywords and
        // bare schemes are handled above.
        if (!source.starts_with("https://")) continue;
        if (url.size() > source.size() && url.starts_with(source) &&
            (url[source.size()] == '/' || url[source.size()] == '?' || url[source.size()] == '#'))
            return true;
        if (url == source) return true;
    }
    return false;
}

bool body_is_bytes(std::string_view content_type)
{
    return starts_with_ignoring_case(content_type, "application/octet-stream");
}

std::expected<commands::CallArguments, std::string> arguments_from_body(std::string_view content_type,
                                                                        std::span<const std::uint8_t> body,
                                                                        std::string_view command)
{
    if (body_is_bytes(content_type)) {
        return commands::RawBody{std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    auto parsed = commands::parse_json_arguments(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), command);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(*parsed);
}

std::string unknown_command_text(std::string_view command) { return fmt::format("Command {} not found", command); }

bool is_shell_operation(std::string_view name) { return name.starts_with("plugin:"); }

std::optional<std::string> refuse_shell_operation(std::string_view operation, std::string_view window_label)
{
    return config::refuse_shell_operation(operation, window_label);
}

std::expected<double, std::string> zoom_level_argument(const commands::CallArguments& arguments)
{
    const auto* json = std::get_if<commands::Json>(&arguments);
    const commands::Json* value = nullptr;
    if (json && json->is_object()) {
        auto it = json->find("value");
        if (it != json->end()) value = &*it;
    }
    // A zoom of zero, a negative one or a non-number would leave the page unusable.
    if (!value || !value->is_number() || !(value->get<double>() > 0.0) || value->get<double>() > 10.0) {
        return std::unexpected(fmt::format("invalid args `value` for command `{}`: the zoom level must be a number "
                                           "above 0 and at most 10",
                                           kSetWebviewZoom));
    }
    return value->get<double>();
}

std::expected<std::string, std::string> resolve_directory(const commands::CallArguments& arguments,
                                                          std::string_view bundle_identifier)
{
    const auto* json = std::get_if<commands::Json>(&arguments);
    const commands::Json* directory = nullptr;
    if (json && json->is_object()) {
        auto it = json->find("directory");
        if (it != json->end()) directory = &*it;
    }
    // Only the folder the page has a use for is named; the others stay unknown.
    if (!directory || *directory != "AppLocalData")
        return std::unexpected(fmt::format("invalid args `directory` for command `{}`: the only folder that can be named "
                                           "is \"AppLocalData\"",
                                           kResolveDirectory));
    auto folder = platform::app_data_dir(bundle_identifier);
    if (!folder) return std::unexpected(folder.error());
    return folder->string();
}

IpcReply reply_for(commands::CallOutcome outcome)
{
    const int status = outcome.ok ? 200 : 400;
    return IpcReply{status, commands::reply_body_text(std::move(outcome))};
}

std::optional<std::uint64_t> reply_call_id(std::string_view query)
{
    while (!query.empty()) {
        auto end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        if (!pair.starts_with("call=")) continue;
        std::string_view digits = pair.substr(5);
        // Numbered by the page from 1; more than 15 digits is not one of ours.
        if (digits.size() > 15) return std::nullopt;
        return parse_decimal_u64(digits);
    }
    return std::nullopt;
}

std::vector<std::string> long_reply_parts(std::string_view json_text, std::size_t part_bytes)
{
    if (part_bytes < 4) part_bytes = 4; // room for one whole character
    std::vector<std::string> parts;
    std::size_t at = 0;
    do {
        std::size_t end = std::min(json_text.size(), at + part_bytes);
        // Back off over continuation bytes to the start of the cut character.
        while (end < json_text.size() && end > at && (static_cast<unsigned char>(json_text[end]) & 0xc0) == 0x80) --end;
        if (end == at) end = std::min(json_text.size(), at + part_bytes); // not UTF-8 here anyway
        parts.emplace_back(json_text.substr(at, end - at));
        at = end;
    } while (at < json_text.size());
    return parts;
}

namespace {

// The parts of an array reply cut at the given commas between its elements:
// each part the elements between two cuts, in brackets of its own.
std::vector<std::string> array_parts_cut_at(std::string_view json_text, const std::vector<std::size_t>& cuts)
{
    std::vector<std::string> parts;
    parts.reserve(cuts.size() + 1);
    std::size_t from = 1;
    auto emit = [&](std::size_t to) {
        std::string part;
        part.reserve(to - from + 2);
        part.push_back('[');
        part.append(json_text.substr(from, to - from));
        part.push_back(']');
        parts.push_back(std::move(part));
    };
    for (std::size_t cut : cuts) {
        emit(cut);
        from = cut + 1;
    }
    emit(json_text.size() - 1);
    return parts;
}

} // namespace

std::vector<std::string> long_reply_array_parts(std::string_view json_text, std::size_t part_bytes)
{
    // Compact JSON as the replies are written: no blanks around the brackets.
    const std::size_t n = json_text.size();
    if (n < 2 || json_text.front() != '[' || json_text.back() != ']') return {};
    std::vector<std::size_t> cuts;
    const char* text = json_text.data();
    std::size_t part_start = 1;
    int depth = 0; // below the outer array
    for (std::size_t i = 1; i + 1 < n; ++i) {
        char c = text[i];
        if (c == '"') {
            // Skip the string: its end is the next quote not escaped by an
            // odd run of backslashes.
            std::size_t at = i + 1;
            for (;;) {
                const void* quote = std::memchr(text + at, '"', n - at);
                if (!quote) return {};
                std::size_t q = static_cast<const char*>(quote) - text;
                std::size_t slashes = 0;
                while (q - slashes > i + 1 && text[q - slashes - 1] == '\\') ++slashes;
                if (slashes % 2 == 0) {
                    i = q;
                    break;
                }
                at = q + 1;
            }
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth < 0) return {}; // the outer array closed early: not one array
        } else if (c == ',' && depth == 0 && i - part_start >= part_bytes) {
            cuts.push_back(i);
            part_start = i + 1;
        }
    }
    if (depth != 0) return {};
    return array_parts_cut_at(json_text, cuts);
}

std::vector<std::string> long_reply_array_parts(std::string_view json_text,
                                                std::span<const std::size_t> element_commas, std::size_t part_bytes)
{
    const std::size_t n = json_text.size();
    if (n < 2 || json_text.front() != '[' || json_text.back() != ']') return {};
    std::vector<std::size_t> cuts;
    std::size_t part_start = 1;
    std::size_t previous = 0;
    for (std::size_t comma : element_commas) {
        // Commas in order, inside the brackets: else they are not this text's.
        if (comma <= previous || comma + 1 >= n || json_text[comma] != ',') return {};
        previous = comma;
        if (comma - part_start >= part_bytes) {
            cuts.push_back(comma);
            part_start = comma + 1;
        }
    }
    return array_parts_cut_at(json_text, cuts);
}

std::string_view long_reply_receiver()
{
    static const std::string body =
        fmt::format("if(location.origin===\"{}\"&&window.__CORVANE_SHELL_REPLY__)"
                    "window.__CORVANE_SHELL_REPLY__(call,part,last,arrays);",
                    kAppOrigin);
    return body;
}

std::string event_delivery_script(std::string_view event, std::uint64_t id, const nlohmann::json& payload)
{
    // JSON is valid script text; ASCII-only output keeps line separators and
    // other odd characters from changing the meaning of the call.
    auto name = nlohmann::json(std::string(event)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    auto data = payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // The shell checks the window's address before it sends, but a window can
    // commit another page while the script is on its way; the page's own
    // origin, which no page can fake, is checked where the script runs.
    return fmt::format("location.origin===\"{}\"&&window.__CORVANE_SHELL_DELIVER__&&"
                       "window.__CORVANE_SHELL_DELIVER__({},{},{});",
                       kAppOrigin, name, id, data);
}

} // namespace corvane::shell
