// The prompt packs kept in native/registry/packs, one per base model: each
// holds every text the builders read, its placeholders are the ones they
// fill, the registry their script writes builds, and a pack is fetched from nginx on loopback,
// verified, stored and loaded, while a served file that fails its digest is
// refused and nothing is stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "downloads/adapter_store.h"
#include "downloads/ai_generation.h"
#include "downloads/tests/loopback_servers.h"
#include "downloads/tests/registry_fixture.h"
#include "http_client/http_client.h"
#include "http_client/tests/proxy_environment.h"
#include "inference/serving_requests.h"
#include "prompt_packs/pack_store.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The packs are read from the source tree, so these tests check the files as they are kept there
// and need no installed copy.
const fs::path kPacks = fs::path(CORVANE_SOURCE_DIR) / "native" / "registry" / "packs";
const fs::path kPackFile = kPacks / "corvane-qwen3.5-4b-fba-v1-policy.pack";
const fs::path kLargePackFile = kPacks / "corvane-qwen3.5-9b-fba-v1-policy.pack";
constexpr const char* kAdapter = "corvane-adapter:qwen3.5-4b-fba-v1";
constexpr const char* kLargeAdapter = "corvane-adapter:qwen3.5-9b-fba-v1";

// Reads in binary mode because the bytes are compared and digested exactly. A file that cannot be
// opened gives an empty string, which then shows up as a parse failure or a mismatch in the
// caller.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

prompts::PolicyPack our_pack(const fs::path& file = kPackFile)
{
    auto pack = prompts::parse_policy_pack(read_file(file));
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a failure the caller goes on with an empty pack.
    EXPECT_TRUE(pack) << (pack ? "" : pack.error());
    return pack ? *pack : prompts::PolicyPack{};
}

// The standard output of a command line, and whether it ended with status 0.
std::pair<bool, std::string> output_of(const std::string& command)
{
    std::string out;
    // The command goes through the shell and only its standard output is captured. A caller that
    // also wants the error output adds 2>&1 itself.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {false, out};
    char buffer[4096];
    // Reads until the end of the output before closing, so a long document is collected in pieces
    // of up to 4096 bytes.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose waits for the command and returns its wait status, which is 0 only for a normal exit
    // with status 0.
    return {pclose(pipe) == 0, out};
}

// The registry document the packs' script writes for a server folder, with
// one adapter of `adapter_bytes` per base given (name, pinned digest).
json written_registry(const std::string& server, const std::vector<std::pair<std::string, std::string>>& bases,
                      std::uint64_t adapter_bytes = 4096)
{
    // The single quotes keep the shell from splitting a path with spaces.
    std::string command = "node '" + (kPacks / "pack-registry.mjs").string() + "' --server '" + server + "'";
    // Each base adds a full group of options starting with --base, so two bases make one command
    // that describes two adapters in the order given.
    for (const auto& [base, sha] : bases)
        command += " --base " + base + " --base-sha256 " + sha + " --base-revision " + std::string(40, 'd') +
                   " --adapter-sha256 " + std::string(64, 'c') + " --adapter-bytes " + std::to_string(adapter_bytes);
    auto [ok, out] = output_of(command);
    EXPECT_TRUE(ok) << out;
    // On failure the output may be an error message and not JSON; the empty object avoids an
    // exception from the parser, and the failed expectation above already holds the output.
    return ok ? json::parse(out) : json::object();
}

// A registry with the 4b adapter alone, using the fixture's digest for that base so that it builds
// against pinned_bases.
json small_registry(const std::string& server)
{
    return written_registry(server, {{"qwen3.5:4b", testing::registry_fixture::kSmallSha}});
}

TEST(OurPromptPack, EachBaseHasThePackForItsAdapterWithTheSameTexts)
{
    const auto small = our_pack(), large = our_pack(kLargePackFile);
    EXPECT_EQ(small.compatible_adapter, kAdapter);
    EXPECT_EQ(large.compatible_adapter, kLargeAdapter);
    EXPECT_EQ(small.pack_version, large.pack_version);
    // The tests below that look into the texts load only the small pack; this equality is what
    // makes their results hold for the large one too.
    EXPECT_EQ(small.entries, large.entries);
}

