/*
 * Takes one line of helper output, checks that it comes from the current helper, parses it as JSON
 * and picks a handler by its "type". A handler either updates the shared bridge state, queues an
 * event for the driver, writes to the log, or passes the line to a callback found in the bridge's
 * seams. Connection state is changed under its lock, while the events and driver commands that
 * follow from the change go out after the lock is released. To make that possible, a status line
 * is first reduced to a set of edges, which tell the caller what has changed.
 */
#include "ble_bridge/line_router.h"

#include <string>
#include <utility>
#include <vector>

#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/supervisor.h"
#include "ble_protocol/wire_text.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;

constexpr log::Target kRouterLog{"corvane_lib::ble_bridge::router"};

// "Some(\"x\")" or "None": a type shown as present with its text, or absent.
std::string shown_type(const Json& value)
{
    // A value that is no object, an object without "type" and a "type" that is no string all end
    // as None. Dumping the text through Json adds the quotes and escapes what is inside.
    if (value.is_object()) {
        auto type = value.find("type");
        if (type != value.end() && type->is_string()) return "Some(" + Json(type->get<std::string>()).dump() + ")";
    }
    return "None";
}

// A missing key and a value of another type look the same to the caller: none. An empty string
// still counts as present, so a caller that wants it treated as absent has to do that itself.
std::optional<std::string> text_member(const Json& line, std::string_view key)
{
    auto found = line.find(key);
    if (found == line.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Strict on type: the number 1 or the string "true" reads as false, just like a missing key.
bool bool_member(const Json& line, std::string_view key)
{
    auto found = line.find(key);
    return found != line.end() && found->is_boolean() && found->get<bool>();
}

std::string message_or_default(const Json& line)
{
    return text_member(line, "message").value_or("(no message)");
}

void handle_ready(const BridgeApp& app, const sidecar::Sender<DriverCommand>& driver, std::uint64_t generation)
{
    kRouterLog.info("helper ready");
    auto bridge = app.states->try_get<BleBridgeState>();
    // The exchange sets the flag and reads its old value in one step, so repeated ready lines
    // queue one Ready event while the flag stays set. Without a registered bridge state there is
    // no flag to test and the event is sent each time.
    if (bridge && bridge->ready_queued.exchange(true)) return;
    (void)driver.send(DriverCommand{DriverCommand::HelperEvent{generation, HelperEventKind::Ready}});
}

void handle_status(const BridgeApp& app, const sidecar::Sender<DriverCommand>& driver, std::uint64_t generation,
                   const Json& line)
{
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) return;
    StatusEdges edges;
    std::optional<VoiceTransport> voice;
    {
        std::lock_guard guard(bridge->connection_lock);
        // The generation is compared again under the lock, because the dispatcher's check was made
        // before it was taken and the helper may have been replaced in between. A stale status
        // must not overwrite the new helper's record.
        if (bridge->connection.helper_generation != generation) return;
        edges = apply_helper_status(bridge->connection, line);
        // The voice record is copied while the lock is held, so that it can be emitted below
        // without holding it.
        if (edges.voice_changed) voice = bridge->connection.voice;
    }
    if (voice) emit_voice_transport(app, *voice);
    if (edges.connected) (void)driver.send(DriverCommand{DriverCommand::HelperEvent{generation, HelperEventKind::Connected}});
    // On a disconnect the windows are told and the phone's capabilities reset before the driver
    // gets its event. The connected edge above goes to the driver alone. One line can't set both
    // edges.
    if (edges.disconnected) {
        app.events->emit("companion:connected", Json{{"connected", false}});
        reset_phone_capabilities(app, *bridge);
        (void)driver.send(DriverCommand{DriverCommand::HelperEvent{generation, HelperEventKind::Disconnected}});
    }
}

// The stored list is replaced as a whole: an empty array clears it, while a line whose "devices"
// is missing or no array leaves the old list as it was.
void handle_paired_devices(const BridgeApp& app, const Json& line)
{
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) return;
    auto devices = line.find("devices");
    if (devices == line.end() || !devices->is_array()) return;
    std::vector<PairedDevice> list;
    for (const Json& device : *devices) {
        // A malformed entry is skipped on its own and the rest of the list is still used. The new
        // list is built in full before the lock is taken, so the lock covers just the move.
        if (!device.is_object()) continue;
        auto id = text_member(device, "id");
        auto name = text_member(device, "name");
        if (!id || !name) continue;
        list.push_back({std::move(*id), std::move(*name)});
    }
    std::lock_guard guard(bridge->paired_devices_lock);
    bridge->helper_paired_devices = std::move(list);
}

