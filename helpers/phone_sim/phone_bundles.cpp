/*
 * Builds a recorded observation into named blocks of bytes, then plays them back in chunks to a
 * desktop that asks for them. Building has a fixed order, because digests chain upwards: the
 * manifest carries those of the journal and clips, and the envelope carries the manifest's.
 * Serving starts in on_desktop_message, which uses up a matching fault, turns it into marks on a
 * MemberStream and returns that stream; the caller pulls pieces from next() until it gives
 * nothing. A stream shares ownership of the bytes it sends, so an ack that erases the bundle does
 * not disturb a reply under way.
 */
#include "phone_sim/phone_bundles.h"

#include <algorithm>

#include "ble_bridge/bundle_inbox.h"
#include "ble_protocol/companion_constants.h"
#include "ble_protocol/wire_text.h"
#include "phone_sim/phone_wire.h"

namespace corvane::phone_sim {

namespace bp = ble_protocol;
using Json = nlohmann::json;

namespace {

std::string sha256_of(std::string_view bytes) { return ble_bridge::sha256_hex(bp::bytes_of(bytes)); }

std::string text_of(const bp::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::shared_ptr<const bp::Bytes> shared_bytes(std::string_view text)
{
    return std::make_shared<const bp::Bytes>(text.begin(), text.end());
}

// The phone's word for a member's kind: the desktop's ingest finds the voice
// clips it transcribes by "clip".
std::string member_kind(std::string_view member_id) { return member_id == "journal.jsonl" ? "journal" : "clip"; }

constexpr std::uint8_t kEnvelopePlane = 2;

} // namespace

// The pointer leads into files, so it holds good while the bundle lives and that vector is left
// alone. An unknown id gives null.
const BundleFile* PhoneBundle::find(std::string_view member_id) const
{
    auto found = std::find_if(files.begin(), files.end(), [&](const BundleFile& f) { return f.member_id == member_id; });
    return found == files.end() ? nullptr : &*found;
}

// The body is completed before it is hashed, so the footer's digest covers the exact bytes above
// it, newlines included. The packet is not checked here; make_bundle turns away one that does not
// parse before it calls this.
std::string write_journal(const RecordedObservation& observation)
{
    const Json packet = Json::parse(observation.packet_text, nullptr, false);
    // Dumping the parsed packet sorts its keys and drops its white space, so the issued bytes are
    // carried beside it in base64.
    const std::string packet_raw = bp::encode_base64(reinterpret_cast<const std::uint8_t*>(observation.packet_text.data()),
                                                     observation.packet_text.size());
    std::string body = Json{{"cmd", "journal_header"},
                            {"journal_version", 1},
                            {"seq", 1},
                            {"session_token", observation.token},
                            {"start_ts_ms", observation.start_ts_ms},
                            {"packet", packet},
                            {"packet_raw", packet_raw}}
                           .dump() +
                       "\n";
    // The header has taken 1, so a first command without a seq gets 2. The counter follows numbers
    // that are given: absent, 7, absent becomes 2, 7, 8.
    std::uint64_t seq = 1;
    std::uint64_t index = 0;
    // Each command is copied, so what is filled in below does not reach the observation.
    for (Json command : observation.commands) {
        ++index;
        if (!command.contains("v")) command["v"] = bp::kProtocolVersion;
        if (!command.contains("session_token")) command["session_token"] = observation.token;
        // The index counts commands whether or not they carry a seq or a time, so a third command
        // without a time is stamped start_ts_ms + 3000.
        if (!command.contains("ts_ms")) command["ts_ms"] = observation.start_ts_ms + 1000 * index;
        // A seq given as null is left out: a clip start recorded without one.
        if (auto given = command.find("seq"); given != command.end() && given->is_null()) command.erase("seq");
        else if (given == command.end()) command["seq"] = ++seq;
        else if (given->is_number_unsigned()) seq = given->get<std::uint64_t>();
        body += command.dump() + "\n";
    }
    // last_command_seq is where the counter ended: 1 when there were no commands, and unmoved by a
    // command whose seq was null.
    const Json footer{{"cmd", "journal_footer"},
                      {"session_token", observation.token},
                      {"last_command_seq", seq},
                      {"sha256", sha256_of(body)},
                      {"ts_ms", observation.sealed_at_ms},
                      {"completed_intervals", observation.completed_intervals}};
    return body + footer.dump() + "\n";
}

// Works from the inside out: journal and clips first, then the manifest that lists their digests,
// then the envelope that seals the manifest's digest. Changing a member's bytes therefore means
// redoing both later steps.
std::expected<PhoneBundle, std::string> make_bundle(const bp::SecretKey& k_pair, const RecordedObservation& observation)
{
    if (!Json::parse(observation.packet_text, nullptr, false).is_object())
        return std::unexpected(std::string("the checkout packet is not a JSON object"));
    PhoneBundle bundle;
    bundle.token = observation.token;
    std::vector<BundleFile> members;
    members.push_back({"journal.jsonl", shared_bytes(write_journal(observation))});
    for (const auto& [number, audio] : observation.clips)
        members.push_back({"clips/" + std::to_string(number) + ".aac", std::make_shared<const bp::Bytes>(audio)});

    // The manifest lists neither itself nor the envelope: the envelope holds the digest of this
    // text, so its own digest cannot be part of it.
    Json listed = Json::array();
    for (const auto& member : members)
        listed.push_back({{"id", member.member_id},
                          {"kind", member_kind(member.member_id)},
                          {"sha256", sha256_of(text_of(*member.bytes))},
                          {"size", member.bytes->size()}});
    const std::string manifest = Json{{"v", 1}, {"token", observation.token}, {"members", listed}}.dump();
    bundle.manifest_sha256 = sha256_of(manifest);

    auto key = bp::derive_companion_key(k_pair, bp::bytes_of(bp::companion_constants::kCheckoutKeyLabel),
                                        bp::bytes_of(observation.token));
    if (!key) return std::unexpected(std::string("the token is too long for a checkout key"));
    const std::string payload = Json{{"v", 2},
                                     {"token", observation.token},
                                     {"sealed_at", observation.sealed_at_ms},
                                     {"manifest_sha256", bundle.manifest_sha256}}
                                    .dump();
    auto envelope = std::make_shared<const bp::Bytes>(bp::seal_frame(*key, kEnvelopePlane, 0, 0, bp::bytes_of(payload)));

    bundle.files.push_back({"manifest.json", shared_bytes(manifest)});
    bundle.files.push_back({"envelope.json", std::move(envelope)});
    // Members are moved out here, after the listing above has read their sizes and digests.
    for (auto& member : members) bundle.files.push_back(std::move(member));
    // The announced total takes in manifest.json and envelope.json as well as the listed members.
    for (const auto& file : bundle.files) bundle.total_bytes += file.bytes->size();
    return bundle;
}

std::expected<ServeFault, std::string> parse_serve_fault(const Json& given)
{
    static const std::map<std::string, ServeFaultKind, std::less<>> kinds{{"break_link", ServeFaultKind::BreakLink},
                                                                          {"corrupt", ServeFaultKind::Corrupt},
                                                                          {"refuse", ServeFaultKind::Refuse},
                                                                          {"gap", ServeFaultKind::Gap},
                                                                          {"split_envelope", ServeFaultKind::SplitEnvelope}};
    // A value that is not an object leaves name null and ends in the error below, so the value()
    // calls further down always have an object to read.
    const std::string* name = given.is_object() ? wire::text_member(given, "fault") : nullptr;
    auto kind = name ? kinds.find(*name) : kinds.end();
    if (kind == kinds.end())
        return std::unexpected(std::string("a fault needs \"fault\": break_link, corrupt, refuse, gap or split_envelope"));
    ServeFault fault;
    fault.kind = kind->second;
    if (const std::string* member = wire::text_member(given, "member")) fault.member_id = *member;
    fault.after_bytes = given.value("after_bytes", std::uint64_t{0});
    fault.times = given.value("times", 1);
    if (fault.kind == ServeFaultKind::Refuse) {
        const std::string* code = wire::text_member(given, "code");
        const auto& names = bp::EnumNames<bp::BundleErrorReason>::names;
        auto at = code ? std::find(std::begin(names), std::end(names), *code) : std::end(names);
        if (at == std::end(names))
            return std::unexpected(std::string("a refusal needs \"code\": unknown_token, missing_member, io_error or busy"));
        // The position in the name table is used as the enumerator's value, so the table must keep
        // the order of the enum.
        fault.code = static_cast<bp::BundleErrorReason>(at - std::begin(names));
    }
    return fault;
}

// Queued pieces go first, then chunks cut from the bytes. A chunk ends at the nearest of the chunk
// size, the end of the member, the split mark and the break mark. An empty member, or an offset
// already at the end, gives no chunk at all.
std::optional<Outgoing> MemberStream::next()
{
    if (!ready_.empty()) {
        Outgoing out = std::move(ready_.front());
        ready_.pop_front();
        return out;
    }
    if (!bytes_ || offset_ >= bytes_->size()) return std::nullopt;
    // With 4096-byte chunks and a break mark at 5000, the pieces are 0 to 4096, 4096 to 5000, then
    // DropLink. Letting go of the bytes makes the next call return nothing. A mark at or past the
    // member's end is not reached, because the test above ends the stream first.
    if (break_at_ && offset_ >= *break_at_) {
        bytes_.reset();
        return Outgoing{Outgoing::Kind::DropLink, {}, {}};
    }
    std::uint64_t end = std::min<std::uint64_t>(bytes_->size(), offset_ + chunk_size_);
    if (split_at_ && offset_ < *split_at_ && end > *split_at_) end = *split_at_;
    if (break_at_ && end > *break_at_) end = *break_at_;
    const std::uint64_t start = offset_;
    offset_ = end;
    // The offset has already moved on, so the recursive call yields the chunk after the one left
    // out. A last chunk is still sent, since a gap shows only when something follows it: with
    // 4096-byte chunks a 10000-byte member loses 4096 to 8192, while a 6000-byte one arrives
    // whole.
    if (skip_chunk_at_ && chunks_sent_++ == *skip_chunk_at_ && end < bytes_->size()) return next();
    bp::Bytes data(bytes_->begin() + static_cast<std::ptrdiff_t>(start), bytes_->begin() + static_cast<std::ptrdiff_t>(end));
    // The mark is an offset in the whole member, so it is made relative to this chunk. The flip
    // touches the copy, and a later request can still get the true bytes.
    if (corrupt_at_ && *corrupt_at_ >= start && *corrupt_at_ < end) data[*corrupt_at_ - start] ^= 0x01;
    return Outgoing{Outgoing::Kind::Line,
                    Json{{"type", "l2cap_bundle_chunk"},
                         {"token", token_},
                         {"member_id", member_id_},
                         {"offset", start},
                         {"data", bp::encode_base64(data.data(), data.size())},
                         {"gatt_ms", 8}},
                    {}};
}

// Stops at the first piece that is not a command. Commands are removed as they are taken, so
// next() does not give them again.
std::vector<std::string> MemberStream::take_commands()
{
    std::vector<std::string> commands;
    while (!ready_.empty() && ready_.front().kind == Outgoing::Kind::Command) {
        commands.push_back(std::move(ready_.front().command));
        ready_.pop_front();
    }
    return commands;
}

void PhoneBundles::add(PhoneBundle bundle)
{
    // The token is copied out first because the bundle that holds it is moved in the same call. A
    // bundle already held under that token is replaced.
    std::string token = bundle.token;
    bundles_.insert_or_assign(std::move(token), std::move(bundle));
}

void PhoneBundles::add_fault(ServeFault fault)
{
    // Only envelope.json has no announced size that a split could be cut at.
    if (fault.kind == ServeFaultKind::SplitEnvelope) fault.member_id = "envelope.json";
    faults_.push_back(std::move(fault));
}

std::optional<std::string> PhoneBundles::announce_command(std::string_view token) const
{
    auto found = bundles_.find(token);
    if (found == bundles_.end()) return std::nullopt;
    const PhoneBundle& bundle = found->second;
    const BundleFile* manifest = bundle.find("manifest.json");
    return wire::command_text(bp::commands::BundleAvailable{bundle.token, bundle.total_bytes,
                                                            manifest ? manifest->bytes->size() : 0,
                                                            bundle.manifest_sha256});
}

// The first fault in the order added that names this member, or names none, is taken. With times
// at 3 it serves three requests and is erased on the third.
std::optional<ServeFault> PhoneBundles::take_fault(std::string_view member_id)
{
    for (auto at = faults_.begin(); at != faults_.end(); ++at) {
        if (!at->member_id.empty() && at->member_id != member_id) continue;
        // Copied before the erase, which would leave the iterator pointing at nothing usable.
        ServeFault taken = *at;
        if (--at->times <= 0) faults_.erase(at);
        return taken;
    }
    return std::nullopt;
}

MemberStream PhoneBundles::refusal(std::string token, std::string member_id, bp::BundleErrorReason code) const
{
    MemberStream stream;
    stream.ready_.push_back({Outgoing::Kind::Command, {},
                             wire::command_text(bp::commands::BundleError{std::move(token), std::move(member_id), code})});
    return stream;
}

// Anything that calls for no reply returns an empty stream, whose next() gives nothing at once.
// Requests are noted before they are judged, so refused ones appear in requests() too.
MemberStream PhoneBundles::on_desktop_message(std::string_view type, std::string_view payload)
{
    if (type != "send_bundle") return {};
    const Json message = Json::parse(payload, nullptr, false);
    const std::string* kind = message.is_object() ? wire::text_member(message, "kind") : nullptr;
    const std::string* token = kind ? wire::text_member(message, "token") : nullptr;
    if (!token) return {};
    if (*kind == "ack") {
        // A repeated ack, or one for a token not held, erases nothing and so is not recorded.
        if (bundles_.erase(*token) > 0) acknowledged_.push_back(*token);
        return {};
    }
    if (*kind != "request") return {};
    const std::string* member_id = wire::text_member(message, "member_id");
    const std::uint64_t offset = message.value("offset", std::uint64_t{0});
    const std::string member = member_id ? *member_id : "";
    requests_.push_back(member + "@" + std::to_string(offset));

    // The fault is taken before the bundle is looked up, so a request for an unknown token or
    // member uses one up as well.
    auto fault = take_fault(member);
    if (fault && fault->kind == ServeFaultKind::Refuse) return refusal(*token, member, fault->code);
    auto bundle = bundles_.find(*token);
    if (bundle == bundles_.end()) return refusal(*token, member, bp::BundleErrorReason::UnknownToken);
    const BundleFile* file = bundle->second.find(member);
    if (!file) return refusal(*token, member, bp::BundleErrorReason::MissingMember);

    MemberStream stream;
    stream.token_ = *token;
    stream.member_id_ = member;
    stream.bytes_ = file->bytes;
    // An offset past the end is pulled back to the size, which makes the reply empty.
    stream.offset_ = std::min<std::uint64_t>(offset, file->bytes->size());
    stream.chunk_size_ = chunk_size_;
    if (fault) {
        switch (fault->kind) {
        // Counted from the requested offset, not from the start of the member: a request at 4096
        // with after_bytes 1000 breaks at 5096.
        case ServeFaultKind::BreakLink: stream.break_at_ = stream.offset_ + fault->after_bytes; break;
        case ServeFaultKind::Corrupt:
            if (!file->bytes->empty())
                stream.corrupt_at_ = std::min<std::uint64_t>(stream.offset_ + fault->after_bytes, file->bytes->size() - 1);
            break;
        // Chunks are counted from 0, so 1 is the second chunk of this reply.
        case ServeFaultKind::Gap: stream.skip_chunk_at_ = 1; break;
        case ServeFaultKind::SplitEnvelope: stream.split_at_ = stream.offset_ + file->bytes->size() / 2; break;
        // Already answered above with a refusal.
        case ServeFaultKind::Refuse: break;
        }
    }
    return stream;
}

std::vector<std::string> PhoneBundles::held() const
{
    std::vector<std::string> tokens;
    // The map is ordered by token, so the list comes out sorted and not in the order the bundles
    // were added.
    for (const auto& [token, bundle] : bundles_) tokens.push_back(token);
    return tokens;
}

} // namespace corvane::phone_sim
