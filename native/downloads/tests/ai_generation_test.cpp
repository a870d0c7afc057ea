// The fine-tuned AI path: its status from the disk and the fetch states, and
// the background adapter fetch against nginx on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "downloads/adapter_store.h"
#include "downloads/ai_generation.h"
#include "downloads/model_shelf.h"
#include "downloads/tests/loopback_servers.h"
#include "downloads/tests/registry_fixture.h"
#include "http_client/http_client.h"
#include "inference/model_commands.h"
#include "inference/serving_requests.h"
#include "prompts/tests/test_pack.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing::registry_fixture;
using namespace std::chrono_literals;

// The name under which install_base() puts the base into the models folder. Once a file of this
// name is there, the status leaves "idle".
const char* kInstalledBaseFile = "Qwen_Qwen3.5-4B-Q4_K_M.gguf";

// SetUp() takes the valid registry document and points its addresses, digests and sizes at files
// made here, so that a real fetch can pass or fail by choice. The tests then set adapters_ and
// packs_ by hand or through a run, and read the outcome from the status, the store folder and the
// recorded events.
class AiGenerationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("ai-generation");
        authority_.emplace(folder_ / "ca");
        http_client::trust_certificate_authorities(authority_->ca());
        fs::create_directories(folder_ / "www");
        testing::write_generated_file(folder_ / "www" / "base.gguf", 2'000'000, 31);
        // One digest serves twice: in the base identity of each adapter and in the first pinned
        // base below. Change the generated base and both follow.
        const std::string base_sha = testing::sha256_of(folder_ / "www" / "base.gguf");
        nginx_.emplace(*authority_, folder_ / "www", folder_ / "nginx", "2m");

        // fba and narrative v3 are served; narrative v2 is not there.
        Json document = valid_document();
        // The seed also goes into the size, so the two served adapters differ in length, 700,040
        // and 700,041 bytes, and a byte total shows which of them were fetched.
        unsigned seed = 40;
        for (auto& item : document["adapters"]) {
            item["gguf"]["base_identity"]["GgufSha256"] = base_sha;
            std::string file = item["gguf"]["artifact"]["url"].get<std::string>();
            // Keeps what follows the last slash. With no slash, npos + 1 wraps to 0 and the whole
            // text stays.
            file = file.substr(file.rfind('/') + 1);
            // Narrative v2 keeps the digest and size of the registry document. Its size therefore
            // still counts in a plan, although the request ends in a 404.
            if (item["name"] != "corvane-adapter:qwen3.5-4b-narrative-v2") {
                testing::write_generated_file(folder_ / "www" / file, 700'000 + seed, seed);
                item["gguf"]["artifact"]["sha256"] = testing::sha256_of(folder_ / "www" / file);
                item["gguf"]["artifact"]["bytes"] = 700'000 + seed;
                ++seed;
            }
            // The address is rewritten for narrative v2 as well, so its request also goes to the
            // loopback server and is answered there.
            item["gguf"]["artifact"]["url"] = nginx_->url("/files/" + file);
        }
        // Every pack is served but the narrative v2 one.
        for (auto& item : document["policy_packs"]) {
            std::string file = item["url"].get<std::string>();
            file = file.substr(file.rfind('/') + 1);
            if (item["name"] != "corvane-policy-pack:qwen3.5-4b-narrative-v2") {
                // The stream is a temporary and closes at the end of this statement. The digest
                // and the size below are thus taken from a fully written file.
                std::ofstream(folder_ / "www" / file) << "{\"pack\":\"" << file << "\"}";
                item["sha256"] = testing::sha256_of(folder_ / "www" / file);
                item["bytes"] = fs::file_size(folder_ / "www" / file);
            }
            item["url"] = nginx_->url("/files/" + file);
        }
        auto bases = pinned_bases();
        bases[0].sha256_hash = base_sha;
        auto registry = build_adapter_registry(document.dump(), bases);
        ASSERT_TRUE(registry) << registry.error();
        // The world is given the fixture's own fetch states and event recorder, so a test that
        // sets adapters_.running or an error changes what the code under test sees.
        world_.emplace(AiGenerationWorld{ModelShelf{bases, registry->adapters, folder_ / "models"}, registry->policy_packs,
                                         adapters_, packs_, events_, ArtifactTiming{2s, 10ms}});
        world_->shelf.catalogue.insert(world_->shelf.catalogue.end(), registry->composite_entries.begin(),
                                       registry->composite_entries.end());
        // copy_file() in install_base() needs this folder to exist. The adapter store is left out
        // on purpose of the tests: one of them takes its absence as proof that nothing was
        // fetched.
        fs::create_directories(folder_ / "models");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Call it once per test: copy_file() without options throws when the target is already there.
    void install_base() { fs::copy_file(folder_ / "www" / "base.gguf", folder_ / "models" / kInstalledBaseFile); }
    // Puts a placeholder in the place of each pack. The content matches no digest, yet the status
    // accepts it, since the status goes by the presence of the file.
    void store_packs()
    {
        for (const auto& pack : world_->packs) {
            fs::path folder = world_->shelf.adapter_store() / entry_folder_name(pack.name);
            fs::create_directories(folder);
            std::ofstream(folder / *pack_file_name(pack)) << "{}";
        }
    }
    // Path of an adapter as it lies in the store, with the suffix the stored form carries:
    // "fba-av1-adapter.gguf" becomes "fba-av1-adapter.gguf.cvenc" in the folder given.
    fs::path stored(const char* folder, const char* file)
    {
        return world_->shelf.adapter_store() / folder / (std::string(file) + ".cvenc");
    }
    std::string state() { return compute_ai_generation_status(*world_)["state"]; }
    // The announced states in the order they were sent. Other events, such as those of the engine,
    // are left out, so the tests can compare the whole list.
    std::vector<std::string> announced()
    {
        std::vector<std::string> states;
        for (auto& [name, payload] : events_.all())
            if (name == "ai-generation-status") states.push_back(payload["state"]);
        return states;
    }

    fs::path folder_;
    std::optional<testing::TestAuthority> authority_;
    std::optional<testing::Nginx> nginx_;
    // As a member it is in place before SetUp() runs and stays until after TearDown().
    testing::ProxyEnvironment no_proxy_variables_;
    testing::RecordingEvents events_;
    AdapterFetchState adapters_;
    PackFetchState packs_;
    // Declared last, so it is destroyed before the states and the recorder it works on.
    std::optional<AiGenerationWorld> world_;
};

