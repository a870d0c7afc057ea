// Kill trials of a mix of writes through the commands: a process opens a
// real data folder the way the application does and makes writes (students
// created, renamed and deleted, settings, sessions created, updated and
// deleted, records imports finished or cancelled), telling its parent of each
// before the call and again once it was answered with success. The parent
// kills it with SIGKILL at moments spread over the run, again and again, and
// after each kill a fresh process opens the folder and checks every
// acknowledged write: each record is as the last acknowledged write left it,
// or as the one write still in flight would leave it.
//
//   corvane-write-mix-trial [--trials N] [--seed S] [--dir D]
//
// Prints the trials, the acknowledged writes and the lost ones; exits
// non-zero when one is lost or a database fails its integrity check.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/data_setup.h"
#include "app/event_sink.h"
#include "app/startup.h"
#include "app/state_registry.h"
#include "commands/dispatcher.h"
#include "platform/keychain.h"

extern char** environ;

namespace fs = std::filesystem;
using corvane::commands::Json;
using namespace corvane;

namespace {

// The database key in a private file of the trial's home: every process of
// the trial opens the same folder without a Secret Service.
class FileKeychain final : public platform::KeychainOps {
public:
    explicit FileKeychain(fs::path file) : file_(std::move(file)) {}
    std::expected<void, std::string> set_password(std::string_view secret) override
    {
        const fs::path staged = file_.string() + ".new";
        const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return std::unexpected(std::string("cannot write the key file"));
        const bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!written || ::rename(staged.c_str(), file_.c_str()) != 0) return std::unexpected(std::string("cannot store the key"));
        return {};
    }
    std::expected<std::optional<db::SecretText>, std::string> get_password() override
    {
        std::ifstream in(file_, std::ios::binary);
        if (!in) return std::optional<db::SecretText>{};
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::optional<db::SecretText>(db::SecretText(text));
    }
    std::expected<void, std::string> delete_password() override
    {
        fs::remove(file_);
        return {};
    }

private:
    fs::path file_;
};

// The application's start, without a window: context, states, the data folder.
struct OpenApp {
    explicit OpenApp(const fs::path& home)
    {
        context = app::build_app_context();
        app::check_and_record_identity(*context);
        app::register_state_objects(states);
        app::DataSetupOptions options;
        options.keychain = std::make_shared<FileKeychain>(home / "database-key");
        if (app::set_up_data(states, *context, options) != app::kMainWindow) {
            std::fprintf(stderr, "[write-mix] the data folder did not open\n");
            std::_Exit(2);
        }
    }

    // One call and its answer (thread-mode calls answer before dispatch returns).
    std::pair<bool, Json> call(const std::string& name, Json args, std::vector<commands::RequestHeader> headers = {})
    {
        std::optional<commands::CallOutcome> got;
        commands::CommandCall c;
        c.name = name;
        c.arguments = std::move(args);
        c.headers = std::move(headers);
        c.webview_label = "main";
        c.reply = commands::ReplyChannel([&got](commands::CallOutcome outcome) { got = std::move(outcome); });
        commands::dispatch_command({states, events, *context}, std::move(c));
        if (!got) return {false, Json("no answer")};
        return {got->ok, std::move(got->value)};
    }

    std::unique_ptr<app::AppContext> context;
    app::StateRegistry states;
    app::NullEventSink events;
};

void say(const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(0);
}

// One write: what the log says of it, and the call.
struct Write {
    std::string line; // "kind id value"
    std::string command;
    Json args;
    std::vector<commands::RequestHeader> headers;
};

