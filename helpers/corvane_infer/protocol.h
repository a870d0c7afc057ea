// The inference helper's side of the line protocol: one compact JSON object per
// line on standard input (requests) and standard output (replies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::infer {

inline constexpr int kProtocolVersion = 1;

struct GenerateRequest {
    bool stream = false;  // "generate_stream": token lines, then "done"
    std::string prompt;
    std::string model_path;
    std::optional<std::string> model_revision;
    std::optional<std::string> adapter_path;
    std::optional<std::string> json_schema;
    int32_t max_tokens = 0;
    uint32_t context_size = 0;
    float temperature = 0;
    float min_p = 0;
    float top_p = 0;
    float repeat_penalty = 0;
    int32_t repeat_last_n = 0;
    std::vector<std::string> stop_tokens;
};

struct TokenCountRequest {
    std::string prompt;
    std::string model_path;
    std::optional<std::string> model_revision;
};

struct PingRequest {};
struct ShutdownRequest {};
struct CancelRequest {};

using Request = std::variant<PingRequest, ShutdownRequest, CancelRequest, TokenCountRequest, GenerateRequest>;

// A request line that cannot be served; answered with an "error" reply.
struct RequestError {
    std::string message;
};

// Reads one request line (without its line end). Unknown keys are ignored;
// missing or ill-typed fields make the line malformed. The error texts never
// quote the line itself: it may hold a prompt.
std::variant<Request, RequestError> decode_request(std::string_view line);

enum class Phase { Load, Prefill, Generate };

// Reply lines, each a compact JSON object ending in "\n", "type" first. Text is
// written as valid UTF-8: a stray byte becomes U+FFFD.
std::string hello_line(std::string_view backend, std::string_view device);
std::string pong_line();
std::string goodbye_line();
std::string response_line(std::string_view text);
std::string response_error_line(std::string_view error);
std::string token_line(std::string_view text);
std::string progress_line(Phase phase, uint32_t tokens, uint64_t elapsed_ms);
std::string done_line(std::string_view text);
std::string error_line(std::string_view message);

}  // namespace corvane::infer
