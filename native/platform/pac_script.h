#pragma once
// Proxy auto-configuration scripts: fetched over http or https only and run
// in a JavaScript context of their own, both within the caller's deadline, so
// that a slow server or a script that never returns cannot hold up the
// proxy lookup.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/system_proxy_source.h"

namespace corvane::platform {

// The longest script we read; a larger answer is refused.
inline constexpr std::size_t kMostPacScriptBytes = 1024 * 1024;

// True for an absolute http or https URL: the only places a script comes from.
bool pac_url_is_fetchable(const std::string& url);

// The script's text, fetched directly (never through a proxy); a failure
// says why, for the log.
std::expected<std::string, std::string> fetch_pac_script(const std::string& url,
                                                         std::chrono::steady_clock::time_point deadline);

// The longest answer taken from a script, in characters; a longer one is
// refused before it is copied out of the script engine.
inline constexpr std::size_t kMostPacAnswerChars = 65536;
// The most memory the script runner may take; beyond it the runner stops.
inline constexpr std::uint64_t kPacRunnerMemoryBytes = 256ull << 20;
// The script runner, beside the executable that starts it.
inline constexpr const char* kPacRunnerName = "corvane-pac";

// FindProxyForURL(destination, its host) of the script, as the text it
// returns; a script that throws, returns no text, answers with more than
// kMostPacAnswerChars characters or is still running at the deadline is a
// failure. The script runs in a process of its own, the script runner,
// which stops when it holds more than kPacRunnerMemoryBytes and is killed at
// the deadline, so that no script can grow this process or hold it up.
std::expected<std::string, std::string> run_pac_script(const std::string& script, const std::string& destination,
                                                       std::chrono::steady_clock::time_point deadline);

// The same evaluation in this process: the script runner's side.
std::expected<std::string, std::string> evaluate_pac_script(const std::string& script, const std::string& destination,
                                                            std::chrono::steady_clock::time_point deadline);

// The script runner: reads one request from `input`, writes its answer to
// `output`, and returns the process's exit status.
int pac_runner_main(int input, int output);

// A script's answer ("PROXY host:port; DIRECT") as entries, in order: PROXY
// and HTTP name an http proxy, DIRECT a direct connection, anything else
// (SOCKS, HTTPS, unknown words) cannot be used.
std::vector<ProxyEntry> parse_pac_answer(const std::string& answer);

} // namespace corvane::platform
