// The live companion relay: 10,000 phone taps, each sealed by the simulated
// phone and carried by the stand-in BLE helper, timed from the phone's send
// to the bridge's "companion:cmd" event, one tap at a time; set against the
// same taps read from the stand-in's output by a bare loop on its pipe. Also
// the time of a live-session open with the phone connected.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/event_sink.h"
#include "base/state_registry.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/live_session.h"
#include "ble_bridge/supervisor.h"
#include "companion_keys/pairing_record.h"
#include "phone_link.h"
#include "phone_sim/phone_live.h"
#include "phone_sim/phone_session.h"
#include "sidecar/engine_process.h"

namespace {

namespace fs = std::filesystem;
namespace bp = corvane::ble_protocol;
namespace bb = corvane::ble_bridge;
namespace ck = corvane::companion_keys;
using namespace corvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTaps = 10'000;
constexpr char kBenchPairingId[] = "3c1e5a7b9d0f2e4c6a8b1d3f5e7a9c0b2d4f6e8a1c3b5d7f9e0a2c4b6d8f1e3a";

// The simulated phone and the desktop's pairing record both take this key, so each can open what
// the other seals.
bp::SecretKey bench_key()
{
    std::vector<std::uint8_t> bytes(32, 0x5a);
    return bp::SecretKey(bytes);
}

// Takes its own copy because it sorts. The index is rounded down: for 10,000 values and p = 0.99,
// 0.99 * 9999 = 9899.01 picks index 9899, the 9,900th smallest.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The helper program is looked for beside the benchmark binary, whatever the working directory.
fs::path bench_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path socket_path(const char* name)
{
    // The process id keeps two runs of the benchmark apart, and the name keeps the bare loop's
    // socket apart from the bridge's.
    return fs::temp_directory_path() / ("corvane-live-bench-" + std::to_string(::getpid()) + "-" + name + ".sock");
}

// Counts "companion:cmd" events and notes when each arrived, by its seq.
class TapSink final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        if (event != "companion:cmd") return;
        // Read before the lock is taken, so waiting for the lock is not counted as relay time.
        const auto at = Clock::now();
        std::lock_guard guard(lock_);
        const std::uint64_t seq = payload.value("seq", std::uint64_t{0});
        // Numbers are expected to run 1, 2, 3 without gaps. One swapped pair counts more than
        // once: 4, 6, 5, 7 adds three, as 6, 5 and 7 each fail to follow their predecessor.
        if (seq != last_ + 1) ++out_of_order_;
        last_ = seq;
        // Just the latest arrival is kept, so a sender has to wait for each tap's event before it
        // sends the next.
        arrived_ = at;
        ++count_;
        changed_.notify_all();
    }
    // Waits for the n-th event; its arrival time.
    std::optional<Clock::time_point> wait_for(std::size_t n)
    {
        std::unique_lock guard(lock_);
        // The count is tested under the lock before sleeping, so an event that arrived before this
        // call is not missed. After ten seconds without the n-th event the result is empty.
        if (!changed_.wait_for(guard, 10s, [&] { return count_ >= n; })) return std::nullopt;
        return arrived_;
    }
    int out_of_order()
    {
        std::lock_guard guard(lock_);
        return out_of_order_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
    std::uint64_t last_ = 0;
    int out_of_order_ = 0;
    Clock::time_point arrived_;
};

struct BenchPhone {
    phone_sim::PhoneLink link;
    phone_sim::PhoneSession session{bench_key(), kBenchPairingId};
    phone_sim::PhoneLive live;
};

