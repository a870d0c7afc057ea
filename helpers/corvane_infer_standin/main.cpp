// A stand-in inference engine. It greets, answers ping, token_count,
// generate and generate_stream with deterministic tokens ("tok0 ", "tok1 ",
// ...), honours cancel, and misbehaves on request. CORVANE_STANDIN_FAULT
// holds comma-separated modes:
//   crash_after=N        abort after writing N tokens of a generation
//   hang                 never answer a generation, nor its cancel
//   ignore_cancel        keep generating through a cancel
//   slow=MS              wait MS milliseconds before each token
//   token_interval_us=N  write tokens N microseconds apart (paced, for benchmarks)
//   bad_hello            greet with protocol version 2
//   no_hello             exit with code 3 before greeting
//   no_pong              never answer ping
//   ignore_shutdown      read on through a shutdown request, as a stuck engine would
//   garbage              write a line that is not JSON before each generation
//   huge_line=BYTES      write a line of BYTES bytes before each generation
//   stamp                tokens carry the monotonic clock's nanoseconds at writing
//   linger_ms=N          leave a child that holds the output open N ms longer
//   echo_adapter         answer a generation with what it was given as its
//                        adapter: "path|permission bits|content", or "none"
// CORVANE_STANDIN_ANSWERS names a JSON file of scripted answers, an array of
// {"match": text, "text": answer}: a generation whose prompt contains the
// first matching "match" (the empty text matches every prompt) is answered
// with that answer, written a word at a time; with no match the tokens above.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

struct Faults {
    long crash_after = -1;
    bool hang = false;
    bool ignore_cancel = false;
    long slow_ms = 0;
    long interval_us = 0;
    bool bad_hello = false;
    bool no_hello = false;
    bool no_pong = false;
    bool ignore_shutdown = false;
    bool garbage = false;
    long huge_line = 0;
    long linger_ms = 0;
    bool stamp = false;
    bool echo_adapter = false;
};

Faults read_faults()
{
    Faults faults;
    const char* text = std::getenv("CORVANE_STANDIN_FAULT");
    if (!text) return faults;
    std::stringstream modes(text);
    std::string mode;
    while (std::getline(modes, mode, ',')) {
        auto eq = mode.find('=');
        std::string name = mode.substr(0, eq);
        long value = eq == std::string::npos ? 0 : std::atol(mode.c_str() + eq + 1);
        if (name == "crash_after") faults.crash_after = value;
        else if (name == "hang") faults.hang = true;
        else if (name == "ignore_cancel") faults.ignore_cancel = true;
        else if (name == "slow") faults.slow_ms = value;
        else if (name == "token_interval_us") faults.interval_us = value;
        else if (name == "bad_hello") faults.bad_hello = true;
        else if (name == "no_hello") faults.no_hello = true;
        else if (name == "no_pong") faults.no_pong = true;
        else if (name == "ignore_shutdown") faults.ignore_shutdown = true;
        else if (name == "garbage") faults.garbage = true;
        else if (name == "huge_line") faults.huge_line = value;
        else if (name == "linger_ms") faults.linger_ms = value;
        else if (name == "stamp") faults.stamp = true;
        else if (name == "echo_adapter") faults.echo_adapter = true;
    }
    return faults;
}

void write_line(const std::string& line)
{
    std::string out = line + "\n";
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(1, out.data() + done, out.size() - done);
        if (n <= 0) std::_Exit(1);
        done += static_cast<std::size_t>(n);
    }
}

// Lines from the application, read on a thread of their own so that a
// cancel is seen while tokens are written.
class Inbox {
public:
    void start()
    {
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard guard(lock_);
                lines_.push_back(line);
                ready_.notify_one();
            }
            std::lock_guard guard(lock_);
            closed_ = true;
            ready_.notify_one();
        }).detach();
    }
    std::optional<std::string> next()
    {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return !lines_.empty() || closed_; });
        if (lines_.empty()) return std::nullopt;
        auto line = lines_.front();
        lines_.pop_front();
        return line;
    }
    // Takes a waiting cancel line, if one is first in line.
    bool cancel_waiting()
    {
        std::lock_guard guard(lock_);
        if (lines_.empty()) return false;
        Json request = Json::parse(lines_.front(), nullptr, false);
        if (request.is_object() && request.value("type", "") == "cancel") {
            lines_.pop_front();
            return true;
        }
        return false;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    bool closed_ = false;
};

std::string token_text(long i) { return "tok" + std::to_string(i) + " "; }

// The adapter file as this engine found it while the generation ran.
std::string describe_adapter(const Json& request)
{
    if (!request.contains("adapter_path")) return "none";
    const std::string path = request["adapter_path"].get<std::string>();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path + "|missing|";
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char bits[8];
    std::snprintf(bits, sizeof bits, "%o", static_cast<unsigned>(info.st_mode & 07777));
    return path + "|" + bits + "|" + content;
}

