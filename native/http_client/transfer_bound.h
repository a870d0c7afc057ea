#pragma once
// How long a whole transfer may take. Waiting for a response and for each
// next piece of a body is bounded on its own, but a server that sends one
// byte every few seconds passes both for ever; a whole-transfer bound stops
// it. The bound is an allowance for starting plus the time the body takes
// at the slowest speed still worth waiting for.
#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::http_client {

// The slowest speed a download is waited for: 32 KiB a second, about what a
// crowded school network still gives one computer.
inline constexpr std::uint64_t kFloorBytesPerSecond = 32 * 1024;

struct WholeTransferBound {
    std::chrono::milliseconds allowance{std::chrono::seconds(60)};
    std::uint64_t expected_bytes = 0;         // the most the body is expected to hold
    std::uint64_t floor_bytes_per_second = 0; // 0: the allowance alone bounds it

    // The allowance plus `bytes` at the floor speed.
    std::chrono::milliseconds limit_for(std::uint64_t bytes) const;
    std::chrono::milliseconds limit() const { return limit_for(expected_bytes); }
};

// "1 minute", "1 minute 40 seconds", "2 hours 5 minutes", "45 seconds".
std::string duration_in_words(std::chrono::milliseconds duration);

// "3 KB", "1.2 MB", "1.5 GB" (of 1024).
std::string size_in_words(std::uint64_t bytes);

} // namespace corvane::http_client
