#pragma once
// Companion voice clips in flight. Registered empty.
namespace corvane::audio {

struct VoiceClipState {};

} // namespace corvane::audio
