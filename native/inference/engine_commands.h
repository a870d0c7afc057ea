#pragma once
// The commands of the local inference runtime, and the control of the engine
// from the page: start, stop, restart, status, diagnostics, memory figures.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "inference/engine_supervisor.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::inference {

std::expected<nlohmann::json, std::string> start_sidecar(SidecarProcessState& s, app::EventSink& events);
void stop_sidecar(SidecarProcessState& s, app::EventSink& events);
std::expected<nlohmann::json, std::string> restart_sidecar(SidecarProcessState& s, app::EventSink& events);
nlohmann::json sidecar_status(SidecarProcessState& s);
nlohmann::json read_sidecar_diagnostics(SidecarProcessState& s);
nlohmann::json sidecar_system_metrics(SidecarProcessState& s);

// {"state": "idle"}: the status when the models folder cannot be resolved.
nlohmann::json ai_generation_status();

// generate, generate_stream, cancel_generation, count_tokens, the six engine
// control commands, begin_serving_request, get_web_prompt_text,
// get_ai_generation_status, fetch_ai_generation_now
void register_inference_commands(commands::CommandTable& table);

} // namespace corvane::inference
