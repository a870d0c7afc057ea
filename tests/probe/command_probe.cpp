// The command probe: every bound command, called many times on a real data
// folder in a home of its own with arguments mutated from ones that read
// (wrong types, missing and extra keys, huge and negative numbers, long,
// unicode and NUL strings, path-like strings, ids of other records), in an
// order drawn from a fixed seed; then every task command K times at once,
// each burst followed by a snapshot that must still answer.
//
//   corvane-command-probe [--calls N] [--seed S] [--bound-seconds B] [--burst K] [--seconds T] [--dir D]
//
// Every call must answer within the bound; a call that does not is a finding
// (the probe goes on, and exits non-zero). Nothing may be written outside the
// home: the home sits alone in a folder of the probe's own, whose other
// contents are checked at the end, and the path-like strings name marker
// files that must not exist afterwards. Run it in a build with
// CORVANE_SANITIZE=address,undefined, inside a desktop session (the keyring).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/data_setup.h"
#include "app/event_sink.h"
#include "app/exit_requests.h"
#include "app/keep_awake.h"
#include "app/startup.h"
#include "app/state_registry.h"
#include "app/window_theme.h"
#include "commands/command_list.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "exports/chosen_folders.h"
#include "exports/export_save.h"
#include "exports/raw_data.h"
#include "platform/desktop_opener.h"
#include "platform/power_assertions.h"
#include "platform/window_appearance.h"

#include "probe_values.h"

namespace fs = std::filesystem;
using corvane::commands::Json;
using namespace corvane;

namespace {

using Clock = std::chrono::steady_clock;

// The desktop's parts, as the shell would give them, doing nothing but count.
struct CountingOpener final : platform::DesktopOpener {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::expected<void, std::string> open_file(const std::string& path) override
    {
        std::lock_guard lock(mutex);
        opened.push_back(path);
        return {};
    }
};

struct CountingAssertions final : platform::PowerAssertions {
    std::atomic<platform::AssertionId> next{1};
    std::expected<platform::AssertionId, std::string> create(platform::AssertionKind, std::string_view) override
    {
        return next++;
    }
    void release(platform::AssertionId) override {}
};

struct QuietAppearance final : platform::WindowAppearance {
    void prefer_dark(std::optional<bool>) override {}
};

struct CountingExits final : app::ExitRequests {
    std::atomic<int> asked{0};
    void request_exit(int) override { ++asked; }
};

struct CountingEvents final : app::EventSink {
    std::atomic<long> count{0};
    void emit(std::string_view, const nlohmann::json&) override { ++count; }
};

// One call's answer, waited for with a bound.
struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool ok = false;
    Json value;
};

struct Options {
    long calls = 100000;
    std::uint32_t seed = 20261228;
    int bound_seconds = 30;
    int burst = 40; // calls at once of each task command after the fuzzing
    long seconds = 0; // the fuzzing stops after this long, when not 0
    fs::path dir;
};

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--calls") options.calls = std::stol(value);
        else if (key == "--seed") options.seed = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "--bound-seconds") options.bound_seconds = std::stoi(value);
        else if (key == "--dir") options.dir = value;
        else if (key == "--burst") options.burst = std::stoi(value);
        else if (key == "--seconds") options.seconds = std::stol(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    if (options.dir.empty()) {
        char pattern[] = "/tmp/corvane-probe-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        options.dir = pattern;
    }
    return options;
}

// Every file below `root`, as relative paths.
std::set<std::string> files_below(const fs::path& root)
{
    std::set<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        found.insert(fs::relative(it->path(), root).string());
    }
    return found;
}

class Probe {
public:
    Probe(const Options& options, const fs::path& home) : options_(options), home_(home), random_(options.seed) {}

    void set_up()
    {
        context_ = app::build_app_context();
        app::check_and_record_identity(*context_);
        if (auto logging = app::start_logging(*context_); !logging.ok)
            std::fprintf(stderr, "[probe] logging did not start: %s\n", logging.error.c_str());
        app::register_state_objects(states_);
        states_.emplace<app::KeepAwakeState>(std::make_shared<CountingAssertions>());
        states_.emplace<app::WindowThemeState>(std::make_shared<QuietAppearance>());
        states_.emplace<exports::ExportSaveState>(opener_);
        states_.emplace<exports::OpenedFiles>();
        states_.emplace<exports::ChosenFolders>();
        states_.emplace<exports::RawDataExportParts>();
        states_.manage(std::static_pointer_cast<app::ExitRequests>(exits_));
        app::install_panic_hook();
        const std::string_view window = app::set_up_data(states_, *context_);
        if (window != app::kMainWindow) {
            std::fprintf(stderr, "[probe] the data folder did not open (window %.*s)\n", static_cast<int>(window.size()),
                         window.data());
            std::exit(2);
        }
        for (auto name : commands::production_command_table().bound_names()) names_.emplace_back(name);
        std::sort(names_.begin(), names_.end());
    }

