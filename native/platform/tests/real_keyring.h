#pragma once
// A real Secret Service for the tests that need one: a private session bus
// and a gnome-keyring-daemon with a password-less keyring in a temporary
// folder, started once per test process with the project's script and
// stopped when the process exits. The user's own bus and keyring are never
// touched, whatever the environment of the test run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/tests/command_output.h"

namespace corvane::platform::testing {

class RealKeyringSession {
public:
    // Starts the session on first use; the error text when it cannot.
    static const std::optional<std::string>& ensure()
    {
        static RealKeyringSession session;
        return session.error_;
    }

private:
    RealKeyringSession()
    {
        std::string base = std::getenv("CORVANE_TEST_TMP") ? std::getenv("CORVANE_TEST_TMP") : "/tmp";
        std::filesystem::create_directories(base);
        std::string pattern = base + "/corvane-keyring-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            error_ = "cannot create a temporary folder";
            return;
        }
        folder_ = pattern;

        // A bus of our own without service activation: only the daemon we
        // start can answer for the Secret Service.
        std::filesystem::path config = folder_ / "bus.conf";
        {
            std::ofstream out(config);
            out << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        }
        std::string bus_reply =
            run("dbus-daemon --config-file='" + config.string() + "' --fork --nopidfile --print-address=1 --print-pid=1");
        auto newline = bus_reply.find('\n');
        if (newline == std::string::npos) {
            error_ = "dbus-daemon did not start: " + bus_reply;
            return;
        }
        std::string address = bus_reply.substr(0, newline);
        bus_pid_ = std::atoi(bus_reply.c_str() + newline + 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        std::string pid = run("CORVANE_KEYRING_IS_TEMPORARY=1 '" CORVANE_SOURCE_DIR "/scripts/start-keyring.sh' '" +
                              folder_.string() + "'");
        keyring_pid_ = std::atoi(pid.c_str());
        if (keyring_pid_ <= 0) error_ = "gnome-keyring-daemon did not start: " + pid;
    }
    ~RealKeyringSession()
    {
        if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    static std::string run(const std::string& command)
    {
        std::string out = command_output(command);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    std::filesystem::path folder_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    std::optional<std::string> error_;
};

} // namespace corvane::platform::testing
