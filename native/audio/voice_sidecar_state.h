#pragma once
// The voice engine used for dictation and voice clips. Registered with no
// process and nothing pending.
namespace corvane::audio {

struct VoiceSidecarState {};

} // namespace corvane::audio
