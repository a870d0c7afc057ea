#pragma once
// An unbounded channel between threads, with the closing rules the engine's
// lines rely on: a send never waits; the receiver sees "closed" once every
// sender is gone and every queued item has been taken; a send after the
// receiver has gone fails.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::sidecar {

template <class T>
class ChannelCore {
public:
    std::mutex lock;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core))
    {
        std::lock_guard guard(core_->lock);
        ++core_->senders;
    }
    Sender(const Sender& other) : Sender(other.core_) {}
    // A moved-from sender no longer counts: the channel closes without it.
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender()
    {
        if (!core_) return;
        std::lock_guard guard(core_->lock);
        if (--core_->senders == 0) core_->ready.notify_all();
    }

    // False when the receiving end is gone (the item is dropped).
    bool send(T item) const
    {
        if (!core_) return false;
        std::lock_guard guard(core_->lock);
        if (!core_->receiver_alive) return false;
        core_->items.push_back(std::move(item));
        core_->ready.notify_one();
        return true;
    }

    // How many items wait for the receiver.
    std::size_t queued() const
    {
        if (!core_) return 0;
        std::lock_guard guard(core_->lock);
        return core_->items.size();
    }

private:
    std::shared_ptr<ChannelCore<T>> core_;
};

enum class RecvStatus { Item, Closed, TimedOut };

template <class T>
struct Received {
    RecvStatus status;
    std::optional<T> item;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver()
    {
        if (!core_) return;
        std::lock_guard guard(core_->lock);
        core_->receiver_alive = false;
        core_->items.clear();
    }

    // The next item; Closed once every sender is gone and nothing is queued.
    Received<T> recv()
    {
        std::unique_lock guard(core_->lock);
        core_->ready.wait(guard, [&] { return !core_->items.empty() || core_->senders == 0; });
        return take(guard);
    }

    // As recv, but gives up at the deadline. An item already waiting is
    // taken even when the deadline has passed.
    template <class Clock, class Duration>
    Received<T> recv_until(std::chrono::time_point<Clock, Duration> deadline)
    {
        std::unique_lock guard(core_->lock);
        if (!core_->ready.wait_until(guard, deadline,
                                     [&] { return !core_->items.empty() || core_->senders == 0; }))
            return {RecvStatus::TimedOut, std::nullopt};
        return take(guard);
    }

private:
    Received<T> take(std::unique_lock<std::mutex>&)
    {
        if (core_->items.empty()) return {RecvStatus::Closed, std::nullopt};
        Received<T> out{RecvStatus::Item, std::move(core_->items.front())};
        core_->items.pop_front();
        return out;
    }

    std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto core = std::make_shared<ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

} // namespace corvane::sidecar
