#pragma once
// The phone's checkout inventory, for the phone simulator: the observations
// the desktop handed over (offers answered "accepted", "cap_full",
// "duplicate_token" or "invalid_packet"), their withdrawal (revokes answered
// "revoked", "refused_run_exists" or "not_found"), the practitioner deleting
// one on the phone, and the "reconcile" that reports what the phone holds
// and what was deleted until the desktop acknowledges the deletion. No input
// or output: desktop messages go in as text, phone commands come out as text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::phone_sim {

class PhoneCheckouts {
public:
    explicit PhoneCheckouts(std::size_t capacity = 8) : capacity_(capacity) {}

    // One desktop session message ("send_checkout", "revoke_checkout" or
    // "checkout_delete_ack" with its JSON payload): the phone command that
    // answers it, if any. Messages of other types are not the inventory's.
    std::optional<std::string> on_desktop_message(std::string_view type, std::string_view payload);

    // The practitioner deletes a held checkout on the phone; false when the
    // phone does not hold it.
    bool delete_checkout(std::string_view token);
    // A recording was started on the phone: a revoke is refused from then on.
    bool start_run(std::string_view token);

    // {"cmd":"reconcile",…} with the phone's capabilities and inventory.
    std::string reconcile_command(const std::vector<std::string>& capabilities) const;

    std::vector<std::string> held() const;
    // The packet of a held checkout exactly as the desktop issued it.
    std::optional<std::string> packet_text(std::string_view token) const;
    std::vector<std::string> deleted() const { return deleted_; }

private:
    struct Held {
        std::string token;
        std::string packet_text;
        bool run_started = false;
    };
    std::string answer_offer(std::string_view packet_raw);
    std::string answer_revoke(const std::string& token);

    std::size_t capacity_;
    std::vector<Held> held_;
    std::vector<std::string> deleted_;
};

} // namespace corvane::phone_sim
