// corvane-phone-sim: a simulated phone on the BLE helper stand-in's socket.
//   corvane-phone-sim [--pairing | --pairing-other-code] <socket> [device id] [name]
//   corvane-phone-sim --live <k_pair base64> <pairing id> <socket> [device id] [name]
// Every line it reads on its standard input goes to the helper as the phone's
// line (a JSON object such as {"type":"cmd","payload_b64":…}); every line the
// desktop sends to the phone is printed on its standard output.
//
// With --pairing the phone also plays its half of the pairing ceremony: it
// answers the desktop's pair messages itself, prints what its screen shows
// ({"phone":"code","code":"123456"}, then {"phone":"paired","k_pair_b64":…,
// "pairing_id":…} or {"phone":"cancelled"}), and the input line "confirm" is
// its user choosing Pair, "cancel" its user cancelling. Once paired it opens
// its companion session at once. With --pairing-other-code it is a phone
// whose pairing a man in the middle relays: it shows another code than the
// desktop and, when its user confirms, commits under its own keys without
// checking the desktop's confirmation. With --live it is paired already (the key
// and pairing id of an earlier pairing) and opens its session at start.
//
// The session: it sends hello, checks the desktop's hello_ack, answers
// hello_confirm and prints {"phone":"connected","epoch":…,
// "last_seq_applied":…}; every sealed message of the desktop is then printed
// opened, as {"phone":"message","type":…,"seq":…,"payload":…}, and shown on
// the phone's live screen. The phone's user then acts by input lines:
//   cmd {"cmd":"mark","target":1}   a phone command; "v", "session_token" (of
//                                    the manifest shown), "seq" (the next) and
//                                    "ts_ms" (now) are filled in when left out
//   tap <button id>                  a "mark" of that button
//   late <cmd … or tap …>            sealed now, sent after the next one, so
//                                    the desktop gets the two out of order
//   replay                           the last frame sent, sent again as it was
// Each is sealed and sent, and printed as {"phone":"sent","seq":…} (a late
// one with "late":true once it goes, {"phone":"held",…} until then; a replay
// as {"phone":"replayed","seq":…}).
//
// Once connected the phone also keeps checkouts: it reports its inventory
// with a "reconcile" right after the handshake, answers the desktop's offers
// and revokes as a phone with room for 8 would, and prints
// {"phone":"checkouts","held":[…],"deleted":[…]} whenever its inventory
// changes. The input line "delete <token>" is its user deleting a checkout
// (the phone then reconciles again), "run <token>" its user starting a
// recording of one, and "reconcile" sends the inventory again.
//
// In a live session (after the desktop's open_session) the input line
// "clip <id> <file>" dictates a voice note: the phone announces clip <id>
// (voice_clip_start, voice_clip_sent) and sends the file's bytes as its
// audio, sealed for the live session, then prints {"phone":"clip_sent",…}.
// Each clip status the desktop tells is printed as {"phone":"voice_status",
// "clip_id":…,"status":…}; a state the phone cannot read as
// {"phone":"refused","why":…}.
// "voice <state> [retrying]" reports the voice data plane's state
// ("recovering", "unavailable", "ready", …) through the helper.
//
// Returned observations: "record <token> {…}" records an observation offline
// on a held checkout: {"commands":[{"cmd":"mark","target":1},…],
// "clips":[{"id":1,"file":…}], "start_ts_ms", "sealed_at_ms",
// "completed_intervals", "packet" in place of a held checkout's} (all
// optional) becomes the token's bundle, printed
// as {"phone":"recorded","token":…,"manifest_sha256":…,"total_bytes":…}.
// "announce <token>" sends its "bundle_available"; every held bundle is also
// announced when a session opens. The desktop's send_bundle requests are
// served in "l2cap_bundle_chunk" lines and printed as
// {"phone":"bundle_request","member_id":…,"offset":…}; a stop as
// {"phone":"bundle_stop"}, an ack (the phone deletes the bundle) as
// {"phone":"bundle_acked","token":…}. "bundle_fault {…}" makes the next
// request misbehave: {"fault":"break_link","member":…,"after_bytes":N} drops
// the link part-way (the phone prints {"phone":"link_dropped"}, comes back
// at once and opens its session again), "corrupt" flips a byte, "refuse"
// answers bundle_error with "code", "gap" leaves a chunk out,
// "split_envelope" sends envelope.json in two chunks; "times" repeats it.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ble_protocol/wire_text.h"
#include "bundle_server.h"
#include "phone_link.h"
#include "phone_sim/phone_bundles.h"
#include "phone_sim/phone_checkouts.h"
#include "phone_sim/phone_live.h"
#include "phone_sim/phone_pairing.h"
#include "phone_sim/phone_session.h"
#include "phone_sim/phone_wire.h"

