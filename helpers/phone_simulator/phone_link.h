#pragma once
// The phone simulator's transport: the link to the BLE helper stand-in over
// its local socket. The simulated phone announces itself, sends its commands
// as "cmd" lines (base64 of the command's bytes, plaintext or a sealed frame)
// and reads the desktop's lines (pair_msg, the sealed session messages,
// close_session, l2cap_mode) as the helper passes them on.
//
// The phone's half of the pairing ceremony and of the session handshake
// (its keys, pair_response, pair_commit, hello) is a library of its own that
// drives a PhoneLink: it reads pair_msg lines with next_line and answers
// with send_command. See phone_side.h.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/engine_process.h"

namespace corvane::phone_sim {

struct PhoneIdentity {
    std::string device_id = "sim-phone-1";
    std::string name = "Simulated phone";
    bool checkout_capable = true;
    bool transfer_capable = true;
};

class PhoneLink {
public:
    // Connects to the helper's socket (retrying until `deadline` while the
    // helper has not opened it yet) and announces the phone.
    static std::expected<PhoneLink, std::string> connect(const std::filesystem::path& socket, const PhoneIdentity& phone,
                                                         std::chrono::steady_clock::time_point deadline);

    // One phone command, as the helper hands it to the desktop in a "cmd" line.
    bool send_command(std::span<const std::uint8_t> bytes);
    bool send_command(std::string_view text);
    // Any other line of the phone ("l2cap_audio", "l2cap_bundle_chunk", …).
    bool send_line(const nlohmann::json& line);
    // The next line from the desktop; none at the deadline or when the
    // helper has dropped the link.
    std::optional<nlohmann::json> next_line(std::chrono::steady_clock::time_point deadline);
    // Drops the link: the helper reports the phone as gone.
    void close();
    // Stops sending only: the helper sees the link end and lets go of it, and
    // only then do reads here end, so a phone that comes back afterwards is
    // never taken for the one still leaving.
    void hang_up();

private:
    explicit PhoneLink(sidecar::UniqueFd fd);
    bool write_line(const std::string& line);

    int fd_ = -1;
    sidecar::LineReader lines_;
};

} // namespace corvane::phone_sim