TEST(OurPromptPack, HoldsEveryTextEachTaskReads)
{
    const auto pack = our_pack();
    EXPECT_EQ(pack.contract_version, prompts::kPromptContractVersion);
    // An exact count, so adding or removing a text in the packs means changing this number as
    // well.
    EXPECT_EQ(pack.entries.size(), 100u);
    for (const char* task : {"digest", "abc_extraction", "rate_extraction", "synthesis", "cross_session_summary",
                             "cross_session_intervention", "summary_narrative", "claim_extraction", "hypothesis",
                             "event_atom", "session_paragraph", "editor_improve", "editor_shorten"}) {
        // Asks the application's own check for each task, so a text that a task needs and the pack
        // lacks is reported with the task's name.
        auto served = inference::check_pack_for_task(task, pack);
        EXPECT_TRUE(served) << task << ": " << (served ? "" : served.error());
    }
    // A key may be present and still carry nothing, so each text is also checked for content.
    for (const auto& [key, text] : pack.entries) EXPECT_FALSE(text.empty()) << key;
}

TEST(OurPromptPack, CarriesThePlaceholdersItsReadersFill)
{
    const auto pack = our_pack();
    // `at` throws for a key the pack does not hold, which fails the test instead of comparing
    // against an empty text.
    auto text = [&](const char* key) { return pack.entries.at(key); };
    // Each row pairs a text with the placeholders that must appear in it. A placeholder lost in an
    // edit would leave the value out of the finished prompt without any other sign.
    const std::pair<const char*, std::vector<const char*>> placeholders[] = {
        {"hypothesis.write_single", {"{first}", "{beh}"}},
        {"hypothesis.write_competing", {"{first}", "{beh}", "{total}"}},
        {"hypothesis.write_context_split", {"{count}", "{first}", "{beh}"}},
        {"hypothesis.sentence_3_plain", {"{first}", "{beh}"}},
        {"hypothesis.sentence_3_in_setting", {"{first}", "{beh}"}},
        {"hypothesis.rival_tie_instruction", {"{payoff}", "{primary}"}},
        {"web.hyp.insufficient", {"{count}", "{sessionWord}", "{behavior}"}},
        {"web.hyp.s2_typical", {"{phrase}"}},
        {"web.hyp.s2_mixed", {"{phrase}", "{contrast}"}},
        {"web.hyp.s4_nontie", {"{payoff}"}},
        {"web.hyp.s4_tie", {"{payoff}", "{primary}"}},
    };
    for (const auto& [key, names] : placeholders)
        for (const char* name : names) EXPECT_NE(text(key).find(name), std::string::npos) << key << " lacks " << name;
    // The phrases the checks look for in an answer are the ones the prompt asks for.
    EXPECT_NE(text("hypothesis.sentence_2_sensory").find(text("web.hyp.no_social")), std::string::npos);
    // The instruction must contain the tie phrase word for word, placeholders included, so the two
    // texts have to be edited together.
    EXPECT_NE(text("hypothesis.rival_tie_instruction").find(text("web.hyp.s4_tie")), std::string::npos);
    const std::string nontie = text("web.hyp.s4_nontie");
    // Only the part before {payoff} is compared, because what follows depends on the value filled
    // in. If the placeholder were missing, find would return npos and the whole phrase would be
    // compared.
    EXPECT_NE(text("hypothesis.sentence_4").find(nontie.substr(0, nontie.find("{payoff}"))), std::string::npos);
    // The tag forms are tables of tag to phrase.
    for (const char* key : {"web.tagform.antecedent", "web.tagform.consequence"}) {
        // Parsing without exceptions turns bad JSON into a discarded value, which is not an
        // object, so the assertion below can name the key.
        auto table = json::parse(text(key), nullptr, false);
        ASSERT_TRUE(table.is_object()) << key;
        EXPECT_GE(table.size(), 20u) << key;
        for (auto& [tag, phrase] : table.items()) EXPECT_TRUE(phrase.is_string() && !phrase.empty()) << key << " " << tag;
    }
    // The session summary's wrapper is found in the block, never in the texts around it.
    for (const char* key : {"summary.intro", "summary.rules_footer", "summary.narrative_rules_footer"})
        EXPECT_EQ(text(key).find("<observation>"), std::string::npos) << key;
}

