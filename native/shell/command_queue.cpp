#include "shell/command_queue.h"

#include <array>

#include <glib.h>

#include "shell/scheme_response.h"

namespace corvane::shell {

bool drives_windows(std::string_view command)
{
    // Menus, the exit handshake, quitting, handing a file or its folder to
    // the desktop, the desktop's idle inhibitor and the windows' light or dark
    // chrome all go through GTK.
    static constexpr std::array<std::string_view, 10> kWindowCommands = {
        "set_menu_state", "request_app_exit", "ack_exit_request", "startup_quit", "open_saved_pdf",
        "open_export_folder", "open_speech_model_folder", "open_models_folder", "set_keep_screen_awake",
        "set_window_theme",
    };
    for (auto name : kWindowCommands) {
        if (name == command) return true;
    }
    return false;
}

CommandQueue::CommandQueue() : shared_(std::make_shared<Shared>())
{
    // The thread keeps the shared part alive by itself, so that a queue
    // dropped while a job waits for the main thread never leaves it dangling.
    std::thread(run, shared_).detach();
}

CommandQueue::~CommandQueue()
{
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->jobs.clear();
    shared_->wake.notify_all();
}

void CommandQueue::post(Job job)
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return; // dropped: its reply channel answers the call
    shared_->jobs.push_back(std::move(job));
    shared_->wake.notify_one();
}

void CommandQueue::run(std::shared_ptr<Shared> shared)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            if (shared->stopping) return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        job();
    }
}

void run_on_main_thread_and_wait(std::move_only_function<void()> job)
{
    if (on_main_thread()) {
        job();
        return;
    }
    struct Hop {
        std::move_only_function<void()> job;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    };
    auto hop = std::make_shared<Hop>();
    hop->job = std::move(job);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto& hop = **static_cast<std::shared_ptr<Hop>*>(data);
            hop.job();
            hop.job = nullptr;
            std::lock_guard lock(hop.mutex);
            hop.done = true;
            hop.done_cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Hop>(hop), [](gpointer data) { delete static_cast<std::shared_ptr<Hop>*>(data); });
    std::unique_lock lock(hop->mutex);
    hop->done_cv.wait(lock, [&] { return hop->done; });
}

} // namespace corvane::shell
