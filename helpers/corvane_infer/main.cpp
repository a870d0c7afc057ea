// corvane-infer: the application's local inference engine. It speaks the line
// protocol on standard input and output (protocol.h), runs models on the CPU
// with llama.cpp, and writes only tagged lines on standard error, none of them
// holding prompt or generated text (prompts hold student data).
//
// Requests are served one after another, in the order they arrive, by a worker
// thread; this thread keeps reading, so that a "cancel" reaches the generation
// in progress. A cancel stops every generation that arrived before it.
#include "engine.h"
#include "line_reader.h"
#include "protocol.h"

#include "llama.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace corvane::infer {
namespace {

constexpr size_t kMaxRequestLine = size_t{64} << 20;
constexpr int kDefaultMaxThreads = 4;

// One tagged line on standard error.
void note(const char * format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "[corvane-infer] %s\n", text);
}

// Set while a cancelled generation winds down: llama.cpp reports the stopped
// evaluation as a failure, which it is not.
std::atomic<bool> g_cancelling{false};

// llama.cpp's own log: only its errors are passed on, one tagged line each
// (they name files and sizes; its informational lines are dropped).
void llama_log(ggml_log_level level, const char * text, void *) {
    static ggml_log_level last = GGML_LOG_LEVEL_NONE;
    static std::string partial;
    if (level != GGML_LOG_LEVEL_CONT) {
        last = level;
    }
    if (last != GGML_LOG_LEVEL_ERROR || text == nullptr || g_cancelling.load()) {
        return;
    }
    partial += text;
    size_t newline;
    while ((newline = partial.find('\n')) != std::string::npos) {
        if (newline > 0) {
            std::fprintf(stderr, "[corvane-infer] llama.cpp: %.*s\n", static_cast<int>(newline), partial.c_str());
        }
        partial.erase(0, newline + 1);
    }
}

int thread_count() {
    if (const char * chosen = std::getenv("CORVANE_INFER_THREADS"); chosen != nullptr && *chosen != '\0') {
        char * end = nullptr;
        const long n = std::strtol(chosen, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 1024) {
            return static_cast<int>(n);
        }
        note("CORVANE_INFER_THREADS is not a thread count from 1 to 1024; using the default");
    }
    cpu_set_t set;
    int available = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        available = std::max(1, CPU_COUNT(&set));
    } else {
        available = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    return std::min(available, kDefaultMaxThreads);
}

// Standard output, one whole line per write. When the application has gone
// there is nobody left to serve.
void send(const std::string & line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            note("standard output closed; exiting");
            std::_Exit(0);
        }
    }
}

struct EndOfInput {};

struct Work {
    uint64_t seq = 0;
    std::variant<Request, RequestError, EndOfInput> item;
};

class WorkQueue {
public:
    void push(Work work) {
        {
            std::lock_guard guard(lock_);
            items_.push_back(std::move(work));
        }
        ready_.notify_one();
    }
    Work pop() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return !items_.empty(); });
        Work work = std::move(items_.front());
        items_.pop_front();
        return work;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Work> items_;
};

class Server {
public:
    explicit Server(int threads) : engine_(threads) {}

    // Reads requests until "shutdown" or the end of input.
    void read_requests(int fd) {
        LineReader reader(fd, kMaxRequestLine);
        std::string line;
        uint64_t seq = 0;
        while (true) {
            const auto got = reader.next(line);
            if (got == LineReader::Result::End) {
                cancel_through(UINT64_MAX);
                queue_.push(Work{++seq, EndOfInput{}});
                return;
            }
            if (got == LineReader::Result::TooLong) {
                queue_.push(Work{++seq, RequestError{"Request line too long (over 64 MiB)"}});
                continue;
            }
            const auto first = line.find_first_not_of(" \t\r\n");
            if (first == std::string::npos) {
                continue;
            }
            auto decoded = decode_request(line);
            if (auto * request = std::get_if<Request>(&decoded)) {
                if (std::holds_alternative<CancelRequest>(*request)) {
                    cancel_through(seq);
                    continue;
                }
                const bool shutdown = std::holds_alternative<ShutdownRequest>(*request);
                if (shutdown) {
                    cancel_through(seq);
                }
                queue_.push(Work{++seq, std::move(*request)});
                if (shutdown) {
                    return;
                }
            } else {
                queue_.push(Work{++seq, std::get<RequestError>(std::move(decoded))});
            }
        }
    }

    // Serves the queued requests until "shutdown" or the end of input.
    void serve() {
        while (true) {
            Work work = queue_.pop();
            if (std::holds_alternative<EndOfInput>(work.item)) {
                return;
            }
            if (auto * fault = std::get_if<RequestError>(&work.item)) {
                send(error_line(fault->message));
                continue;
            }
            auto & request = std::get<Request>(work.item);
            if (std::holds_alternative<ShutdownRequest>(request)) {
                send(goodbye_line());
                return;
            }
            if (std::holds_alternative<PingRequest>(request)) {
                send(pong_line());
            } else if (auto * count = std::get_if<TokenCountRequest>(&request)) {
                serve_count(*count);
            } else if (auto * generate = std::get_if<GenerateRequest>(&request)) {
                serve_generation(*generate, work.seq);
            }
        }
    }

private:
    void cancel_through(uint64_t seq) {
        uint64_t seen = cancelled_through_.load();
        while (seen < seq && !cancelled_through_.compare_exchange_weak(seen, seq)) {
        }
    }

    void serve_count(const TokenCountRequest & request) {
        auto count = engine_.count_tokens(request);
        if (count) {
            send(response_line(std::to_string(*count)));
        } else {
            note("token count failed: %s", count.error().c_str());
            send(response_error_line(count.error()));
        }
    }

    void serve_generation(const GenerateRequest & request, uint64_t seq) {
        GenerationEvents events;
        events.token = [&](std::string_view text) {
            if (request.stream) {
                send(token_line(text));
            }
        };
        events.progress = [](Phase phase, uint32_t tokens, uint64_t elapsed_ms) {
            send(progress_line(phase, tokens, elapsed_ms));
        };
        events.cancelled = [this, seq] {
            const bool cancelled = cancelled_through_.load(std::memory_order_relaxed) >= seq;
            if (cancelled) {
                g_cancelling.store(true);
            }
            return cancelled;
        };

        g_cancelling.store(false);
        auto result = engine_.generate(request, events);
        g_cancelling.store(false);
        if (result) {
            const double seconds = static_cast<double>(result->elapsed_ms) / 1000.0;
            note("generation finished: %u tokens in %llu ms (%.1f tokens/s)", result->tokens,
                 static_cast<unsigned long long>(result->elapsed_ms),
                 seconds > 0 ? static_cast<double>(result->tokens) / seconds : 0.0);
            send(request.stream ? done_line(result->text) : response_line(result->text));
            return;
        }
        note("generation ended: %s", result.error().c_str());
        send(request.stream ? error_line(result.error()) : response_error_line(result.error()));
    }

    Engine engine_;
    WorkQueue queue_;
    std::atomic<uint64_t> cancelled_through_{0};
};

}  // namespace
}  // namespace corvane::infer

int main() {
    using namespace corvane::infer;
    std::signal(SIGPIPE, SIG_IGN);
    llama_log_set(llama_log, nullptr);
    llama_backend_init();
    const int threads = thread_count();
    send(hello_line("CPU", Engine::device_name()));
    note("ready: protocol v%d, %d threads", kProtocolVersion, threads);

    Server server(threads);
    std::thread worker([&] { server.serve(); });
    server.read_requests(STDIN_FILENO);
    worker.join();
    llama_backend_free();
    return 0;
}