struct OurPackInTheBuilders : prompts::testing::PromptCommandTest {};

TEST_F(OurPackInTheBuilders, TheHypothesisAndSummaryPromptsAreWordedWithIt)
{
    // One shared, read-only pack serves both requests, and the expectations read their texts from
    // the same object.
    auto pack = std::make_shared<const prompts::PolicyPack>(our_pack());
    json hypothesis = {{"firstName", "Robin"}, {"behavior", "Out of seat"}, {"definition", "Leaves the chair"},
                       {"eventCount", 6}, {"sessionCount", 2}, {"settings", {"Reading"}}, {"primaryFunc", "escape"},
                       {"topAntecedentProse", "a difficult task or activity was presented"},
                       {"topConsequence", "the task was ended or reduced"}, {"hypothesisTail", "maintained by escape from the task"}};
    auto [system, user] =
        messages("build_fba_hypothesis_prompt", {{"input", hypothesis}, {"servingRequest", begin("hypothesis", pack)}});
    // The system message must be the pack's text unchanged; the user message is checked piece by
    // piece because it is assembled from the input.
    EXPECT_EQ(system, pack->entries.at("hypothesis.system"));
    EXPECT_NE(user.find("Hypothesis tail (use exactly as written): maintained by escape from the task"), std::string::npos) << user;
    // The behaviour is given as "Out of seat" and must appear inside the sentence as
    // "out-of-seat", joined with the first name in the possessive.
    EXPECT_NE(user.find("It is hypothesized that Robin's out-of-seat behavior is "), std::string::npos) << user;
    // None of the input values contains a brace, so one in the prompt can only come from a
    // placeholder that was not filled.
    EXPECT_EQ(user.find('{'), std::string::npos) << "every placeholder is filled: " << user;

    json session = {{"config", {{"studentName", "Robin Drafting"}, {"method", "ABC"}, {"totalMin", 10},
                                {"behaviors", json::array({{{"name", "Out of seat"}}})}}},
                    {"abcEntries", json::array({{{"behaviors", {"Out of seat"}}, {"behaviorDescription", "walked to the door"},
                                                 {"antecedent", {{"text", "asked to read aloud"}}},
                                                 {"consequence", {{"text", "teacher redirected"}}}, {"elapsed", 95}}})}};
    auto [summary_system, summary_user] =
        messages("build_summary_prompt", {{"input", session}, {"servingRequest", begin("summary_narrative", pack)}});
    EXPECT_EQ(summary_system, pack->entries.at("summary.local_role"));
    // The pack's introduction must open the message and its rules must close it, with the observed
    // events in between; the recorded behaviour description shows that the session data reached
    // that middle part.
    EXPECT_TRUE(summary_user.starts_with(pack->entries.at("summary.intro"))) << summary_user;
    EXPECT_NE(summary_user.find("walked to the door"), std::string::npos) << summary_user;
    EXPECT_TRUE(summary_user.ends_with(pack->entries.at("summary.rules_footer"))) << summary_user;
}

