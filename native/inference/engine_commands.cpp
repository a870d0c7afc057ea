/*
 * Turns page commands into calls on the engine state, the serving requests and the prompt packs.
 * Work that can wait on the engine is packed into a job that owns its arguments and runs on the
 * blocking pool, while status reads are answered in place. Start, stop and restart share one
 * SidecarProcessState with the output reader, so a stop first changes the run state and then ends
 * the process. Each group of fields in that state has its own lock, held for short copies and not
 * across waits.
 */
#include "inference/engine_commands.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "base/async_runtime.h"
#include "commands/command_table.h"
#include "downloads/ai_generation.h"
#include "inference/carried_packs.h"
#include "inference/generation_commands.h"
#include "inference/model_commands.h"
#include "inference/prompt_frame.h"
#include "inference/serving_requests.h"

namespace corvane::inference {

using Json = nlohmann::json;

// Asks for the LlamaCpp runtime whatever ran before: an engine already Running with it is left
// alone, and one running another runtime is replaced. The crash cooldown is not consulted here,
// since ensure_engine_running is what checks it.
std::expected<Json, std::string> start_sidecar(SidecarProcessState& s, app::EventSink& events)
{
    if (auto started = start_engine(s, events, ModelRuntime::LlamaCpp); !started) return std::unexpected(started.error());
    return Json{{"running", true}};
}

namespace {

// Announces the stop, asks the engine to exit, gives it the grace period and
// then ends it: only that engine, never one that a start installed meanwhile.
void stop_engine_after_grace(SidecarProcessState& s, app::EventSink& events, const EngineToStop& engine,
                             std::string_view message)
{
    // Stopped is set before the engine is asked to exit. The output reader takes an output that
    // closes while Running for a crash, and would otherwise report it and start the engine again.
    set_sidecar_state(s, events, SidecarRunState::Stopped, message, true);
    send_shutdown_request(s, engine);
    // The full grace period is slept even if the engine exits sooner, so callers must be on a
    // thread that may block.
    std::this_thread::sleep_for(s.settings.stop_grace);
    kill_stopped_engine(s, engine);
}

} // namespace

// Picks the engine under process_lock and does the slow part after releasing it, so the reader and
// other commands can still take the lock during the grace period.
void stop_sidecar(SidecarProcessState& s, app::EventSink& events)
{
    EngineToStop engine;
    {
        // A start in progress now discards its child; a start that begins
        // after this keeps its own.
        std::lock_guard guard(s.process_lock);
        // start_engine notes this counter on entry and compares it after the ping. If it noted 4
        // and a stop makes it 5, the start kills its new child instead of announcing Ready.
        s.stop_epoch.fetch_add(1);
        engine = engine_to_stop_locked(s);
    }
    stop_engine_after_grace(s, events, engine, "Stopping sidecar");
}

// Stops the current engine with the usual grace period and starts the same runtime again. An error
// from the start is passed on, and the old engine is gone by then.
std::expected<Json, std::string> restart_sidecar(SidecarProcessState& s, app::EventSink& events)
{
    {
        std::lock_guard guard(s.crash_breaker_lock);
        // A requested restart begins with a fresh breaker: earlier crashes no longer count towards
        // the next trip, and the old cooldown no longer holds back ensure_engine_running.
        s.crash_breaker = sidecar::CrashBreaker{};
    }
    ModelRuntime runtime;
    EngineToStop engine;
    {
        std::lock_guard guard(s.process_lock);
        // The runtime and the engine are read under one lock so that both describe the same
        // process. LlamaCpp stands in when no runtime is recorded.
        runtime = s.process.running_runtime.value_or(ModelRuntime::LlamaCpp);
        engine = engine_to_stop_locked(s);
    }
    stop_engine_after_grace(s, events, engine, "Restarting sidecar");
    // The start takes start_lock, so it waits for any other start still in progress before it
    // looks at the state.
    if (auto started = start_engine(s, events, runtime); !started) return std::unexpected(started.error());
    return Json{{"running", true}};
}

// True for Running alone: Starting, Crashed, Cooldown and Stopped all read as false here, and the
// diagnostics below tell them apart.
Json sidecar_status(SidecarProcessState& s) { return Json{{"running", current_run_state(s) == SidecarRunState::Running}}; }

// Gathers the figures one lock or atomic at a time, so the result is not a single snapshot: during
// a restart the pid may belong to one engine and the device to the next. Values not known yet are
// sent as null.
Json read_sidecar_diagnostics(SidecarProcessState& s)
{
    Json out = Json::object();
    out["state"] = sidecar::run_state_json_name(current_run_state(s));
    const auto pid = s.pid.load();
    // A pid of 0 means no engine process is recorded.
    out["pid"] = pid == 0 ? Json(nullptr) : Json(pid);
    const float rate = s.tokens_per_sec.load();
    // The rate passes through format_f32 and back so that the number follows that text. A float
    // put in directly is widened to double, and 12.3f would show as 12.300000190734863. A rate of
    // 0 means none has been measured.
    out["tokensPerSec"] = rate == 0.0f ? Json(nullptr) : Json::parse(sidecar::format_f32(rate));
    out["stderrTail"] = sidecar::filter_stderr_tail(s.stderr_tail->copy());
    {
        // The three scopes take their locks one after the other and never nest, so they cannot
        // deadlock with the reader, which takes these locks while holding process_lock.
        std::lock_guard b(s.backend_lock);
        out["selectedBackend"] = s.selected_backend ? Json(*s.selected_backend) : Json(nullptr);
    }
    {
        std::lock_guard g(s.gpu_lock);
        out["gpu"] = s.gpu ? Json(*s.gpu) : Json(nullptr);
    }
    {
        std::lock_guard d(s.device_lock);
        out["device"] = s.device ? Json(*s.device) : Json(nullptr);
    }
    return out;
}

namespace {

// Reads the machine's memory from Linux's /proc and, for a nonzero pid, the resident size of that
// process. A file that cannot be opened raises no error: its fields just keep their initial
// values.
sidecar::SystemMetricsReading read_system_memory(std::uint32_t pid)
{
    sidecar::SystemMetricsReading reading;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    std::uint64_t swap_total = 0, swap_free = 0;
    // The loop needs a name, a number and a unit, so it ends around the HugePages counters, which
    // carry no unit. The four wanted names come earlier in the file.
    while (meminfo >> key >> value >> unit) {
        // The kernel's kB here means 1024 bytes, so a value of 16 becomes 16384.
        const std::uint64_t bytes = value * 1024;
        if (key == "MemTotal:") reading.ram_total_bytes = bytes;
        else if (key == "MemAvailable:") reading.ram_available_bytes = bytes;
        else if (key == "SwapTotal:") swap_total = bytes;
        else if (key == "SwapFree:") swap_free = bytes;
    }
    // The values are unsigned, so the comparison keeps a free figure above the total, or a missing
    // total, from wrapping round to a huge number.
    reading.swap_used_bytes = swap_total > swap_free ? swap_total - swap_free : 0;
    // Without an engine the resident size stays unset and reaches the page as null. The same
    // happens when the process ends before its status file is read.
    if (pid != 0) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (!line.starts_with("VmRSS:")) continue;
            // The six characters of the label are cut off and the stream skips the padding:
            // "VmRSS:   2048 kB" gives 2048, stored as 2097152 bytes.
            std::istringstream fields(line.substr(6));
            std::uint64_t kib = 0;
            if (fields >> kib) reading.process_rss_bytes = kib * 1024;
        }
    }
    reading.taken = std::chrono::steady_clock::now();
    return reading;
}

