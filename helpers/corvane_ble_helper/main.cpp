// corvane-ble-helper (stand-in): speaks the BLE helper's line protocol with
// the desktop on its standard input and output, and carries the link to the
// phone over a local socket instead of a radio. The phone simulator connects
// to that socket and exchanges the phone's lines there.
//
// Environment:
//   CORVANE_BLE_HELPER_SOCKET  path of the Unix socket the phone connects to
//                              (no phone link without it)
//   CORVANE_BLE_HELPER_FAULT   a comma-separated list of:
//     crash              dies (SIGABRT) at once, before "ready"
//     crash_after_ready  dies after the desktop's first "set_pin"
//     never_ready        reads its input but never prints "ready"
//     flood              after "ready", prints CORVANE_BLE_HELPER_FLOOD_LINES
//                        (default 4) lines of CORVANE_BLE_HELPER_FLOOD_BYTES
//                        (default 32 MiB) that are no JSON, then
//                        CORVANE_BLE_HELPER_FLOOD_READY thousand (default
//                        200) "ready" lines without reading its input, then
//                        a "status" line whose helper_state is "after_flood"
//     slow               waits CORVANE_BLE_HELPER_DELAY_MS (default 200)
//                        before each line it prints
//   CORVANE_BLE_HELPER_RECORD  a file that gets every line read from the
//                              desktop, as read, one per line
//
// On the socket, the phone first sends {"type":"link","device_id":…,"name":…}
// (optionally "checkout_capable", "transfer_capable"); the stand-in then
// reports the link with a "status" line. What the phone sends after that
// ("cmd", "l2cap_audio", "l2cap_bundle_chunk", "l2cap_bundle_abort") goes to
// the desktop as it is, and a "voice_transport" line (the voice data plane's
// state) with the link's device and connection ids filled in; the desktop's lines for the phone (pair_msg, the
// sealed session messages, close_session, l2cap_mode) go to the phone as
// they are.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

std::set<std::string> g_faults;
std::mutex g_out_lock;
std::mutex g_link_lock;
int g_phone_fd = -1; // the connected phone, under g_link_lock
std::string g_phone_device;
std::string g_phone_name;
std::string g_connection_id;
std::optional<std::string> g_pinned;
bool g_pairing = false;
int g_links = 0;

bool fault(const char* name) { return g_faults.contains(name); }

std::size_t env_number(const char* name, std::size_t fallback)
{
    const char* text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void print_line(const std::string& line)
{
    if (fault("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(env_number("CORVANE_BLE_HELPER_DELAY_MS", 200)));
    std::lock_guard guard(g_out_lock);
    write_all(STDOUT_FILENO, line + "\n");
}

void print(const Json& line) { print_line(line.dump()); }

// Call with g_link_lock held.
Json status_locked()
{
    Json status{{"type", "status"}, {"connected", g_phone_fd >= 0}, {"helper_state", g_phone_fd >= 0 ? "connected" : "idle"}};
    if (g_phone_fd >= 0) {
        status["device_id"] = g_phone_device;
        status["connection_id"] = g_connection_id;
        status["data_plane"] = "gatt";
    }
    return status;
}

void to_phone(const std::string& line)
{
    std::lock_guard guard(g_link_lock);
    if (g_phone_fd >= 0) write_all(g_phone_fd, line + "\n");
}

void drop_link()
{
    Json status;
    {
        std::lock_guard guard(g_link_lock);
        if (g_phone_fd < 0) return;
        ::shutdown(g_phone_fd, SHUT_RDWR);
        g_phone_fd = -1;
        status = status_locked();
    }
    print(status);
}

void serve_phone(int fd)
{
    std::string buffer;
    char chunk[65536];
    bool linked = false;
    while (true) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            Json parsed = Json::parse(line, nullptr, false);
            if (!parsed.is_object() || !parsed.contains("type") || !parsed["type"].is_string()) continue;
            const std::string type = parsed["type"];
            if (!linked && type == "link") {
                linked = true;
                Json status;
                Json candidate;
                {
                    std::lock_guard guard(g_link_lock);
                    g_phone_fd = fd;
                    g_phone_device = parsed.value("device_id", "phone");
                    g_phone_name = parsed.value("name", "Phone");
                    g_connection_id = "conn-" + std::to_string(++g_links);
                    status = status_locked();
                    status["checkout_capable"] = parsed.value("checkout_capable", false);
                    status["transfer_capable"] = parsed.value("transfer_capable", false);
                    if (g_pairing) candidate = {{"type", "candidate"}, {"device_id", g_phone_device}, {"name", g_phone_name}};
                }
                print(status);
                if (!candidate.is_null()) print(candidate);
            } else if (linked && (type == "cmd" || type == "l2cap_audio" || type == "l2cap_bundle_chunk" ||
                                  type == "l2cap_bundle_abort")) {
                print_line(line);
            } else if (linked && type == "voice_transport") {
                // The phone's voice data plane changed: reported for the
                // link it came on, as the helper knows it.
                {
                    std::lock_guard guard(g_link_lock);
                    if (!parsed.contains("device_id")) parsed["device_id"] = g_phone_device;
                    if (!parsed.contains("connection_id")) parsed["connection_id"] = g_connection_id;
                }
                print(parsed);
            }
        }
    }
    {
        std::lock_guard guard(g_link_lock);
        if (g_phone_fd != fd) {
            ::close(fd);
            return;
        }
    }
    drop_link();
    ::close(fd);
}

void listen_for_phones(const char* path)
{
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (server < 0 || std::strlen(path) >= sizeof address.sun_path) {
        std::fprintf(stderr, "stand-in: cannot listen on %s\n", path);
        return;
    }
    std::strcpy(address.sun_path, path);
    ::unlink(path);
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 4) != 0) {
        std::fprintf(stderr, "stand-in: cannot listen on %s: %s\n", path, std::strerror(errno));
        return;
    }
    std::thread([server] {
        while (true) {
            int phone = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (phone < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::thread(serve_phone, phone).detach();
        }
    }).detach();
}

