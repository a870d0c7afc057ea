/*
 * Streams one reply at a time on a worker thread, which pulls and sends pieces until none remain,
 * a send fails or it is cancelled.
 */
#include "bundle_server.h"

namespace corvane::phone_sim {

void BundleServer::serve(MemberStream stream)
{
    std::lock_guard guard(lock_);
    cancelled_ = true;
    // Joined even if the stream already ended, since assigning over a joinable thread terminates
    // the program; clearing the flag before this could let the old stream run on.
    if (streaming_.joinable()) streaming_.join();
    cancelled_ = false;
    streaming_ = std::thread([this, stream = std::move(stream)]() mutable {
        while (!cancelled_) {
            auto piece = stream.next();
            if (!piece || !send_(*piece)) return;
        }
    });
}

void BundleServer::stop()
{
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (streaming_.joinable()) streaming_.join();
}

} // namespace corvane::phone_sim
