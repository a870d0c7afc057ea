// list_models from its dispatch to its reply (target <= 20 ms), over a
// models folder as a practitioner's looks after some use: one base model
// installed, the other half downloaded (its part file and part manifest),
// adapter folders with their stored files and a prepared-adapter folder.
// Once with this build's catalogue, through the production command table,
// and once with a catalogue that also holds the composite models of a
// published registry. The baseline is a task command with an empty body
// that takes the same hop to the blocking pool: the dispatch and reply
// path without the listing.
#include <fstream>
#include <future>

#include <benchmark/benchmark.h>

#include "app/all_commands.h"
#include "base/async_runtime.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "bench_folder.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "config/app_context.h"
#include "downloads/adapter_store.h"
#include "downloads/model_catalogue.h"
#include "downloads/model_shelf.h"
#include "downloads/model_download.h"
#include "downloads/part_manifest.h"
#include "downloads/tests/registry_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using commands::Json;

void write_file(const fs::path& path, std::uint64_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "GGUF";
    fs::resize_file(path, size); // sparse: the listing reads metadata only
}

// One installed base, one half-downloaded, and every composite's adapter
// folder with its stored file (and the prepared copies beside them).
void furnish_models_folder(const downloads::ModelShelf& shelf)
{
    const auto& bases = shelf.catalogue;
    write_file(shelf.models_folder / *bases[0].gguf_file, *bases[0].size_bytes);
    write_file(downloads::part_file_path(shelf.models_folder, *bases[1].gguf_file), *bases[1].size_bytes);
    std::uint64_t half = *bases[1].size_bytes / 16;
    (void)downloads::write_part_manifest(downloads::part_manifest_path(shelf.models_folder, *bases[1].gguf_file),
                                         {*bases[1].size_bytes, {half, half, half, half, half, half, half, half}});
    for (const auto& entry : shelf.catalogue) {
        if (!entry.adapter) continue;
        for (const auto& adapter : shelf.adapters) {
            if (adapter.name != *entry.adapter || !adapter.gguf) continue;
            std::string file = fs::path(adapter.gguf->artifact.url).filename().string();
            write_file(shelf.adapter_store() / downloads::entry_folder_name(entry.name) / (file + ".cvenc"),
                       adapter.gguf->artifact.bytes);
            write_file(shelf.models_folder / ".adapter-plain" / downloads::entry_folder_name(entry.name) / file,
                       adapter.gguf->artifact.bytes);
        }
    }
}

// The shelf of a build whose registry names three fine-tuned adapters on
// the small base, in this run's models folder.
const downloads::ModelShelf& registry_shelf()
{
    static const downloads::ModelShelf* shelf = [] {
        using namespace testing::registry_fixture;
        auto registry = downloads::build_adapter_registry(valid_document().dump(), pinned_bases());
        auto* made = new downloads::ModelShelf;
        made->catalogue = pinned_bases();
        made->catalogue.insert(made->catalogue.end(), registry->composite_entries.begin(),
                               registry->composite_entries.end());
        made->adapters = registry->adapters;
        made->models_folder = bench::bench_folder() / "registry-models";
        furnish_models_folder(*made);
        return made;
    }();
    return *shelf;
}

// This build's shelf (the production catalogue and models folder).
void furnish_production_shelf()
{
    static bool furnished = [] {
        bench::bench_folder();
        auto shelf = downloads::current_model_shelf();
        if (shelf) {
            // The adapter folders a registry build would leave behind too.
            downloads::ModelShelf with_adapters = registry_shelf();
            with_adapters.models_folder = shelf->models_folder;
            furnish_models_folder(with_adapters);
        }
        return shelf.has_value();
    }();
    (void)furnished;
}

constexpr commands::CommandSpec kListingCommands[] = {{"list_models", commands::Mode::Task},
                                                      {"empty_blocking_task", commands::Mode::Task}};

// list_models bound as the production table binds it, over the registry shelf.
const commands::CommandTable& listing_table()
{
    static const commands::CommandTable* table = [] {
        auto* t = new commands::CommandTable(kListingCommands);
        t->bind("list_models", commands::Mode::Task, [] {
            auto job = []() -> std::expected<Json, std::string> { return downloads::list_model_listings(registry_shelf()); };
            return runtime::run_blocking(std::move(job));
        });
        t->bind("empty_blocking_task", commands::Mode::Task, [] {
            auto job = []() -> std::expected<Json, std::string> { return Json::array(); };
            return runtime::run_blocking(std::move(job));
        });
        return t;
    }();
    return *table;
}

// Calls the command once per iteration and waits for its reply.
void call_until_replied(benchmark::State& state, const commands::CommandTable& table, const char* name)
{
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    std::size_t reply_bytes = 0;
    for (auto _ : state) {
        std::promise<commands::CallOutcome> replied;
        commands::CommandCall call;
        call.name = name;
        call.reply = commands::ReplyChannel([&replied](commands::CallOutcome outcome) { replied.set_value(std::move(outcome)); });
        commands::dispatch_command_in(table, {states, events, context}, std::move(call));
        auto outcome = replied.get_future().get();
        if (!outcome.ok) {
            state.SkipWithError("the command failed");
            break;
        }
        // The reply as the page receives it is part of the call.
        reply_bytes = commands::reply_body_text(outcome).size();
    }
    state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}

void BM_ListModelsCommand(benchmark::State& state)
{
    furnish_production_shelf();
    call_until_replied(state, commands::production_command_table(), "list_models");
}
BENCHMARK(BM_ListModelsCommand)->Unit(benchmark::kMicrosecond);

void BM_ListModelsCommandWithRegistry(benchmark::State& state)
{
    registry_shelf();
    call_until_replied(state, listing_table(), "list_models");
}
BENCHMARK(BM_ListModelsCommandWithRegistry)->Unit(benchmark::kMicrosecond);

void BM_EmptyBlockingTaskCommand(benchmark::State& state) { call_until_replied(state, listing_table(), "empty_blocking_task"); }
BENCHMARK(BM_EmptyBlockingTaskCommand)->Unit(benchmark::kMicrosecond);

} // namespace
