/*
 * Turns each event into changes to the puller's queue and active pull, plus a list of actions for
 * the caller. A bundle goes through three phases: its manifest, its envelope, then the members the
 * manifest lists, each verified before the next is requested. Staged files outlast a pause, a
 * stall or a reset, so a later attempt can build on what is on disk. The caller must hold the
 * puller's lock and have bound its workspace.
 */
#include "ble_bridge/bundle_puller.h"

#include <algorithm>

#include <fmt/format.h>

#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/bundle_inbox.h"
#include "ble_bridge/bundle_limits.h"

namespace corvane::ble_bridge {

namespace {

namespace ev = puller_events;
namespace act = puller_actions;

constexpr std::string_view kManifestId = "manifest.json";
constexpr std::string_view kEnvelopeId = "envelope.json";

// An envelope check that more bytes of the same stream can still turn into
// a pass: the frame is shorter than a frame can be, or its tag does not
// cover what has arrived so far.
bool envelope_may_be_cut_off(std::string_view reason)
{
    // Matches the exact text of the check's reason; if that wording changes, a half-arrived
    // envelope is reported invalid at its first chunk.
    return reason == "envelope_invalid: Frame(TooShort)" || reason == "envelope_invalid: Frame(BadMac)";
}

class PullerRun {
public:
    PullerRun(BundlePuller& puller, std::uint64_t now) : p_(puller), ws_(*puller.workspace), now_(now) {}

    std::vector<PullerAction> take() { return std::move(actions_); }

    // A bundle already landed is settled first. A valid landing ends the announce with no action,
    // one that can't be read is left alone, and any other is removed and reported as superseded
    // before the announce goes on.
    void on(const ev::Announce& e)
    {
        if (landed_bundle_exists(ws_.data_dir, e.token)) {
            LandedVerdict landed = check_landed_bundle(ws_, e.token);
            if (landed.kind == LandedVerdict::Kind::Valid) return;
            if (landed.kind == LandedVerdict::Kind::Unreadable) {
                log(fmt::format("announce for landed {} ignored: the landing can't be read on this computer ({})",
                                e.token, landed.text));
                return;
            }
            (void)remove_landed_bundle_dir(ws_.data_dir, e.token);
            add(act::Superseded{e.token});
        }
        const PullDecision decision = p_.disposition ? p_.disposition(e.token, e.manifest_sha256) : PullDecision::Pull;
        switch (decision) {
        case PullDecision::Skip: remove_staging_dir(ws_.data_dir, e.token); return;
        case PullDecision::Ack: add(act::Ack{e.token, e.manifest_sha256}); return;
        case PullDecision::Pull: break;
        }
        // The active bundle is still in the queue, so a repeated announce adds no second entry. It
        // does reach start_next_bundle, which is how a parked bundle that is alone in the queue
        // gets going again.
        const bool queued =
            std::any_of(p_.queue.begin(), p_.queue.end(), [&](const QueuedBundle& q) { return q.token == e.token; });
        if (!queued) {
            if (auto refused = refusal_of_announce(ws_, e.manifest_size, e.total_bytes)) {
                remove_staging_dir(ws_.data_dir, e.token);
                add(act::Refused{e.token, std::move(*refused)});
                return;
            }
            p_.queue.push_back({e.token, e.manifest_sha256, e.total_bytes, e.manifest_size});
        }
        start_next_bundle();
    }

    void on(const ev::Chunk& e)
    {
        if (!p_.active || p_.active->token != e.token || p_.active->member_id != e.member_id || e.data.empty()) return;
        ActivePull& pull = *p_.active;
        // Nothing is staged past the length the member was listed with, nor
        // an envelope (whose length nobody lists) past the cap of envelopes.
        const std::uint64_t limit = expected_length().value_or(kMaxEnvelopeBytes);
        // Subtracting after the first test avoids adding offset and size, a sum that could wrap
        // around. With the envelope limit of 4096 and an offset of 4000, 96 bytes are let through
        // and 97 refuse the bundle.
        if (e.offset > limit || e.data.size() > limit - e.offset) return refuse(refusal_of_overlong_member(e.member_id, limit));
        auto stored = append_staged_chunk(ws_, e.token, e.member_id, e.offset, e.data);
        if (!stored) {
            // A gap is mended in two steps: the phone is stopped now, and the next tick requests
            // the member again from its staged length.
            if (stored.error().kind == StagingError::Kind::OffsetGap) {
                pull.gap_pending = true;
                add(act::Stop{pull.token});
                return;
            }
            log(fmt::format("append failed {}/{}: {}", quoted_form(e.token), quoted_form(e.member_id), stored.error().text()));
            park_active_pull(false);
            return;
        }
        pull.last_progress = now_;
        // Chunks that arrive during a pause are still staged, but completion waits for the resume,
        // which measures the staged length again.
        if (p_.paused) return;
        const auto expected = expected_length();
        if (!expected || *stored >= *expected) on_member_complete();
    }

