#pragma once
// The log file: one line per record in the form
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// (UTC), written through at once, and moved aside under a dated name when
// it has grown past its limit.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/details/file_helper.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace corvane::log {

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingLogFile(std::filesystem::path folder, std::string file_stem, std::uint64_t rotate_above_bytes,
                    std::size_t keep_rotated);

    std::filesystem::path current_path() const { return folder_ / (stem_ + ".log"); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void rotate();
    std::filesystem::path dated_path() const;

    std::filesystem::path folder_;
    std::string stem_;
    std::uint64_t rotate_above_bytes_;
    std::size_t keep_rotated_;
    spdlog::details::file_helper file_;
    std::uint64_t size_ = 0;
};

} // namespace corvane::log