// The bare loop: the stand-in's own output read from its pipe.
std::vector<double> bare_delays_ms(benchmark::State& state)
{
    const fs::path socket = socket_path("bare");
    auto helper = sidecar::spawn_sidecar_process(bench_dir() / "corvane-ble-helper", "corvane-ble-helper",
                                                 std::make_pair(std::string("CORVANE_BLE_HELPER_SOCKET"), socket.string()));
    if (!helper) {
        state.SkipWithError(helper.error().c_str());
        return {};
    }
    auto link = phone_sim::PhoneLink::connect(socket, {}, Clock::now() + 10s);
    std::vector<double> delays;
    if (!link) {
        state.SkipWithError(link.error().c_str());
    } else {
        BenchPhone phone{std::move(*link)};
        for (int i = 0; i < kTaps; ++i) {
            const std::string command = phone.live.command(bp::commands::Mark{1, std::nullopt});
            auto frame = phone.session.seal_command(command);
            // No session: the same bytes, unsealed, keep the line's size close.
            const std::string bytes = frame ? std::string(frame->begin(), frame->end()) : command + std::string(40, ' ');
            // The clock starts after sealing, here as in the routed run, so the cost of the
            // phone's encryption stays out of both figures.
            const auto sent = Clock::now();
            phone.link.send_command(bytes);
            while (true) {
                auto line = helper->stdout_lines.next(Clock::now() + 10s);
                if (line.status != sidecar::LineReader::Status::Line) return delays;
                // Output that is not a command is passed over while the tap's clock keeps running.
                if (line.line.find("\"cmd\"") == std::string::npos) continue;
                delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                break;
            }
        }
        phone.link.close();
    }
    helper->child->kill();
    helper->child->wait();
    fs::remove(socket);
    return delays;
}

// The desktop side of the relay, from pairing record to supervisor thread. The bridge is a
// reference to an object owned by the registry, so the registry is declared before it.
struct LiveBridge {
    fs::path socket = socket_path("bridge");
    app::StateRegistry states;
    TapSink sink;
    bb::BleBridgeState& bridge = states.emplace<bb::BleBridgeState>();
    std::thread supervisor;
    std::optional<ck::PairingRecord> record =
        ck::new_pairing_record(bench_key(), kBenchPairingId, "sim-phone-1", "Bench phone");
    // Guards the record, since the vault function may be called from a thread other than the one
    // that built this object.
    std::mutex record_lock;

    LiveBridge()
    {
        ::setenv("CORVANE_BLE_HELPER_SOCKET", socket.c_str(), 1);
        // The pairing record in memory: the bench needs no keychain.
        bridge.session_vault = [this](ck::VaultTask task) -> std::expected<ck::VaultResult, std::string> {
            std::lock_guard guard(record_lock);
            // Save replaces the record, Delete empties it, and any other task is answered with the
            // record as it stands, possibly none.
            if (auto* save = std::get_if<ck::vault_tasks::Save>(&task)) record = save->record;
            else if (std::holds_alternative<ck::vault_tasks::Delete>(task)) record.reset();
            else return record;
            return ck::VaultResult{};
        };
        bb::install_session_seams(bridge);
        bb::install_live_session_seams(bridge);
        // The socket variable, the vault and both sets of seams are in place before this thread
        // starts, so it cannot run with a half-prepared bridge.
        supervisor = bb::start_bridge_supervisor(bb::BridgeApp{&states, &sink}, bridge, bb::SupervisorOptions{{}, bench_dir()});
        (void)bb::send_driver_command(bridge, bb::DriverCommand{bb::DriverCommand::Ensure{}});
    }
    // Members are destroyed after this body, so the supervisor is joined and the bridge's counted
    // threads are waited out first; one still running could otherwise use the registry, the sink
    // or the record after their end.
    ~LiveBridge()
    {
        (void)bb::send_driver_command(bridge, bb::DriverCommand{bb::DriverCommand::Shutdown{}});
        supervisor.join();
        while (bb::bridge_threads_running() > 0) std::this_thread::sleep_for(1ms);
        ::unsetenv("CORVANE_BLE_HELPER_SOCKET");
        fs::remove(socket);
    }

    // Plays the phone's part of the handshake in its fixed order: send hello, read the
    // acknowledgement, answer with the confirmation. A step that fails or times out gives an empty
    // result.
    std::optional<BenchPhone> connect()
    {
        auto link = phone_sim::PhoneLink::connect(socket, {}, Clock::now() + 10s);
        if (!link) return std::nullopt;
        BenchPhone phone{std::move(*link)};
        phone.link.send_command(phone.session.hello_command());
        auto ack = phone.link.next_line(Clock::now() + 10s);
        if (!ack) return std::nullopt;
        // The link hands over parsed JSON while the session wants text, hence the dump.
        auto confirm = phone.session.receive_hello_ack(ack->dump());
        if (!confirm) return std::nullopt;
        phone.link.send_command(*confirm);
        (void)phone.link.next_line(Clock::now() + 10s); // what the desktop resends
        // The line after the confirmation has been consumed by now; left unread, it would be taken
        // for the session's opening line in the benchmark.
        return phone;
    }
};