    // Calls `name` once and waits for its answer within the bound.
    std::shared_ptr<Answer> call(const std::string& name, commands::CallArguments arguments, const std::string& window,
                                 std::vector<commands::RequestHeader> headers = {})
    {
        auto answer = start(name, std::move(arguments), window, std::move(headers));
        if (answer) settle(name, answer, std::chrono::seconds(options_.bound_seconds));
        return answer ? answer : std::make_shared<Answer>();
    }

    // Hands one call to the dispatcher; null when it does not know the name.
    std::shared_ptr<Answer> start(const std::string& name, commands::CallArguments arguments, const std::string& window,
                                  std::vector<commands::RequestHeader> headers = {})
    {
        auto answer = std::make_shared<Answer>();
        commands::CommandCall c;
        c.name = name;
        c.arguments = std::move(arguments);
        c.headers = std::move(headers);
        c.webview_label = window;
        c.reply = commands::ReplyChannel([answer](commands::CallOutcome outcome) {
            std::lock_guard lock(answer->mutex);
            if (answer->answered) std::fprintf(stderr, "[probe] a call was answered twice\n");
            answer->answered = true;
            answer->ok = outcome.ok;
            answer->value = std::move(outcome.value);
            answer->changed.notify_all();
        });
        {
            std::lock_guard lock(name_mutex_);
            current_name_ = name;
        }
        current_started_ = Clock::now().time_since_epoch().count();
        const bool known = commands::dispatch_command({states_, events_, *context_}, std::move(c));
        current_started_ = 0;
        if (!known) {
            std::fprintf(stderr, "[probe] %s is bound but the dispatcher does not know it\n", name.c_str());
            ++findings_;
            return nullptr;
        }
        ++calls_;
        ++per_command_[name];
        return answer;
    }

