// The bundle pull's chunk append: a 50 MB clip streamed by the simulated
// phone in 4 KiB chunks through the stand-in BLE helper, routed by the real
// bridge and appended to the staging file by the puller, timed from the
// clip's request to its last byte staged; set against the same chunks
// written to a file by a bare loop. Also the verification and landing of
// the bundle once the clip is staged.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/event_sink.h"
#include "base/state_registry.h"
#include "ble_bridge/bundle_intake.h"
#include "ble_bridge/bundle_landing.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/live_session.h"
#include "ble_bridge/supervisor.h"
#include "bundle_server.h"
#include "companion_keys/pairing_record.h"
#include "base/key_material.h"
#include "phone_link.h"
#include "phone_sim/phone_bundles.h"
#include "phone_sim/phone_session.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
namespace bb = corvane::ble_bridge;
namespace bp = corvane::ble_protocol;
// 52,428,800 bytes, which is exactly 12,800 chunks of kChunk.
constexpr std::size_t kClipBytes = 50u << 20;
// Used by the simulated phone and by the bare loop, so both rates are for the same chunk size.
constexpr std::size_t kChunk = 4096;
namespace fs = std::filesystem;
namespace ck = corvane::companion_keys;
using Clock = std::chrono::steady_clock;
constexpr char kPullPairingId[] = "7e1c3a5b9d0f2e4c6a8b1d3f5e7a9c0b2d4f6e8a1c3b5d7f9e0a2c4b6d8f1e3c";
// The literal packet text in the benchmark repeats this token, so change both together.
constexpr char kPullToken[] = "bench-pull-01";

// The bundle, the desktop's pairing record and the phone's session each build their key here,
// which keeps the two ends in agreement.
bp::SecretKey pull_key() { return bp::SecretKey(std::vector<std::uint8_t>(32, 0x3c)); }

// Taken from the running executable, so the supervisor gets the same folder whatever the working
// directory is.
fs::path pull_bench_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Hands the moment of landing from the thread that emits the event to the benchmark's thread. The
// time is taken in emit, so the waiter's wake-up is not counted.
class LandedSink final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json&) override
    {
        if (event != "companion:bundle_landed") return;
        std::lock_guard guard(lock_);
        landed_ = Clock::now();
        changed_.notify_all();
    }
    std::optional<Clock::time_point> wait(std::chrono::seconds within)
    {
        std::unique_lock guard(lock_);
        // The predicate covers an event that came before the wait began, as well as spurious
        // wake-ups. On a timeout the result is empty.
        changed_.wait_for(guard, within, [&] { return landed_.has_value(); });
        return landed_;
    }

private:
    // Guards landed_, which is written in emit and read in wait.
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> landed_;
};

