// The model manager's commands over a real models folder: listing with
// installation states, deletion with its refusals, the bytes a part manifest
// records, a composite model's download, and the commands as the production
// dispatcher answers them.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/all_commands.h"
#include "app/startup.h"
#include "app/tests/fresh_home.h"
#include "base/event_sink.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "config/app_context.h"
#include "downloads/adapter_store.h"
#include "downloads/model_shelf.h"
#include "downloads/part_manifest.h"
#include "downloads/tests/loopback_servers.h"
#include "downloads/tests/model_file.h"
#include "downloads/tests/registry_fixture.h"
#include "http_client/http_client.h"
#include "inference/model_commands.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing::registry_fixture;
using namespace std::chrono_literals;

const char* kSmallFile = "Qwen_Qwen3.5-4B-Q4_K_M.gguf";
const char* kLargeFile = "Qwen_Qwen3.5-9B-Q4_K_M.gguf";
const char* kFbaFolder = "corvane-tuned-qwen3.5-4b-fba-v1";

// The fixture registry plus an fba adapter on the 9B base.
Json two_base_document()
{
    Json document = valid_document();
    document["adapters"].push_back(adapter("qwen3.5-9b-fba-v1", "fba", arm("qwen3.5:9b", kLargeSha, "l-av1-adapter.gguf", 1)));
    document["composites"].push_back(composite("qwen3.5-9b-fba-v1"));
    document["policy_packs"].push_back(pack("qwen3.5-9b-fba-v1", "l-av2-policy.pack"));
    return document;
}

class ModelCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("model-commands");
        auto registry = build_adapter_registry(two_base_document().dump(), pinned_bases());
        ASSERT_TRUE(registry) << registry.error();
        shelf_.catalogue = pinned_bases();
        shelf_.catalogue.insert(shelf_.catalogue.end(), registry->composite_entries.begin(),
                                registry->composite_entries.end());
        shelf_.adapters = registry->adapters;
        shelf_.models_folder = folder_ / "models";
        fs::create_directories(shelf_.models_folder);
        engine_ = std::make_shared<sidecar::SidecarProcessState>();
    }
    void TearDown() override { fs::remove_all(folder_); }

    void touch(const fs::path& path, const std::string& text = "x")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    fs::path stored_adapter(const std::string& folder, const std::string& file)
    {
        // The stored name the catalogue's presence check reads.
        return shelf_.adapter_store() / folder / (file + ".cvenc");
    }
    Json listing(const std::string& name)
    {
        for (auto& item : list_model_listings(shelf_))
            if (item["name"] == name) return item;
        ADD_FAILURE() << name << " is not listed";
        return {};
    }
    std::expected<void, std::string> remove(const std::string& name)
    {
        return inference::delete_catalogue_model(name, shelf_, {*engine_, downloads_, fetch_, events_});
    }

    fs::path folder_;
    ModelShelf shelf_;
    std::shared_ptr<sidecar::SidecarProcessState> engine_;
    DownloadState downloads_;
    AdapterFetchState fetch_;
    testing::RecordingEvents events_;
};

TEST_F(ModelCommandsTest, AnEmptyRegistryListsTheBaseModelsOnly)
{
    shelf_.catalogue = inference::builtin_models();
    shelf_.adapters.clear();
    corvane::testing::write_model_stand_in(shelf_.models_folder / kLargeFile);
    Json listings = list_model_listings(shelf_);
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[0]["name"], "qwen3.5:4b");
    EXPECT_EQ(listings[0]["status"], "not_downloaded");
    EXPECT_EQ(listings[1]["status"], "available");
    for (auto& item : listings) EXPECT_FALSE(item.contains("file_problem")) << item["name"];
    for (auto& item : listings) {
        EXPECT_EQ(item["user_selectable"], true);
        EXPECT_EQ(item["runtime"], "llama_cpp");
        EXPECT_EQ(item["template"], "chatml");
        EXPECT_EQ(item["sampling"]["num_ctx"], 4096);
        for (auto key : {"base_model", "adapter_size_mb", "base_installed"}) EXPECT_FALSE(item.contains(key)) << key;
    }
    EXPECT_EQ(listings[0]["size_mb"], 3013);
    EXPECT_EQ(listings[0]["think_suppression"], "empty_think_prefill");
}