    // The reasons busy and io_error only park the active bundle and keep its staged files. With
    // unknown_token or missing_member the staging folder and the queue entry go, whether the
    // bundle is active or not.
    void on(const ev::Abort& e)
    {
        if (e.reason == "busy" || e.reason == "io_error") {
            if (!p_.active || p_.active->token != e.token) return;
            log(fmt::format("bundle {} parked: phone reported {}; moved to the back of the queue, resumes after any "
                            "queued bundle or on the next announce",
                            e.token, e.reason));
            park_active_pull(false);
            return;
        }
        if (e.reason != "unknown_token" && e.reason != "missing_member") return;
        remove_staging_dir(ws_.data_dir, e.token);
        // The entry has to go before start_next_bundle runs, which would otherwise find the same
        // bundle at the front and start it again.
        std::erase_if(p_.queue, [&](const QueuedBundle& q) { return q.token == e.token; });
        if (p_.active && p_.active->token == e.token) {
            p_.active.reset();
            add(act::AudioMode{});
            start_next_bundle();
        }
    }

    void on(const ev::Pause& e)
    {
        p_.paused = e.paused;
        if (e.paused) {
            if (!p_.active) return;
            add(act::Stop{p_.active->token});
            add(act::AudioMode{});
            return;
        }
        if (!p_.active) return start_next_bundle();
        ActivePull& pull = *p_.active;
        if (!pull.member_id) return advance_from_phase();
        const std::uint64_t staged = staged_len(*pull.member_id).value_or(0);
        std::optional<std::uint64_t> expected = expected_length();
        if (in_envelope_phase()) expected = staged > 0 ? std::optional<std::uint64_t>(staged) : std::nullopt;
        if (!expected || staged < *expected) {
            pull.gap_pending = false;
            request(*pull.member_id, staged);
            return;
        }
        on_member_complete();
    }

    // Only the memory of the pulls goes: staged files stay for a later announce to build on, and
    // the paused flag keeps its value.
    void on(const ev::Reset&)
    {
        p_.queue.clear();
        p_.active.reset();
    }

    void on(const ev::Tick& e)
    {
        now_ = e.now;
        if (p_.paused || !p_.active) return;
        ActivePull& pull = *p_.active;
        if (pull.gap_pending && pull.member_id) {
            pull.gap_pending = false;
            request(*pull.member_id, staged_len(*pull.member_id).value_or(0));
            return;
        }
        // A clock reading behind last_progress counts as no idle time; the unsigned difference
        // would otherwise wrap to a huge number and park the pull at once.
        const std::uint64_t idle = now_ > pull.last_progress ? now_ - pull.last_progress : 0;
        if (pull.envelope_unsettled && in_envelope_phase() && idle >= kEnvelopeQuietSeconds) {
            std::string reason = *pull.envelope_unsettled;
            return envelope_invalid(std::move(reason));
        }
        // A stall needs more than the limit, so 30 idle seconds still pass and 31 park the bundle.
        if (idle > kPullStallSeconds) {
            log(fmt::format("bundle {} parked: no progress for {}s; moved to the back of the queue, resumes after any "
                            "queued bundle or on the next announce",
                            pull.token, kPullStallSeconds));
            park_active_pull(true);
        }
    }

private:
    template <class A>
    void add(A action)
    {
        actions_.emplace_back(std::move(action));
    }
    void log(std::string text) { add(act::Log{std::move(text)}); }

    // While a pull runs this is the active bundle's own entry: start_next_bundle takes the front
    // and new bundles join at the back. drop_active_pull relies on this too, popping the front
    // without comparing tokens.
    const QueuedBundle& front() const { return p_.queue.front(); }
    bool in_manifest_phase() const { return !p_.active->manifest; }
    bool in_envelope_phase() const { return p_.active->manifest && !p_.active->envelope_verified; }

