#include "http_client/transfer_bound.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace corvane::http_client {
namespace {

// Far beyond any real transfer, and far from overflowing the clock.
constexpr long double kLongestBoundMs = 1e12L;

std::string counted(long long count, const char* unit)
{
    return fmt::format("{} {}{}", count, unit, count == 1 ? "" : "s");
}

} // namespace

std::chrono::milliseconds WholeTransferBound::limit_for(std::uint64_t bytes) const
{
    long double ms = static_cast<long double>(allowance.count());
    if (floor_bytes_per_second > 0)
        ms += std::ceil(static_cast<long double>(bytes) * 1000.0L / static_cast<long double>(floor_bytes_per_second));
    return std::chrono::milliseconds(static_cast<long long>(std::min(ms, kLongestBoundMs)));
}

std::string duration_in_words(std::chrono::milliseconds duration)
{
    long long seconds = std::max<long long>(1, (duration.count() + 999) / 1000);
    long long hours = seconds / 3600;
    long long minutes = seconds % 3600 / 60;
    seconds %= 60;
    if (hours > 0) return minutes > 0 ? counted(hours, "hour") + " " + counted(minutes, "minute") : counted(hours, "hour");
    if (minutes > 0)
        return seconds > 0 ? counted(minutes, "minute") + " " + counted(seconds, "second") : counted(minutes, "minute");
    return counted(seconds, "second");
}

std::string size_in_words(std::uint64_t bytes)
{
    constexpr double kKB = 1024.0, kMB = kKB * 1024.0, kGB = kMB * 1024.0;
    const double value = static_cast<double>(bytes);
    auto shown = [](double amount, const char* unit) {
        // One decimal below ten, none above: "1.2 MB", "340 MB".
        std::string number = amount < 9.95 ? fmt::format("{:.1f}", amount) : fmt::format("{:.0f}", amount);
        if (number.ends_with(".0")) number.resize(number.size() - 2);
        return number + " " + unit;
    };
    if (value >= kGB) return shown(value / kGB, "GB");
    if (value >= kMB) return shown(value / kMB, "MB");
    if (value >= kKB) return shown(value / kKB, "KB");
    return counted(static_cast<long long>(bytes), "byte");
}

} // namespace corvane::http_client
