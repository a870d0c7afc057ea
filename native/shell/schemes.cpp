#include "shell/schemes.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/log.h"

#include "config/embedded_assets.h"
#include "shell/ipc_protocol.h"
#include "shell/local_files.h"
#include "shell/scheme_response.h"
#include "shell/shell.h"
#include "shell/shell_operations.h"

namespace corvane::shell {
namespace {

constexpr log::Target kLog{"corvane_lib::shell"};

constexpr const char* kJson = "application/json";

std::string header_value(SoupMessageHeaders* headers, const char* name)
{
    if (!headers) return {};
    const char* value = soup_message_headers_get_one(headers, name);
    return value ? value : "";
}

SchemeResponse json_reply(IpcReply reply, std::string allow_origin)
{
    return SchemeResponse{reply.status, kJson, std::move(reply.body),
                          {{"Access-Control-Allow-Origin", std::move(allow_origin)}}};
}

SchemeResponse json_refusal(const std::string& text, std::string allow_origin)
{
    return json_reply(IpcReply{400, commands::Json(text).dump()}, std::move(allow_origin));
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    const auto& context = shell.context();
    auto served = config::serve_embedded_file(context.config, context.assets,
                                              webkit_uri_scheme_request_get_uri(request), kAppOrigin);
    if (served.status != 200) {
        kLog.error("could not serve {}: status {}", webkit_uri_scheme_request_get_uri(request), served.status);
    }
    finish_scheme_request(request, SchemeResponse{served.status, std::move(served.content_type),
                                                  std::move(served.body), std::move(served.headers)});
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;

    auto name = command_name_from_path(webkit_uri_scheme_request_get_path(request));
    std::string shown_name = name.value_or(webkit_uri_scheme_request_get_path(request));

    CallerFacts caller{view && shell.owns(view), method ? method : "", std::nullopt};
    if (origin_header) caller.origin = origin_header;
    if (auto refusal = refuse_caller(caller, shown_name)) {
        kLog.warn("refused command call {} from origin {}", shown_name, origin_header ? origin_header : "(none)");
        // The refusal itself carries nothing private, so the caller may read it.
        finish_scheme_request(request, json_refusal(*refusal, origin_header ? origin_header : "null"));
        return;
    }
    if (!name) {
        finish_scheme_request(request, json_refusal(unknown_command_text(shown_name), std::string(kAppOrigin)));
        return;
    }

    // What the request declares is checked before its body is touched: the
    // engine crashes handing over some kinds of body, and a body past the
    // limit is never read whole.
    const std::string content_type = header_value(headers, "Content-Type");
    if (auto refusal = refuse_body_kind(content_type, *name)) {
        kLog.warn("refused command call {}: request body of type \"{}\"", *name, content_type);
        finish_scheme_request(request, json_refusal(*refusal, std::string(kAppOrigin)));
        return;
    }
    const std::size_t limit = body_limit(*name, content_type);
    auto declared = declared_body_length(header_value(headers, "Content-Length"));
    std::optional<commands::CallArguments> arguments;
    std::optional<std::string> refusal;
    if (!declared || *declared <= limit) {
        bool engine_failed = false;
        GInputStream* body_stream = request_body_stream(request, engine_failed);
        if (engine_failed) {
            kLog.warn("refused command call {}: the engine could not hand over its request body", *name);
            finish_scheme_request(request, json_refusal(unreadable_body_text(*name), std::string(kAppOrigin)));
            return;
        }
        if (body_is_bytes(content_type)) {
            // Bytes (an exported file, perhaps hundreds of megabytes) go to
            // the command as they were read, without a copy.
            if (auto bytes = read_request_bytes(body_stream, limit, declared))
                arguments = commands::RawBody{std::move(*bytes)};
        } else if (auto body = read_request_body(body_stream, limit, declared)) {
            auto parsed = arguments_from_body(
                content_type, std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()), *name);
            if (parsed) arguments = std::move(*parsed);
            else refusal = std::move(parsed.error());
        }
        if (body_stream) g_object_unref(body_stream);
    }
    if (refusal) {
        finish_scheme_request(request, json_refusal(*refusal, std::string(kAppOrigin)));
        return;
    }
    if (!arguments) {
        kLog.warn("refused command call {}: request body over {} bytes", *name, limit);
        finish_scheme_request(request, json_refusal(body_too_large_text(*name, limit), std::string(kAppOrigin)));
        return;
    }

