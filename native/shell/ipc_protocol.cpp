#include "shell/ipc_protocol.h"

#include "config/window_grants.h"

#include <fmt/format.h>

#include "app/hex_digit.h"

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

std::expected<commands::CallArguments, std::string> arguments_from_body(std::string_view content_type,
                                                                        std::span<const std::uint8_t> body,
                                                                        std::string_view command)
{
    if (starts_with_ignoring_case(content_type, "application/octet-stream")) {
        return commands::RawBody{std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    if (body.empty()) return commands::Json::object();
    auto parsed = commands::Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::unexpected(fmt::format(
            "invalid args for command `{}`: the request body is not JSON. Send the arguments as a JSON object.",
            command));
    }
    return parsed;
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

IpcReply reply_for(commands::CallOutcome outcome)
{
    const int status = outcome.ok ? 200 : 400;
    return IpcReply{status, commands::reply_body_text(std::move(outcome))};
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