nlohmann::json bench_manifest()
{
    // Button 1 is the one both loops tap with Mark{1}.
    return nlohmann::json::parse(R"({"v":2,"kind":"interval","session_token":"bench-1","method":"FREQUENCY",
        "buttons":[{"id":1,"label":"Out of seat"}],"interval_s":10,"total_duration_s":600,"allow_flag":false})");
}

void BM_PhoneTapToCompanionCmd(benchmark::State& state)
{
    for (auto _ : state) {
        // The bare loop is measured before the bridge exists, so the bridge's threads do not
        // disturb it.
        std::vector<double> bare = bare_delays_ms(state);
        LiveBridge live;
        auto phone = live.connect();
        if (!phone) {
            state.SkipWithError("the simulated phone did not connect");
            return;
        }
        auto manifest = bp::read_manifest_value(bench_manifest());
        // Both opening times count from here: open_ms ends when the desktop's call returns,
        // open_on_phone_ms when the phone has read the next line.
        const auto open_start = Clock::now();
        auto opened = bb::companion_open_session(bb::BridgeApp{&live.states, &live.sink}, live.bridge, *manifest);
        const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - open_start).count();
        auto shown = phone->link.next_line(Clock::now() + 10s);
        const double open_on_phone_ms = std::chrono::duration<double, std::milli>(Clock::now() - open_start).count();
        if (!opened || !shown) {
            state.SkipWithError("the live session did not open");
            return;
        }
        // The phone's live state takes in the opening message before the first tap is made from
        // it.
        if (auto message = phone->session.open_desktop_line(*shown)) phone->live.receive(*message);

        std::vector<double> routed;
        routed.reserve(kTaps);
        for (int i = 0; i < kTaps; ++i) {
            auto frame = phone->session.seal_command(phone->live.command(bp::commands::Mark{1, std::nullopt}));
            const auto sent = Clock::now();
            phone->link.send_command(*frame);
            // The sink is new in this iteration and counts from one, so tap i is event i + 1.
            // Waiting here also keeps the stored arrival time that of this very tap.
            auto arrived = live.sink.wait_for(static_cast<std::size_t>(i) + 1);
            if (!arrived) {
                state.SkipWithError("a tap never became companion:cmd");
                return;
            }
            routed.push_back(std::chrono::duration<double, std::milli>(*arrived - sent).count());
        }
        (void)bb::companion_close_session(bb::BridgeApp{&live.states, &live.sink}, live.bridge);
        phone->link.close();

        const double routed_p99 = percentile(routed, 0.99);
        const double bare_p99 = percentile(bare, 0.99);
        state.counters["taps_routed"] = static_cast<double>(routed.size());
        // A count below 10,000 shows that the bare loop stopped early and that its percentiles
        // rest on fewer taps.
        state.counters["taps_bare"] = static_cast<double>(bare.size());
        state.counters["out_of_order"] = live.sink.out_of_order();
        state.counters["routed_p50_ms"] = percentile(routed, 0.5);
        state.counters["routed_p99_ms"] = routed_p99;
        state.counters["bare_p50_ms"] = percentile(bare, 0.5);
        state.counters["bare_p99_ms"] = bare_p99;
        // The difference of two separate percentiles, not a percentile of per-tap differences: a
        // routed 0.9 ms against a bare 0.4 ms gives 0.5 ms.
        state.counters["added_p99_ms"] = routed_p99 - bare_p99;
        state.counters["open_ms"] = open_ms;
        state.counters["open_on_phone_ms"] = open_on_phone_ms;
    }
}
// One iteration already sends 10,000 taps each way. The counters are assigned, not summed, so with
// more iterations they would show the last one alone. The benchmark's own time covers set-up and
// both loops; the relay's figures are in the counters.
BENCHMARK(BM_PhoneTapToCompanionCmd)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