// One world is led through the states step by step, and each step builds on what the earlier ones
// left. Both errors stay set to the end, which shows the precedence: a running fetch hides a
// failure, and so does a complete store.
TEST_F(AiGenerationTest, TheStatusFollowsTheDiskAndTheFetches)
{
    // Nothing applies while no base with adapters is installed, even while a pack fetch runs.
    packs_.running = true;
    EXPECT_EQ(state(), "idle");
    packs_.running = false;
    install_base();
    EXPECT_EQ(state(), "stopped");

    {
        // The block frees the lock before the status is computed from the same field.
        std::lock_guard guard(packs_.last_error_lock);
        packs_.last_error = "pack failure";
    }
    EXPECT_EQ(compute_ai_generation_status(*world_), (Json{{"state", "failed"}, {"message", "pack failure"}}));
    {
        std::lock_guard guard(adapters_.last_error_lock);
        adapters_.last_error = "adapter failure"; // the adapter fetch's failure wins
    }
    EXPECT_EQ(compute_ai_generation_status(*world_)["message"], "adapter failure");

    // The finished adapters and the part of the current one are added up: 100 + 50 gives the 150
    // bytes expected below, out of the 300 planned.
    adapters_.planned_bytes = 300;
    adapters_.completed_bytes = 100;
    adapters_.artifact_bytes = 50;
    {
        // The running flag was not set in this test, so the held lock alone makes the status
        // "downloading", even with both errors recorded.
        std::lock_guard held(adapters_.fetch_lock); // an adapter is being fetched
        EXPECT_EQ(compute_ai_generation_status(*world_),
                  (Json{{"state", "downloading"}, {"downloaded_bytes", 150}, {"total_bytes", 300}}));
    }

    // Only the first element names std::pair. It fixes the element type as two const char
    // pointers, which lets the other rows be plain braces with texts of other lengths.
    for (auto [folder, file] : {std::pair{"corvane-tuned-qwen3.5-4b-fba-v1", "fba-av1-adapter.gguf"},
                                {"corvane-tuned-qwen3.5-4b-narrative-v3", "n3-av3-adapter.gguf"},
                                {"corvane-tuned-qwen3.5-4b-narrative-v2", "n2-av2-adapter.gguf"}}) {
        fs::create_directories(stored(folder, file).parent_path());
        std::ofstream(stored(folder, file)) << "x";
    }
    EXPECT_EQ(state(), "failed"); // the packs are still missing
    store_packs();
    EXPECT_EQ(state(), "ready");

    // The files are all still on disk, but a base without adapters counts like no base at all.
    world_->shelf.adapters.clear();
    EXPECT_EQ(state(), "idle");
}

