#pragma once
// The live state the phone mirrors during a companion session. The recording
// screen describes what it shows as a `StateBody` (tagged by "state"); the
// desktop completes it into a `StateUpdate` with the protocol version and,
// while a live session is open, that session's token and a fresh revision,
// and writes it as the compact JSON the session seals for the phone. The
// desktop only writes these; it checks no counts, sizes or id ranges.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble_protocol/session_manifest.h"
#include "ble_protocol/wire_record.h"

namespace corvane::ble_protocol {

// How a voice clip the phone sent fares on the desktop. The recording screen
// pushes every one but "ready"; "voice_model_unavailable" tells the phone
// that no voice model is installed to transcribe the clip.
enum class VoiceClipStatus { Ready, Receiving, Transcribing, EntryAdded, SendFailed, TranscribeFailed, VoiceModelUnavailable };
enum class FrequencySubject { Target, Peer };
enum class RunningKind { Interval, Abc, Timed };

template <>
struct WireEnum<VoiceClipStatus> {
    static constexpr std::string_view type = "VoiceClipStatus";
    static constexpr std::string_view names[] = {"ready",       "receiving",         "transcribing",           "entry_added",
                                                 "send_failed", "transcribe_failed", "voice_model_unavailable"};
    static constexpr std::pair<std::string_view, VoiceClipStatus> accepted[] = {
        {"ready", VoiceClipStatus::Ready},
        {"receiving", VoiceClipStatus::Receiving},
        {"transcribing", VoiceClipStatus::Transcribing},
        {"entry_added", VoiceClipStatus::EntryAdded},
        {"send_failed", VoiceClipStatus::SendFailed},
        {"transcribe_failed", VoiceClipStatus::TranscribeFailed},
        {"voice_model_unavailable", VoiceClipStatus::VoiceModelUnavailable}};
    static constexpr bool by_index = false;
};
template <>
struct WireEnum<FrequencySubject> {
    static constexpr std::string_view type = "FrequencySubject";
    static constexpr std::string_view names[] = {"target", "peer"};
    static constexpr std::pair<std::string_view, FrequencySubject> accepted[] = {{"target", FrequencySubject::Target},
                                                                                {"peer", FrequencySubject::Peer}};
    static constexpr bool by_index = false;
};
template <>
struct WireEnum<RunningKind> {
    static constexpr std::string_view type = "RunningKind";
    static constexpr std::string_view names[] = {"interval", "abc", "timed"};
    static constexpr std::pair<std::string_view, RunningKind> accepted[] = {
        {"interval", RunningKind::Interval}, {"abc", RunningKind::Abc}, {"timed", RunningKind::Timed}};
    static constexpr bool by_index = false;
};

struct AbcEntrySummary {
    std::string id;
    bool draft = false;
    std::uint32_t behavior_id = 0;
    std::optional<std::vector<std::uint32_t>> behavior_ids;
    std::uint64_t ts_ms = 0;
    std::uint32_t a_count = 0;
    std::uint32_t c_count = 0;
    std::optional<ConsequenceCategory> c_category;
    std::vector<std::uint32_t> antecedent_tag_ids;
    std::vector<std::uint32_t> consequence_tag_ids;
    std::vector<std::string> antecedent_custom_labels;
    std::vector<std::string> consequence_custom_labels;
    std::optional<std::string> activity_id;
    std::optional<std::string> activity_text;
    static constexpr std::string_view record_name = "AbcEntrySummary";
    static constexpr auto keys()
    {
        using E = AbcEntrySummary;
        return std::tuple{required_key("id", &E::id),
                          required_key("draft", &E::draft),
                          required_key("behavior_id", &E::behavior_id),
                          optional_key("behavior_ids", &E::behavior_ids),
                          required_key("ts_ms", &E::ts_ms),
                          required_key("a_count", &E::a_count),
                          required_key("c_count", &E::c_count),
                          optional_key("c_category", &E::c_category),
                          defaulted_key("antecedent_tag_ids", &E::antecedent_tag_ids),
                          defaulted_key("consequence_tag_ids", &E::consequence_tag_ids),
                          defaulted_key("antecedent_custom_labels", &E::antecedent_custom_labels),
                          defaulted_key("consequence_custom_labels", &E::consequence_custom_labels),
                          optional_key("activity_id", &E::activity_id),
                          optional_key("activity_text", &E::activity_text)};
    }
    bool operator==(const AbcEntrySummary&) const = default;
};

struct DurationEntrySummary {
    std::uint32_t behavior_id = 0;
    std::uint32_t start_elapsed_s = 0;
    std::optional<std::uint32_t> end_elapsed_s; // absent while the episode runs
    static constexpr std::string_view record_name = "DurationEntrySummary";
    static constexpr auto keys()
    {
        return std::tuple{required_key("behavior_id", &DurationEntrySummary::behavior_id),
                          required_key("start_elapsed_s", &DurationEntrySummary::start_elapsed_s),
                          optional_key("end_elapsed_s", &DurationEntrySummary::end_elapsed_s)};
    }
    bool operator==(const DurationEntrySummary&) const = default;
};

struct LatencyEntrySummary {
    std::optional<std::uint32_t> behavior_id;
    double start_elapsed_s = 0;
    std::optional<double> end_elapsed_s;
    static constexpr std::string_view record_name = "LatencyEntrySummary";
    static constexpr auto keys()
    {
        return std::tuple{optional_key("behavior_id", &LatencyEntrySummary::behavior_id),
                          required_key("start_elapsed_s", &LatencyEntrySummary::start_elapsed_s),
                          optional_key("end_elapsed_s", &LatencyEntrySummary::end_elapsed_s)};
    }
    bool operator==(const LatencyEntrySummary&) const = default;
};

namespace state_bodies {

struct Idle {
    static constexpr std::string_view tag = "idle";
    static constexpr std::string_view record_name = "Idle";
    static constexpr auto keys() { return std::tuple{}; }
    bool operator==(const Idle&) const = default;
};

struct Running {
    static constexpr std::string_view tag = "running";
    std::uint32_t elapsed_s = 0;
    std::optional<bool> paused;
    std::optional<std::uint32_t> interval;
    std::optional<std::uint32_t> total; // absent for an open-ended session
    std::optional<std::uint32_t> interval_remaining_s;
    std::optional<std::vector<std::uint32_t>> marked_targets;
    // By button id written as decimal text.
    std::optional<std::map<std::string, std::uint32_t>> frequency_counts;
    std::optional<std::uint32_t> frequency_total;
    std::optional<std::uint32_t> frequency_undo_target_id;
    std::optional<std::map<std::string, std::uint32_t>> frequency_peer_counts;
    std::optional<std::uint32_t> frequency_peer_total;
    std::optional<FrequencySubject> frequency_undo_subject;
    std::optional<RunningKind> kind;
    std::optional<std::vector<AbcEntrySummary>> entries;
    std::optional<std::vector<std::uint32_t>> active_behaviors;
    std::optional<std::vector<DurationEntrySummary>> duration_entries;
    std::optional<std::vector<LatencyEntrySummary>> latency_entries;
    std::optional<bool> trial_active;
    std::optional<std::string> current_activity;
    std::optional<std::string> current_activity_text;
    // The highest phone command the desktop applied in this live session.
    std::optional<std::uint64_t> last_seq_applied;
    static constexpr std::string_view record_name = "Running";
    static constexpr auto keys()
    {
        using R = Running;
        return std::tuple{required_key("elapsed_s", &R::elapsed_s),
                          optional_key("paused", &R::paused),
                          optional_key("interval", &R::interval),
                          optional_key("total", &R::total),
                          optional_key("interval_remaining_s", &R::interval_remaining_s),
                          optional_key("marked_targets", &R::marked_targets),
                          optional_key("frequency_counts", &R::frequency_counts),
                          optional_key("frequency_total", &R::frequency_total),
                          optional_key("frequency_undo_target_id", &R::frequency_undo_target_id),
                          optional_key("frequency_peer_counts", &R::frequency_peer_counts),
                          optional_key("frequency_peer_total", &R::frequency_peer_total),
                          optional_key("frequency_undo_subject", &R::frequency_undo_subject),
                          optional_key("kind", &R::kind),
                          optional_key("entries", &R::entries),
                          optional_key("active_behaviors", &R::active_behaviors),
                          optional_key("duration_entries", &R::duration_entries),
                          optional_key("latency_entries", &R::latency_entries),
                          optional_key("trial_active", &R::trial_active),
                          optional_key("current_activity", &R::current_activity),
                          optional_key("current_activity_text", &R::current_activity_text),
                          optional_key("last_seq_applied", &R::last_seq_applied)};
    }
    bool operator==(const Running&) const = default;
};

struct MtsPause {
    static constexpr std::string_view tag = "mts_pause";
    bool prompt = false;
    std::uint32_t interval = 0;
    static constexpr std::string_view record_name = "MtsPause";
    static constexpr auto keys()
    {
        return std::tuple{required_key("prompt", &MtsPause::prompt), required_key("interval", &MtsPause::interval)};
    }
    bool operator==(const MtsPause&) const = default;
};

struct Countdown {
    static constexpr std::string_view tag = "countdown";
    std::uint32_t remaining_s = 0;
    static constexpr std::string_view record_name = "Countdown";
    static constexpr auto keys() { return std::tuple{required_key("remaining_s", &Countdown::remaining_s)}; }
    bool operator==(const Countdown&) const = default;
};

struct Ended {
    static constexpr std::string_view tag = "ended";
    static constexpr std::string_view record_name = "Ended";
    static constexpr auto keys() { return std::tuple{}; }
    bool operator==(const Ended&) const = default;
};

struct VoiceStatus {
    static constexpr std::string_view tag = "voice_status";
    std::optional<std::string> clip_id;
    VoiceClipStatus status = VoiceClipStatus::Ready;
    static constexpr std::string_view record_name = "VoiceStatus";
    static constexpr auto keys()
    {
        return std::tuple{optional_key("clip_id", &VoiceStatus::clip_id), required_key("status", &VoiceStatus::status)};
    }
    bool operator==(const VoiceStatus&) const = default;
};

} // namespace state_bodies

// The six variants, in their declaration order.
using StateBody = std::variant<state_bodies::Idle, state_bodies::Running, state_bodies::MtsPause, state_bodies::Countdown,
                               state_bodies::Ended, state_bodies::VoiceStatus>;

// What goes to the phone: the body with the version and, while a live session
// is open, its token and the revision drawn for this update.
struct StateUpdate {
    std::uint8_t v = 2;
    StateBody body;
    std::optional<std::string> session_token;
    std::optional<std::uint64_t> state_revision; // present exactly with the token
    bool operator==(const StateUpdate&) const = default;
};

// The revisions of state updates: starts at 0 with the bridge, never reset,
// raised only by encode_state_update. The bridge state holds one.
struct StateRevisionCounter {
    std::mutex lock;
    std::uint64_t value = 0;
};

// The body from the command's parsed "body" argument, or the reader's error.
std::expected<StateBody, std::string> parse_state_body(const nlohmann::json& body);
// The same rules on JSON text, where a member given twice is seen and refused.
std::expected<StateBody, std::string> parse_state_body_text(std::string_view text);
// {"v":…,"state":…, the variant's members}: no token, no revision.
std::expected<std::string, std::string> write_state_body(const StateBody& body, std::uint8_t version);
std::string write_state_update(const StateUpdate& update);
// With no live session (`session_token` empty) the body alone, the counter
// untouched; else the next revision is drawn under the counter's lock and
// written with the token. Fails with "state revision exhausted" at the top of
// the counter, which then keeps its value.
std::expected<std::string, std::string> encode_state_update(const std::optional<std::string>& session_token,
                                                            StateRevisionCounter& counter, const StateBody& body,
                                                            std::uint8_t version);
// {"v":2,"state":"ended"}
std::string encode_ended_body();

} // namespace corvane::ble_protocol