    // The length at which the requested member is complete; none in the
    // envelope phase, whose size nobody announces.
    std::optional<std::uint64_t> expected_length() const
    {
        const ActivePull& pull = *p_.active;
        if (in_manifest_phase()) return front().manifest_size;
        if (!pull.envelope_verified) return std::nullopt;
        if (pull.member_index < pull.manifest->members.size()) return pull.manifest->members[pull.member_index].size;
        return 0;
    }

    // Names the one member whose chunks are accepted from now on. The stall time starts over, and
    // a waiting envelope verdict is discarded because it concerned the earlier stream.
    void request(std::string_view member_id, std::uint64_t offset)
    {
        ActivePull& pull = *p_.active;
        pull.member_id = std::string(member_id);
        pull.last_progress = now_;
        pull.envelope_unsettled.reset();
        add(act::BundleMode{pull.token, std::string(member_id)});
        add(act::Request{pull.token, std::string(member_id), offset});
    }

    // Does nothing while a pull is active, so whoever ends one must reset it first. A staged
    // manifest that still loads against the announced hash is reused; otherwise it is removed and
    // requested from offset 0.
    void start_next_bundle()
    {
        if (p_.active || p_.paused || p_.queue.empty()) return;
        const QueuedBundle& next = front();
        p_.active = ActivePull{};
        p_.active->token = next.token;
        p_.active->last_progress = now_;
        if (auto manifest = load_staged_manifest(ws_, next.token, next.manifest_sha256)) {
            p_.active->manifest = std::move(*manifest);
            // Refusing pops this queue entry and may start the next bundle from within, so nothing
            // here may touch the entry or the pull afterwards.
            if (auto refused = refusal_of_manifest(ws_, *p_.active->manifest)) return refuse(std::move(*refused));
            continue_after_manifest();
            return;
        }
        remove_member(next.token, kManifestId);
        request(kManifestId, 0);
    }

    void continue_after_manifest()
    {
        ActivePull& pull = *p_.active;
        if (!check_staged_envelope(ws_, pull.token)) {
            pull.envelope_verified = true;
            advance_or_land();
            return;
        }
        remove_member(pull.token, kEnvelopeId);
        pull.verify_failures = 0;
        request(kEnvelopeId, 0);
    }

    // Whatever the phase asks for next, when no member is requested.
    void advance_from_phase()
    {
        if (in_manifest_phase()) return request(kManifestId, 0);
        if (in_envelope_phase()) return continue_after_manifest();
        advance_or_land();
    }

    // Skips the members that already verify on disk, so a resumed bundle asks only for what it
    // lacks. A member listed at 1000 bytes with 400 staged is requested from offset 400; one at
    // full length that fails its check is removed and starts over.
    void advance_or_land()
    {
        ActivePull& pull = *p_.active;
        const auto& members = pull.manifest->members;
        while (pull.member_index < members.size()) {
            const BundleMember& member = members[pull.member_index];
            if (member_verifies(member)) {
                ++pull.member_index;
                pull.verify_failures = 0;
                continue;
            }
            const std::uint64_t staged = staged_len(member.id).value_or(0);
            if (staged < member.size) {
                pull.gap_pending = false;
                request(member.id, staged);
                return;
            }
            retry_or_park_member(member.id);
            return;
        }
        const std::string token = pull.token;
        if (auto landed = land_bundle(ws_, token, *pull.manifest)) add(act::Landed{token});
        else log(fmt::format("finalize {} failed: {}", token, landed.error().text()));
        // This must come before drop_active_pull, which may already add the next bundle's
        // BundleMode. The other way round, AudioMode would be the last mode set while that bundle
        // is being pulled.
        add(act::AudioMode{});
        drop_active_pull();
    }

    void drop_active_pull()
    {
        p_.active.reset();
        if (!p_.queue.empty()) p_.queue.pop_front();
        start_next_bundle();
    }

    void retry_or_park_member(const std::string& member_id)
    {
        ActivePull& pull = *p_.active;
        remove_member(pull.token, member_id);
        // With a limit of 3, the first and second failures request the member again and the third
        // gives the bundle up. It then leaves the queue, whereas park_active_pull would move it to
        // the back.
        if (++pull.verify_failures < kVerifyRetries) {
            pull.gap_pending = false;
            request(member_id, 0);
            return;
        }
        log(fmt::format("bundle {} member {} exceeded verify retries; parking", pull.token, member_id));
        add(act::AudioMode{});
        drop_active_pull();
    }

