#pragma once
// The phone's returned observations, for the phone simulator: an observation
// recorded offline on a checked-out packet becomes a bundle (manifest.json,
// envelope.json sealed under the checkout key of the pairing, journal.jsonl
// and the voice clips under clips/), announced with "bundle_available" and
// served member by member in "l2cap_bundle_chunk" lines when the desktop asks
// with a "send_bundle" request. Faults a test can ask for: the link breaks
// part-way through a member, a member arrives with a flipped byte, a request
// is refused with a bundle_error code, a chunk is left out (an offset gap),
// envelope.json comes in two chunks.
//
// No input or output: desktop messages go in as text; chunk lines, phone
// commands (to be sealed by the session) and "drop the link" come out.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "ble_protocol/companion_crypto.h"

namespace corvane::phone_sim {

// What the phone's observer did on a checked-out packet, offline.
struct RecordedObservation {
    std::string token;
    std::string packet_text;               // the checkout packet exactly as the desktop issued it
    std::vector<nlohmann::json> commands;  // the phone's commands, in the order given
    std::vector<std::pair<std::uint32_t, ble_protocol::Bytes>> clips; // clip number and its audio
    std::uint64_t start_ts_ms = 0;
    std::uint64_t sealed_at_ms = 0;
    std::uint64_t completed_intervals = 0;
};

struct BundleFile {
    std::string member_id; // "manifest.json", "envelope.json", "journal.jsonl", "clips/<n>.aac"
    std::shared_ptr<const ble_protocol::Bytes> bytes;
};

struct PhoneBundle {
    std::string token;
    std::string manifest_sha256;
    std::uint64_t total_bytes = 0;
    std::vector<BundleFile> files;
    const BundleFile* find(std::string_view member_id) const;
};

// The journal of an observation: a header with the packet, one line per
// command (seq from 2, session token and time filled in where absent) and a
// footer with the digest of every line before it.
std::string write_journal(const RecordedObservation& observation);

// The bundle of an observation: its journal and clips listed in the manifest,
// and the envelope sealed under the checkout key that the pairing key and the
// token give. A packet that is no JSON object is refused.
std::expected<PhoneBundle, std::string> make_bundle(const ble_protocol::SecretKey& k_pair,
                                                    const RecordedObservation& observation);

enum class ServeFaultKind {
    BreakLink,     // the link goes after `after_bytes` bytes of the member were sent
    Corrupt,       // one byte of the member is flipped as it is sent
    Refuse,        // the request is answered with bundle_error `code`
    Gap,           // the member's second chunk is left out
    SplitEnvelope, // envelope.json is sent in two chunks
};

struct ServeFault {
    ServeFaultKind kind = ServeFaultKind::Corrupt;
    std::string member_id; // empty: the next request of any member
    std::uint64_t after_bytes = 0;
    ble_protocol::BundleErrorReason code = ble_protocol::BundleErrorReason::Busy;
    int times = 1; // requests it applies to
};
std::expected<ServeFault, std::string> parse_serve_fault(const nlohmann::json& given);

// One thing the phone sends: a data-plane line, a phone command (its JSON
// text, to be sealed and sent as "cmd"), or dropping the link.
struct Outgoing {
    enum class Kind { Line, Command, DropLink } kind = Kind::Line;
    nlohmann::json line;
    std::string command;
};

// The reply to one request, produced one piece at a time so that a stop can
// end it between two chunks.
class MemberStream {
public:
    MemberStream() = default;
    std::optional<Outgoing> next();
    // The phone commands at the head of the reply (a refusal), taken out.
    std::vector<std::string> take_commands();

private:
    friend class PhoneBundles;
    std::deque<Outgoing> ready_;
    std::string token_;
    std::string member_id_;
    std::shared_ptr<const ble_protocol::Bytes> bytes_;
    std::uint64_t offset_ = 0;
    std::size_t chunk_size_ = 4096;
    std::optional<std::uint64_t> break_at_;
    std::optional<std::uint64_t> corrupt_at_;
    std::optional<std::uint64_t> skip_chunk_at_;
    std::optional<std::uint64_t> split_at_;
    std::size_t chunks_sent_ = 0;
};

class PhoneBundles {
public:
    explicit PhoneBundles(std::size_t chunk_size = 4096) : chunk_size_(chunk_size) {}

    void add(PhoneBundle bundle);
    void add_fault(ServeFault fault);
    // {"cmd":"bundle_available",…} for a bundle the phone holds.
    std::optional<std::string> announce_command(std::string_view token) const;

    // A desktop session message: for "send_bundle", a "request" gives the
    // member's chunks from the offset (or a bundle_error), an "ack" lets the
    // phone delete the bundle, a "stop" gives nothing. Other types are not
    // the bundles' business.
    MemberStream on_desktop_message(std::string_view type, std::string_view payload);

    std::vector<std::string> held() const;
    std::vector<std::string> acknowledged() const { return acknowledged_; }
    // The requests the desktop made, as "member_id@offset", in order.
    std::vector<std::string> requests() const { return requests_; }

private:
    std::optional<ServeFault> take_fault(std::string_view member_id);
    MemberStream refusal(std::string token, std::string member_id, ble_protocol::BundleErrorReason code) const;

    std::size_t chunk_size_;
    std::map<std::string, PhoneBundle, std::less<>> bundles_;
    std::vector<ServeFault> faults_;
    std::vector<std::string> acknowledged_;
    std::vector<std::string> requests_;
};

} // namespace corvane::phone_sim
