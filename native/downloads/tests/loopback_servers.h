#pragma once
// Real servers on loopback for the download tests, each on a free port of
// its own and waited for until it answers:
//   TestAuthority  a certificate authority and a server certificate for
//                  127.0.0.1, made with openssl for the test
//   Nginx          Debian's nginx over HTTPS: real Range/206 answers,
//                  redirects, rate-limited files
//   Helper         one of the small Python servers beside this file (the
//                  misbehaving file server, the loopback proxy)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

extern char** environ;

namespace corvane::testing {

namespace fs = std::filesystem;

inline fs::path scratch_folder(const std::string& prefix)
{
    const char* base = std::getenv("CORVANE_TEST_TMP");
    fs::path parent = base != nullptr && *base != '\0' ? base : fs::temp_directory_path();
    fs::create_directories(parent);
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed in " << parent;
    return pattern;
}

// A child process with its standard output on a pipe.
class Child {
public:
    Child() = default;
    explicit Child(std::vector<std::string> argv, const fs::path& error_file = "/dev/null")
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child()
    {
        kill();
        if (out_ >= 0) ::close(out_);
    }
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept
    {
        std::swap(pid_, other.pid_);
        std::swap(out_, other.out_);
        std::swap(pending_, other.pending_);
        return *this;
    }

    pid_t pid() const { return pid_; }

    // The next line of its output, or none at its end or after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void kill(int signal = SIGKILL)
    {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        wait();
    }

    // The exit status (waitpid form).
    int wait()
    {
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

inline int run_quietly(const std::vector<std::string>& argv)
{
    Child child(argv);
    int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port nobody listens on right now.
inline int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepts_connections(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A file of pseudo-random bytes from a seed.
inline void write_generated_file(const fs::path& path, std::uint64_t size, std::uint32_t seed)
{
    std::mt19937_64 random(seed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 16);
    while (size > 0) {
        for (auto& word : block) word = random();
        std::uint64_t bytes = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        size -= bytes;
    }
}

// Lower-case hexadecimal digits of the bytes.
inline std::string hex_text(const unsigned char* bytes, std::size_t size)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

inline std::string sha256_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return hex_text(digest, sizeof digest);
}

// A certificate authority of the test's own and a certificate for
// 127.0.0.1 and localhost signed by it.
class TestAuthority {
public:
    explicit TestAuthority(const fs::path& folder) : folder_(folder)
    {
        fs::create_directories(folder_);
        auto at = [&](const char* name) { return (folder_ / name).string(); };
        std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                           "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                           "extendedKeyUsage=serverAuth\n";
        EXPECT_EQ(run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj",
                               "/CN=Corvane test authority"}),
                  0);
        EXPECT_EQ(run_quietly({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"}),
                  0);
        EXPECT_EQ(run_quietly({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
                               at("ca.key"), "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile",
                               at("server.ext")}),
                  0);
    }
    fs::path ca() const { return folder_ / "ca.pem"; }
    fs::path certificate() const { return folder_ / "server.pem"; }
    fs::path key() const { return folder_ / "server.key"; }

private:
    fs::path folder_;
};

// Debian's nginx serving `root` over HTTPS on a free loopback port:
//   /files/<name>        the file, with real Range/206 answers
//   /slow/<name>         the same, limited to `slow_rate` per connection
//   /redirect/<n>/<name> n redirects in a row, then the file
// and whatever the test adds to the http and server blocks.
struct NginxExtras {
    std::string http;   // e.g. a log_format
    std::string server; // e.g. an access_log, more locations
};
class Nginx {
public:
    Nginx(const TestAuthority& authority, const fs::path& root, const fs::path& folder,
          const std::string& slow_rate = "4m", const NginxExtras& extras = {})
        : folder_(folder)
    {
        fs::create_directories(folder_);
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = free_port();
            std::ofstream conf(folder_ / "nginx.conf", std::ios::trunc);
            conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                 << "error_log " << (folder_ / "error.log").string() << ";\n"
                 << "pid " << (folder_ / "nginx.pid").string() << ";\n"
                 << "events { worker_connections 512; }\n"
                 << "http {\n  access_log off;\n  default_type application/octet-stream;\n  sendfile on;\n"
                 << extras.http;
            for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
                conf << "  " << temp << "_temp_path " << (folder_ / temp).string() << ";\n";
            conf << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
                 << "    ssl_certificate " << authority.certificate().string() << ";\n"
                 << "    ssl_certificate_key " << authority.key().string() << ";\n"
                 << "    keepalive_timeout 90s;\n"
                 << "    location /files/ { alias " << root.string() << "/; }\n"
                 << "    location /slow/ { alias " << root.string() << "/; limit_rate " << slow_rate << "; }\n";
            for (int n = 1; n <= 12; ++n) {
                std::string next = n == 1 ? "/files/$1" : "/redirect/" + std::to_string(n - 1) + "/$1";
                conf << "    location ~ ^/redirect/" << n << "/(.+)$ { return 302 " << next << "; }\n";
            }
            conf << extras.server << "  }\n}\n";
            conf.close();
            child_ = Child({"nginx", "-p", folder_.string(), "-c", (folder_ / "nginx.conf").string(), "-e",
                            (folder_ / "early.log").string()},
                           folder_ / "stderr.log");
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until) {
                if (accepts_connections(port_)) {
                    ready_ = true;
                    break;
                }
                int status = 0;
                if (::waitpid(child_.pid(), &status, WNOHANG) == child_.pid()) break; // it could not listen
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_TRUE(ready_) << "nginx did not start; see " << folder_;
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

private:
    fs::path folder_;
    int port_ = 0;
    bool ready_ = false;
    Child child_;
};

// One of the Python servers beside this file; it names its port itself.
class Helper {
public:
    explicit Helper(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), "python3");
        child_ = Child(std::move(argv));
        auto line = child_.read_line(std::chrono::seconds(30));
        if (line && line->rfind("PORT ", 0) == 0) port_ = std::stoi(line->substr(5));
        EXPECT_GT(port_, 0) << "the helper server did not start";
    }
    int port() const { return port_; }
    std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    Child child_;
    int port_ = 0;
};

inline std::string helper_script(const char* name)
{
    return std::string(CORVANE_SOURCE_DIR) + "/native/downloads/tests/servers/" + name;
}

} // namespace corvane::testing

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "http_client/tests/proxy_environment.h"

namespace corvane::testing {

// Keeps every event; a test waits for the one it needs.
class RecordingEvents final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        // Notified under the lock: a background run's last act is often an
        // event, and a test that has seen it may end and destroy this sink
        // at once, which it can do only once the emitter is through.
        std::lock_guard guard(lock_);
        events_.emplace_back(std::string(event), payload);
        changed_.notify_all();
    }

    template <class Predicate>
    bool wait_for(Predicate seen, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] {
            for (const auto& [name, payload] : events_)
                if (seen(name, payload)) return true;
            return false;
        });
    }

    // Waits until `count` events of this name have come.
    bool wait_for_count(std::string_view event, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] {
            return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                          [&](auto& e) { return e.first == event; })) >= count;
        });
    }

    // The "download-status" words in order.
    std::vector<std::string> statuses()
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_)
            if (name == "download-status") out.push_back(payload["status"].get<std::string>() + ":" +
                                                         std::to_string(payload["bytes_completed"].get<std::uint64_t>()));
        return out;
    }

    std::vector<std::pair<std::string, nlohmann::json>> all()
    {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

} // namespace corvane::testing
