/*
 * Drops a finished request's entry from the shared table under that table's lock, and binds the
 * command through which the front end asks for it.
 */
#include "inference/end_serving_request.h"

#include <string>

#include "commands/command_table.h"

namespace corvane::inference {

void end_serving_request(ServingRequests& requests, std::string_view id)
{
    std::lock_guard lock(requests.lock);
    // Erasing by key does nothing when no entry matches, so ending a request twice is harmless.
    requests.requests.erase(std::string(id));
}

void register_serving_request_end_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("end_serving_request", Mode::Thread, arg<std::string>("id"), state<ServingRequests>("state"),
               [](std::string id, ServingRequests& requests) -> std::expected<void, std::string> {
                   end_serving_request(requests, id);
                   return {};
               });
}

} // namespace corvane::inference