// run_adapter_fetch() is called directly, so the run is over when it returns and the results can
// be read without waiting. One missing adapter must not keep the other two from being stored.
TEST_F(AiGenerationTest, ARunFetchesWhatIsMissingAndKeepsTheFailureOfTheRest)
{
    install_base();
    // The caller sets the flag before a run, and the run itself clears it at its end.
    adapters_.running = true;
    run_adapter_fetch(*world_);
    EXPECT_FALSE(adapters_.running);
    EXPECT_TRUE(fs::exists(stored("corvane-tuned-qwen3.5-4b-fba-v1", "fba-av1-adapter.gguf")));
    EXPECT_TRUE(fs::exists(stored("corvane-tuned-qwen3.5-4b-narrative-v3", "n3-av3-adapter.gguf")));
    EXPECT_FALSE(fs::exists(stored("corvane-tuned-qwen3.5-4b-narrative-v2", "n2-av2-adapter.gguf")));
    {
        std::lock_guard guard(adapters_.last_error_lock);
        EXPECT_EQ(adapters_.last_error, "Download failed: HTTP 404");
    }
    // Only stored adapters count as completed, 1,400,081 bytes here. The plan also holds the
    // 84,954,503 bytes the registry lists for narrative v2, so after a failure the two totals stay
    // apart.
    EXPECT_EQ(adapters_.completed_bytes.load(), 700'040u + 700'041u);
    EXPECT_EQ(adapters_.planned_bytes.load(), 700'040u + 700'041u + 84'954'503u);
    // Announced when planned, and at the end.
    EXPECT_EQ(announced(), (std::vector<std::string>{"downloading", "failed"}));

    // A second run plans only what is still missing.
    adapters_.running = true;
    run_adapter_fetch(*world_);
    EXPECT_EQ(adapters_.planned_bytes.load(), 84'954'503u);
}

TEST_F(AiGenerationTest, ARunWithNothingToDoOnlyAnnouncesItsEnd)
{
    adapters_.running = true;
    run_adapter_fetch(*world_); // no base installed
    EXPECT_EQ(announced(), (std::vector<std::string>{"idle"}));
    // The flag has to be cleared on this short path too, or later starts would take the run for
    // one still going.
    EXPECT_FALSE(adapters_.running);
}

