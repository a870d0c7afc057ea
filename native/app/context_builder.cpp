/*
 * Runs a caller's factory on a thread with a chosen stack size and hands the finished context
 * back. The caller's ContextJob carries the factory in and the context or failure text out;
 * joining the thread before reading it is what makes sharing it without a lock correct.
 */
#include "app/context_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

#include "base/panic_hook.h"

namespace corvane::app {
namespace {

struct ContextJob {
    const std::function<AppContext()>* make = nullptr;
    std::unique_ptr<AppContext> context;
    bool panicked = false;
    std::string panic_message;
};

void* build_context_thread(void* raw)
{
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->context = std::make_unique<AppContext>((*job->make)());
    } catch (...) {
        // An exception leaving a thread's start routine would terminate the process, so it is
        // turned into text for the caller to print.
        job->panicked = true;
        job->panic_message = describe_exception(std::current_exception());
    }
    return nullptr;
}

// The pthread calls return their error code instead of setting errno, so it is passed in.
[[noreturn]] void thread_creation_failed(int code)
{
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(code), code);
    std::fflush(stderr);
    std::exit(101);
}

} // namespace

std::unique_ptr<AppContext> build_app_context_with(const std::function<AppContext()>& make, std::size_t stack_bytes)
{
    ContextJob job;
    job.make = &make;

    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0) thread_creation_failed(rc);
    if (int rc = pthread_attr_setstacksize(&attributes, stack_bytes); rc != 0) {
        pthread_attr_destroy(&attributes);
        thread_creation_failed(rc);
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, build_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0) thread_creation_failed(rc);
    // Linux limits thread names to 15 characters; this one has 11.
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);

    if (job.panicked) {
        std::fprintf(stderr, "[corvane] creating the generated application context panicked: %s\n",
                     job.panic_message.c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(job.context);
}

} // namespace corvane::app