void flood()
{
    const std::size_t lines = env_number("CORVANE_BLE_HELPER_FLOOD_LINES", 4);
    const std::size_t bytes = env_number("CORVANE_BLE_HELPER_FLOOD_BYTES", std::size_t{32} << 20);
    const std::string block(1 << 20, 'x');
    std::lock_guard guard(g_out_lock);
    for (std::size_t line = 0; line < lines; ++line) {
        for (std::size_t done = 0; done < bytes; done += block.size())
            write_all(STDOUT_FILENO, block.substr(0, std::min(block.size(), bytes - done)));
        write_all(STDOUT_FILENO, "\n");
    }
    // "ready" over and over while the desktop's answers are not read.
    std::string readies;
    for (int i = 0; i < 1000; ++i) readies += "{\"type\":\"ready\"}\n";
    for (std::size_t i = 0; i < env_number("CORVANE_BLE_HELPER_FLOOD_READY", 200); ++i) write_all(STDOUT_FILENO, readies);
    write_all(STDOUT_FILENO, Json{{"type", "status"}, {"connected", false}, {"helper_state", "after_flood"}}.dump() + "\n");
}

void handle_desktop_line(const std::string& line)
{
    Json parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("type") || !parsed["type"].is_string()) {
        print({{"type", "error"}, {"message", "stand-in: a line that is no JSON object with a type"}});
        return;
    }
    const std::string type = parsed["type"];
    if (type == "set_pin") {
        const auto& device = parsed["device_id"];
        g_pinned = device.is_string() ? std::optional<std::string>(device.get<std::string>()) : std::nullopt;
        if (fault("crash_after_ready")) std::abort();
    } else if (type == "start_pairing") {
        Json candidate;
        {
            std::lock_guard guard(g_link_lock);
            g_pairing = true;
            if (g_phone_fd >= 0) candidate = {{"type", "candidate"}, {"device_id", g_phone_device}, {"name", g_phone_name}};
        }
        if (!candidate.is_null()) print(candidate);
    } else if (type == "cancel_pairing") {
        std::lock_guard guard(g_link_lock);
        g_pairing = false;
    } else if (type == "forget") {
        bool ours = false;
        {
            std::lock_guard guard(g_link_lock);
            ours = g_phone_fd >= 0 && parsed.value("device_id", "") == g_phone_device;
        }
        g_pinned.reset();
        if (ours) drop_link();
    } else if (type == "retry_voice_connection") {
        print({{"type", "voice_transport"},
               {"state", "ready"},
               {"retrying", false},
               {"device_id", parsed.value("device_id", "")},
               {"connection_id", parsed.value("connection_id", "")}});
    } else {
        // pair_msg, the sealed session messages, close_session, l2cap_mode:
        // the phone's business.
        to_phone(line);
    }
}

} // namespace

int main()
{
    if (const char* faults = std::getenv("CORVANE_BLE_HELPER_FAULT")) {
        std::stringstream list(faults);
        for (std::string item; std::getline(list, item, ',');)
            if (!item.empty()) g_faults.insert(item);
    }
    std::fprintf(stderr, "stand-in helper started\n");
    if (fault("crash")) std::abort();
    std::optional<std::ofstream> record;
    if (const char* path = std::getenv("CORVANE_BLE_HELPER_RECORD")) record.emplace(path, std::ios::app);
    if (const char* path = std::getenv("CORVANE_BLE_HELPER_SOCKET")) listen_for_phones(path);
    if (!fault("never_ready")) {
        print({{"type", "ready"}});
        if (fault("flood")) flood();
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (record) *record << line << '\n' << std::flush;
        if (fault("never_ready")) continue;
        handle_desktop_line(line);
    }
    return 0;
}