    // The active bundle is given up whole: nothing of it stays staged, the
    // phone stops sending and keeps it.
    void refuse(std::string reason)
    {
        const std::string token = p_.active->token;
        remove_staging_dir(ws_.data_dir, token);
        add(act::Stop{token});
        add(act::Refused{token, std::move(reason)});
        add(act::AudioMode{});
        drop_active_pull();
    }

    // Unlike a failed member, a bad envelope gets no second try: everything staged for the bundle
    // is removed and the reason reported.
    void envelope_invalid(std::string reason)
    {
        const std::string token = p_.active->token;
        remove_staging_dir(ws_.data_dir, token);
        add(act::EnvelopeInvalid{token, std::move(reason)});
        add(act::AudioMode{});
        drop_active_pull();
    }

    void on_member_complete()
    {
        ActivePull& pull = *p_.active;
        if (in_manifest_phase()) {
            if (auto manifest = load_staged_manifest(ws_, pull.token, front().manifest_sha256)) {
                pull.manifest = std::move(*manifest);
                pull.member_index = 0;
                pull.member_id.reset();
                // The announce was judged on the phone's figures; the verified manifest lists the
                // size of each member, so the caps are applied again before any is requested.
                if (auto refused = refusal_of_manifest(ws_, *pull.manifest)) return refuse(std::move(*refused));
                continue_after_manifest();
                return;
            }
            remove_member(pull.token, kManifestId);
            if (++pull.verify_failures < kVerifyRetries) return request(kManifestId, 0);
            log(fmt::format("bundle {} manifest exceeded verify retries; parking", pull.token));
            add(act::AudioMode{});
            drop_active_pull();
            return;
        }
        if (in_envelope_phase()) {
            auto reason = check_staged_envelope(ws_, pull.token);
            if (!reason) {
                pull.envelope_verified = true;
                pull.envelope_unsettled.reset();
                pull.member_id.reset();
                advance_or_land();
                return;
            }
            // More of the envelope may still be on its way; the verdict
            // waits until the phone has gone quiet (see the tick).
            if (envelope_may_be_cut_off(*reason)) {
                pull.envelope_unsettled = std::move(*reason);
                return;
            }
            envelope_invalid(std::move(*reason));
            return;
        }
        const BundleMember member = pull.manifest->members[pull.member_index];
        if (member_verifies(member)) {
            ++pull.member_index;
            pull.member_id.reset();
            pull.verify_failures = 0;
            advance_or_land();
            return;
        }
        retry_or_park_member(member.id);
    }

    void park_active_pull(bool send_stop)
    {
        const std::string token = p_.active->token;
        p_.active.reset();
        if (send_stop) add(act::Stop{token});
        add(act::AudioMode{});
        auto entry = std::find_if(p_.queue.begin(), p_.queue.end(), [&](const QueuedBundle& q) { return q.token == token; });
        if (entry != p_.queue.end()) {
            QueuedBundle moved = std::move(*entry);
            p_.queue.erase(entry);
            p_.queue.push_back(std::move(moved));
        }
        // A queue of A and B has become B and A, so B starts. With A alone the front is still A,
        // which waits for its next announce instead of being retried at once, over and over.
        if (!p_.queue.empty() && p_.queue.front().token != token) start_next_bundle();
    }

    // The staged length of a member; none when its file is missing or its
    // id names no bundle file.
    std::optional<std::uint64_t> staged_len(std::string_view member_id)
    {
        auto kind = parse_member_id(member_id);
        return kind ? staged_member_len(ws_, p_.active->token, *kind) : std::nullopt;
    }
    void remove_member(std::string_view token, std::string_view member_id)
    {
        if (auto kind = parse_member_id(member_id)) (void)remove_staged_member(ws_, token, *kind);
    }
    bool member_verifies(const BundleMember& member)
    {
        // An id that names no bundle file and a check that can't be carried out both count as not
        // verified, and are handled like a mismatch.
        auto kind = parse_member_id(member.id);
        if (!kind) return false;
        auto verified = verify_staged_member(ws_, p_.active->token, *kind, member);
        return verified && *verified;
    }

    BundlePuller& p_;
    BundleWorkspace& ws_;
    std::uint64_t now_;
    std::vector<PullerAction> actions_;
};

} // namespace

std::vector<PullerAction> puller_handle(BundlePuller& puller, const PullerEvent& event, std::uint64_t now)
{
    PullerRun run(puller, now);
    std::visit([&run](const auto& e) { run.on(e); }, event);
    return run.take();
}

} // namespace corvane::ble_bridge
