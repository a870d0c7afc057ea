#pragma once
// Serves the phone's bundle members on the data plane: the reply to one
// desktop request is streamed on a thread of its own, so that the desktop's
// stop (or its next request) ends it between two chunks.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "phone_sim/phone_bundles.h"

namespace corvane::phone_sim {

class BundleServer {
public:
    // `send` carries one piece out (a chunk line, a phone command to seal, or
    // dropping the link); false ends the stream.
    explicit BundleServer(std::function<bool(const Outgoing&)> send) : send_(std::move(send)) {}
    ~BundleServer() { stop(); }
    BundleServer(const BundleServer&) = delete;
    BundleServer& operator=(const BundleServer&) = delete;

    // Ends the stream under way, then streams this one.
    void serve(MemberStream stream);
    // Ends the stream under way and waits for its thread.
    void stop();

private:
    std::function<bool(const Outgoing&)> send_;
    std::mutex lock_;
    std::thread streaming_;
    std::atomic<bool> cancelled_{false};
};

} // namespace corvane::phone_sim