    if (is_shell_operation(*name)) {
        auto pending = std::make_shared<PendingRequest>(request);
        run_shell_operation(shell, view, *name, *arguments, [pending](IpcReply reply) {
            pending->finish(json_reply(std::move(reply), std::string(kAppOrigin)));
        });
        return;
    }

    commands::CommandCall call;
    call.name = *name;
    call.arguments = std::move(*arguments);
    call.webview_label = shell.label_of(view);
    if (headers) {
        soup_message_headers_foreach(
            headers,
            [](const char* header, const char* value, gpointer list) {
                std::string lower(header);
                for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
                static_cast<std::vector<commands::RequestHeader>*>(list)->push_back({std::move(lower), value});
            },
            &call.headers);
    }
    // The page numbers its calls; a long reply goes to the call by that number.
    std::optional<std::uint64_t> call_id;
    if (std::string_view uri = webkit_uri_scheme_request_get_uri(request); uri.find('?') != std::string_view::npos)
        call_id = reply_call_id(uri.substr(uri.find('?') + 1));
    auto pending = std::make_shared<PendingRequest>(request);
    // A numbered call can take a long list in parts while it is written.
    auto parts = call_id ? pending->parts_for_call(*call_id) : nullptr;
    call.reply = commands::ReplyChannel([pending, call_id, parts](commands::CallOutcome outcome) {
        // Runs where the command answered, so a long reply is cut there.
        std::vector<std::size_t> element_commas;
        if (outcome.ok && outcome.text) element_commas = outcome.text->take_element_commas();
        auto response = json_reply(reply_for(std::move(outcome)), std::string(kAppOrigin));
        if (call_id && !parts->sent_any()) send_long_reply_as_parts(response, *call_id, element_commas);
        pending->finish(std::move(response));
    }, commands::ReplyForm::Text, parts);

    shell.submit(std::move(call), [pending, name = *name] {
        pending->finish(json_refusal(unknown_command_text(name), std::string(kAppOrigin)));
    });
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto refuse = [&](int status, std::string text) {
        finish_scheme_request(request, SchemeResponse{status, "text/plain", std::move(text),
                                                      {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}}});
    };
    if (!view || !shell.owns(view)) return refuse(403, "Only Corvane's own windows may read local files.");
    // Local files have one address form; another host must not reach them
    // (nor be mistaken for a different source of files).
    if (!is_local_pseudo_host(webkit_uri_scheme_request_get_uri(request)))
        return refuse(403, "Local files are served only from asset://localhost.");

    // asset://localhost/<percent-encoded absolute path>: the path after the
    // host's "/" is the encoded file path, "/" included or not.
    std::string_view encoded = webkit_uri_scheme_request_get_path(request);
    if (encoded.starts_with('/')) encoded.remove_prefix(1);
    auto path = percent_decode(encoded);
    if (!path) return refuse(400, "The file address is not valid.");
    if (!path->starts_with('/')) path->insert(0, "/");
    auto file = open_local_file(shell.context(), *path);
    if (!file) return refuse(file.error().status, std::move(file.error().message));

    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(file->stream, file->size);
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(reply, file->content_type.c_str());
    SoupMessageHeaders* reply_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(reply_headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    // The scope exists for interview audio; whatever else lies in the folder
    // is data, never a page: a document shown from it runs no script, loads
    // nothing and gets an origin of its own.
    soup_message_headers_append(reply_headers, "Content-Security-Policy", std::string(kLocalFilePolicy).c_str());
    soup_message_headers_append(reply_headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(reply, reply_headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

} // namespace

void register_schemes(Shell& shell, WebKitWebContext* web_context)
{
    webkit_web_context_register_uri_scheme(web_context, "app", on_app_request, &shell, nullptr);
    webkit_web_context_register_uri_scheme(web_context, "ipc", on_ipc_request, &shell, nullptr);
    webkit_web_context_register_uri_scheme(web_context, "asset", on_asset_request, &shell, nullptr);

    // Secure: the pages need a secure context (WebCrypto, no mixed content);
    // CORS-enabled: pages of app:// fetch from ipc:// and asset://.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (const char* scheme : {"app", "ipc", "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

} // namespace corvane::shell