TEST_F(ModelCommandsTest, AFileThatIsNotTheModelsIsNamedAndNotUsed)
{
    shelf_.catalogue = inference::builtin_models();
    shelf_.catalogue[1].sha256_hash = std::string(64, 'b');
    shelf_.adapters.clear();
    const std::string folder = shelf_.models_folder.string();
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const fs::path&)> place;
        std::string problem; // empty: the model is available
    };
    const std::vector<Case> cases = {
        {"too small", kSmallFile, [](const fs::path& p) { std::ofstream(p) << "weights"; },
         std::string(kSmallFile) + " in " + folder +
             " is the wrong file for Corvane Lookout: it has 7 bytes instead of 3,013,027,808. Replace it with the "
             "model's own file, then try again."},
        {"the pinned size", kSmallFile, [](const fs::path& p) { corvane::testing::write_model_stand_in(p); }, ""},
        {"the size but another digest", kLargeFile, [](const fs::path& p) { corvane::testing::write_model_stand_in(p); },
         std::string(kLargeFile) + " in " + folder +
             " is the wrong file for Corvane Compass: its SHA-256 digest differs from that of the model's file. "
             "Replace it with the model's own file, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(shelf_.models_folder / c.file);
        c.place(shelf_.models_folder / c.file);
        Json item = listing(c.file == std::string(kSmallFile) ? "qwen3.5:4b" : "qwen3.5:9b");
        EXPECT_EQ(item["status"], c.problem.empty() ? "available" : "not_downloaded");
        EXPECT_EQ(item.value("file_problem", ""), c.problem);
    }
}

TEST_F(ModelCommandsTest, ACompositeIsAvailableOnlyWithItsBaseAndItsAdapter)
{
    const std::string fba = "corvane-tuned:qwen3.5-4b-fba-v1";
    Json item = listing(fba);
    EXPECT_EQ(item["status"], "not_downloaded");
    EXPECT_EQ(item["base_model"], "qwen3.5:4b");
    EXPECT_EQ(item["base_installed"], false);
    EXPECT_EQ(item["adapter_size_mb"], 85); // 84,954,503 bytes, rounded up
    EXPECT_EQ(item["user_selectable"], false);

    touch(stored_adapter(kFbaFolder, "fba-av1-adapter.gguf")); // adapter without its base
    EXPECT_EQ(listing(fba)["status"], "not_downloaded");

    touch(shelf_.models_folder / kSmallFile);
    item = listing(fba);
    EXPECT_EQ(item["base_installed"], true);
    EXPECT_EQ(item["status"], "available");

    fs::remove(stored_adapter(kFbaFolder, "fba-av1-adapter.gguf")); // base without its adapter
    item = listing(fba);
    EXPECT_EQ(item["status"], "not_downloaded");
    EXPECT_EQ(item["base_installed"], true);
}

TEST_F(ModelCommandsTest, ACompositeWhoseAdapterHasNoArmForItsRuntimeShowsNoAdapterFacts)
{
    shelf_.adapters[0].gguf.reset();
    Json item = listing("corvane-tuned:qwen3.5-4b-fba-v1");
    EXPECT_EQ(item["status"], "not_downloaded");
    for (auto key : {"base_model", "adapter_size_mb", "base_installed"}) EXPECT_FALSE(item.contains(key)) << key;
}