TEST(OurPackRegistry, TheDocumentItsScriptWritesBuildsAgainstThePinnedBases)
{
    using namespace testing::registry_fixture;
    // Both bases carry the digests the fixture pins, in the order small then large, and the loops
    // and indexes below rely on that order.
    const json document = written_registry("https://models.example/corvane", {{"qwen3.5:4b", kSmallSha}, {"qwen3.5:9b", kLargeSha}});
    auto registry = downloads::build_adapter_registry(document.dump(), pinned_bases());
    ASSERT_TRUE(registry) << registry.error();
    ASSERT_EQ(registry->policy_packs.size(), 2u);
    const std::pair<const char*, fs::path> packs[] = {{kAdapter, kPackFile}, {kLargeAdapter, kLargePackFile}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& pack = registry->policy_packs[i];
        EXPECT_EQ(pack.compatible_adapter, packs[i].first);
        // Digest, size and name are compared with the pack file on disk, so a registry that
        // describes other bytes than the ones kept here fails.
        EXPECT_EQ(pack.sha256, testing::sha256_of(packs[i].second));
        EXPECT_EQ(pack.bytes, fs::file_size(packs[i].second));
        EXPECT_EQ(downloads::pack_file_name(pack).value_or(""), packs[i].second.filename().string());
    }
    // Each adapter also yields one composite entry, named after it with corvane-tuned in place of
    // corvane-adapter.
    ASSERT_EQ(registry->composite_entries.size(), 2u);
    EXPECT_EQ(registry->composite_entries[0].name, "corvane-tuned:qwen3.5-4b-fba-v1");
    EXPECT_EQ(registry->composite_entries[1].name, "corvane-tuned:qwen3.5-9b-fba-v1");

    // Against a base the catalogue pins otherwise, the adapter is refused.
    auto other = downloads::build_adapter_registry(
        written_registry("https://models.example/corvane", {{"qwen3.5:4b", std::string(64, 'f')}}).dump(), pinned_bases());
    // Here the script accepts the digest of 64 f characters, and the refusal comes from building
    // the registry, where it differs from the pinned one.
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "adapter corvane-adapter:qwen3.5-4b-fba-v1: base hash mismatch for qwen3.5:4b — adapter "
                             "was built against a different base artifact");
    // What the script cannot use is refused with the reason.
    const std::string script = "node '" + (kPacks / "pack-registry.mjs").string() + "'";
    // Three steps of the script's own checks: an address that is not https, a valid address
    // without a base, and a base for which there is no pack.
    const std::pair<std::string, std::string> refusals[] = {
        {" --server http://models.example", "--server must be one https:// address"},
        {" --server https://models.example", "name at least one --base"},
        {" --server https://models.example --base qwen3.5:2b", "no prompt pack here pairs with qwen3.5:2b"},
    };
    for (const auto& [arguments, reason] : refusals) {
        // Joins the error output to the standard output, since output_of reads only the latter and
        // the reason may be written to either.
        auto [ok, out] = output_of(script + arguments + " 2>&1");
        EXPECT_FALSE(ok) << arguments;
        EXPECT_NE(out.find(reason), std::string::npos) << arguments << ": " << out;
    }
}