namespace {

using corvane::phone_sim::BundleServer;
using corvane::phone_sim::Outgoing;
using corvane::phone_sim::PhoneBundles;
using corvane::phone_sim::PhoneCheckouts;
using corvane::phone_sim::PhoneLink;
using corvane::phone_sim::PhoneLive;
using corvane::phone_sim::PhonePairing;
using corvane::phone_sim::PhonePairingState;
using corvane::phone_sim::PhoneSession;

std::mutex g_out;

void say(const nlohmann::json& line)
{
    std::lock_guard guard(g_out);
    std::cout << line.dump() << std::endl;
}

// The phone's pairing screen, shared by the reader of the desktop's lines and
// the reader of the user's input.
class PairingScreen {
public:
    explicit PairingScreen(std::optional<PhoneLink>& link, corvane::phone_sim::PhonePairingOptions options = {})
        : link_(link), pairing_(std::move(options)), server_([this](const Outgoing& piece) { return stream_out(piece); })
    {
    }
    ~PairingScreen() { server_.stop(); }

    // The link came back after the phone dropped it: the session opens again.
    void relinked(PhoneLink fresh)
    {
        server_.stop();
        std::lock_guard guard(lock_);
        link_.emplace(std::move(fresh));
        relink_wanted_ = false;
        if (session_) send({session_->hello_command()});
    }
    bool relink_wanted() const { return relink_wanted_.load(); }
    // The user's own lines and the end of the input reach the link here, so
    // that a link being replaced is never used meanwhile.
    bool send_line(const nlohmann::json& line)
    {
        std::lock_guard guard(lock_);
        return link_->send_line(line);
    }
    void close_link()
    {
        std::lock_guard guard(lock_);
        link_->close();
    }

    // A phone paired before: its session opens at once.
    void start_session(corvane::ble_protocol::SecretKey k_pair, std::string pairing_id)
    {
        std::lock_guard guard(lock_);
        session_.emplace(std::move(k_pair), std::move(pairing_id));
        send({session_->hello_command()});
    }

    // The user's action on the live screen: "cmd {…}" or "tap <id>"; also
    // "late <action>", sealed now but sent only after the next action (so
    // the two frames arrive out of order), and "replay", the last frame sent
    // again as it was. False when the line is none of these.
    bool user_acts(std::string_view line)
    {
        const bool late = line.starts_with("late ");
        if (late) line.remove_prefix(5);
        if (line == "replay") return replay_last(), true;
        nlohmann::json given;
        if (line.starts_with("cmd ")) {
            given = nlohmann::json::parse(line.substr(4), nullptr, false);
        } else if (line.starts_with("tap ")) {
            given = {{"cmd", "mark"}, {"target", std::strtoul(std::string(line.substr(4)).c_str(), nullptr, 10)}};
        } else {
            return false;
        }
        std::lock_guard guard(lock_);
        if (!session_ || !session_->established()) {
            say({{"phone", "not_sent"}, {"why", "no session yet"}});
            return true;
        }
        auto command = live_.command_from_json(std::move(given));
        if (!command) {
            say({{"phone", "not_sent"}, {"why", command.error()}});
            return true;
        }
        auto frame = session_->seal_command(*command);
        const auto seq = nlohmann::json::parse(*command)["seq"].get<std::uint64_t>();
        if (!frame) return say({{"phone", "not_sent"}}), true;
        if (late) {
            held_.push_back({std::move(*frame), seq});
            say({{"phone", "held"}, {"seq", seq}});
            return true;
        }
        if (!send_frame(*frame, seq)) return true;
        say({{"phone", "sent"}, {"seq", seq}});
        // What was held goes now, behind the frame sealed after it.
        for (auto& [held, held_seq] : std::exchange(held_, {}))
            if (send_frame(held, held_seq)) say({{"phone", "sent"}, {"seq", held_seq}, {"late", true}});
        return true;
    }