void handle_cmd(const BridgeApp& app, std::uint64_t generation, const Json& line, std::string_view text)
{
    auto payload = text_member(line, "payload_b64");
    if (!payload) {
        kRouterLog.warn("cmd stdout line missing payload_b64: {}", text);
        return;
    }
    // The bytes are decoded here but not interpreted; the registered owner receives them together
    // with the helper generation they came from. Text that fails the decoder is logged and
    // dropped.
    auto bytes = ble_protocol::decode_base64_canonical(*payload);
    if (!bytes) {
        kRouterLog.warn("cmd payload_b64 decode failed: {}", bytes.error());
        return;
    }
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) {
        kRouterLog.error("BleBridgeState unavailable for cmd dispatch");
        return;
    }
    auto owner = bridge->seam(&BridgeSeams::inbound_command);
    if (!owner) {
        kRouterLog.warn("phone command dropped: nothing opens phone commands yet ({} bytes)", bytes->size());
        return;
    }
    owner(app, generation, std::move(*bytes));
}

void handle_pairing(const BridgeApp& app, std::string_view type, const Json& line, std::string_view text)
{
    if (type == "candidate" && (!text_member(line, "device_id") || !text_member(line, "name"))) {
        kRouterLog.warn("candidate event missing device_id/name: {}", text);
        return;
    }
    // Event types other than candidate carry a helper message, which is logged before the owner is
    // looked up. The reason therefore reaches the log even when no ceremony is listening.
    if (type != "candidate") relay_helper_error(line);
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) return;
    auto owner = bridge->seam(&BridgeSeams::pairing_event);
    if (!owner) {
        kRouterLog.warn("pairing event {} dropped: no pairing ceremony is listening", type);
        return;
    }
    owner(app, type, line);
}

void handle_by_owner(const BridgeApp& app, std::uint64_t generation, const std::string& type, const Json& line,
                     std::size_t bytes)
{
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) return;
    HelperLineHandler owner;
    {
        // The handler is copied out under the lock and called after its release, so a slow handler
        // does not block others that need the seams, and a handler may take that lock itself.
        std::lock_guard guard(bridge->seams_lock);
        auto found = bridge->seams.line_handlers.find(type);
        if (found != bridge->seams.line_handlers.end()) owner = found->second;
    }
    if (!owner) {
        kRouterLog.warn("helper line {} dropped: nothing handles it yet ({} bytes)", type, bytes);
        return;
    }
    owner(app, generation, line, bytes);
}

// The gate to the registered line handlers. A handler registered for a type that is not listed
// here is not reached: the dispatcher logs such a line as unknown. A new type therefore needs both
// the registration and an entry here.
bool owned_elsewhere(std::string_view type)
{
    return type == "voice_transport" || type == "l2cap_audio" || type == "l2cap_bundle_chunk" ||
           type == "l2cap_bundle_abort";
}

} // namespace

