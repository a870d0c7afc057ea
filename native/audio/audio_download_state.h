#pragma once
// The speech-model download: one run at a time. The slot holds the cancel
// token of the run that is going on and is empty when none runs; the lock is
// held only to test, set or clear the slot, never across a wait.
#include <atomic>
#include <memory>
#include <mutex>

namespace corvane::audio {

using AudioCancelToken = std::shared_ptr<std::atomic<bool>>;

struct AudioDownloadState {
    std::mutex slot_lock;
    AudioCancelToken cancel_slot;
};

} // namespace corvane::audio