    void desktop_sent(const nlohmann::json& line)
    {
        std::lock_guard guard(lock_);
        if (line.value("type", "") != "pair_msg") return open_session_message(line);
        if (line.contains("payload") && line["payload"].is_object() && line["payload"].value("kind", "") == "hello_ack")
            return hello_acknowledged(line);
        auto answer = pairing_.receive(line.dump());
        if (!answer) {
            say({{"phone", "refused"}, {"why", answer.error()}});
            return;
        }
        send(*answer);
        report();
        if (pairing_.state() == PhonePairingState::Paired && !session_ && pairing_.k_pair() && pairing_.pairing_id()) {
            session_.emplace(*pairing_.k_pair(), *pairing_.pairing_id());
            send({session_->hello_command()});
        }
    }

    // "clip <id> <file>": the phone's voice note, announced, then its audio.
    void dictate(std::string_view request)
    {
        std::lock_guard guard(lock_);
        std::istringstream words{std::string(request)};
        std::string verb, id_text, path;
        words >> verb >> id_text >> path;
        std::uint32_t clip_id = 0;
        try {
            clip_id = static_cast<std::uint32_t>(std::stoul(id_text));
        } catch (const std::exception&) {
            return say({{"phone", "refused"}, {"why", "clip needs a numeric id and a file"}});
        }
        std::ifstream file(path, std::ios::binary);
        std::vector<std::uint8_t> audio((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) return say({{"phone", "refused"}, {"why", "the clip file cannot be read"}});
        const auto token = live_.session_token();
        if (!session_ || !session_->established() || !token)
            return say({{"phone", "refused"}, {"why", "no live session to dictate into"}});
        const auto now_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        namespace cmds = corvane::ble_protocol::commands;
        send_sealed(live_.command(cmds::VoiceClipStart{id_text, now_ms}));
        send_sealed(live_.command(cmds::VoiceClipSent{id_text, static_cast<std::uint32_t>(audio.size())}));
        auto frame = session_->seal_clip(*token, clip_id, audio);
        nlohmann::json line{{"type", "l2cap_audio"},
                            {"clip_id", clip_id},
                            {"data", corvane::phone_sim::wire::base64(frame)},
                            {"byte_count", audio.size()},
                            {"gatt_ms", 12}};
        if (!link_->send_line(line)) return say({{"phone", "not_sent"}});
        say({{"phone", "clip_sent"}, {"clip_id", clip_id}, {"bytes", audio.size()}});
    }

    void user(std::string_view choice)
    {
        std::lock_guard guard(lock_);
        send(choice == "confirm" ? pairing_.user_confirms() : pairing_.user_cancels());
        report();
    }

private:
    bool send_frame(const corvane::ble_protocol::Bytes& frame, std::uint64_t seq)
    {
        if (!link_->send_command(frame)) return say({{"phone", "not_sent"}}), false;
        last_frame_ = {frame, seq};
        return true;
    }
    void replay_last()
    {
        std::lock_guard guard(lock_);
        if (!last_frame_) return say({{"phone", "refused"}, {"why", "no frame sent yet"}});
        if (!link_->send_command(last_frame_->first)) return say({{"phone", "not_sent"}});
        say({{"phone", "replayed"}, {"seq", last_frame_->second}});
    }
    void hello_acknowledged(const nlohmann::json& line)
    {
        if (!session_) return say({{"phone", "refused"}, {"why", "hello_ack without a pairing"}});
        auto confirm = session_->receive_hello_ack(line.dump());
        if (!confirm) return say({{"phone", "refused"}, {"why", confirm.error()}});
        send({*confirm});
        live_.resume_after(session_->last_seq_applied());
        nlohmann::json connected{{"phone", "connected"}, {"epoch", session_->epoch()}};
        if (auto applied = session_->last_seq_applied()) connected["last_seq_applied"] = *applied;
        say(connected);
        reconcile();
        for (const auto& token : bundles_.held()) announce(token);
    }
    void announce(const std::string& token)
    {
        auto command = bundles_.announce_command(token);
        if (!command) return say({{"phone", "refused"}, {"why", "no bundle for " + token}});
        send_sealed(*command);
        say({{"phone", "announced"}, {"token", token}});
    }
    // A piece of a member's stream, on the server's thread.
    bool stream_out(const Outgoing& piece)
    {
        if (piece.kind == Outgoing::Kind::Line) return link_->send_line(piece.line);
        if (piece.kind == Outgoing::Kind::DropLink) {
            say({{"phone", "link_dropped"}});
            relink_wanted_ = true;
            link_->hang_up();
        }
        return false;
    }
    void bundle_message(const corvane::phone_sim::DesktopMessage& message)
    {
        auto stream = bundles_.on_desktop_message(message.type, message.payload);
        const auto control = nlohmann::json::parse(message.payload, nullptr, false);
        const std::string kind = control.is_object() ? control.value("kind", "") : "";
        if (kind == "stop") {
            server_.stop();
            return say({{"phone", "bundle_stop"}});
        }
        if (kind == "ack") return say({{"phone", "bundle_acked"}, {"token", control.value("token", "")}});
        if (kind != "request") return;
        say({{"phone", "bundle_request"},
             {"member_id", control.value("member_id", "")},
             {"offset", control.value("offset", std::uint64_t{0})}});
        for (const auto& command : stream.take_commands()) send_sealed(command);
        server_.serve(std::move(stream));
    }
    void open_session_message(const nlohmann::json& line)
    {
        if (!session_ || !line.contains("payload_b64")) return;
        auto message = session_->open_desktop_line(line);
        if (!message) return say({{"phone", "refused"}, {"why", message.error()}});
        auto shown = live_.receive(*message);
        say({{"phone", "message"}, {"type", message->type}, {"seq", message->seq}, {"payload", message->payload}});
        if (!shown) say({{"phone", "refused"}, {"why", shown.error()}});
        else if (*shown) say({{"phone", "voice_status"}, {"clip_id", (*shown)->clip_id}, {"status", (*shown)->status}});
        const auto before = checkouts_.held().size() + checkouts_.deleted().size();
        if (auto answer = checkouts_.on_desktop_message(message->type, message->payload)) send_sealed(*answer);
        if (message->type == "send_bundle") bundle_message(*message);
        if (checkouts_.held().size() + checkouts_.deleted().size() != before || message->type == "send_checkout")
            report_checkouts();
    }
    void send_sealed(const std::string& command)
    {
        auto frame = session_ ? session_->seal_command(command) : std::nullopt;
        if (!frame || !link_->send_command(*frame)) say({{"phone", "not_sent"}});
    }
    void reconcile()
    {
        send_sealed(checkouts_.reconcile_command({"frequency_peer"}));
        report_checkouts();
    }
    void report_checkouts() { say({{"phone", "checkouts"}, {"held", checkouts_.held()}, {"deleted", checkouts_.deleted()}}); }

public:
    // The phone's user acting on its checkouts: "delete <token>",
    // "run <token>" or "reconcile".
    bool checkout_choice(std::string_view line)
    {
        std::lock_guard guard(lock_);
        if (!session_ || !session_->established()) return false;
        if (line == "reconcile") {
            reconcile();
            return true;
        }
        if (line.starts_with("delete ")) {
            if (!checkouts_.delete_checkout(line.substr(7))) say({{"phone", "refused"}, {"why", "no such checkout"}});
            reconcile();
            return true;
        }
        if (line.starts_with("record ")) {
            record(line.substr(7));
            return true;
        }
        if (line.starts_with("announce ")) {
            announce(std::string(line.substr(9)));
            return true;
        }
        if (line.starts_with("bundle_fault ")) {
            auto fault = corvane::phone_sim::parse_serve_fault(nlohmann::json::parse(line.substr(13), nullptr, false));
            if (!fault) say({{"phone", "refused"}, {"why", fault.error()}});
            else bundles_.add_fault(*fault);
            return true;
        }
        if (line.starts_with("run ")) {
            if (!checkouts_.start_run(line.substr(4))) say({{"phone", "refused"}, {"why", "no such checkout"}});
            return true;
        }
        return false;
    }

private:
    // "record <token> {…}": an observation recorded offline on a held checkout.
    void record(std::string_view request)
    {
        const auto space = request.find(' ');
        const std::string token(request.substr(0, space));
        auto given = nlohmann::json::parse(space == std::string_view::npos ? "{}" : request.substr(space + 1), nullptr, false);
        // A test may hand the packet itself instead of checking one out first.
        auto packet = checkouts_.packet_text(token);
        if (given.is_object() && given.contains("packet") && given["packet"].is_object()) packet = given["packet"].dump();
        if (!packet || !given.is_object()) return say({{"phone", "refused"}, {"why", "record needs a held checkout and a JSON object"}});
        corvane::phone_sim::RecordedObservation observation;
        observation.token = token;
        observation.packet_text = *packet;
        const auto now_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        observation.start_ts_ms = given.value("start_ts_ms", now_ms - 60000);
        observation.sealed_at_ms = given.value("sealed_at_ms", now_ms);
        observation.completed_intervals = given.value("completed_intervals", std::uint64_t{0});
        if (given.contains("commands") && given["commands"].is_array())
            for (const auto& command : given["commands"]) observation.commands.push_back(command);
        if (given.contains("clips") && given["clips"].is_array())
            for (const auto& clip : given["clips"]) {
                std::ifstream file(clip.value("file", ""), std::ios::binary);
                if (!file) return say({{"phone", "refused"}, {"why", "a clip file cannot be read"}});
                observation.clips.emplace_back(clip.value("id", 1u), corvane::ble_protocol::Bytes(std::istreambuf_iterator<char>(file), {}));
            }
        if (!session_) return say({{"phone", "refused"}, {"why", "the phone is not paired"}});
        auto bundle = corvane::phone_sim::make_bundle(session_->pairing_key(), observation);
        if (!bundle) return say({{"phone", "refused"}, {"why", bundle.error()}});
        say({{"phone", "recorded"}, {"token", token}, {"manifest_sha256", bundle->manifest_sha256}, {"total_bytes", bundle->total_bytes}});
        bundles_.add(std::move(*bundle));
    }

    void send(const std::vector<std::string>& commands)
    {
        for (const auto& command : commands)
            if (!link_->send_command(command)) say({{"phone", "not_sent"}});
    }
    // Tells the test what the phone's screen shows, once per change.
    void report()
    {
        PhonePairingState now = pairing_.state();
        if (now == shown_) return;
        shown_ = now;
        if (now == PhonePairingState::ShowingCode && pairing_.comparison_code()) say({{"phone", "code"}, {"code", *pairing_.comparison_code()}});
        if (now == PhonePairingState::Paired && pairing_.k_pair() && pairing_.pairing_id())
            say({{"phone", "paired"},
                 {"k_pair_b64", corvane::ble_protocol::encode_base64(pairing_.k_pair()->data(), corvane::ble_protocol::SecretKey::size)},
                 {"pairing_id", *pairing_.pairing_id()}});
        if (now == PhonePairingState::Cancelled) say({{"phone", "cancelled"}});
    }

    std::optional<PhoneLink>& link_; // replaced in place when the phone comes back
    std::mutex lock_;
    PhonePairing pairing_;
    PhonePairingState shown_ = PhonePairingState::Idle;
    std::optional<PhoneSession> session_;
    PhoneLive live_;
    PhoneCheckouts checkouts_;
    PhoneBundles bundles_;
    std::atomic<bool> relink_wanted_{false};
    // The user's last frame and its number, and the frames held back by "late".
    std::optional<std::pair<corvane::ble_protocol::Bytes, std::uint64_t>> last_frame_;
    std::vector<std::pair<corvane::ble_protocol::Bytes, std::uint64_t>> held_;
    BundleServer server_; // last: its thread ends before the rest goes
};

int usage()
{
    std::cerr << "usage: corvane-phone-sim [--pairing | --pairing-other-code] <socket> [device id] [name]\n"
                 "       corvane-phone-sim --live <k_pair base64> <pairing id> <socket> [device id] [name]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    std::vector<std::string> args(argv + 1, argv + argc);
    // --pairing-other-code: pairing as a phone whose keys were agreed through
    // a man in the middle (its code differs from the desktop's).
    const bool other_code = !args.empty() && args.front() == "--pairing-other-code";
    const bool pairing = !args.empty() && (args.front() == "--pairing" || other_code);
    const bool live = !args.empty() && args.front() == "--live";
    if (pairing) args.erase(args.begin());
    std::optional<corvane::ble_protocol::SecretKey> k_pair;
    std::string pairing_id;
    if (live) {
        if (args.size() < 3) return usage();
        auto key = corvane::ble_protocol::decode_base64_canonical(args[1]);
        if (!key || key->size() != corvane::ble_protocol::SecretKey::size) {
            std::cerr << "the pairing key must be the base64 of 32 bytes\n";
            return 2;
        }
        k_pair.emplace(*key);
        pairing_id = args[2];
        args.erase(args.begin(), args.begin() + 3);
    }
    if (args.empty()) return usage();
    corvane::phone_sim::PhoneIdentity phone;
    if (args.size() > 1) phone.device_id = args[1];
    if (args.size() > 2) phone.name = args[2];
    auto connected = PhoneLink::connect(args[0], phone, std::chrono::steady_clock::now() + 10s);
    if (!connected) {
        std::cerr << connected.error() << "\n";
        return 1;
    }
    std::optional<PhoneLink> link;
    link.emplace(std::move(*connected));
    std::optional<PairingScreen> screen;
    if (pairing || live) screen.emplace(link, corvane::phone_sim::PhonePairingOptions{.other_code = other_code});
    // The desktop's lines are printed as they come. When the helper drops the
    // link the simulator ends, even while it waits for its own input; when its
    // input ends first, the link is shut down and the printer is waited for
    // before the link and the screen go.
    std::atomic<bool> input_ended{false};
    std::thread printer([&link, &screen, &input_ended, &args, &phone] {
        while (true) {
            while (auto line = link->next_line(std::chrono::steady_clock::now() + 24h)) {
                say(*line);
                if (screen) screen->desktop_sent(*line);
            }
            if (input_ended.load()) return;
            // The phone dropped the link itself (a fault asked for): it comes
            // back in range at once.
            if (!screen || !screen->relink_wanted()) std::exit(0);
            auto again = PhoneLink::connect(args[0], phone, std::chrono::steady_clock::now() + 10s);
            if (!again) std::exit(0);
            screen->relinked(std::move(*again));
        }
    });
    if (k_pair) screen->start_session(std::move(*k_pair), pairing_id);
    for (std::string line; std::getline(std::cin, line);) {
        if (screen && pairing && (line == "confirm" || line == "cancel")) {
            screen->user(line);
            continue;
        }
        if (screen && screen->checkout_choice(line)) continue;
        if (screen && screen->user_acts(line)) continue;
        if (screen && line.starts_with("clip ")) {
            screen->dictate(line);
            continue;
        }
        if (line.starts_with("voice ")) {
            std::istringstream words(line.substr(6));
            std::string state, retrying;
            words >> state >> retrying;
            const nlohmann::json report{{"type", "voice_transport"}, {"state", state}, {"retrying", retrying == "retrying"}};
            if (!(screen ? screen->send_line(report) : link->send_line(report)))
                std::cerr << "not sent: " << line << "\n";
            continue;
        }
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_object() || !(screen ? screen->send_line(parsed) : link->send_line(parsed)))
            std::cerr << "not sent: " << line << "\n";
    }
    input_ended.store(true);
    if (screen) screen->close_link();
    else link->close();
    printer.join();
    return 0;
}
