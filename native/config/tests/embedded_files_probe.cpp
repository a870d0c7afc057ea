// Serves the generated table of embedded files over HTTP on 127.0.0.1 through
// serve_embedded_file, so that a real browser can load the built pages with
// the policy the application sends. Prints "port N" once it listens; serves
// one request per connection, each on its own thread, until it is killed. A test tool only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "config/embedded_assets.h"

namespace {

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The request target of "GET /path HTTP/1.1", or empty.
std::string read_target(int fd)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(n));
    }
    auto first = head.find(' ');
    auto second = head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    return head.substr(first + 1, second - first - 1);
}

} // namespace

int main()
{
    using namespace corvane::config;
    auto config = embedded_app_config();
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 1;
    }
    auto assets = generated_embedded_assets();

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    int port = ntohs(address.sin_port);
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    std::printf("port %d\n", port);
    std::fflush(stdout);

    // Each connection is served on a thread of its own: the browser opens
    // connections ahead of its requests, and one that never sends a request
    // must not hold up the others.
    while (true) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread([&config, &assets, &origin, fd] {
            std::string target = read_target(fd);
            if (!target.empty()) {
                auto response = serve_embedded_file(*config, assets, "app://localhost" + target, origin);
                std::string head = "HTTP/1.1 " + std::to_string(response.status) + " X\r\nContent-Type: " +
                                   response.content_type + "\r\nContent-Length: " + std::to_string(response.body.size()) +
                                   "\r\nCache-Control: no-store\r\nConnection: close\r\n";
                for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
                head += "\r\n";
                if (send_all(fd, head)) send_all(fd, response.body);
            }
            ::close(fd);
        }).detach();
    }
}