// The pack served by nginx with the test's own authority, fetched by the
// policy-pack fetch of the application.
class OurPackFetched : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("our-pack");
        // The authority comes first because nginx needs it, and it is trusted before any fetch so
        // that the client accepts the loopback server's certificate.
        authority_.emplace(folder_ / "ca");
        http_client::trust_certificate_authorities(authority_->ca());
        // The same path is used by serve_pack; it has to match the pack's address in the registry,
        // or the fetch finds nothing to download.
        fs::create_directories(folder_ / "www" / "adapters/qwen3.5-4b/fba/v1");
        nginx_.emplace(*authority_, folder_ / "www", folder_ / "nginx", "8m");
        fs::create_directories(folder_ / "models");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The registry for the served folder, and the fetch world on it.
    downloads::AiGenerationWorld world_for(const json& document)
    {
        // The same bases go to the registry builder and to the model shelf, so the adapters are
        // checked against the artifacts the shelf knows.
        auto bases = testing::registry_fixture::pinned_bases();
        auto registry = downloads::build_adapter_registry(document.dump(), bases);
        EXPECT_TRUE(registry) << registry.error();
        // The fetch works on the fixture's own state, which is how last_error and `running` show
        // its outcome to the test. The world must therefore not outlive the fixture.
        downloads::AiGenerationWorld world{downloads::ModelShelf{bases, registry->adapters, folder_ / "models"},
                                           registry->policy_packs, adapters_, packs_, events_,
                                           downloads::ArtifactTiming{5s, 10ms}};
        return world;
    }
    void serve_pack(const std::string& bytes)
    {
        // The stream is a temporary and closes at the end of the statement, so the bytes are on
        // disk before the fetch asks for them.
        std::ofstream(folder_ / "www" / "adapters/qwen3.5-4b/fba/v1" / kPackFile.filename(), std::ios::binary) << bytes;
    }
    std::optional<std::string> last_error()
    {
        // The error text is shared with the fetch and is read under its lock; the copy is made
        // before the lock is released.
        std::lock_guard guard(packs_.last_error_lock);
        return packs_.last_error;
    }

    fs::path folder_;
    std::optional<testing::TestAuthority> authority_;
    // Declared after the authority it is built from, so it is destroyed before it.
    std::optional<testing::Nginx> nginx_;
    testing::ProxyEnvironment no_proxy_variables_;
    testing::RecordingEvents events_;
    downloads::AdapterFetchState adapters_;
    downloads::PackFetchState packs_;
};

TEST_F(OurPackFetched, IsVerifiedStoredAndLoadsForItsAdapter)
{
    serve_pack(read_file(kPackFile));
    auto world = world_for(small_registry(nginx_->url("/files")));
    // Set by hand because the test calls the fetch directly; the fetch clears it when it ends, as
    // the test below checks.
    packs_.running = true;
    downloads::run_policy_pack_fetch(world);
    EXPECT_EQ(last_error(), std::nullopt);
    // The path comes from the application's own function and not from a literal, so the test
    // follows a change of the storage layout.
    auto stored = downloads::policy_pack_path_in(world.shelf.adapter_store(), world.packs[0]);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(fs::exists(*stored));
    // Compares the bytes themselves, which also catches a file cut short or written in text mode.
    EXPECT_EQ(read_file(*stored), read_file(kPackFile));
    auto loaded = prompts::load_prompt_pack(*stored, kAdapter);
    ASSERT_TRUE(loaded) << loaded.error();
    // Two separate outcomes: the assertion above covers a load that failed, this one a load that
    // succeeded but gave no pack.
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->entries, our_pack().entries);
}

TEST_F(OurPackFetched, AServedPackThatFailsItsDigestIsRefusedAndNotStored)
{
    // One word of the served pack changed: same size, another digest.
    std::string altered = read_file(kPackFile);
    // The phrase must be in the pack, so rewording that sentence there means choosing another one
    // here.
    const auto at = altered.find("calm, factual register");
    ASSERT_NE(at, std::string::npos);
    // "calm" and "warm" both have four letters, so the size still matches the registry and only
    // the digest can tell the files apart.
    altered.replace(at, 4, "warm");
    serve_pack(altered);
    // The registry is written from the pack in the source tree, so it pins the digest of the
    // unaltered file.
    auto world = world_for(small_registry(nginx_->url("/files")));
    packs_.running = true;
    downloads::run_policy_pack_fetch(world);
    auto error = last_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("Integrity check failed for ")) << *error;
    // The message has to name the digest that was expected.
    EXPECT_NE(error->find(world.packs[0].sha256), std::string::npos) << *error;
    auto stored = downloads::policy_pack_path_in(world.shelf.adapter_store(), world.packs[0]);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(fs::exists(*stored));
    // Neither the final file nor its partial download may remain, or a later run could find bytes
    // that failed the check.
    EXPECT_FALSE(fs::exists(stored->string() + ".part"));
    // The flag must be cleared on the failure path too.
    EXPECT_FALSE(packs_.running);
}

} // namespace
} // namespace corvane
