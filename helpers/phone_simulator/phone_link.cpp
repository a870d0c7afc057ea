/*
 * Carries newline-delimited JSON between the simulated phone and the helper over a Unix stream
 * socket. A link exists only once connect has sent its "link" line, so that line goes ahead of
 * anything a caller sends. Outgoing messages all pass through write_line, while incoming ones come
 * from the line reader, which shares the same descriptor.
 */
#include "phone_link.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ble_protocol/wire_text.h"

namespace corvane::phone_sim {

using Json = nlohmann::json;

// fd_ is only a borrowed copy of the number and lines_ takes the ownership. fd_ must stay declared
// before lines_, because it has to be read before the move empties fd.
PhoneLink::PhoneLink(sidecar::UniqueFd fd) : fd_(fd.get()), lines_(std::move(fd)) {}

std::expected<PhoneLink, std::string> PhoneLink::connect(const std::filesystem::path& socket, const PhoneIdentity& phone,
                                                         std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // An equal length is refused too, since the copy below includes the terminating null.
    if (path.size() >= sizeof address.sun_path) return std::unexpected("the socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    while (true) {
        // Each attempt gets a fresh socket, and a failed one is closed as the iteration ends.
        sidecar::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            PhoneLink link(std::move(fd));
            Json hello{{"type", "link"}, {"device_id", phone.device_id}, {"name", phone.name}};
            if (phone.checkout_capable) hello["checkout_capable"] = true;
            if (phone.transfer_capable) hello["transfer_capable"] = true;
            if (!link.write_line(hello.dump())) return std::unexpected(std::string("the helper closed the link"));
            return link;
        }
        // Saved at once, as later calls may overwrite errno.
        const int error = errno;
        // Tested after the attempt, so even a deadline already past allows one try.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected("could not reach the helper at " + path + ": " + std::strerror(error));
        // The helper opens its socket right after it starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool PhoneLink::write_line(const std::string& line)
{
    if (fd_ < 0) return false;
    const std::string whole = line + "\n";
    std::size_t done = 0;
    while (done < whole.size()) {
        // A stream socket may take part of the data: if 4 of 10 bytes go, the next call starts at
        // offset 4. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        ssize_t n = ::send(fd_, whole.data() + done, whole.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PhoneLink::send_command(std::span<const std::uint8_t> bytes)
{
    return send_line(Json{{"type", "cmd"}, {"payload_b64", ble_protocol::encode_base64(bytes.data(), bytes.size())}});
}

bool PhoneLink::send_command(std::string_view text)
{
    return send_command(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool PhoneLink::send_line(const Json& line) { return write_line(line.dump()); }

std::optional<Json> PhoneLink::next_line(std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        auto next = lines_.next(deadline);
        if (next.status != sidecar::LineReader::Status::Line) return std::nullopt;
        // With exceptions off, malformed text gives a discarded value, which is not an object and
        // is skipped like an array or number. The deadline is absolute, so skipped lines don't
        // extend the wait.
        Json parsed = Json::parse(next.line, nullptr, false);
        if (parsed.is_object()) return parsed;
    }
}

void PhoneLink::close()
{
    // Only shut down: a reader on another thread still holds the descriptor,
    // which is closed when the link itself goes; later sends fail.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void PhoneLink::hang_up()
{
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

} // namespace corvane::phone_sim
