#pragma once
// The speech-model download. Registered empty at start-up; its cells come
// with the download itself.
namespace corvane::audio {

struct AudioDownloadState {};

} // namespace corvane::audio