TEST_F(ModelCommandsTest, DeletingABaseRemovesItsFilesAndTheAdaptersBuiltOnIt)
{
    touch(shelf_.models_folder / kSmallFile);
    touch(shelf_.models_folder / (std::string(kSmallFile) + ".part"));
    touch(shelf_.models_folder / (std::string(kSmallFile) + ".part.json"));
    touch(shelf_.models_folder / kLargeFile);
    touch(stored_adapter(kFbaFolder, "fba-av1-adapter.gguf"));
    touch(stored_adapter("corvane-tuned-qwen3.5-4b-narrative-v3", "n3-av3-adapter.gguf"));
    touch(stored_adapter("corvane-tuned-qwen3.5-9b-fba-v1", "l-av1-adapter.gguf"));
    touch(shelf_.adapter_store() / "corvane-policy-pack-qwen3.5-4b-fba-v1" / "fba-av2-policy.pack");
    // Something outside the store that a link inside it points at.
    touch(folder_ / "outside" / "keep.txt");
    fs::create_directory_symlink(folder_ / "outside", shelf_.adapter_store() / "corvane-tuned-qwen3.5-4b-narrative-v2");

    ASSERT_TRUE(remove("qwen3.5:4b"));
    EXPECT_FALSE(fs::exists(shelf_.models_folder / kSmallFile));
    EXPECT_FALSE(fs::exists(shelf_.models_folder / (std::string(kSmallFile) + ".part")));
    EXPECT_FALSE(fs::exists(shelf_.models_folder / (std::string(kSmallFile) + ".part.json")));
    EXPECT_FALSE(fs::exists(shelf_.adapter_store() / kFbaFolder));
    EXPECT_FALSE(fs::exists(shelf_.adapter_store() / "corvane-tuned-qwen3.5-4b-narrative-v3"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(shelf_.adapter_store() / "corvane-tuned-qwen3.5-4b-narrative-v2")));
    EXPECT_TRUE(fs::exists(folder_ / "outside" / "keep.txt")); // nothing removed through the link
    EXPECT_TRUE(fs::exists(shelf_.models_folder / kLargeFile));
    EXPECT_TRUE(fs::exists(shelf_.adapter_store() / "corvane-tuned-qwen3.5-9b-fba-v1"));
    EXPECT_TRUE(fs::exists(shelf_.adapter_store() / "corvane-policy-pack-qwen3.5-4b-fba-v1"));
    // The engine was stopped for the removal.
    bool stopped = false;
    for (auto& [name, payload] : events_.all())
        stopped = stopped || (name == "sidecar-state-change" && payload.dump().find("Stopped to remove model files") != std::string::npos);
    EXPECT_TRUE(stopped);

    // Again, with nothing left: succeeds, so that a failed deletion can be retried.
    EXPECT_TRUE(remove("qwen3.5:4b"));
}

TEST_F(ModelCommandsTest, DeletionRefusals)
{
    EXPECT_EQ(remove("qwen9").error(), "Unknown model: qwen9");
    EXPECT_EQ(remove("corvane-tuned:qwen3.5-4b-fba-v1").error(),
              "corvane-tuned:qwen3.5-4b-fba-v1 is an adapter; delete its base model to remove it");

    touch(shelf_.models_folder / kSmallFile);
    const std::string in_progress = "An AI model download is in progress. Delete this model after it finishes.";
    {
        std::lock_guard fetching(fetch_.fetch_lock); // an adapter is being fetched
        EXPECT_EQ(remove("qwen3.5:4b").error(), in_progress);
    }
    // Refused without stopping the engine.
    for (auto& [name, payload] : events_.all()) EXPECT_NE(name, "sidecar-state-change");

    // A download of this model, or of a composite on it, runs.
    for (const char* running : {"qwen3.5:4b", "corvane-tuned:qwen3.5-4b-narrative-v2"}) {
        downloads_.download_lock.lock_for(running);
        EXPECT_EQ(remove("qwen3.5:4b").error(), in_progress) << running;
        downloads_.download_lock.unlock();
    }
    EXPECT_TRUE(fs::exists(shelf_.models_folder / kSmallFile));

    // A download of another model does not stand in the way.
    downloads_.download_lock.lock_for("qwen3.5:9b");
    EXPECT_TRUE(remove("qwen3.5:4b"));
    downloads_.download_lock.unlock();
    EXPECT_FALSE(fs::exists(shelf_.models_folder / kSmallFile));
}

TEST_F(ModelCommandsTest, RecordedBytesComeFromAManifestWithItsPartFile)
{
    EXPECT_EQ(recorded_model_bytes("qwen9", shelf_).error(), "Unknown model: qwen9");
    EXPECT_EQ(recorded_model_bytes("qwen3.5:4b", shelf_), 0u);
    EXPECT_EQ(recorded_model_bytes("corvane-tuned:qwen3.5-4b-fba-v1", shelf_), 0u); // no file of its own
    const std::uint64_t size = *shelf_.catalogue[0].size_bytes;
    ASSERT_TRUE(write_part_manifest(part_manifest_path(shelf_.models_folder, kSmallFile),
                                    PartManifest{size, {1000, 0, 2000, 0, 0, 0}}));
    // Without its part file the manifest resumes nothing: a fresh start.
    EXPECT_EQ(recorded_model_bytes("qwen3.5:4b", shelf_), 0u);
    touch(part_file_path(shelf_.models_folder, kSmallFile));
    EXPECT_EQ(recorded_model_bytes("qwen3.5:4b", shelf_), 3000u);
}

