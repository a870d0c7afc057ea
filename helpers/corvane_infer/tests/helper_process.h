// Runs the real corvane-infer as a child process over pipes, as the
// application does: requests written to its standard input, reply lines read
// from its standard output, its standard error collected apart.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::infer::testing {

class HelperProcess {
public:
    // Starts the helper with the given variables added to the environment.
    using Env = std::map<std::string, std::string>;
    explicit HelperProcess(const Env & env = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess & operator=(const HelperProcess &) = delete;

    void send_line(const std::string & line);  // "\n" is added
    void send(const nlohmann::json & request) { send_line(request.dump()); }
    void close_input();

    // The next reply line, or nothing when the output ended. A hang fails the
    // test after a generous limit instead of blocking the run.
    std::optional<std::string> line();
    nlohmann::json reply();

    // Waits for the process to end: its exit status (as waitpid gives it).
    int wait();
    // Everything the helper wrote to standard error; only after wait().
    std::string stderr_text();

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::thread stderr_reader_;
    std::string stderr_;
    int status_ = -1;
    bool reaped_ = false;
};

// The tiny model and adapter the test run writes before these tests.
std::string tiny_model();
std::string tiny_adapter();

}  // namespace corvane::infer::testing
