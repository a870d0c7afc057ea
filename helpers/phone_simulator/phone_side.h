#pragma once
// Where the simulated phone's protocol plugs in: the phone's half of the
// pairing ceremony and of the session handshake, and its sealed session
// messages. The simulator program hands every desktop line to the phone side
// and lets it answer on the link; without one, it only relays lines.
#include <nlohmann/json.hpp>

#include "phone_link.h"

namespace corvane::phone_sim {

class PhoneSide {
public:
    virtual ~PhoneSide() = default;
    // One line the desktop sent to the phone (pair_msg, open_session, …).
    virtual void on_desktop_line(PhoneLink& link, const nlohmann::json& line) = 0;
};

} // namespace corvane::phone_sim
