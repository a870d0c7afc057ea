#pragma once
// The page-facing protocol of the command-call scheme, kept free of GTK so
// that its rules (who may call, how a request becomes a call, how an outcome
// becomes a reply) are tested directly.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_call.h"

namespace corvane::shell {

// The one origin whose pages may call commands and receive events.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Percent-decodes a URL path component; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// "/get_system_info" -> "get_system_info". Empty or malformed names yield nullopt.
std::optional<std::string> command_name_from_path(std::string_view path);

// Who is calling: the request's facts as the web view reported them.
struct CallerFacts {
    bool from_our_window = false;  // the request's web view is one the shell created
    std::string_view method;       // HTTP method of the request
    std::optional<std::string_view> origin; // the Origin header, when sent
};

// nullopt when the call may go to the dispatcher; otherwise the refusal text.
std::optional<std::string> refuse_caller(const CallerFacts& caller, std::string_view command);

// The two kinds of body the page's command bridge sends: JSON arguments
// ("application/json") and raw bytes ("application/octet-stream"). A request
// that declares anything else (a form, a file or blob of another type, no
// type at all) is refused before its body is touched: the engine cannot hand
// every kind of body over safely, and no command takes one.
std::optional<std::string> refuse_body_kind(std::string_view content_type, std::string_view command);

// The most a body may carry, checked before it is read whole. JSON arguments
// are at most 64 MiB: five times the largest fixed-size argument (13 MB of
// base64 dictation audio) and far above the largest record (a long session).
// Export bodies (raw bytes of a PDF, DOCX or other saved file, and the
// records export handed to write_raw_data_export) may be 512 MiB.
inline constexpr std::size_t kMaxJsonBodyBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxExportBodyBytes = std::size_t{512} << 20;
std::size_t body_limit(std::string_view command, std::string_view content_type);

// The body length a request declares in its Content-Length header, if it
// declares a valid one.
std::optional<std::uint64_t> declared_body_length(std::string_view content_length);

std::string body_too_large_text(std::string_view command, std::size_t limit);
// The refusal of a request whose body the engine could not hand over.
std::string unreadable_body_text(std::string_view command);

// Whether a URL names the one host the shell's schemes serve, "localhost":
// no other host, no user name, no port.
bool is_local_pseudo_host(std::string_view url);

// The policy every local file is served with: an HTML file placed in the
// interviews folder runs no script and loads nothing when shown.
inline constexpr std::string_view kLocalFilePolicy = "default-src 'none'; media-src 'self'; sandbox";

// Whether a URL belongs to the application's own origin, app://localhost:
// the only place the top document of an application window may be.
bool is_app_origin_url(std::string_view url);

// Whether any frame of an application window may go to `url`: the own
// origin, documents that take the origin of the page that opens them
// (about:srcdoc, blob: URLs of the own origin), and the web
// origins the page's policy names as frame sources. Everything else (another
// site, data:, file:, the local-file and command schemes) is refused before a
// request is made.
bool may_load_in_window(std::string_view url, std::span<const std::string> frame_sources);

// Whether a body of this type is raw bytes (octet-stream), not JSON arguments.
bool body_is_bytes(std::string_view content_type);

// The call's arguments from its body: raw bytes for an octet-stream body,
// otherwise JSON (an empty body is the empty object).
std::expected<commands::CallArguments, std::string> arguments_from_body(std::string_view content_type,
                                                                        std::span<const std::uint8_t> body,
                                                                        std::string_view command);

std::string unknown_command_text(std::string_view command);

// The shell's own operations are addressed as "plugin:<service>|<operation>";
// they never reach the command table and each is granted to named windows only.
bool is_shell_operation(std::string_view name);

// The shell operations the page uses: setting the page zoom of its own web
// view, and naming a base folder (the application data folder, from which the
// page forms the managed data folder it passes to the audio commands).
inline constexpr std::string_view kSetWebviewZoom = "plugin:webview|set_webview_zoom";
inline constexpr std::string_view kResolveDirectory = "plugin:path|resolve_directory";

// nullopt when the window may call the operation; otherwise "Command {} not allowed by ACL".
std::optional<std::string> refuse_shell_operation(std::string_view operation, std::string_view window_label);

// The zoom level asked for by a set_webview_zoom call, or the refusal text.
std::expected<double, std::string> zoom_level_argument(const commands::CallArguments& arguments);

// The folder a resolve_directory call names ({"directory": "AppLocalData"}:
// the application data folder of `bundle_identifier`), or the refusal text.
std::expected<std::string, std::string> resolve_directory(const commands::CallArguments& arguments,
                                                          std::string_view bundle_identifier);

// What goes back to the page for one outcome.
struct IpcReply {
    int status = 200;
    std::string body; // JSON text
};
IpcReply reply_for(commands::CallOutcome outcome);

// Long replies reach the page as arguments of a function call in the page
// instead of as the scheme response's body: WebKit carries a scheme body to
// the page in 8 KiB pieces, one main-loop turn and one message between
// processes each, which made a list of 10,000 sessions (21 MB) take over a
// second in transit and grew worse than linearly with the size. A function
// argument goes over as one string value, which the page neither reads piece
// by piece nor has to parse as script. Short replies stay in the body, where
// a few pieces cost nothing.
inline constexpr std::size_t kLongReplyMinBytes = 64 * 1024;
// A long reply is cut into parts of about this much text, so that handing
// each one to WebKit (a conversion on the main thread) and the page's parse of
// it both stay within a frame or two: with 1 MiB the longest frame gap of a
// 10,000-session list is about 25 ms, with 4 MiB about 70 ms, at the same
// speed overall.
inline constexpr std::size_t kLongReplyPartBytes = 1 * 1024 * 1024;

// The number the page gave its call ("call=<digits>" in the request's query),
// under which a long reply is delivered; nullopt when the call has none.
std::optional<std::uint64_t> reply_call_id(std::string_view query);

// The reply's text cut into parts of at most `part_bytes` (at least one
// part), never inside a character's UTF-8 sequence, so that every part is
// itself UTF-8 when the whole is.
std::vector<std::string> long_reply_parts(std::string_view json_text, std::size_t part_bytes = kLongReplyPartBytes);

// A reply that is a JSON array (every list) cut between its elements instead,
// each part a JSON array of its own of about `part_bytes`: the page parses
// each part as it arrives, while later ones are still on their way, and never
// holds the whole text. Empty when the text is not one array.
std::vector<std::string> long_reply_array_parts(std::string_view json_text,
                                                std::size_t part_bytes = kLongReplyPartBytes);
// The same parts, cut at the commas between the array's elements that the
// writer of the text noted (JsonText::element_commas) instead of found by
// reading the whole text again. Empty when the commas cannot be this text's.
std::vector<std::string> long_reply_array_parts(std::string_view json_text,
                                                std::span<const std::size_t> element_commas,
                                                std::size_t part_bytes = kLongReplyPartBytes);

// The body of the page function that takes one part (arguments `call`, a
// number, `part`, a text, `last`, 1 for the last part and 0 before it, and
// `arrays`, 1 when the parts are arrays of elements and 0 when they are
// pieces of one text); it hands nothing to a page of another origin.
std::string_view long_reply_receiver();

// The script that hands one event to the page's injected delivery function.
std::string event_delivery_script(std::string_view event, std::uint64_t id, const nlohmann::json& payload);

} // namespace corvane::shell
