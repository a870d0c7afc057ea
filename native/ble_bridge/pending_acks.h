#pragma once
// The table of commands waiting for the phone's answer to a checkout offer or
// revoke: one entry per (token, kind), each the sending end of a one-shot
// answer slot whose receiving end the waiting command holds. The table has
// its own lock, held only to insert or remove one entry.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ble_bridge/bridge_clock.h"

namespace corvane::ble_bridge {

enum class AckKind { Checkout, Revoke };
// "Checkout" or "Revoke".
std::string_view ack_kind_text(AckKind kind);

// One answer, given at most once: the phone's outcome name, or nothing (the
// sending end went away, or the wait's deadline passed). Whoever completes it
// first decides; later completions do nothing.
class AckSlot {
public:
    using Waiter = std::function<void(std::optional<std::string>)>;
    void complete(std::optional<std::string> outcome);
    // Calls `waiter` once with the answer: at once when it is there already.
    void on_answer(Waiter waiter);
    bool answered();

private:
    std::mutex lock_;
    bool done_ = false;
    std::optional<std::string> outcome_;
    Waiter waiter_;
};

// The sending end kept in the table; dropping it without an answer closes the
// slot, so its waiter wakes at once.
class AckSender {
public:
    explicit AckSender(std::shared_ptr<AckSlot> slot) : slot_(std::move(slot)) {}
    AckSender(AckSender&&) noexcept = default;
    AckSender& operator=(AckSender&& other) noexcept
    {
        close();
        slot_ = std::move(other.slot_);
        return *this;
    }
    AckSender(const AckSender&) = delete;
    AckSender& operator=(const AckSender&) = delete;
    ~AckSender() { close(); }

    void send(std::string outcome)
    {
        if (auto slot = std::exchange(slot_, nullptr)) slot->complete(std::move(outcome));
    }
    const AckSlot* slot() const { return slot_.get(); }

private:
    void close()
    {
        if (auto slot = std::exchange(slot_, nullptr)) slot->complete(std::nullopt);
    }
    std::shared_ptr<AckSlot> slot_;
};

struct PendingAcks {
    std::mutex lock;
    std::map<std::pair<std::string, AckKind>, AckSender> entries;
    // The clock of the waits' deadlines: the application's unless a test
    // gives one of its own. Set before any wait starts.
    std::shared_ptr<BridgeClock> clock;
};

} // namespace corvane::ble_bridge
