#pragma once
// The engine process of the running long-form transcription, if any. Only one
// transcription holds it at a time; the cancel command reaches the process
// through it. The lock is held only while the process is put in or taken
// out, never across a wait.
#include <memory>
#include <mutex>

#include "sidecar/engine_process.h"

namespace corvane::audio {

struct AudioSidecarState {
    std::mutex lock;
    std::shared_ptr<sidecar::ChildProcess> child;
};

} // namespace corvane::audio