    // Waits for the answer of a started call until `deadline`; a call that
    // has none by then is a finding.
    bool settle(const std::string& name, const std::shared_ptr<Answer>& answer, Clock::duration bound)
    {
        std::unique_lock lock(answer->mutex);
        if (!answer->changed.wait_for(lock, bound, [&] { return answer->answered; })) {
            ++unanswered_;
            ++findings_;
            std::string shown = std::holds_alternative<Json>(arguments_shown_) ? std::get<Json>(arguments_shown_).dump() : "<bytes>";
            if (shown.size() > 300) shown = shown.substr(0, 300) + "...";
            std::fprintf(stderr, "[probe] FINDING: %s gave no answer in %lld ms (arguments %s)\n", name.c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()),
                         shown.c_str());
            unanswered_names_.insert(name);
            return false;
        }
        answer->ok ? ++resolved_ : ++rejected_;
        if (answer->ok) {
            resolved_names_.insert(name);
            harvest_ids(answer->value);
        }
        return true;
    }

    // Every task command called many times at once with its learnt
    // arguments, then a snapshot and the snapshot list: no burst of calls
    // may keep them from answering in their usual time.
    void burst(int per_command)
    {
        std::set<std::string> tasks;
        for (const auto& spec : commands::all_command_specs())
            if (spec.mode == commands::Mode::Task) tasks.emplace(spec.name);
        long started = 0;
        for (const auto& name : names_) {
            if (!tasks.contains(name) || probe::skipped_command(name) || name == "quit_app" || name == "restart_app") continue;
            std::vector<std::shared_ptr<Answer>> answers;
            arguments_shown_ = shapes_[name];
            for (int i = 0; i < per_command; ++i)
                if (auto answer = start(name, shapes_[name], "main")) answers.push_back(answer);
            started += static_cast<long>(answers.size());
            const auto deadline = Clock::now() + std::chrono::seconds(options_.bound_seconds);
            for (const auto& answer : answers) {
                if (!settle(name, answer, std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero()))) break;
            }
            for (const char* after : {"list_snapshots", "create_snapshot_now"}) {
                arguments_shown_ = shapes_[after];
                const auto asked = Clock::now();
                call(after, shapes_[after], "main");
                const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
                if (seconds > slowest_after_burst_) {
                    slowest_after_burst_ = seconds;
                    slowest_burst_ = name + " then " + after;
                }
            }
        }
        std::printf("[probe] burst: %ld calls of %zu task commands, %d at once; slowest snapshot answer after one: %.2f s (%s)\n",
                    started, tasks.size(), per_command, slowest_after_burst_, slowest_burst_.c_str());
    }

    // A thread-mode command runs on the calling thread: one that never
    // returns is reported by this watchdog, which then ends the run.
    void start_watchdog()
    {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const auto started = current_started_.load();
                if (started == 0) continue;
                const auto running = Clock::now().time_since_epoch().count() - started;
                if (running > std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(options_.bound_seconds * 4)).count()) {
                    std::string name;
                    {
                        std::lock_guard lock(name_mutex_);
                        name = current_name_;
                    }
                    std::fprintf(stderr, "[probe] FINDING: %s has held the calling thread for %d s; ending the run\n",
                                 name.c_str(), options_.bound_seconds * 4);
                    std::fflush(stderr);
                    std::_Exit(3);
                }
            }
        }).detach();
    }

    // Learns, from each command's own refusals, arguments that it reads.
    void learn_shapes()
    {
        for (const auto& name : names_) {
            if (probe::skipped_command(name)) continue;
            Json args = Json::object();
            probe::Learning learning;
            for (int step = 0; step < 40; ++step) {
                arguments_shown_ = args;
                auto answer = call(name, args, "main");
                if (name == "begin_raw_data_import") run_import(*answer);
                std::lock_guard lock(answer->mutex);
                if (!answer->answered || answer->ok || !answer->value.is_string()) break;
                if (!probe::mend_arguments(args, answer->value.get<std::string>(), learning)) break;
            }
            shapes_[name] = args;
        }
        std::printf("[probe] learnt argument shapes of %zu commands\n", shapes_.size());
    }

    void fuzz()
    {
        std::vector<std::string> callable;
        for (const auto& name : names_)
            if (!probe::skipped_command(name)) callable.push_back(name);
        std::uniform_int_distribution<std::size_t> pick(0, callable.size() - 1);
        const auto started = Clock::now();
        long last_report = 0;
        while (calls_ < options_.calls) {
            if (options_.seconds > 0 && Clock::now() - started > std::chrono::seconds(options_.seconds)) break;
            const std::string& name = callable[pick(random_)];
            probe::Mutation mutation = probe::mutate(shapes_[name], ids_, random_, home_);
            arguments_shown_ = mutation.arguments;
            const std::string window = (random_() % 50 == 0) ? "recovery" : "main";
            auto answer = call(name, std::move(mutation.arguments), window);
            if (name == "begin_raw_data_import") run_import(*answer);
            if (calls_ - last_report >= 10000) {
                last_report = calls_;
                const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
                std::printf("[probe] %ld calls, %.0f s, %ld findings\n", calls_.load(), seconds, findings_.load());
                std::fflush(stdout);
            }
        }
    }

    // A page that began a records import makes its calls with the import's
    // token and then finishes or cancels it, as the page does (every other
    // write is refused while it is open); now and then with a wrong token.
    void run_import(Answer& begun)
    {
        std::string token;
        {
            std::lock_guard lock(begun.mutex);
            if (!begun.answered || !begun.ok || !begun.value.is_string()) return;
            token = begun.value.get<std::string>();
        }
        ++imports_;
        static const std::array<std::string, 3> kImportCommands = {"import_student", "import_session",
                                                                  "import_planned_observation"};
        const int calls = static_cast<int>(random_() % 12);
        for (int i = 0; i < calls; ++i) {
            const bool inside = random_() % 4 != 0;
            const std::string& name = inside ? kImportCommands[random_() % kImportCommands.size()] : names_[random_() % names_.size()];
            if (name == "begin_raw_data_import" || probe::skipped_command(name)) continue;
            probe::Mutation mutation = probe::mutate(shapes_[name], ids_, random_, home_);
            arguments_shown_ = mutation.arguments;
            std::vector<commands::RequestHeader> headers;
            if (inside) headers.push_back({"x-records-import", random_() % 10 == 0 ? std::string("0000") : token});
            call(name, std::move(mutation.arguments), "main", std::move(headers));
        }
        const char* end = random_() % 2 == 0 ? "finish_raw_data_import" : "cancel_raw_data_import";
        arguments_shown_ = Json{{"token", token}};
        call(end, Json{{"token", token}}, "main");
    }

    // The probe's path-like strings name marker files: none may exist.
    void check_outside(const fs::path& outer, const std::set<std::string>& before)
    {
        for (const fs::path& folder : {fs::path("/tmp"), fs::path("/"), home_.parent_path().parent_path()}) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                if (entry.path().filename().string().find(probe::marker()) == std::string::npos) continue;
                ++findings_;
                std::fprintf(stderr, "[probe] FINDING: written outside the home: %s\n", entry.path().c_str());
            }
        }
        for (const auto& name : files_below(outer)) {
            if (name == "home" || name.starts_with("home/") || before.contains(name)) continue;
            ++findings_;
            std::fprintf(stderr, "[probe] FINDING: written outside the home: %s\n", (outer / name).c_str());
        }
        std::lock_guard lock(opener_->mutex);
        for (const auto& path : opener_->opened) {
            const auto relative = fs::path(path).lexically_normal().lexically_relative(home_);
            if (relative.empty() || relative.string().starts_with("..")) {
                ++findings_;
                std::fprintf(stderr, "[probe] FINDING: the desktop was asked to open %s, outside the home\n", path.c_str());
            }
        }
    }

    int report()
    {
        std::size_t covered = 0;
        for (const auto& name : names_)
            if (per_command_.contains(name)) ++covered;
        const double seconds = std::chrono::duration<double>(Clock::now() - began_).count();
        std::printf("[probe] seed %u: %ld calls in %.0f s, %ld resolved, %ld rejected, %ld unanswered; %zu of %zu bound "
                    "commands called, %zu of them answered with success at least once; %ld records imports run to their "
                    "end; %ld events; %d exit requests; %ld findings\n",
                    options_.seed, calls_.load(), seconds, resolved_, rejected_, unanswered_, covered, names_.size(),
                    resolved_names_.size(), imports_, events_.count.load(), exits_->asked.load(), findings_.load());
        for (const auto& name : names_)
            if (!per_command_.contains(name)) std::printf("[probe] not called: %s\n", name.c_str());
        for (const auto& name : unanswered_names_) std::printf("[probe] unanswered: %s\n", name.c_str());
        return findings_ == 0 ? 0 : 1;
    }

