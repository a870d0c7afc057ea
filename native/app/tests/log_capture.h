#pragma once
// Captures what the application writes to its log during one test: the log
// facility runs into a folder of its own for the object's lifetime.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/log_setup.h"

namespace corvane::testing {

class LogCapture {
public:
    LogCapture()
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("corvane-log-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        std::filesystem::remove_all(folder_);
        if (!log::start(log::product_config(folder_, "Corvane"))) ADD_FAILURE() << "the log could not start";
    }
    ~LogCapture()
    {
        log::stop();
        std::filesystem::remove_all(folder_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const
    {
        std::ifstream in(folder_ / "Corvane.log");
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    static inline int serial_ = 0;
    std::filesystem::path folder_;
};

} // namespace corvane::testing
