#pragma once
// The phone simulator program, corvane-phone-sim, built beside the tests and
// started by a test with its input and output on pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecar/engine_process.h"

namespace corvane::ble_bridge::testing {

// corvane-phone-sim --live: the program the desktop tests drive, with its
// input and output on pipes.
struct PhoneProgram {
    pid_t pid = -1;
    int input = -1;
    std::optional<sidecar::LineReader> output;

    explicit PhoneProgram(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "corvane-phone-sim").string();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output.emplace(sidecar::UniqueFd(out[0]));
    }
    ~PhoneProgram()
    {
        if (input >= 0) ::close(input);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    bool say(const std::string& line) { return ::write(input, (line + "\n").data(), line.size() + 1) == static_cast<ssize_t>(line.size() + 1); }
    // The next line it prints that `wanted` takes; none within 10 s.
    std::optional<nlohmann::json> until(const std::function<bool(const nlohmann::json&)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            auto line = output->next(deadline);
            if (line.status != sidecar::LineReader::Status::Line) return std::nullopt;
            nlohmann::json parsed = nlohmann::json::parse(line.line, nullptr, false);
            if (parsed.is_object() && wanted(parsed)) return parsed;
        }
    }
    // The next line it prints with "phone" equal to `what`.
    std::optional<nlohmann::json> until(std::string_view what)
    {
        return until([what](const nlohmann::json& shown) { return shown.value("phone", "") == what; });
    }
};

} // namespace corvane::ble_bridge::testing