private:
    void harvest_ids(const Json& value, int depth = 0)
    {
        if (depth > 6) return;
        if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                const std::string& key = it.key();
                if (it->is_string() && (key == "id" || key.ends_with("Id") || key.ends_with("_id"))) {
                    if (ids_.size() < 4000) ids_.push_back(it->get<std::string>());
                    else ids_[random_() % ids_.size()] = it->get<std::string>();
                } else if (it->is_structured()) {
                    harvest_ids(*it, depth + 1);
                }
            }
        } else if (value.is_array()) {
            std::size_t seen = 0;
            for (const auto& item : value) {
                if (++seen > 50) break;
                harvest_ids(item, depth + 1);
            }
        }
    }

    const Options& options_;
    fs::path home_;
    std::mt19937 random_;
    std::unique_ptr<app::AppContext> context_;
    app::StateRegistry states_;
    CountingEvents events_;
    std::shared_ptr<CountingOpener> opener_ = std::make_shared<CountingOpener>();
    std::shared_ptr<CountingExits> exits_ = std::make_shared<CountingExits>();
    std::vector<std::string> names_;
    std::map<std::string, Json> shapes_;
    std::vector<std::string> ids_;
    commands::CallArguments arguments_shown_;
    std::map<std::string, long> per_command_;
    std::set<std::string> unanswered_names_;
    std::set<std::string> resolved_names_; // commands that answered with success at least once
    Clock::time_point began_ = Clock::now();
    std::atomic<long> calls_{0};
    std::atomic<long> findings_{0};
    long resolved_ = 0;
    long imports_ = 0;
    long rejected_ = 0;
    long unanswered_ = 0;
    std::atomic<Clock::rep> current_started_{0};
    std::mutex name_mutex_;
    double slowest_after_burst_ = 0;
    std::string slowest_burst_;
    std::string current_name_; // of the call running on this thread, for the watchdog
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse_options(argc, argv);
    const fs::path outer = fs::absolute(options.dir);
    const fs::path home = outer / "home";
    fs::create_directories(home / "tmp");
    ::chmod(home.c_str(), 0700);
    // Everything the application finds through the environment is inside the home.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
    fs::current_path(home);
    const std::set<std::string> before = files_below(outer);

    std::printf("[probe] home %s, seed %u, %ld calls, bound %d s per call\n", home.c_str(), options.seed, options.calls,
                options.bound_seconds);
    Probe probe(options, home);
    probe.set_up();
    probe.start_watchdog();
    probe.learn_shapes();
    probe.fuzz();
    probe.burst(options.burst);
    probe.check_outside(outer, before);
    const int status = probe.report();
    std::fflush(stdout);
    // The runtime's threads may still run a task the probe gave up on: the
    // process ends without tearing the states down under them.
    std::_Exit(status);
}