// A composite model's download over loopback: the base first, then the
// adapter check, under both locks in their order.
class CompositeDownloadTest : public ModelCommandsTest {
protected:
    void SetUp() override
    {
        ModelCommandsTest::SetUp();
        authority_.emplace(folder_ / "ca");
        http_client::trust_certificate_authorities(authority_->ca());
        fs::create_directories(folder_ / "www");
        testing::write_generated_file(folder_ / "www" / "base.gguf", kBaseSize, 21);
        const std::string sha = testing::sha256_of(folder_ / "www" / "base.gguf");
        nginx_.emplace(*authority_, folder_ / "www", folder_ / "nginx", "2m");
        // A small base, pinned as the registry's identity says.
        Json document = two_base_document();
        for (auto& item : document["adapters"])
            if (item["gguf"]["base_model"] == "qwen3.5:4b") item["gguf"]["base_identity"]["GgufSha256"] = sha;
        // The narrative v3 adapter is served too.
        testing::write_generated_file(folder_ / "www" / "n3-av3-adapter.gguf", kAdapterSize, 22);
        for (auto& item : document["adapters"]) {
            if (item["name"] != "corvane-adapter:qwen3.5-4b-narrative-v3") continue;
            item["gguf"]["artifact"] = {{"url", nginx_->url("/files/n3-av3-adapter.gguf")},
                                        {"sha256", testing::sha256_of(folder_ / "www" / "n3-av3-adapter.gguf")},
                                        {"bytes", kAdapterSize}};
        }
        auto bases = pinned_bases();
        bases[0].sha256_hash = sha;
        bases[0].size_bytes = kBaseSize;
        bases[0].download_url = nginx_->url("/files/base.gguf");
        auto registry = build_adapter_registry(document.dump(), bases);
        ASSERT_TRUE(registry) << registry.error();
        shelf_.catalogue = bases;
        shelf_.catalogue.insert(shelf_.catalogue.end(), registry->composite_entries.begin(),
                                registry->composite_entries.end());
        shelf_.adapters = registry->adapters;
    }
    std::expected<void, std::string> download(const std::string& name)
    {
        ModelDownloadContext context{downloads_, events_, shelf_.models_folder, timing_};
        return download_catalogue_model(name, shelf_, context, fetch_, [this] { ++fetch_starts_; });
    }

    static constexpr std::uint64_t kBaseSize = 12'000'000;
    static constexpr std::uint64_t kAdapterSize = 1'500'000;
    int fetch_starts_ = 0;
    std::optional<testing::TestAuthority> authority_;
    std::optional<testing::Nginx> nginx_;
    testing::ProxyEnvironment no_proxy_variables_;
    TransferTiming timing_{2s, 20ms, 100ms, 2};
};

TEST_F(CompositeDownloadTest, FetchesAMissingBaseAndFindsTheStoredAdapter)
{
    const std::string fba = "corvane-tuned:qwen3.5-4b-fba-v1";
    touch(stored_adapter(kFbaFolder, "fba-av1-adapter.gguf"));
    auto result = download(fba);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(fs::exists(shelf_.models_folder / kSmallFile));
    EXPECT_EQ(events_.statuses(), (std::vector<std::string>{"starting:0", "verifying:12000000", "complete:12000000"}));
    EXPECT_EQ(listing(fba)["status"], "available");
    // The fine-tuned path's files are looked after once the model is there.
    EXPECT_EQ(fetch_starts_, 1);

    // With the base there, a second composite on it downloads only its adapter,
    // followed like a model download.
    const std::string narrative = "corvane-tuned:qwen3.5-4b-narrative-v3";
    auto fetched = download(narrative);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(events_.statuses().size(), 3u); // no second base download
    EXPECT_EQ(listing(narrative)["status"], "available");
    EXPECT_EQ(downloads_.total_bytes.load(), kAdapterSize);
    EXPECT_EQ(fs::file_size(stored_adapter("corvane-tuned-qwen3.5-4b-narrative-v3", "n3-av3-adapter.gguf")), kAdapterSize);
    EXPECT_EQ(fetch_starts_, 2);
}

