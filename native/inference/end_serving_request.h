#pragma once
// Ending a serving request: the front end says an AI task it began is over.
#include <string_view>

#include "inference/serving_requests.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::inference {

// Forgets the request with this id; an id that is not registered is no error.
void end_serving_request(ServingRequests& requests, std::string_view id);

// end_serving_request
void register_serving_request_end_commands(commands::CommandTable& table);

} // namespace corvane::inference
