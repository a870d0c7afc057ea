/*
 * Starts the helper binary with three pipes as its standard streams and lets a test talk to it
 * line by line. Requests go straight into the input pipe, while output gathers in buffer_ and is
 * cut at newlines. A thread drains standard error into stderr_ at the same time. wait() reaps the
 * child and joins that thread, and stderr_ may be read after that. The destructor kills a child
 * that was not waited for.
 */
#include "helper_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char ** environ;

namespace corvane::infer::testing {
namespace {

constexpr int kHangLimitMs = 180'000;

}  // namespace

std::string tiny_model() {
    return std::string(CORVANE_INFER_TEST_DIR) + "/tiny.gguf";
}

std::string tiny_adapter() {
    return std::string(CORVANE_INFER_TEST_DIR) + "/tiny-adapter.gguf";
}

HelperProcess::HelperProcess(const Env & env) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A child holding the write end
    // of its own input would not see that input end. The copies dup2 makes do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // One thread unless a test asks for more: tests run side by side, and
    // spinning worker threads on a busy machine only slow each other down.
    std::map<std::string, std::string> added = {{"CORVANE_INFER_THREADS", "1"}};
    for (const auto & [name, value] : env) {
        added[name] = value;
    }
    std::vector<std::string> entries;
    for (char ** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An inherited variable is dropped when `added` has the same name, so the new value is the
        // sole entry for it.
        if (!added.contains(entry.substr(0, entry.find('=')))) {
            entries.push_back(entry);
        }
    }
    for (const auto & [name, value] : added) {
        entries.push_back(name + "=" + value);
    }
    // These pointers reach into `entries`, which must not change from here on. The arrays are
    // built before fork because other threads may be running, and the child may then make just
    // async-signal-safe calls.
    std::vector<char *> envp;
    for (auto & entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const char * path = CORVANE_INFER_BIN;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        char * argv[] = {const_cast<char *>(path), nullptr};
        ::execve(path, argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    const int err_fd = err[0];
    // Draining in the background keeps a talkative helper from blocking on a full error pipe while
    // the test waits for a reply.
    stderr_reader_ = std::thread([this, err_fd] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(err_fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) stderr_.append(chunk, static_cast<size_t>(n));
        }
        ::close(err_fd);
    });
}

HelperProcess::~HelperProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (stderr_reader_.joinable()) stderr_reader_.join();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

void HelperProcess::send_line(const std::string & line) {
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << "writing to the helper failed";
        done += static_cast<size_t>(n);
    }
}

void HelperProcess::close_input() {
    ::close(in_);
    // With -1 the destructor does not close a descriptor number that may since belong to something
    // else.
    in_ = -1;
}

std::optional<std::string> HelperProcess::line() {
    while (true) {
        // One read may bring several lines, so the buffer is searched first. After "a\nb\nc" two
        // calls return "a" and "b", and a third waits for the rest of "c".
        if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kHangLimitMs);
        if (ready == 0) {
            ADD_FAILURE() << "the helper wrote nothing for " << kHangLimitMs / 1000 << " s";
            return std::nullopt;
        }
        char chunk[65536];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

nlohmann::json HelperProcess::reply() {
    const auto text = line();
    if (!text) {
        ADD_FAILURE() << "the helper's output ended";
        return nlohmann::json{{"type", "<end of output>"}};
    }
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << *text;
    return parsed;
}

int HelperProcess::wait() {
    if (!reaped_) {
        // There is no time limit here and the input is not closed, so the helper must already have
        // a reason to end.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (stderr_reader_.joinable()) stderr_reader_.join();
    }
    return status_;
}

std::string HelperProcess::stderr_text() {
    EXPECT_TRUE(reaped_) << "standard error is read once the helper has ended";
    return reaped_ ? stderr_ : std::string();
}

}  // namespace corvane::infer::testing