Json metrics_json(const sidecar::SystemMetricsReading& reading)
{
    Json out = Json::object();
    out["ram_total_bytes"] = reading.ram_total_bytes;
    out["ram_available_bytes"] = reading.ram_available_bytes;
    out["swap_used_bytes"] = reading.swap_used_bytes;
    out["process_rss_bytes"] = reading.process_rss_bytes ? Json(*reading.process_rss_bytes) : Json(nullptr);
    return out;
}

} // namespace

// Serves a cached reading while it is fresh, so frequent polling does not read /proc each time.
Json sidecar_system_metrics(SidecarProcessState& s)
{
    {
        std::lock_guard guard(s.metrics_cache_lock);
        // The age is cut to whole seconds before the comparison: a reading 1.9 s old counts as 1
        // and is reused, while one exactly 2 s old is taken again.
        if (s.metrics_cache &&
            std::chrono::duration_cast<std::chrono::seconds>(s.settings.now() - s.metrics_cache->taken).count() < 2)
            return metrics_json(*s.metrics_cache);
    }
    // The files are read without the lock. Two callers that both find the cache stale may both
    // read them, and the later store wins.
    auto reading = read_system_memory(s.pid.load());
    // The time is replaced with the settings' clock because the age check above uses that clock,
    // and the two must not be mixed.
    reading.taken = s.settings.now();
    std::lock_guard guard(s.metrics_cache_lock);
    s.metrics_cache = reading;
    return metrics_json(reading);
}