// The flags stand in for runs that are going, with no thread behind them. A start in that state
// still clears the old error and announces the status, but launches nothing.
TEST_F(AiGenerationTest, StartingWhileARunGoesStartsNoSecondOne)
{
    install_base();
    adapters_.running = true; // a run of each kind is going
    packs_.running = true;
    {
        std::lock_guard guard(adapters_.last_error_lock);
        adapters_.last_error = "old failure";
    }
    start_ai_generation_fetch(*world_);
    {
        std::lock_guard guard(adapters_.last_error_lock);
        EXPECT_EQ(adapters_.last_error, std::nullopt);
    }
    EXPECT_EQ(announced(), (std::vector<std::string>{"downloading"}));
    EXPECT_FALSE(fs::exists(world_->shelf.adapter_store())); // nothing was fetched

    // Once none goes, a start runs one of each kind in the background to its
    // end: its own announcement, the adapter run's two and the pack run's one.
    adapters_.running = false;
    packs_.running = false;
    start_ai_generation_fetch(*world_);
    // Five in all: one from the refused start above, one from this start, two from the adapter run
    // and one from the pack run.
    ASSERT_TRUE(events_.wait_for_count("ai-generation-status", 5));
    // Nothing is joined here. The check holds because a run clears its flag before it announces
    // its end, and that order has to stay.
    EXPECT_FALSE(adapters_.running);
    EXPECT_FALSE(packs_.running);
    EXPECT_TRUE(fs::exists(stored("corvane-tuned-qwen3.5-4b-fba-v1", "fba-av1-adapter.gguf")));
    EXPECT_TRUE(fs::exists(world_->shelf.adapter_store() / "corvane-policy-pack-qwen3.5-4b-fba-v1" / "fba-av2-policy.pack"));
}

TEST_F(AiGenerationTest, TwoStartsAtOnceRunOneAdapterFetch)
{
    install_base();
    world_->packs.clear(); // the adapter run alone
    // Taken before the threads start, so the run cannot finish between the two starts. Otherwise
    // the later start could rightly begin a run of its own. The optional lets the lock go in the
    // middle of the test through reset().
    std::optional<std::unique_lock<std::mutex>> held(std::in_place, adapters_.fetch_lock); // the run waits here
    // Each thread waits until both have arrived, which brings the two starts as close together as
    // possible.
    std::latch together(2);
    auto start = [&] {
        together.arrive_and_wait();
        start_ai_generation_fetch(*world_);
    };
    std::thread first(start);
    std::thread second(start);
    // The joins return although the run is blocked, because a start does not wait for the run it
    // launches.
    first.join();
    second.join();
    EXPECT_TRUE(adapters_.running);
    // Each start announces itself; the one run announces its plan, then waits.
    ASSERT_TRUE(events_.wait_for_count("ai-generation-status", 3));
    held.reset();
    ASSERT_TRUE(events_.wait_for_count("ai-generation-status", 4));
    EXPECT_FALSE(adapters_.running);
    // Two starts and the two announcements of one run make 4. A second run would bring the count
    // to 6.
    EXPECT_EQ(announced().size(), 4u) << "a second run would have announced its own plan and end";
    std::uint64_t served = 0; // every adapter but narrative v2, which the server does not have
    for (const auto& adapter : world_->shelf.adapters)
        if (adapter.name != "corvane-adapter:qwen3.5-4b-narrative-v2") served += adapter.gguf->artifact.bytes;
    EXPECT_EQ(adapters_.completed_bytes.load(), served);
    EXPECT_TRUE(fs::exists(stored("corvane-tuned-qwen3.5-4b-fba-v1", "fba-av1-adapter.gguf")));
    EXPECT_TRUE(fs::exists(stored("corvane-tuned-qwen3.5-4b-narrative-v3", "n3-av3-adapter.gguf")));
}

