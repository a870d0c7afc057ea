#pragma once
// The audio engine used for transcription. Registered with no process; the
// audio runtime adds the process when it first starts one.
namespace corvane::audio {

struct AudioSidecarState {};

} // namespace corvane::audio