TEST_F(CompositeDownloadTest, ABaseOtherThanTheAdaptersIsNotBuiltOn)
{
    // A base file on disk that is not the one the adapter was built against.
    touch(shelf_.models_folder / kSmallFile, "another build of the base");
    auto result = download("corvane-tuned:qwen3.5-4b-narrative-v3");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Base model qwen3.5:4b on disk does not match the artifact this adapter was built against "
                              "(hash mismatch). Re-download Corvane Lookout and retry.");
    EXPECT_FALSE(fs::exists(shelf_.adapter_store() / "corvane-tuned-qwen3.5-4b-narrative-v3"));
}

TEST_F(CompositeDownloadTest, ACompositeWaitsForTheAdapterFetch)
{
    fs::copy_file(folder_ / "www" / "base.gguf", shelf_.models_folder / kSmallFile);
    touch(stored_adapter(kFbaFolder, "fba-av1-adapter.gguf"));
    std::unique_lock fetching(fetch_.fetch_lock);
    auto pending = std::async(std::launch::async, [&] { return download("corvane-tuned:qwen3.5-4b-fba-v1"); });
    // It holds the download lock and waits for the fetch lock; a deletion
    // of its base meanwhile is refused.
    while (downloads_.download_lock.try_lock()) downloads_.download_lock.unlock();
    EXPECT_EQ(remove("qwen3.5:4b").error(),
              "An AI model download is in progress. Delete this model after it finishes.");
    fetching.unlock();
    auto result = pending.get();
    EXPECT_TRUE(result) << result.error();
}

TEST(ModelCommands, AnswerThroughTheProductionDispatcher)
{
    testing::FreshHome home;
    app::StateRegistry states;
    testing::RecordingEvents events;
    app::AppContext context;
    app::register_state_objects(states);
    auto call = [&](const char* name, commands::Json arguments = commands::Json::object()) {
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states, events, context}, recorder.call(name, std::move(arguments))));
        EXPECT_TRUE(recorder.wait_for(1));
        return recorder.only();
    };

    auto listed = call("list_models");
    ASSERT_TRUE(listed.ok) << listed.value;
    ASSERT_EQ(listed.value.size(), 2u);
    EXPECT_EQ(listed.value[1]["name"], "qwen3.5:9b");

    EXPECT_EQ(call("check_download_progress", {{"name", "qwen3.5:4b"}}).value, 0);
    auto unknown = call("check_download_progress", {{"name", "gpt"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "Unknown model: gpt");

    // A build that names no model server says so, and which file goes where.
    const auto models = inference::models_dir();
    ASSERT_TRUE(models);
    auto downloaded = call("download_model", {{"name", "qwen3.5:4b"}});
    EXPECT_FALSE(downloaded.ok);
    EXPECT_EQ(downloaded.value, "This build of Corvane has no model server to download AI models from. Copy the "
                                "file Qwen_Qwen3.5-4B-Q4_K_M.gguf into " +
                                    models->string() + ", then come back here: Corvane finds it there.");
    auto folder = call("models_folder");
    EXPECT_TRUE(folder.ok);
    EXPECT_EQ(folder.value, (commands::Json{{"path", models->string()}, {"downloads", false}}));
    EXPECT_EQ(call("download_model", {{"name", "gpt"}}).value, "Unknown model: gpt");

    auto deleted = call("delete_model", {{"name", "qwen3.5:9b"}});
    EXPECT_TRUE(deleted.ok) << deleted.value;
    EXPECT_EQ(call("delete_model", {{"name", "gpt"}}).value, "Unknown model: gpt");

    // A cancel with nothing running is kept only for calls already waiting:
    // the next download runs (and fails on the missing server, not on the cancel).
    auto cancelled = call("cancel_download");
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value, nullptr);
    EXPECT_TRUE(call("download_model", {{"name", "qwen3.5:4b"}}).value.get<std::string>().starts_with(kNoModelServerText));
}

} // namespace
} // namespace corvane::downloads