// The scripted answer to a prompt, when an answers file is given and one matches.
std::optional<std::string> scripted_answer(const std::string& prompt)
{
    const char* path = std::getenv("CORVANE_STANDIN_ANSWERS");
    if (!path || !*path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    Json answers = Json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!answers.is_array()) {
        std::fprintf(stderr, "[corvane-infer] the answers file %s is not a JSON array\n", path);
        return std::nullopt;
    }
    for (const Json& answer : answers) {
        if (!answer.is_object() || !answer.contains("text") || !answer["text"].is_string()) continue;
        const std::string match = answer.value("match", "");
        if (prompt.find(match) != std::string::npos) return answer["text"].get<std::string>();
    }
    return std::nullopt;
}

// The answer's pieces as tokens: each word with the white space after it.
std::deque<std::string> answer_tokens(const std::string& answer)
{
    std::deque<std::string> tokens;
    std::size_t start = 0;
    while (start < answer.size()) {
        std::size_t end = answer.find_first_of(" \n", start);
        end = end == std::string::npos ? answer.size() : answer.find_first_not_of(" \n", end);
        if (end == std::string::npos) end = answer.size();
        tokens.push_back(answer.substr(start, end - start));
        start = end;
    }
    return tokens;
}

void generate(const Json& request, const Faults& faults, Inbox& inbox, bool stream)
{
    if (faults.garbage) write_line("this is not json {");
    if (faults.huge_line > 0) write_line(std::string(static_cast<std::size_t>(faults.huge_line), 'x'));
    const long max_tokens = request.value("max_tokens", 16);
    std::fprintf(stderr, "[corvane-infer] generating up to %ld tokens\n", max_tokens);
    // An untagged line, as an engine's own log might write: it quotes the
    // prompt, so it must never be shown.
    std::fprintf(stderr, "prompt was: %s\n", request.value("prompt", "").c_str());
    if (faults.hang) {
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    write_line(R"({"type":"progress","phase":"prefill","tokens":)" +
               std::to_string(request.value("prompt", "").size()) + R"(,"elapsed_ms":1})");
    if (faults.echo_adapter) {
        const std::string text = describe_adapter(request);
        write_line(Json{{"type", stream ? "done" : "response"}, {"text", text}}.dump());
        return;
    }
    std::string text;
    auto next_due = std::chrono::steady_clock::now();
    const std::optional<std::string> scripted = scripted_answer(request.value("prompt", ""));
    std::deque<std::string> pieces = scripted ? answer_tokens(*scripted) : std::deque<std::string>{};
    const long limit = scripted ? static_cast<long>(pieces.size()) : max_tokens;
    for (long i = 0; i < limit; ++i) {
        if (faults.crash_after >= 0 && i == faults.crash_after) std::abort();
        if (faults.slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.slow_ms));
        if (faults.interval_us > 0) {
            next_due += std::chrono::microseconds(faults.interval_us);
            std::this_thread::sleep_until(next_due);
        }
        if (!faults.ignore_cancel && inbox.cancel_waiting()) break;
        const std::string token =
            scripted     ? pieces[static_cast<std::size_t>(i)]
            : faults.stamp ? "s" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + " "
                           : token_text(i);
        text += token;
        write_line(Json{{"type", "token"}, {"text", token}}.dump());
    }
    if (stream) write_line(Json{{"type", "done"}, {"text", text}}.dump());
    else write_line(Json{{"type", "response"}, {"text", text}}.dump());
}

} // namespace

int main()
{
    const Faults faults = read_faults();
    if (faults.no_hello) return 3;
    if (faults.linger_ms > 0 && ::fork() == 0) {
        ::close(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(faults.linger_ms));
        ::_exit(0);
    }
    std::fprintf(stderr, "[corvane-infer] stand-in starting (cpu session %s)\n",
                 std::getenv("CORVANE_INFER_SESSION_CPU") ? std::getenv("CORVANE_INFER_SESSION_CPU") : "unset");
    write_line(faults.bad_hello ? R"({"type":"hello","protocol_version":2})"
                                : R"({"type":"hello","protocol_version":1,"selected_backend":"CPU","device":"stand-in","gpu":false})");
    // Never destroyed: its reader thread may still be taking a line when a
    // shutdown returns from here.
    Inbox& inbox = *new Inbox;
    inbox.start();
    while (auto line = inbox.next()) {
        Json request = Json::parse(*line, nullptr, false);
        if (!request.is_object()) {
            write_line(R"({"type":"error","message":"unreadable request"})");
            continue;
        }
        const std::string type = request.value("type", "");
        if (type == "ping") {
            if (!faults.no_pong) write_line(R"({"type":"pong"})");
        } else if (type == "shutdown") {
            if (faults.ignore_shutdown) continue;
            write_line(R"({"type":"goodbye"})");
            return 0;
        } else if (type == "cancel") {
            // Nothing runs: nothing to stop.
        } else if (type == "token_count") {
            std::stringstream words(request.value("prompt", ""));
            std::string word;
            long count = 0;
            while (words >> word) ++count;
            write_line(Json{{"type", "response"}, {"text", std::to_string(count)}}.dump());
        } else if (type == "generate" || type == "generate_stream") {
            generate(request, faults, inbox, type == "generate_stream");
        } else {
            write_line(Json{{"type", "error"}, {"message", "unknown request " + type}}.dump());
        }
    }
    return 0;
}
