#include "shell/schemes.h"

#include <memory>
#include <span>
#include <string>

#include "app/log.h"

#include "config/embedded_assets.h"
#include "shell/ipc_protocol.h"
#include "shell/local_files.h"
#include "shell/scheme_response.h"
#include "shell/shell.h"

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

IpcReply run_shell_operation(WebKitWebView* view, std::string_view label, std::string_view operation,
                             const commands::CallArguments& arguments)
{
    if (auto refusal = refuse_shell_operation(operation, label)) return IpcReply{400, commands::Json(*refusal).dump()};
    // Only set_webview_zoom is granted, so a granted operation is that one.
    auto level = zoom_level_argument(arguments);
    if (!level) return IpcReply{400, commands::Json(level.error()).dump()};
    webkit_web_view_set_zoom_level(view, *level);
    return IpcReply{200, "null"};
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

    GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body = read_request_body(body_stream);
    if (body_stream) g_object_unref(body_stream);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    auto arguments = arguments_from_body(header_value(headers, "Content-Type"), bytes, *name);
    if (!arguments) {
        finish_scheme_request(request, json_refusal(arguments.error(), std::string(kAppOrigin)));
        return;
    }

    if (is_shell_operation(*name)) {
        finish_scheme_request(request, json_reply(run_shell_operation(view, shell.label_of(view), *name, *arguments),
                                                  std::string(kAppOrigin)));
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
    call.reply = commands::ReplyChannel([pending, call_id](commands::CallOutcome outcome) {
        // Runs where the command answered, so a long reply is cut there.
        auto response = json_reply(reply_for(std::move(outcome)), std::string(kAppOrigin));
        if (call_id) send_long_reply_as_parts(response, *call_id);
        pending->finish(std::move(response));
    }, commands::ReplyForm::Text);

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
