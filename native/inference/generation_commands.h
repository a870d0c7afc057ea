#pragma once
// The commands that have the engine write or count text, and the cancel of a
// generation in progress.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "inference/engine_supervisor.h"
#include "inference/serving_requests.h"

namespace corvane::inference {

struct GenerationArgs {
    std::string prompt;
    std::string model;
    std::optional<std::int32_t> max_tokens;
    std::optional<std::uint32_t> context_size;
    std::optional<float> temperature;
    std::optional<float> min_p;
    std::optional<float> top_p;
    std::optional<float> repeat_penalty;
    std::optional<std::int32_t> repeat_last_n;
    std::optional<std::vector<std::string>> stop_tokens;
    std::optional<std::string> json_schema;
    std::string request_id;
    std::optional<std::string> serving_request;
};

// generate (stream false) and generate_stream (stream true).
std::expected<nlohmann::json, std::string> run_generation(SidecarProcessState& s, app::EventSink& events,
                                                          ServingRequests& requests, const GenerationArgs& args,
                                                          bool stream);

// cancel_generation, in two steps. The first never waits: it marks the
// running generation as cancelled, or keeps the id of one that has not begun
// so that it fails when it comes (a cancel that names no generation at all
// is answered at once). Only a running generation needs the second, which
// asks the engine to stop, kills it after the grace, and returns once the
// generation has ended.
enum class CancelStep { Answered, StopRunning };
CancelStep mark_cancel(SidecarProcessState& s, const std::optional<std::string>& id);
void stop_running_generation(SidecarProcessState& s, app::EventSink& events);
// Both steps on the calling thread: null.
std::expected<void, std::string> cancel_generation(SidecarProcessState& s, app::EventSink& events,
                                                   const std::optional<std::string>& id);

std::expected<std::uint64_t, std::string> count_tokens(SidecarProcessState& s, app::EventSink& events,
                                                       const std::string& text, const std::string& model);

} // namespace corvane::inference