TEST_F(AiGenerationTest, DeletingTheBaseWhileItsAdapterIsFetchedIsRefusedUntilTheFetchEnds)
{
    install_base();
    world_->packs.clear();
    // A throttled path keeps the fetch going long enough to try the deletion in the middle of it.
    // The 7 is the length of "/files/", and SetUp() gave every adapter an address with that part.
    for (auto& adapter : world_->shelf.adapters) {
        std::string& url = adapter.gguf->artifact.url;
        url.replace(url.find("/files/"), 7, "/slow/");
    }
    auto engine = std::make_shared<sidecar::SidecarProcessState>();
    DownloadState downloads;
    // The same call is made twice, during the run and after it, so the fetch is the only thing
    // that changes the answer.
    auto remove_base = [&] {
        return inference::delete_catalogue_model("qwen3.5:4b", world_->shelf, {*engine, downloads, adapters_, events_});
    };

    // Set before the thread starts. The loop below also ends when the flag is false, and would
    // otherwise give up before the run had begun.
    adapters_.running = true;
    std::thread run([&] { run_adapter_fetch(*world_); });
    // Bytes of an adapter arrive only while the run holds the fetch lock.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    // Ends at the first bytes, at the end of the run or after a minute, so a fetch that never
    // delivers fails the check below and does not hang the test.
    while (adapters_.artifact_bytes == 0 && adapters_.running && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(adapters_.artifact_bytes.load(), 0u);
    auto refused = remove_base();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "An AI model download is in progress. Delete this model after it finishes.");
    EXPECT_TRUE(fs::exists(folder_ / "models" / kInstalledBaseFile));
    // The second deletion may only follow the end of the run, when the fetch lock is free again.
    run.join();
    {
        std::lock_guard guard(adapters_.last_error_lock);
        EXPECT_EQ(adapters_.last_error, "Download failed: HTTP 404") << "only narrative v2, which is not served";
    }

    // Once the run is over the base goes, and the adapters built on it with it.
    auto removed = remove_base();
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(folder_ / "models" / kInstalledBaseFile));
    EXPECT_FALSE(fs::exists(stored("corvane-tuned-qwen3.5-4b-fba-v1", "fba-av1-adapter.gguf")));
}

TEST_F(AiGenerationTest, APackRunStoresWhatIsServedAndKeepsTheLastFailure)
{
    // Texts loaded from an earlier pack give way once a run stores a new one.
    prompts::PackStore loaded;
    ASSERT_TRUE(prompts::install_prompt_pack(loaded, prompts::testing::full_pack()).has_value());
    // A pointer to a local object: it is valid because both runs below are made on this thread and
    // end before the test does.
    world_->loaded_packs = &loaded;
    packs_.running = true;
    run_policy_pack_fetch(*world_);
    EXPECT_FALSE(packs_.running);
    EXPECT_EQ(loaded.summary.take(), nullptr);
    EXPECT_EQ(loaded.web.take(), nullptr);
    const fs::path store = world_->shelf.adapter_store();
    EXPECT_TRUE(fs::exists(store / "corvane-policy-pack-qwen3.5-4b-fba-v1" / "fba-av2-policy.pack"));
    EXPECT_TRUE(fs::exists(store / "corvane-policy-pack-qwen3.5-4b-narrative-v3" / "n3-av1-policy.pack"));
    EXPECT_FALSE(fs::exists(store / "corvane-policy-pack-qwen3.5-4b-narrative-v2" / "n2-av2-policy.pack"));
    {
        std::lock_guard guard(packs_.last_error_lock);
        // The missing pack leaves its error behind although the other packs were stored in the
        // same run.
        EXPECT_EQ(packs_.last_error, "Download failed: HTTP 404");
    }
    EXPECT_EQ(announced(), (std::vector<std::string>{"idle"})); // no base installed

    // Stored packs are not fetched again.
    const auto stored_at = fs::last_write_time(store / "corvane-policy-pack-qwen3.5-4b-fba-v1" / "fba-av2-policy.pack");
    // With the served files gone, a second fetch of a stored pack could not succeed, and narrative
    // v2 stays missing. This run therefore stores nothing.
    fs::remove_all(folder_ / "www");
    // The first run emptied the loaded texts, so they are put back to see whether this run leaves
    // them.
    ASSERT_TRUE(prompts::install_prompt_pack(loaded, prompts::testing::full_pack()).has_value());
    packs_.running = true;
    run_policy_pack_fetch(*world_);
    EXPECT_EQ(fs::last_write_time(store / "corvane-policy-pack-qwen3.5-4b-fba-v1" / "fba-av2-policy.pack"), stored_at);
    // A run that stored nothing leaves the loaded texts alone.
    EXPECT_NE(loaded.summary.take(), nullptr);
    EXPECT_NE(loaded.web.take(), nullptr);
}

} // namespace
} // namespace corvane::downloads