Json ai_generation_status() { return Json{{"state", "idle"}}; }

// Binds each command name to its handler. The argument descriptors and the handler's parameters
// are matched by position, so a new argument must be added at the same place in both lists.
void register_inference_commands(commands::CommandTable& table)
{
    using namespace commands;
    using Result = std::expected<Json, std::string>;
    // Engine work blocks (spawns, waits for lines): it runs on the blocking
    // pool, never on the task workers.
    auto blocking = [](auto job) { return runtime::run_blocking(std::move(job)); };

    // Both generation commands share this binding and differ only in the stream flag, which keeps
    // their argument lists from drifting apart.
    auto bind_generation = [&](const char* name, bool stream) {
        table.bind(name, Mode::Task, arg<std::string>("prompt"), arg<std::string>("model"),
                   opt_arg<std::int32_t>("maxTokens"), opt_arg<std::uint32_t>("contextSize"),
                   opt_arg<float>("temperature"), opt_arg<float>("minP"), opt_arg<float>("topP"),
                   opt_arg<float>("repeatPenalty"), opt_arg<std::int32_t>("repeatLastN"),
                   opt_arg<std::vector<std::string>>("stopTokens"), opt_arg<std::string>("jsonSchema"),
                   arg<std::string>("requestId"), opt_arg<std::string>("servingRequest"),
                   state<SidecarProcessState>("state"), state<ServingRequests>("serving"), app_handle,
                   [stream, blocking](std::string prompt, std::string model, std::optional<std::int32_t> max_tokens,
                                      std::optional<std::uint32_t> context_size, std::optional<float> temperature,
                                      std::optional<float> min_p, std::optional<float> top_p,
                                      std::optional<float> repeat_penalty, std::optional<std::int32_t> repeat_last_n,
                                      std::optional<std::vector<std::string>> stop_tokens,
                                      std::optional<std::string> json_schema, std::string request_id,
                                      std::optional<std::string> serving_request, SidecarProcessState& s,
                                      ServingRequests& serving, AppHandle app) {
                       // Filled by position, so the order must follow the fields of
                       // GenerationArgs. Neighbouring optional floats such as minP and topP could
                       // be swapped without a compile error.
                       GenerationArgs args{std::move(prompt),   std::move(model),        max_tokens, context_size,
                                           temperature,         min_p,                   top_p,      repeat_penalty,
                                           repeat_last_n,       std::move(stop_tokens),  std::move(json_schema),
                                           std::move(request_id), std::move(serving_request)};
                       // The job runs after this handler has returned, so it owns the arguments.
                       // The engine state, the serving requests and the event sink are held as
                       // plain pointers and must outlive the job.
                       auto job = [s = &s, serving = &serving, events = &app.events, args = std::move(args),
                                   stream]() -> Result { return run_generation(*s, *events, *serving, args, stream); };
                       return blocking(std::move(job));
                   });
    };
    bind_generation("generate", false);
    bind_generation("generate_stream", true);

    // A cancel is answered without the blocking pool unless a running
    // generation has to be stopped, which waits for the engine.
    table.bind("cancel_generation", Mode::Task, opt_arg<std::string>("requestId"), state<SidecarProcessState>("state"),
               app_handle,
               [](std::optional<std::string> id, SidecarProcessState& s,
                  AppHandle app) -> asio::awaitable<std::expected<void, std::string>> {
                   // mark_cancel decides what is left to do. Any step other than StopRunning is
                   // answered at once, and for StopRunning the reply is sent after the stop has
                   // finished.
                   if (mark_cancel(s, id) == CancelStep::StopRunning) {
                       auto job = [s = &s, events = &app.events] { stop_running_generation(*s, *events); };
                       co_await runtime::run_blocking(std::move(job));
                   }
                   co_return std::expected<void, std::string>{};
               });
    // Counting asks the engine, so it takes the blocking route like a generation. The text and
    // model are moved into the job because it outlives the call.
    table.bind("count_tokens", Mode::Task, arg<std::string>("text"), arg<std::string>("model"),
               state<SidecarProcessState>("state"), app_handle,
               [blocking](std::string text, std::string model, SidecarProcessState& s, AppHandle app) {
                   auto job = [s = &s, events = &app.events, text = std::move(text),
                               model = std::move(model)]() -> std::expected<std::uint64_t, std::string> {
                       return count_tokens(*s, *events, text, model);
                   };
                   return blocking(std::move(job));
               });
    table.bind("start_sidecar", Mode::Task, state<SidecarProcessState>("state"), app_handle,
               [blocking](SidecarProcessState& s, AppHandle app) {
                   auto job = [s = &s, events = &app.events]() -> Result { return start_sidecar(*s, *events); };
                   return blocking(std::move(job));
               });
    // The stop sleeps through its grace period, which would hold up a task worker, and the page
    // gets its reply after the engine has been ended.
    table.bind("stop_sidecar", Mode::Task, state<SidecarProcessState>("state"), app_handle,
               [blocking](SidecarProcessState& s, AppHandle app) {
                   auto job = [s = &s, events = &app.events]() -> std::expected<void, std::string> {
                       stop_sidecar(*s, *events);
                       return {};
                   };
                   return blocking(std::move(job));
               });
    table.bind("restart_sidecar", Mode::Task, state<SidecarProcessState>("state"), app_handle,
               [blocking](SidecarProcessState& s, AppHandle app) {
                   auto job = [s = &s, events = &app.events]() -> Result { return restart_sidecar(*s, *events); };
                   return blocking(std::move(job));
               });
    // This command and the next two run directly on the task worker: they copy state under short
    // locks or read small /proc files, and do not wait for the engine.
    table.bind("sidecar_status", Mode::Task, state<SidecarProcessState>("state"),
               [](SidecarProcessState& s) { return sidecar_status(s); });
    table.bind("read_sidecar_diagnostics", Mode::Task, state<SidecarProcessState>("state"),
               [](SidecarProcessState& s) { return read_sidecar_diagnostics(s); });
    table.bind("sidecar_system_metrics", Mode::Task, state<SidecarProcessState>("state"),
               [](SidecarProcessState& s) { return sidecar_system_metrics(s); });

    // The error side is a Json value rather than a plain string, so the page receives whatever
    // structure begin_serving_request reports.
    table.bind("begin_serving_request", Mode::Thread, arg<std::string>("task"), arg<std::string>("model"),
               state<ServingRequests>("state"), state<prompts::PackStore>("packs"),
               [](std::string task, std::string model, ServingRequests& requests,
                  prompts::PackStore& packs) -> std::expected<commands::JsonText, Json> {
                   auto begun = begin_serving_request(requests, task, model, &packs);
                   if (!begun) return std::unexpected(std::move(begun.error()));
                   return serving_reply_text(*begun);
               });
    // Chooses the pack whose web texts answer: the one held by the given serving request, or
    // without an id the registry's texts, then the carried pack if the registry lookup fails.
    table.bind("get_web_prompt_text", Mode::Thread, opt_arg<std::string>("servingRequest"),
               state<ServingRequests>("state"), state<prompts::PackStore>("packs"),
               [](std::optional<std::string> id, ServingRequests& requests,
                  prompts::PackStore& packs) -> std::expected<Json, std::string> {
                   auto reply = [](const prompts::WebPackTexts& texts) {
                       Json out = Json::object();
                       for (const auto& [key, text] : texts) out[key] = text;
                       return out;
                   };
                   std::shared_ptr<const prompts::PolicyPack> served;
                   if (id) {
                       // A given id must be registered, otherwise its lookup error is the reply.
                       // Using the request's own pack keeps the texts in step with that request
                       // even if the registry has moved on.
                       auto request = lookup_serving_request(requests, *id);
                       if (!request) return std::unexpected(request.error());
                       served = (*request)->pack;
                   } else {
                       // There are three outcomes: texts are sent at once, an error tries the
                       // carried pack, and success without texts falls through to bundle_for_call
                       // with no pack named.
                       auto released = registry_web_prompt_texts(requests);
                       if (released && *released) return reply(**released);
                       // No fetched pack holds them: the pack the program
                       // carries answers, when it carries one.
                       if (!released) {
                           auto carried = install_carried_pack(packs, requests.catalogue);
                           // The registry's error is reported even when it was the carried pack
                           // that failed, because the registry's answer was the one asked for
                           // first.
                           if (!carried || !*carried) return std::unexpected(std::move(released.error()));
                           return reply(*packs.web.take());
                       }
                   }
                   // Reached with a request's pack, or with a null one when the registry succeeded
                   // but held no texts.
                   auto texts = bundle_for_call(requests, served, packs, &prompts::PackStore::web,
                                                         &prompts::collect_web_prompt_texts);
                   if (!texts) return std::unexpected(std::move(texts.error()));
                   return reply(**texts);
               });
    // Without a resolvable world there is nothing to compute a status from, so the fixed idle
    // reply is sent.
    table.bind("get_ai_generation_status", Mode::Thread, state<downloads::AdapterFetchState>("adapters"),
               state<downloads::PackFetchState>("packs"), app_handle,
               [](downloads::AdapterFetchState& adapters, downloads::PackFetchState& packs, AppHandle app) {
                   auto world = downloads::current_ai_generation_world(adapters, packs, app.events);
                   return world ? downloads::compute_ai_generation_status(*world) : ai_generation_status();
               });
    table.bind("fetch_ai_generation_now", Mode::Thread, state<downloads::AdapterFetchState>("adapters"),
               state<downloads::PackFetchState>("packs"), state<prompts::PackStore>("loaded"),
               state<SidecarProcessState>("engine"), state<ServingRequests>("serving"), app_handle,
               [](downloads::AdapterFetchState& adapters, downloads::PackFetchState& packs, prompts::PackStore& loaded,
                  SidecarProcessState& engine, ServingRequests& serving, AppHandle app) {
                   // The engine sweep is attached before the world is moved into the fetch, since
                   // the world must not be used after the move. Without a world no fetch starts,
                   // and an idle event is emitted instead.
                   if (auto world = downloads::current_ai_generation_world(adapters, packs, app.events, &loaded)) {
                       world->engine = sweep_engine(engine, serving);
                       downloads::start_ai_generation_fetch(std::move(*world));
                   }
                   else
                       app.events.emit("ai-generation-status", ai_generation_status());
               });
}

} // namespace corvane::inference
