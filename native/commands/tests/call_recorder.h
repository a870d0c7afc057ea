/*
 * Hands out command calls whose reply channel appends each outcome to a list inside the recorder,
 * which the test then reads. One mutex guards that list, so replies may arrive from worker threads
 * while the test counts, copies or waits. The channel keeps a plain pointer to the recorder, so
 * the recorder must stay alive and in place until the last reply is in.
 */
#pragma once
// Builds command calls for tests and records every reply they get.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_call.h"

namespace corvane::testing {

class CallRecorder {
public:
    commands::CommandCall call(std::string name, commands::CallArguments arguments = commands::Json::object(),
                               std::vector<commands::RequestHeader> headers = {}, std::string label = "main",
                               commands::ReplyForm form = commands::ReplyForm::Tree,
                               std::shared_ptr<commands::ReplyParts> parts = nullptr)
    {
        commands::CommandCall c;
        c.name = std::move(name);
        c.arguments = std::move(arguments);
        c.headers = std::move(headers);
        c.webview_label = std::move(label);
        c.reply = commands::ReplyChannel([this](commands::CallOutcome outcome) {
            std::lock_guard lock(mutex_);
            replies_.push_back(std::move(outcome));
            changed_.notify_all();
        }, form, std::move(parts));
        return c;
    }

    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }

    std::vector<commands::CallOutcome> replies() const
    {
        std::lock_guard lock(mutex_);
        return replies_;
    }

    // Waits until `n` replies arrived. The limit only keeps a broken build
    // from hanging the suite; it is not a timing check.
    bool wait_for(std::size_t n) const
    {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so replies that came earlier count too. False
        // means that fewer than n were there when the limit ran out.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return replies_.size() >= n; });
    }

    commands::CallOutcome only() const
    {
        std::lock_guard lock(mutex_);
        // Throws on no reply as well as on two or more, so a doubled reply cannot pass as one.
        if (replies_.size() != 1) throw std::runtime_error("expected exactly one reply, got " + std::to_string(replies_.size()));
        return replies_.front();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<commands::CallOutcome> replies_;
};

} // namespace corvane::testing