namespace corvane::downloads {
namespace {

// The adapter fetch sweeps the store first, and the start-up schedules the
// same sweep off its own thread: a folder the registry no longer names goes,
// with the engine stopped before and every serving request dropped after;
// with nothing to sweep, the engine and the requests stay.
TEST_F(AiGenerationTest, TheFetchSweepsUnregisteredFoldersWithTheEngineStoppedFirst)
{
    sidecar::SidecarProcessState engine;
    inference::ServingRequests serving;
    world_->engine = inference::sweep_engine(engine, serving);
    // A request left from the row before stays as it is, since emplace() does not replace an
    // existing key.
    auto begun = [&] {
        std::lock_guard guard(serving.lock);
        serving.requests.emplace("held", std::make_shared<inference::BegunServingRequest>());
    };
    // Counts over all events since the start of the test, so a row has to compare the count before
    // and after.
    auto stops = [&] {
        int count = 0;
        for (auto& [name, payload] : events_.all())
            count += name == "sidecar-state-change" && payload.dump().find("Stopped to remove model files") != std::string::npos;
        return count;
    };
    // The registry names the v1 folder but not v0, and the stray is a plain file beside them. Only
    // the v0 folder may go.
    const fs::path kept = world_->shelf.adapter_store() / "corvane-tuned-qwen3.5-4b-fba-v1";
    const fs::path old = world_->shelf.adapter_store() / "corvane-tuned-qwen3.5-4b-fba-v0";
    const fs::path stray = world_->shelf.adapter_store() / "stray.part";
    struct Case {
        const char* what;
        bool unregistered;
        int stops;
        bool requests_left;
        bool scheduled = false;
    };
    for (const Case c : {Case{"nothing to sweep", false, 0, true}, Case{"an older generation's folder", true, 1, false},
                         Case{"scheduled, nothing to sweep", false, 0, true, true},
                         Case{"scheduled, an older generation's folder", true, 1, false, true}}) {
        SCOPED_TRACE(c.what);
        // Events and the generation add up over the rows, so each row is judged by the difference
        // alone.
        const int stops_before = stops();
        const auto generation_before = serving.generation.load();
        fs::create_directories(kept);
        std::ofstream(stray) << "x";
        if (c.unregistered) {
            fs::create_directories(old);
            // A file inside means the sweep has to remove a folder that is not empty.
            std::ofstream(old / "x-av0-adapter.gguf.cvenc") << "sealed";
        }
        begun();
        if (c.scheduled) {
            // The callback refers to this local promise, so the wait must end in the same block.
            // It also turns a sweep that never reports into a failure after a minute.
            std::promise<void> swept;
            auto finished = swept.get_future();
            schedule_adapter_store_sweep(*world_, [&] { swept.set_value(); });
            ASSERT_EQ(finished.wait_for(60s), std::future_status::ready) << "the sweep ran";
        } else {
            adapters_.running = true;
            run_adapter_fetch(*world_);
        }
        EXPECT_FALSE(fs::exists(old));
        EXPECT_TRUE(fs::exists(kept));
        EXPECT_TRUE(fs::exists(stray)) << "files in the store itself stay";
        EXPECT_EQ(stops() - stops_before, c.stops);
        std::lock_guard guard(serving.lock);
        EXPECT_EQ(serving.requests.contains("held"), c.requests_left);
        // A sweep that removes something raises the generation by exactly one; one that finds
        // nothing leaves it as it was.
        EXPECT_EQ(serving.generation.load() - generation_before, c.requests_left ? 0u : 1u);
    }
}

} // namespace
} // namespace corvane::downloads