// The child: writes until it is killed. Ids carry the trial's number, so
// that every trial's records stay apart.
int run_writer(const fs::path& home, int trial, std::uint32_t seed)
{
    OpenApp app(home);
    std::mt19937 random(seed + static_cast<std::uint32_t>(trial));
    const std::string t = "t" + std::to_string(trial);
    const std::string anchor = t + "-anchor";
    if (!app.call("create_student", {{"id", anchor}, {"name", "Anchor"}}).first) return 3;
    say("student " + anchor + " Anchor");
    std::vector<std::string> students, sessions;
    for (long n = 0;; ++n) {
        const std::string id = t + "-" + std::to_string(n);
        const std::string value = "v" + std::to_string(n);
        std::vector<Write> writes;
        const unsigned roll = random() % 100;
        if (roll < 20 || students.empty()) {
            writes.push_back({"student " + id + " " + value, "create_student", {{"id", id}, {"name", value}}, {}});
            students.push_back(id);
        } else if (roll < 32) {
            const std::string& s = students[random() % students.size()];
            writes.push_back({"student " + s + " " + value, "update_student", {{"id", s}, {"updates", {{"name", value}}}}, {}});
        } else if (roll < 38) {
            const std::size_t at = random() % students.size();
            writes.push_back({"student " + students[at] + " -", "delete_student", {{"id", students[at]}}, {}});
            students.erase(students.begin() + static_cast<long>(at));
        } else if (roll < 52) {
            const std::string key = "probe." + t + ".k" + std::to_string(random() % 8);
            writes.push_back({"setting " + key + " " + value, "set_setting", {{"key", key}, {"value", value}}, {}});
        } else if (roll < 66 || sessions.empty()) {
            writes.push_back({"session " + id + " -none-", "create_session",
                              {{"id", id}, {"studentId", anchor}, {"studentName", "Anchor"}, {"date", "2026-03-01"}, {"method", "ABC"}},
                              {}});
            sessions.push_back(id);
        } else if (roll < 86) {
            const std::string& s = sessions[random() % sessions.size()];
            writes.push_back({"session " + s + " " + value, "update_session", {{"id", s}, {"updates", {{"phase", value}}}}, {}});
        } else if (roll < 92) {
            const std::size_t at = random() % sessions.size();
            writes.push_back({"session " + sessions[at] + " -", "delete_session", {{"id", sessions[at]}}, {}});
            sessions.erase(sessions.begin() + static_cast<long>(at));
        } else {
            // A records import of three students, finished or cancelled: its
            // students are acknowledged with the finish, and never by a cancel.
            auto begun = app.call("begin_raw_data_import", Json::object());
            if (!begun.first) return 4;
            const std::string token = begun.second.get<std::string>();
            const bool finish = random() % 2 == 0;
            std::string members;
            for (int k = 0; k < 3; ++k) {
                const std::string sid = id + "-i" + std::to_string(k);
                Json student = {{"id", sid}, {"name", value}, {"groupId", nullptr}, {"createdAt", "2026-01-05T10:00:00.000Z"},
                                {"updatedAt", "2026-01-05T10:10:00.000Z"}};
                if (!app.call("import_student", {{"student", student}}, {{"x-records-import", token}}).first) return 5;
                members += " " + sid;
                if (finish) students.push_back(sid);
            }
            // A write from outside the import meanwhile is refused, or kept
            // whatever becomes of the import.
            const std::string outside = "probe." + t + ".during";
            say("try setting " + outside + " " + value);
            if (app.call("set_setting", {{"key", outside}, {"value", value}}).first) say("ok");
            else say("refused");
            say("try import " + value + (finish ? " finish" : " cancel") + members);
            auto ended = app.call(finish ? "finish_raw_data_import" : "cancel_raw_data_import", {{"token", token}});
            if (!ended.first) return 6;
            say("ok");
            continue;
        }
        for (auto& write : writes) {
            say("try " + write.line);
            auto answer = app.call(write.command, write.args, write.headers);
            say(answer.first ? "ok" : "refused");
        }
    }
}

// What the log says each record must be: the last acknowledged value, or
// the value of the write in flight when the process was killed.
struct Expected {
    std::map<std::string, std::vector<std::string>> allowed; // "kind id" -> values
    long acknowledged = 0;
};

void read_log(const std::string& log, Expected& expected)
{
    std::istringstream lines(log);
    std::string line, pending;
    auto apply = [&](const std::string& entry, bool in_flight) {
        std::istringstream words(entry);
        std::string kind, id, value;
        words >> kind >> id;
        std::getline(words, value);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        std::vector<std::pair<std::string, std::string>> effects;
        if (kind == "import") {
            // "import vN finish|cancel id id id"
            std::istringstream rest(value);
            std::string how, sid;
            rest >> how;
            while (rest >> sid)
                effects.push_back({"student " + sid, how == "finish" ? id : std::string("-")});
        } else {
            effects.push_back({kind + " " + id, value});
        }
        for (const auto& [key, v] : effects) {
            auto& allowed = expected.allowed[key];
            if (in_flight) {
                if (allowed.empty()) allowed.push_back("-"); // never written before
                allowed.push_back(v);
            } else {
                allowed = {v};
            }
        }
    };
    while (std::getline(lines, line)) {
        if (line.starts_with("try ")) {
            pending = line.substr(4);
        } else if (line == "ok" && !pending.empty()) {
            apply(pending, false);
            ++expected.acknowledged;
            pending.clear();
        } else if (line == "refused") {
            pending.clear();
        } else if (line.starts_with("student ")) {
            apply(line, false); // the anchor, before the loop
        }
    }
    if (!pending.empty()) apply(pending, true);
}

