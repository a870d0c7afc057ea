#pragma once
// The application log. Every line names its target, the module path of the
// writer (`corvane_lib::startup`, `corvane_lib::db::sessions`), and is kept
// or dropped by the level configured for that target. Before logging has
// started (and after it stopped) every call is a no-op.
//
//   log::info("corvane_lib::startup", "opened {} in {} ms", path, ms);
//
// or, for a module that logs often, one named target:
//
//   constexpr log::Target kLog{"corvane_lib::snapshots"};
//   kLog.warn("[snapshots] tick failed: {}", error);
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvane::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level); // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// True when logging is active and a line of this target and level is kept.
bool enabled(std::string_view target, Level level);

// Writes one line (the message must not need formatting any more).
void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void emit(std::string_view target, Level level, fmt::format_string<A...> format, A&&... args)
{
    if (!enabled(target, level)) return;
    write(target, level, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args)
{
    emit(target, Level::Error, format, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args)
{
    emit(target, Level::Warn, format, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> format, A&&... args)
{
    emit(target, Level::Info, format, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args)
{
    emit(target, Level::Debug, format, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args)
{
    emit(target, Level::Trace, format, std::forward<A>(args)...);
}

// A module's target, named once.
struct Target {
    std::string_view name;

    template <class... A>
    void error(fmt::format_string<A...> format, A&&... args) const
    {
        emit(name, Level::Error, format, std::forward<A>(args)...);
    }
    template <class... A>
    void warn(fmt::format_string<A...> format, A&&... args) const
    {
        emit(name, Level::Warn, format, std::forward<A>(args)...);
    }
    template <class... A>
    void info(fmt::format_string<A...> format, A&&... args) const
    {
        emit(name, Level::Info, format, std::forward<A>(args)...);
    }
    template <class... A>
    void debug(fmt::format_string<A...> format, A&&... args) const
    {
        emit(name, Level::Debug, format, std::forward<A>(args)...);
    }
    template <class... A>
    void trace(fmt::format_string<A...> format, A&&... args) const
    {
        emit(name, Level::Trace, format, std::forward<A>(args)...);
    }
};

} // namespace corvane::log
