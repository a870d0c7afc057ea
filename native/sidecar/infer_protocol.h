#pragma once
// The inference engine's line protocol: one compact JSON object per line in
// each direction. Requests are written with their keys in a fixed order;
// replies are read strictly (a known key twice, a wrong type or a missing
// required field makes the line malformed; unknown keys are skipped).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sidecar {

struct InferRequest {
    enum class Kind { Ping, Shutdown, Cancel, TokenCount, Generate, GenerateStream };
    Kind kind = Kind::Ping;
    std::string prompt;
    std::string model_path;
    std::optional<std::string> model_revision;
    std::optional<std::string> adapter_path;
    std::optional<std::string> json_schema;
    std::int32_t max_tokens = 0;
    std::uint32_t context_size = 0;
    float temperature = 0;
    float min_p = 0;
    float top_p = 0;
    float repeat_penalty = 0;
    std::int32_t repeat_last_n = 0;
    std::vector<std::string> stop_tokens;

    static InferRequest ping() { return {}; }
    static InferRequest shutdown() { return {.kind = Kind::Shutdown}; }
    static InferRequest cancel() { return {.kind = Kind::Cancel}; }
};

enum class ProgressPhase { Load, Prefill, Generate };

struct InferResponse {
    enum class Kind { Hello, Pong, CpuFallback, Goodbye, Response, Token, Progress, Done, Error };
    Kind kind = Kind::Pong;
    // Hello
    std::uint8_t protocol_version = 0;
    std::optional<std::string> selected_backend;
    std::optional<std::string> device;
    std::optional<std::string> device_type;
    std::optional<bool> gpu;
    // Response, Token, Done
    std::string text;
    std::optional<std::string> error; // Response
    std::string message;              // Error
    // Progress
    ProgressPhase phase = ProgressPhase::Load;
    std::uint32_t tokens = 0;
    std::uint64_t elapsed_ms = 0;

    static InferResponse error_reply(std::string message)
    {
        InferResponse reply;
        reply.kind = Kind::Error;
        reply.message = std::move(message);
        return reply;
    }
};

// A 32-bit float in the shortest decimal form that reads back as the same
// value, with ".0" on whole numbers; "null" when not finite.
std::string format_f32(float value);

// The line for the engine, "\n" included, or "Failed to serialize: {}".
std::expected<std::string, std::string> encode_infer_request(const InferRequest& request);

// The reply on one line, or the reason it is malformed.
std::expected<InferResponse, std::string> parse_infer_response(std::string_view line);

// The reply as it is shown in messages: Pong, Token { text: "a" }, ...
std::string describe_response(const InferResponse& reply);

std::string_view phase_name(ProgressPhase phase); // "load", "prefill", "generate"

} // namespace corvane::sidecar
