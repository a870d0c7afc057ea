#pragma once
// The shell's own thread for commands that run on the calling thread.
//
// A database command such as a list of 100,000 sessions runs for hundreds of
// milliseconds; run on the GTK main thread it would freeze every window for
// that long. The shell therefore delivers such calls to one thread of its
// own, in the order the pages made them, each run to completion before the
// next, exactly as the main thread ran them. Nothing on that thread calls
// GTK or WebKit: replies go back to the main thread (PendingRequest), events
// through the event sink, which posts them there too. Commands that drive
// windows or the application run on the main thread, still in call order:
// the queue hands them over and waits until they have run.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace corvane::shell {

// Calling-thread commands that drive windows, menus or the application's
// run loop, and so stay on the main thread.
bool drives_windows(std::string_view command);

class CommandQueue {
public:
    using Job = std::move_only_function<void()>;

    CommandQueue();
    // Stops taking jobs; a job still running finishes on its own.
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Any thread. Jobs run one at a time, in the order they were posted.
    void post(Job job);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool stopping = false;
    };
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

// Runs `job` on the GTK main thread and returns once it has run. Called on
// the main thread itself, it just runs the job.
void run_on_main_thread_and_wait(std::move_only_function<void()> job);

} // namespace corvane::shell
