#pragma once
// What the bridge keeps of the companion session: the keys and counters of
// the established session, the handshake awaiting its confirmation, the run
// of hellos with a foreign pairing id, and the live session as the bridge
// sees it with the messages a reconnect sends again.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/handshake.h"

namespace corvane::ble_bridge {

struct PendingHandshake {
    ble_protocol::HandshakeTranscript transcript{};
    ble_protocol::SecretKey k_pair;
    std::uint64_t epoch = 0;
};

struct CompanionSession {
    bool established = false;
    ble_protocol::SecretKey key_d2p;
    ble_protocol::SecretKey key_p2d;
    std::uint64_t epoch = 0;
    std::uint64_t next_send_seq = 1;
    std::uint64_t highest_recv_seq = 0;
    std::optional<PendingHandshake> pending_handshake;
};

struct HandshakeMismatch {
    std::uint8_t count = 0; // saturates at 255
    bool reported = false;
};

struct OpenSessionState {
    std::optional<std::string> session_token;
    std::optional<std::uint32_t> open_mts_interval;
    std::uint64_t last_seq_applied = 0;
};

// The voice clip the phone announced last for the open live session.
struct ExpectedClip {
    std::string session_token;
    std::uint32_t clip_id = 0;
    bool operator==(const ExpectedClip&) const = default;
};

// One message the handshake sends again after a reconnect.
struct StoredMessage {
    std::mutex lock;
    std::optional<std::string> text;
    std::optional<std::string> get()
    {
        std::lock_guard guard(lock);
        return text;
    }
};

} // namespace corvane::ble_bridge
