#pragma once
// Proxy auto-configuration scripts: fetched over http or https only and run
// in a JavaScript context of their own, both within the caller's deadline, so
// that a slow server or a script that never returns cannot hold up the
// proxy lookup.
#include <chrono>
#include <cstddef>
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

// FindProxyForURL(destination, its host) of the script, as the text it
// returns; a script that throws, returns no text or is still running at the
// deadline is a failure.
std::expected<std::string, std::string> run_pac_script(const std::string& script, const std::string& destination,
                                                       std::chrono::steady_clock::time_point deadline);

// A script's answer ("PROXY host:port; DIRECT") as entries, in order: PROXY
// and HTTP name an http proxy, DIRECT a direct connection, anything else
// (SOCKS, HTTPS, unknown words) cannot be used.
std::vector<ProxyEntry> parse_pac_answer(const std::string& answer);

} // namespace corvane::platform
