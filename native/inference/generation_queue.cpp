// Which generation is current, the cancels waiting for theirs, and the wait
// for the engine's reply.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "inference/engine_supervisor.h"

namespace corvane::inference {

namespace {

bool valid_request_id(const std::string& id) { return !id.empty() && id.size() <= 128; }

bool is_current(const sidecar::GenerationQueue& queue, const std::optional<std::string>& id)
{
    return queue.current.has_value() && *queue.current == id;
}

} // namespace

std::expected<std::optional<std::string>, std::string> begin_generation(SidecarProcessState& s,
                                                                        const std::optional<std::string>& id)
{
    if (id && !valid_request_id(*id)) return std::unexpected(std::string("Invalid generation request ID"));
    {
        std::lock_guard guard(s.generation_queue_lock);
        auto& queue = s.generation_queue;
        bool cancelled = false;
        if (id) {
            std::erase(queue.finished_ids, *id);
            cancelled = std::erase(queue.pending_cancels, *id) > 0;
        }
        queue.current = id;
        queue.current_flag = cancelled ? 1 : 0;
    }
    if (is_generation_cancelled(s, id)) return std::unexpected(std::string("Generation cancelled"));
    return id;
}

bool take_early_cancel(SidecarProcessState& s, const std::string& id)
{
    std::lock_guard guard(s.generation_queue_lock);
    auto& queue = s.generation_queue;
    if (std::erase(queue.pending_cancels, id) == 0) return false;
    // A later cancel of the same id then answers at once, as for a refused one.
    if (std::find(queue.finished_ids.begin(), queue.finished_ids.end(), id) == queue.finished_ids.end()) {
        if (queue.finished_ids.size() >= sidecar::GenerationQueue::kLimit) queue.finished_ids.pop_front();
        queue.finished_ids.push_back(id);
    }
    return true;
}

bool is_generation_cancelled(SidecarProcessState& s, const std::optional<std::string>& id)
{
    std::lock_guard guard(s.generation_queue_lock);
    const auto& queue = s.generation_queue;
    return is_current(queue, id) && queue.current_flag == 1;
}

bool mark_generation_done(SidecarProcessState& s, const std::string& id)
{
    std::lock_guard guard(s.generation_queue_lock);
    auto& queue = s.generation_queue;
    if (!is_current(queue, id) || queue.current_flag != 0) return false;
    queue.current_flag = 2;
    return true;
}

void end_generation(SidecarProcessState& s, const std::string& id)
{
    if (!valid_request_id(id)) return;
    std::lock_guard guard(s.generation_queue_lock);
    auto& queue = s.generation_queue;
    std::erase(queue.pending_cancels, id);
    if (std::find(queue.finished_ids.begin(), queue.finished_ids.end(), id) != queue.finished_ids.end()) return;
    if (queue.finished_ids.size() >= sidecar::GenerationQueue::kLimit) queue.finished_ids.pop_front();
    queue.finished_ids.push_back(id);
}

void release_generation(SidecarProcessState& s, const std::optional<std::string>& id)
{
    std::lock_guard guard(s.generation_queue_lock);
    auto& queue = s.generation_queue;
    if (is_current(queue, id) && queue.current_flag == 0) queue.current_flag = 3;
}

std::expected<sidecar::Receiver<InferResponse>, std::string> take_response_receiver(SidecarProcessState& s)
{
    std::lock_guard guard(s.process_lock);
    if (!s.process.response_rx) return std::unexpected(std::string("Sidecar not running"));
    auto receiver = std::move(*s.process.response_rx);
    s.process.response_rx.reset();
    return receiver;
}

void return_response_receiver(SidecarProcessState& s, sidecar::Receiver<InferResponse> receiver)
{
    std::lock_guard guard(s.process_lock);
    s.process.response_rx.reset();
    s.process.response_rx.emplace(std::move(receiver));
}

std::expected<InferResponse, std::string> send_request_and_wait(SidecarProcessState& s, const InferRequest& request)
{
    // The reply channel is taken before the request goes out. An engine that
    // dies on the request has its channels cleared by the crash handling at
    // once; a waiter that came for the channel only then would report the
    // engine as not running instead of as exited and restarting.
    auto receiver = take_response_receiver(s);
    if (!receiver) return std::unexpected(receiver.error());
    // An engine that can't be written to is gone or going: its replies are of
    // no use, and a restart brings new channels.
    if (auto sent = send_infer_request(s, request); !sent) return std::unexpected(sent.error());
    const auto limit = s.settings.reply_silence_limit;
    while (true) {
        // The limit measures silence: every line of the engine starts it anew.
        auto got = receiver->recv_until(std::chrono::steady_clock::now() + limit);
        if (got.status == sidecar::RecvStatus::Closed) return std::unexpected(std::string(kExitedText));
        if (got.status == sidecar::RecvStatus::TimedOut) {
            std::fprintf(stderr, "[sidecar] generation timed out after %llds, killing process\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
            {
                std::lock_guard guard(s.process_lock);
                s.process.run_state = SidecarRunState::Stopped;
            }
            kill_sidecar(s);
            return std::unexpected(std::string(kTimeoutText));
        }
        const auto kind = got.item->kind;
        if (kind == InferResponse::Kind::Token || kind == InferResponse::Kind::Progress) continue;
        return_response_receiver(s, std::move(*receiver));
        return std::move(*got.item);
    }
}

std::expected<std::uint64_t, std::string> parse_token_count(std::string_view text)
{
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("Failed to parse token count: cannot parse integer from empty string"));
    for (char c : digits)
        if (c < '0' || c > '9') return std::unexpected(std::string("Failed to parse token count: invalid digit found in string"));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::unexpected(std::string("Failed to parse token count: number too large to fit in target type"));
    return value;
}

} // namespace corvane::inference
