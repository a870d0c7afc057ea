/*
 * Pairs a message sent to the phone with the answer that comes back for the same token and kind.
 * Sending registers a slot in the shared table, await_ack suspends on that slot, and deliver_ack
 * takes the entry out and completes it. Answer, timeout and displacement may race; the slot keeps
 * whichever outcome comes first. Table entries are moved out under the table's lock and completed
 * or dropped after it is released, because that can wake a waiter.
 */
#include "ble_bridge/checkout_acks.h"

#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "ble_protocol/companion_crypto.h"

namespace corvane::ble_bridge {
namespace {

constexpr log::Target kAckLog{"corvane_lib::ble_bridge::checkout"};

using AckKey = std::pair<std::string, AckKind>;

// Takes the entry under `key` out of the table, but only while it is still
// the one of `slot` (a later wait may have displaced it); the entry is
// dropped by the caller, outside the lock.
std::optional<AckSender> take_own_entry(PendingAcks& table, const AckKey& key, const AckSlot* slot)
{
    std::lock_guard guard(table.lock);
    auto found = table.entries.find(key);
    if (found == table.entries.end() || found->second.slot() != slot) return std::nullopt;
    AckSender taken = std::move(found->second);
    table.entries.erase(found);
    return taken;
}

// The slot's answer as an awaitable; the waiting task resumes on its own
// executor, whichever thread completed the slot.
asio::awaitable<std::optional<std::string>> answer_of(std::shared_ptr<AckSlot> slot)
{
    auto initiation = [slot](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        // The coroutine's handler can only be moved, so a shared pointer holds it and the
        // callbacks around it stay copyable.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        slot->on_answer([held, executor](std::optional<std::string> outcome) {
            asio::post(executor, [held, outcome = std::move(outcome)]() mutable { std::move(*held)(std::move(outcome)); });
        });
    };
    auto waiting = asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
        std::move(initiation), asio::use_awaitable);
    co_return co_await std::move(waiting);
}

} // namespace

std::string_view ack_kind_text(AckKind kind) { return kind == AckKind::Checkout ? "Checkout" : "Revoke"; }

void AckSlot::complete(std::optional<std::string> outcome)
{
    Waiter waiter;
    {
        std::lock_guard guard(lock_);
        // The first outcome wins: when an answer came in time, the timer's later call with no
        // outcome ends here.
        if (done_) return;
        done_ = true;
        outcome_ = outcome;
        waiter = std::move(waiter_);
    }
    // Called with the lock released, so a waiter that comes back to this slot does not block on
    // it.
    if (waiter) waiter(std::move(outcome));
}

// Handles both orders: a waiter that comes before the outcome is stored, one that comes after is
// called at once with the kept copy.
void AckSlot::on_answer(Waiter waiter)
{
    std::optional<std::string> outcome;
    {
        std::lock_guard guard(lock_);
        if (!done_) {
            waiter_ = std::move(waiter);
            return;
        }
        outcome = outcome_;
    }
    waiter(std::move(outcome));
}

// Also true once a wait has ended without an answer.
bool AckSlot::answered()
{
    std::lock_guard guard(lock_);
    return done_;
}

std::expected<AckHandle, SealOutcome> send_with_pending_ack(BleBridgeState& bridge, std::string_view token,
                                                             AckKind kind, std::string_view line_type,
                                                             std::string_view payload)
{
    auto& table = bridge.pending_acks;
    AckKey key{std::string(token), kind};
    auto slot = std::make_shared<AckSlot>();
    std::optional<AckSender> displaced;
    {
        std::lock_guard guard(table.lock);
        auto found = table.entries.find(key);
        if (found != table.entries.end()) {
            // Moved out before the slot is replaced; overwriting it in place would drop the old
            // sender, and wake its wait, under the lock.
            displaced.emplace(std::move(found->second));
            found->second = AckSender(slot);
        } else {
            table.entries.emplace(key, AckSender(slot));
        }
    }
    // The earlier wait wakes now, with "no_response".
    displaced.reset();

    // Sent only after the entry is in the table, since the phone's answer may arrive before this
    // call returns and deliver_ack would find nothing to match.
    const SealOutcome sent = seal_session_frame(bridge, line_type, ble_protocol::bytes_of(payload));
    if (sent == SealOutcome::Sent) return AckHandle{std::move(slot)};
    auto removed = take_own_entry(table, key, slot.get());
    removed.reset();
    return std::unexpected(sent);
}

asio::awaitable<std::string> await_ack(BleBridgeState& bridge, std::string token, AckKind kind, AckHandle handle)
{
    auto& table = bridge.pending_acks;
    std::shared_ptr<BridgeClock> clock = table.clock ? table.clock : system_bridge_clock();
    auto slot = handle.slot;
    // The deadline is fixed when the wait starts.
    clock->start_timer(kAckWait, [slot] { slot->complete(std::nullopt); });
    std::optional<std::string> outcome = co_await answer_of(slot);
    if (outcome) co_return std::move(*outcome);
    // Only this wait's own entry goes: one that displaced it keeps waiting
    // for the phone's answer.
    auto removed = take_own_entry(table, AckKey{std::move(token), kind}, slot.get());
    removed.reset();
    co_return std::string(kNoResponse);
}

void deliver_ack(BleBridgeState& bridge, std::string_view token, AckKind kind, std::string outcome)
{
    auto& table = bridge.pending_acks;
    std::optional<AckSender> entry;
    {
        std::lock_guard guard(table.lock);
        auto found = table.entries.find(AckKey{std::string(token), kind});
        if (found != table.entries.end()) {
            entry.emplace(std::move(found->second));
            table.entries.erase(found);
        }
    }
    if (!entry) {
        kAckLog.warn("{} ack for token {} with no pending entry (late, fire-and-forget, or wrong kind) — dropped",
                     ack_kind_text(kind), token);
        return;
    }
    entry->send(std::move(outcome));
}

bool has_pending_ack(BleBridgeState& bridge, std::string_view token)
{
    auto& table = bridge.pending_acks;
    std::lock_guard guard(table.lock);
    // A kind added to AckKind has to be listed here as well, or its waits go unnoticed.
    for (AckKind kind : {AckKind::Checkout, AckKind::Revoke})
        if (table.entries.contains(AckKey{std::string(token), kind})) return true;
    return false;
}

// Counts waits, not tokens: one token waiting for both kinds counts as 2.
std::size_t pending_ack_count(BleBridgeState& bridge)
{
    auto& table = bridge.pending_acks;
    std::lock_guard guard(table.lock);
    return table.entries.size();
}

} // namespace corvane::ble_bridge