double mb_per_s(std::size_t bytes, Clock::duration took)
{
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

// The same chunks written to a file, one write each.
double bare_write_mb_per_s(const fs::path& folder, const bp::Bytes& clip)
{
    const fs::path path = folder / "bare.bin";
    const auto start = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The last write is cut to what remains. The measured time includes opening and closing the
    // file but no flush to disk, and ends before the file is removed.
    for (std::size_t at = 0; at < clip.size(); at += kChunk)
        if (::write(fd, clip.data() + at, std::min(kChunk, clip.size() - at)) < 0) break;
    ::close(fd);
    const auto took = Clock::now() - start;
    fs::remove(path);
    return mb_per_s(clip.size(), took);
}

void BM_BundleChunkAppendThroughStandIn(benchmark::State& state)
{
    for (auto _ : state) {
        // The process id keeps concurrent runs apart, and leftovers under the same name are
        // removed first.
        const fs::path folder = fs::temp_directory_path() / ("corvane-pull-bench-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The phone link connects to this same path. The environment is set before the
        // supervisor's thread starts, because changing it while other threads read it is not
        // thread-safe.
        const fs::path socket = folder / "link.sock";
        ::setenv("CORVANE_BLE_HELPER_SOCKET", socket.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        fs::create_directories(folder / "data" / "com.corvane.app");
        db::set_cached_database_key(db::DatabaseKey(std::array<std::uint8_t, 32>{1, 2, 3}));

        phone_sim::RecordedObservation observation;
        observation.token = kPullToken;
        observation.packet_text = R"({"token":"bench-pull-01","manifest":{"kind":"narrative_voice"}})";
        bp::Bytes clip(kClipBytes);
        // A cheap repeatable pattern: the product is shifted, then cut to its low byte, so i = 0,
        // 1, 2 give 0, 187, 119.
        for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        // Copied rather than moved, because the bare write needs the same bytes at the end.
        observation.clips.emplace_back(1, clip);
        auto bundle = phone_sim::make_bundle(pull_key(), observation);
        phone_sim::PhoneBundles held(kChunk);
        held.add(*bundle);

        app::StateRegistry states;
        LandedSink sink;
        auto& bridge = states.emplace<bb::BleBridgeState>();
        std::optional<ck::PairingRecord> record = ck::new_pairing_record(pull_key(), kPullPairingId, "sim-phone-1", "Bench");
        // An in-memory vault: Load returns the record, and other tasks succeed without storing
        // anything. It holds record by reference, so record must outlive the bridge's threads.
        bridge.session_vault = [&record](ck::VaultTask task) -> std::expected<ck::VaultResult, std::string> {
            if (std::holds_alternative<ck::vault_tasks::Load>(task)) return record;
            return ck::VaultResult{};
        };
        const bb::BridgeApp app{&states, &sink};
        // The seams go in before the supervisor starts, so they are in place when the phone
        // connects.
        bb::install_session_seams(bridge);
        bb::install_live_session_seams(bridge);
        bb::install_bundle_puller_seams(bridge);
        std::thread supervisor = bb::start_bridge_supervisor(app, bridge, bb::SupervisorOptions{{}, pull_bench_dir()});
        (void)bb::send_driver_command(bridge, bb::DriverCommand{bb::DriverCommand::Ensure{}});

        auto link = phone_sim::PhoneLink::connect(socket, {}, Clock::now() + 10s);
        if (!link) {
            state.SkipWithError(link.error().c_str());
            return;
        }
        phone_sim::PhoneSession session(pull_key(), kPullPairingId);
        // The flag is read under the bridge's own lock. The phone says hello only after the
        // desktop side has seen the connection.
        auto connected = [&bridge] {
            std::lock_guard guard(bridge.connection_lock);
            return bridge.connection.connected;
        };
        while (!connected()) std::this_thread::sleep_for(1ms);
        link->send_command(session.hello_command());
        auto ack = link->next_line(Clock::now() + 10s);
        if (!ack) {
            state.SkipWithError("no hello_ack");
            return;
        }
        // The handshake has a fixed order: hello, the desktop's ack, then the confirmation
        // computed from that ack. The bundle is announced once the bridge reports the session
        // established.
        auto confirm = session.receive_hello_ack(ack->dump());
        if (!confirm) {
            state.SkipWithError(confirm.error().c_str());
            return;
        }
        link->send_command(*confirm);
        while (!bb::session_established(bridge)) std::this_thread::sleep_for(1ms);

        // The phone: chunks on the data plane; stops are not heeded, so that
        // the clip streams whole while the puller only stores it.
        phone_sim::BundleServer server([&](const phone_sim::Outgoing& piece) {
            return piece.kind == phone_sim::Outgoing::Kind::Line && link->send_line(piece.line);
        });
        // Written by the reader thread and read by the benchmark's thread only after the join, so
        // it needs no lock. stop is atomic because both threads use it at once.
        std::optional<Clock::time_point> clip_requested;
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop) {
                // The short timeout lets the loop look at stop about every 100 ms even when no
                // line arrives.
                auto line = link->next_line(Clock::now() + 100ms);
                if (!line) continue;
                auto message = session.open_desktop_line(*line);
                if (!message || message->type != "send_bundle" ||
                    message->payload.find(R"("kind":"request")") == std::string::npos)
                    continue;
                auto stream = held.on_desktop_message(message->type, message->payload);
                if (message->payload.find("clips/1.aac") != std::string::npos && !clip_requested) {
                    // Held from completion: the clip is only appended until
                    // the bench lets it go on.
                    bb::send_puller_event(app, bb::puller_events::Pause{true});
                    // Set after the pause is posted and before serve sends the first chunk. A
                    // repeated request for the clip does not restart the clock.
                    clip_requested = Clock::now();
                }
                server.serve(std::move(stream));
            }
        });
        // The announcement sets off the pull, so the reader must already be running to answer the
        // requests that follow.
        auto command = held.announce_command(kPullToken);
        link->send_command(*session.seal_command(*command));

        bb::BundleWorkspace ws{folder / "data" / "com.corvane.app", bridge.session_vault, {}};
        // Polls the staged length each millisecond. A member not staged yet gives an empty
        // optional, which compares unequal, so the loop goes on until the full length or the
        // deadline.
        const auto deadline = Clock::now() + 120s;
        while (Clock::now() < deadline &&
               bb::staged_member_len(ws, kPullToken, bb::BundleFileKind::clip_number(1)) != std::optional<std::uint64_t>(kClipBytes))
            std::this_thread::sleep_for(1ms);
        // Ends the append time and starts the landing time, so it is taken before the pause is
        // lifted.
        const auto staged = Clock::now();
        bb::send_puller_event(app, bb::puller_events::Pause{false});
        auto landed = sink.wait(60s);

        // The reader ends first, since it uses the server and the link. The bridge's threads must
        // be gone before this scope ends, because they were given pointers to its states and sink.
        stop = true;
        reader.join();
        server.stop();
        link->close();
        (void)bb::send_driver_command(bridge, bb::DriverCommand{bb::DriverCommand::Shutdown{}});
        supervisor.join();
        while (bb::bridge_threads_running() > 0) std::this_thread::sleep_for(1ms);
        if (!clip_requested || !landed) {
            state.SkipWithError("the bundle was not pulled");
            return;
        }
        state.counters["append_MBps"] = mb_per_s(kClipBytes, staged - *clip_requested);
        // Measured after the bridge has shut down, so its threads do not compete with the loop.
        state.counters["bare_write_MBps"] = bare_write_mb_per_s(folder, clip);
        state.counters["verify_and_land_s"] = std::chrono::duration<double>(*landed - staged).count();
        // The cached key and the socket variable belong to the whole process and would otherwise
        // carry over into later benchmarks.
        db::clear_cached_database_key();
        ::unsetenv("CORVANE_BLE_HELPER_SOCKET");
        fs::remove_all(folder);
    }
}
// One iteration covers set-up and teardown as well, so the figures to read are the counters, not
// the benchmark's own time.
BENCHMARK(BM_BundleChunkAppendThroughStandIn)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