StatusEdges apply_helper_status(ConnectionRecord& record, const Json& line)
{
    StatusEdges edges;
    const bool connected = bool_member(line, "connected");
    const std::optional<std::string> device_id = text_member(line, "device_id");
    std::optional<std::string> connection_id = text_member(line, "connection_id");
    // An empty id means the same as no id, so switching between the two forms does not look like a
    // new connection.
    if (connection_id && connection_id->empty()) connection_id.reset();
    // forget_phone stores the id of the link it dropped. The helper may go on reporting that link
    // as connected, and such a line must leave the record untouched and give no edges, or the
    // forgotten phone would come back. A line with another id passes.
    if (connected && connection_id && connection_id == record.forgotten_connection_id) return edges;

    // A line that says disconnected counts as a change even if the record already says so, so the
    // voice record is reset and announced again. A connected line repeating the same two ids keeps
    // it.
    const bool changed = !connected || device_id != record.device_id || connection_id != record.connection_id;
    if (changed) {
        record.voice.reset();
        edges.voice_changed = true;
    }
    // The old value has to be read before it is overwritten, since the edges compare the two.
    // Going from false to true gives a connected edge; staying true with a new connection_id gives
    // voice_changed alone.
    const bool was_connected = record.connected;
    record.connected = connected;
    record.device_id = device_id;
    record.connection_id = connected ? connection_id : std::nullopt;

    // These fields are rewritten from each applied line, not merged: a member left out falls back
    // to "idle", false or the parse of an empty text instead of keeping its earlier value.
    record.helper_state = text_member(line, "helper_state").value_or("idle");
    record.checkout_capable = bool_member(line, "checkout_capable");
    record.transfer_capable = bool_member(line, "transfer_capable");
    record.data_plane = parse_data_plane(text_member(line, "data_plane").value_or(""));

    edges.connected = !was_connected && connected;
    edges.disconnected = was_connected && !connected;
    return edges;
}

void relay_helper_log(const Json& line)
{
    const std::string level = text_member(line, "level").value_or("");
    // A missing or unknown level is logged as Info, so the message is not lost.
    log::Level chosen = log::Level::Info;
    if (level == "trace") chosen = log::Level::Trace;
    else if (level == "debug") chosen = log::Level::Debug;
    else if (level == "warn" || level == "warning") chosen = log::Level::Warn;
    else if (level == "error") chosen = log::Level::Error;
    log::emit(kHelperLogTarget, chosen, "[corvane-ble-helper] {}", text_member(line, "msg").value_or(""));
}

void relay_helper_error(const Json& line)
{
    log::error(kHelperLogTarget, "[corvane-ble-helper] {}", message_or_default(line));
}

void dispatch_helper_line(const BridgeApp& app, const sidecar::Sender<DriverCommand>& driver, std::uint64_t generation,
                          std::string_view text)
{
    // Comes before parsing, so leftover output of a replaced helper costs nothing and changes
    // nothing.
    if (!is_current_helper(app, generation)) return;
    Json line = Json::parse(text, nullptr, false);
    if (line.is_discarded()) {
        // The parser's own message, without the exception machinery.
        std::string reason = "syntax error";
        // Runs just for a line that has already failed to parse; the throwing parse is repeated to
        // get its error text. The log gets that text and the line's size.
        try {
            (void)Json::parse(text);
        } catch (const Json::exception& error) {
            reason = error.what();
        }
        kRouterLog.warn("stdout parse error: {} ({} bytes)", reason, text.size());
        return;
    }
    auto type_member = line.is_object() ? line.find("type") : line.end();
    if (!line.is_object() || type_member == line.end() || !type_member->is_string()) {
        kRouterLog.warn("unknown helper message type: {} ({} bytes)", shown_type(line), text.size());
        return;
    }
    const std::string type = type_member->get<std::string>();
    if (type == "ready") handle_ready(app, driver, generation);
    else if (type == "status") handle_status(app, driver, generation, line);
    else if (type == "paired_devices") handle_paired_devices(app, line);
    else if (type == "cmd") handle_cmd(app, generation, line, text);
    else if (type == "candidate" || type == "bond_refused" || type == "pairing_failed" || type == "pairing_refused")
        handle_pairing(app, type, line, text);
    else if (type == "log") relay_helper_log(line);
    else if (type == "error") relay_helper_error(line);
    else if (owned_elsewhere(type)) handle_by_owner(app, generation, type, line, text.size());
    else kRouterLog.warn("unknown helper message type: {} ({} bytes)", shown_type(line), text.size());
}

} // namespace corvane::ble_bridge
