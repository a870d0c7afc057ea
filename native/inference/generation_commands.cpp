/*
 * Runs text generations and token counts against the engine one at a time, and cancels a
 * generation that is running or has not yet begun. A single gate is shared by generations and
 * counts; whoever finds it taken is refused, not queued. A generation takes the gate, registers
 * its id, resolves its model, makes sure the engine runs, sends the request and waits for the
 * reply, then unregisters before the gate is freed. A cancel marks the id in the generation queue
 * first, then asks the engine to stop and kills it if that fails, using the gate to learn when the
 * generation has ended.
 */
#include "inference/generation_commands.h"

#include <algorithm>
#include <cstdio>

#include "downloads/adapter_custody.h"

namespace corvane::inference {

using Json = nlohmann::json;

namespace {

// Gives the gate's permit back however the command ends.
struct GatePermit {
    // Does not acquire anything itself: create it only after a successful acquire, or the gate
    // would gain a permit it never lent.
    SidecarProcessState& s;
    ~GatePermit() { s.generation_gate.release(); }
};

// Options the caller left out get the defaults here; an explicit value, 0 included, is passed on
// without a range check. The adapter path set here is the stored one, which the caller replaces
// with its private copy.
InferRequest build_request(const GenerationArgs& args, const ResolvedModel& model, bool stream)
{
    InferRequest request;
    request.kind = stream ? InferRequest::Kind::GenerateStream : InferRequest::Kind::Generate;
    request.prompt = args.prompt;
    request.model_path = model.model_path;
    request.model_revision = model.model_revision;
    request.adapter_path = model.adapter_path;
    request.json_schema = args.json_schema;
    request.max_tokens = args.max_tokens.value_or(2000);
    request.context_size = args.context_size.value_or(4096);
    request.temperature = args.temperature.value_or(0.65f);
    request.min_p = args.min_p.value_or(0.0f);
    request.top_p = args.top_p.value_or(0.95f);
    request.repeat_penalty = args.repeat_penalty.value_or(1.12f);
    request.repeat_last_n = args.repeat_last_n.value_or(128);
    request.stop_tokens = args.stop_tokens.value_or(std::vector<std::string>{});
    return request;
}

// Runs with the gate held and the id registered. It may return early at any step, since
// `run_generation` undoes both afterwards.
std::expected<std::string, std::string> generate_registered(SidecarProcessState& s, app::EventSink& events,
                                                           ServingRequests& requests, const GenerationArgs& args,
                                                           bool stream,
                                                           std::optional<AdapterServingContract>& provenance)
{
    const std::optional<std::string> id = args.request_id;
    auto served = resolve_serving_request_for_generation(requests, args.serving_request, args.model);
    if (!served) return std::unexpected(served.error());
    // Filled in before the steps that may fail; the caller reads it only when text came back.
    provenance = served->second;
    if (is_generation_cancelled(s, id)) return std::unexpected(std::string("Generation cancelled"));
    if (auto running = ensure_engine_running(s, events, served->first.runtime); !running)
        return std::unexpected(running.error());
    // Checked again because starting or switching the engine can take a while, and a cancel that
    // came meanwhile should not lead to a request.
    if (is_generation_cancelled(s, id)) return std::unexpected(std::string("Generation cancelled"));

    // The engine works on a private copy of the stored adapter, made after
    // the engine's start has cleared the folder of copies and removed again
    // when the generation has ended, however it ends.
    std::optional<downloads::TempArtifact> adapter;
    // The holder is declared outside this block so that the copy lasts until the function returns,
    // past the reply wait.
    if (served->first.adapter_path) {
        auto prepared = served->first.runtime == ModelRuntime::Mlx
                            ? downloads::unpack_mlx_adapter(*served->first.adapter_path)
                            : downloads::prepare_gguf_adapter(*served->first.adapter_path);
        if (!prepared) return std::unexpected(prepared.error());
        adapter.emplace(std::move(*prepared));
    }
    InferRequest request = build_request(args, served->first, stream);
    if (adapter) request.adapter_path = adapter->path().string();
    if (stream) {
        // Check and claim happen in one hold of the lock, so two streams cannot both take the
        // slot. The id is in place before the request goes out.
        std::lock_guard guard(s.stream_request_id_lock);
        if (s.stream_request_id) return std::unexpected(std::string("Another stream request is already active"));
        s.stream_request_id = args.request_id;
    }
    auto reply = send_request_and_wait(s, request);
    // Done before the reply is examined, so a failed stream also frees the slot. The comparison
    // keeps an id that someone else has put there in the meantime.
    if (stream) {
        std::lock_guard guard(s.stream_request_id_lock);
        if (s.stream_request_id == args.request_id) s.stream_request_id.reset();
    }
    if (!reply) return std::unexpected(reply.error());
    using K = InferResponse::Kind;
    // A plain generation must end in Response and a stream in Done. The crossed pairs, such as a
    // stream that gets Response, fall into the second branch and fail as unexpected, while an
    // Error reply passes on its own message in either mode.
    if (!stream && reply->kind == K::Response) {
        if (reply->error) return std::unexpected(*reply->error);
    } else if (!(stream && reply->kind == K::Done)) {
        if (reply->kind == K::Error) return std::unexpected(reply->message);
        return std::unexpected("Unexpected response: " + sidecar::describe_response(*reply));
    }
    (void)mark_generation_done(s, args.request_id);
    return std::move(reply->text);
}

} // namespace

std::expected<Json, std::string> run_generation(SidecarProcessState& s, app::EventSink& events,
                                                ServingRequests& requests, const GenerationArgs& args, bool stream)
{
    // Cancelled before it came: it fails without taking the gate, so that it
    // never stands in the way of the generation that the page starts next.
    if (take_early_cancel(s, args.request_id)) return std::unexpected(std::string("Generation cancelled"));
    // Refuses at once instead of waiting. The refused id was never begun, so it is closed through
    // `end_generation` rather than `release_generation`.
    if (!s.generation_gate.try_acquire()) {
        end_generation(s, args.request_id);
        return std::unexpected(std::string("Another generation is already in progress"));
    }
    // Created before registration, so that a failing `begin_generation` also gives the gate back.
    // It is destroyed on return, after `release_generation`, so the next generation cannot take
    // the gate while this id is still registered.
    GatePermit permit{s};
    auto registered = begin_generation(s, args.request_id);
    if (!registered) return std::unexpected(registered.error());
    std::optional<AdapterServingContract> provenance;
    auto text = generate_registered(s, events, requests, args, stream, provenance);
    // Comes before the error check, so that failure and success both unregister the id.
    release_generation(s, *registered);
    if (!text) return std::unexpected(text.error());
    Json reply = Json::object();
    if (stream) reply["request_id"] = args.request_id;
    reply["text"] = std::move(*text);
    if (provenance) reply["provenance"] = contract_json(*provenance);
    return reply;
}

CancelStep mark_cancel(SidecarProcessState& s, const std::optional<std::string>& id)
{
    // Ids that are absent, empty or longer than 128 bytes are ignored, which bounds what the queue
    // can store: 128 bytes pass, 129 do not.
    if (!id || id->empty() || id->size() > 128) return CancelStep::Answered;
    std::lock_guard guard(s.generation_queue_lock);
    auto& queue = s.generation_queue;
    if (queue.current && *queue.current == *id) {
        // Only the first cancel moves the flag from 0 to 1 and gets StopRunning. A repeated cancel
        // finds it set, so one caller alone carries out the stop.
        if (queue.current_flag != 0) return CancelStep::Answered;
        queue.current_flag = 1;
        return CancelStep::StopRunning;
    }
    // Applies only while the other generation is unmarked. If A is already cancelled but still
    // winding down, a cancel for B goes on to the checks below and can be kept for when B begins.
    if (queue.current && queue.current_flag == 0) return CancelStep::Answered; // another generation runs
    // A cancel that arrives after the end has nothing left to stop; keeping it would use up a
    // place in the limited list below.
    if (std::find(queue.finished_ids.begin(), queue.finished_ids.end(), *id) != queue.finished_ids.end())
        return CancelStep::Answered;
    // Not begun: kept, so that the generation fails the moment it comes. The
    // cancel is not held until then: a generation that never comes would
    // hold it for ever.
    if (std::find(queue.pending_cancels.begin(), queue.pending_cancels.end(), *id) == queue.pending_cancels.end()) {
        // At the limit the oldest cancel gives way to the new one. An id already in the list is
        // not added again, so repeated cancels cannot push out others.
        if (queue.pending_cancels.size() >= sidecar::GenerationQueue::kLimit) queue.pending_cancels.pop_front();
        queue.pending_cancels.push_back(*id);
    }
    return CancelStep::Answered;
}

// Call only after `mark_cancel` returned StopRunning. It blocks until the running generation has
// given the gate back.
void stop_running_generation(SidecarProcessState& s, app::EventSink& events)
{
    std::fprintf(stderr, "[sidecar] generation cancelled by user\n");
    std::uint64_t generation;
    {
        // Remembered before the cancel is sent, so that the fallback after the grace period ends
        // this engine and not one started since.
        std::lock_guard guard(s.process_lock);
        generation = s.process.reader_generation;
    }
    bool kill = false;
    // The running generation holds the gate until it has finished, so getting the gate within
    // `cancel_grace` shows that it ended. The permit is returned at once, as only the wait was
    // wanted. If the cancel cannot even be queued, there is no grace period.
    if (auto sent = send_infer_request(s, InferRequest::cancel()); !sent) {
        std::fprintf(stderr, "[sidecar] failed to send cancel, falling back to kill\n");
        kill = true;
    } else if (s.generation_gate.try_acquire_for(s.settings.cancel_grace)) {
        s.generation_gate.release();
        std::fprintf(stderr, "[sidecar] cooperative cancel succeeded\n");
        return;
    } else {
        std::fprintf(stderr, "[sidecar] cooperative cancel timed out (3s), falling back to kill\n");
        kill = true;
    }
    if (kill) {
        std::shared_ptr<sidecar::ChildProcess> child;
        std::optional<SidecarRunState> previous;
        {
            std::lock_guard guard(s.process_lock);
            auto& p = s.process;
            // Skips the kill when a newer engine is installed or when nothing of this one is left.
            // `previous` then stays empty, and neither the pid nor the state events below are
            // touched.
            if (p.reader_generation == generation &&
                (p.child || p.request_tx || p.response_tx || p.response_rx)) {
                previous = p.run_state;
                // Stopped before the kill: the closing output is a stop, not a crash.
                p.run_state = SidecarRunState::Stopped;
                p.running_runtime.reset();
                // The record is emptied under the same lock as the check, so no request can be
                // queued to the engine in between. The kill itself follows after the release.
                child = std::move(p.child);
                p.child.reset();
                p.request_tx.reset();
                p.response_tx.reset();
                p.response_rx.reset();
            }
        }
        if (previous) {
            // The record may have held only channels and no child; the state is still announced as
            // stopped.
            if (child) {
                child->kill();
                std::thread([child] { (void)child->wait(); }).detach();
            }
            s.pid.store(0);
            remove_sidecar_pid_file(s);
            std::fprintf(stderr, "[sidecar] state: %s -> %s (Cancelled (kill fallback))\n",
                         sidecar::run_state_log_name(*previous), sidecar::run_state_log_name(SidecarRunState::Stopped));
            announce_state_change(events, SidecarRunState::Stopped, *previous, "Cancelled (kill fallback)", true,
                                  s.tokens_per_sec.load());
            // This second event tells the page that the engine was killed instead of stopping by
            // itself. A throwing sink is ignored so that the wait below still takes place.
            try {
                events.emit("sidecar-cancel-degraded", Json{{"reason", "cooperative_cancel_failed"}});
            } catch (...) {
            }
        }
    }
    // The generation ends soon after its engine is gone: its reply wait
    // sees the output close.
    s.generation_gate.acquire();
    // The gate was taken only to wait for the end. Once it is given back, a new generation can
    // start.
    s.generation_gate.release();
}


std::expected<void, std::string> cancel_generation(SidecarProcessState& s, app::EventSink& events,
                                                   const std::optional<std::string>& id)
{
    // Succeeds for unknown, finished and ignored ids as well. Only the call that stops the running
    // generation waits for its end; a second cancel of the same id returns immediately.
    if (mark_cancel(s, id) == CancelStep::StopRunning) stop_running_generation(s, events);
    return {};
}

std::expected<std::uint64_t, std::string> count_tokens(SidecarProcessState& s, app::EventSink& events,
                                                       const std::string& text, const std::string& model)
{
    // A model that cannot be resolved fails here, before the gate or the engine is involved.
    auto resolved = resolve_model(model);
    if (!resolved) return std::unexpected(resolved.error());
    // The gate first: a count that would have to start (or switch) the
    // engine under a running generation is refused before it touches it.
    if (!s.generation_gate.try_acquire())
        return std::unexpected(std::string("Cannot count tokens while generation is in progress"));
    // Covers every return below. While the count holds the gate, a generation that arrives is
    // refused as already in progress.
    GatePermit permit{s};
    if (auto running = ensure_engine_running(s, events, resolved->runtime); !running)
        return std::unexpected(running.error());
    // The text to count travels in the prompt field; fields not set here keep the defaults of
    // `InferRequest`.
    InferRequest request;
    request.kind = InferRequest::Kind::TokenCount;
    request.prompt = text;
    request.model_path = resolved->model_path;
    request.model_revision = resolved->model_revision;
    auto reply = send_request_and_wait(s, request);
    if (!reply) return std::unexpected(reply.error());
    // The count arrives as text in an ordinary Response, so it still has to be parsed and can fail
    // there. Kinds other than Response and Error, Done among them, are reported as unexpected.
    if (reply->kind == InferResponse::Kind::Response) {
        if (reply->error) return std::unexpected(*reply->error);
        return parse_token_count(reply->text);
    }
    if (reply->kind == InferResponse::Kind::Error) return std::unexpected(reply->message);
    return std::unexpected("Unexpected response: " + sidecar::describe_response(*reply));
}

} // namespace corvane::inference