// The verifier: opens the folder and checks every record the log names.
int run_verifier(const fs::path& home, const fs::path& expected_file)
{
    OpenApp app(home);
    std::ifstream in(expected_file);
    std::string id;
    long checked = 0, lost = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind >> id;
        std::vector<std::string> allowed;
        for (std::string v; words >> v;) allowed.push_back(v);
        std::string found = "-";
        if (kind == "student") {
            auto got = app.call("get_student", {{"id", id}});
            if (got.first && got.second.is_object()) found = got.second.value("name", "?");
        } else if (kind == "session") {
            auto got = app.call("get_session", {{"id", id}});
            if (got.first && got.second.is_object())
                found = got.second.contains("phase") && got.second["phase"].is_string() ? got.second["phase"].get<std::string>()
                                                                                          : "-none-";
        } else if (kind == "setting") {
            auto got = app.call("get_setting", {{"key", id}});
            if (got.first && got.second.is_string()) found = got.second.get<std::string>();
        }
        ++checked;
        if (std::find(allowed.begin(), allowed.end(), found) == allowed.end()) {
            ++lost;
            std::fprintf(stderr, "[write-mix] LOST: %s %s is %s, expected one of:%s\n", kind.c_str(), id.c_str(), found.c_str(),
                         line.substr(kind.size() + id.size() + 1).c_str());
        }
    }
    std::printf("checked %ld lost %ld\n", checked, lost);
    return lost == 0 ? 0 : 1;
}

struct Child {
    pid_t pid = 0;
    int out = -1;
};

Child spawn_self(const std::vector<std::string>& arguments)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::_Exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> owned{exe};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::_Exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

std::string read_all(int fd)
{
    std::string output;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return output;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--writer") {
        ::setenv("XDG_DATA_HOME", (fs::path(args[1]) / "share").c_str(), 1);
        return run_writer(args[1], std::stoi(args[2]), static_cast<std::uint32_t>(std::stoul(args[3])));
    }
    if (args.size() == 3 && args[0] == "--verify") {
        ::setenv("XDG_DATA_HOME", (fs::path(args[1]) / "share").c_str(), 1);
        return run_verifier(args[1], args[2]);
    }
    int trials = 20;
    std::uint32_t seed = 20261228;
    fs::path dir;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--trials") trials = std::stoi(args[i + 1]);
        else if (args[i] == "--seed") seed = static_cast<std::uint32_t>(std::stoul(args[i + 1]));
        else if (args[i] == "--dir") dir = args[i + 1];
    }
    if (dir.empty()) {
        char pattern[] = "/tmp/corvane-write-mix-XXXXXX";
        if (!::mkdtemp(pattern)) return 2;
        dir = pattern;
    }
    const fs::path home = fs::absolute(dir);
    fs::create_directories(home);
    ::chmod(home.c_str(), 0700);

    std::mt19937 random(seed);
    // Kill moments spread over a run's first 1.5 s, past the start-up (the
    // first trial opens, keys and migrates a new folder).
    std::uniform_int_distribution<int> delay_ms(20, 1500);
    Expected expected;
    long lost_total = 0;
    int failed = 0;
    std::string log;
    for (int trial = 0; trial < trials; ++trial) {
        const int delay = delay_ms(random);
        Child writer = spawn_self({"--writer", home.string(), std::to_string(trial), std::to_string(seed)});
        std::string output;
        std::thread reader([&] { output = read_all(writer.out); });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(writer.pid, SIGKILL);
        int status = 0;
        ::waitpid(writer.pid, &status, 0);
        reader.join();
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
            std::fprintf(stderr, "[write-mix] trial %d: the writer ended by itself (status %d)\n", trial, status);
            ++failed;
        }
        // A line cut by the kill was never fully told: it is dropped.
        if (auto end = output.rfind('\n'); end != std::string::npos) output.resize(end + 1);
        else output.clear();
        const long before = expected.acknowledged;
        read_log(output, expected);

        const fs::path expected_file = home / "expected.txt";
        {
            std::ofstream out(expected_file);
            for (const auto& [key, values] : expected.allowed) {
                out << key;
                for (const auto& v : values) out << ' ' << v;
                out << '\n';
            }
        }
        Child verifier = spawn_self({"--verify", home.string(), expected_file.string()});
        const std::string verdict = read_all(verifier.out);
        ::waitpid(verifier.pid, &status, 0);
        long checked = 0, lost = 0;
        std::sscanf(verdict.c_str(), "checked %ld lost %ld", &checked, &lost);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || checked == 0) ++failed;
        lost_total += lost;
        std::printf("[write-mix] trial %d: killed after %d ms, %ld writes acknowledged, %ld records checked, %ld lost\n", trial,
                    delay, expected.acknowledged - before, checked, lost);
        std::fflush(stdout);
    }
    std::printf("[write-mix] %d trials, %ld acknowledged writes, %ld lost, %d failed\n", trials, expected.acknowledged,
                lost_total, failed);
    return lost_total == 0 && failed == 0 ? 0 : 1;
}
