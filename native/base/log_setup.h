#pragma once
// Starting and stopping the log facility. The product's configuration: one
// destination only, the file "<product>.log" in the application log folder
// (nothing on standard output or error); level Info, Warn for the libraries
// that speak HTTP, TLS and websockets, Info for the companion bridge; the
// file is moved aside as "<product>_<UTC date and time>.log" once it exceeds
// 5 MiB, keeping at most five such files; times in UTC.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace corvane::log {

struct TargetLevel {
    std::string target; // a module path; also covers the modules below it
    Level level;
};

struct Config {
    std::filesystem::path folder;
    std::string file_stem; // "Corvane": "Corvane.log", "Corvane_<date-time>.log"
    Level default_level = Level::Info;
    std::vector<TargetLevel> target_levels;
    std::uint64_t rotate_above_bytes = 5'242'880;
    std::size_t keep_rotated = 5;
};

// The targets under which the HTTP protocol engine, the HTTP client library,
// the TLS library, the async TLS adapter and the websocket library write.
inline constexpr std::string_view kHttpEngineTarget = "http_engine";
inline constexpr std::string_view kHttpClientTarget = "http_client";
inline constexpr std::string_view kTlsTarget = "tls";
inline constexpr std::string_view kAsyncTlsTarget = "tls_async";
inline constexpr std::string_view kWebsocketTarget = "websocket";

Config product_config(std::filesystem::path folder, std::string_view product_name);

// The level that decides for `target`: the one of the longest configured
// module path that is the target or a parent of it, else the default.
Level level_for(const Config& config, std::string_view target);

// Starts writing to the configured file (creating its folder). Replaces a
// facility already running.
std::expected<void, std::string> start(const Config& config);

// Flushes and closes the file; later lines are dropped.
void stop();

bool active();

} // namespace corvane::log
