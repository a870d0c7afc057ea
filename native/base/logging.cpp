/*
 * Filters log lines by target and level and hands those that pass to a rotating log file. A caller
 * builds a configuration, start opens the file and publishes both together through one atomic
 * shared pointer, and write and enabled take their own snapshot of it. Before start and after stop
 * that pointer is null, so lines are dropped without an error.
 */
#include <atomic>
#include <chrono>
#include <memory>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include "base/log_file_sink.h"
#include "base/private_files.h"
#include "base/log_setup.h"

namespace corvane::log {
namespace {

// The levels and the file they apply to are swapped as one object, so a writer can't pair one
// configuration with another's file.
struct ActiveLog {
    Config config;
    std::shared_ptr<RotatingLogFile> file;
};

std::atomic<std::shared_ptr<ActiveLog>> g_active;

spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    }
    // Reached only by a value outside the enumerators; it counts as the most detailed level.
    return spdlog::level::trace;
}

// A module covers itself and what lies below it at a "::" boundary: "corvane_lib::db" covers
// "corvane_lib::db::backup" but not "corvane_lib::dbx".
bool covers(std::string_view module, std::string_view target)
{
    if (!target.starts_with(module)) return false;
    return target.size() == module.size() || target.substr(module.size()).starts_with("::");
}

} // namespace

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "TRACE";
}

Config product_config(std::filesystem::path folder, std::string_view product_name)
{
    Config config;
    config.folder = std::move(folder);
    config.file_stem = std::string(product_name);
    config.default_level = Level::Info;
    for (auto target : {kHttpEngineTarget, kHttpClientTarget, kTlsTarget, kAsyncTlsTarget, kWebsocketTarget})
        config.target_levels.push_back({std::string(target), Level::Warn});
    // Equal to the default set above, so it matters only when default_level is changed afterwards.
    config.target_levels.push_back({"corvane_lib::ble_bridge", Level::Info});
    return config;
}

Level level_for(const Config& config, std::string_view target)
{
    Level level = config.default_level;
    std::size_t best = 0;
    for (const auto& entry : config.target_levels) {
        // The longest covering entry wins whatever the list order; because of >=, the later of two
        // entries for the same target wins.
        if (entry.target.size() >= best && covers(entry.target, target)) {
            best = entry.target.size();
            level = entry.level;
        }
    }
    return level;
}

std::expected<void, std::string> start(const Config& config)
{
    // Log lines can hold student names and notes, so the log folder is as
    // private as the data folder: owner only, tightened if an older build left
    // it open.
    if (auto made = platform::create_private_folders(config.folder); !made)
        return std::unexpected("could not create log dir " + config.folder.string() + ": " + made.error().message());
    try {
        auto active = std::make_shared<ActiveLog>();
        // Filled in completely before the store below, since other threads may read it from then
        // on without a lock.
        active->config = config;
        active->file = std::make_shared<RotatingLogFile>(config.folder, config.file_stem, config.rotate_above_bytes,
                                                         config.keep_rotated);
        g_active.store(std::move(active));
        // Runs after the log file is opened, so that files already in the folder get the private
        // mode too.
        platform::make_folder_private(config.folder);
    } catch (const std::exception& error) {
        return std::unexpected(std::string("could not open log file: ") + error.what());
    }
    return {};
}

void stop()
{
    // The exchange hands the old log to one caller only, so concurrent stops don't both flush it.
    // A write that took its snapshot earlier can still finish, as it shares ownership of the file.
    if (auto previous = g_active.exchange(nullptr)) previous->file->flush();
}

bool active() { return g_active.load() != nullptr; }

bool enabled(std::string_view target, Level level)
{
    auto current = g_active.load();
    // Relies on Level being ordered from Error, the lowest, to Trace: with Warn configured, Error
    // and Warn pass and Info doesn't.
    return current && level <= level_for(current->config, target);
}

void write(std::string_view target, Level level, std::string_view message)
{
    auto current = g_active.load();
    if (!current || level > level_for(current->config, target)) return;
    // The message object holds views of target and message, not copies, so both must stay valid
    // until the log call returns.
    spdlog::details::log_msg msg(std::chrono::system_clock::now(), spdlog::source_loc{},
                                 spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                 spdlog::string_view_t(message.data(), message.size()));
    try {
        current->file->log(msg);
    } catch (...) {
        // A full disk must not take the application down with it.
    }
}

} // namespace corvane::log
