#pragma once
// Finishing a WebKit scheme request with a status, headers and a body, and
// carrying a reply made on another thread back to the GTK main thread.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "commands/json_writer.h"

namespace corvane::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    HeaderList headers;
    // A long reply's text in parts for the page's pending call `reply_call`,
    // which go to the page before the response (then status 202, empty
    // body) finishes the request.
    std::vector<std::string> reply_parts{};
    std::uint64_t reply_call = 0;
    bool reply_parts_are_arrays = false; // each part an array of elements, else pieces of one text
};

// Must run on the GTK main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// Moves a long successful reply's body into parts for the page's call
// `call` (see ipc_protocol.h). Any thread: the text is cut where the reply
// was made, not on the main thread. A list's writer may give the commas
// between its elements, where it is cut without being read again.
void send_long_reply_as_parts(SchemeResponse& response, std::uint64_t call,
                              std::span<const std::size_t> element_commas = {});

class PartDelivery;

// A request whose answer may come from any thread. It is finished at most
// once, always on the main thread; the reference to the request is dropped
// there as well, since WebKit objects belong to that thread.
class PendingRequest : public std::enable_shared_from_this<PendingRequest> {
public:
    explicit PendingRequest(WebKitURISchemeRequest* request);
    ~PendingRequest();
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // Main thread, before the call runs, on a request held by a shared
    // pointer: where a long list may send parts
    // to the page's call `call` while it is written. The call's answer
    // (finish) then carries the elements after them, or a failure, which the
    // page takes in place of the parts.
    std::shared_ptr<commands::ReplyParts> parts_for_call(std::uint64_t call);

    // Any thread. A second answer is ignored.
    void finish(SchemeResponse response);

private:
    // Ends a reply some of whose parts went already; false when none did.
    bool finish_after_parts(SchemeResponse& response);
    std::shared_ptr<PartDelivery> delivery_for_parts();

    WebKitURISchemeRequest* request_;
    std::atomic<bool> answered_{false};
    std::uint64_t call_ = 0;
    std::shared_ptr<commands::ReplyParts> parts_;
    std::mutex streamed_mutex_;
    std::shared_ptr<PartDelivery> streamed_; // guarded by streamed_mutex_
};

// The body of a request as a stream, or null when it has none. When the
// engine fails while handing the body over (it does for blob bodies, which it
// can resolve only in its network process), `engine_failed` is set and the
// request must be refused: the failure is caught instead of ending the
// process. Main thread only.
GInputStream* request_body_stream(WebKitURISchemeRequest* request, bool& engine_failed);

// Reads a request body stream to its end, or stops as soon as it is longer
// than `limit` bytes and gives nullopt: a body past the limit is never read
// whole. Null streams give an empty body. With the length the request
// declares, the text is made that large at once (never more than the limit),
// so that a large body is not copied again and again as it grows.
std::optional<std::string> read_request_body(GInputStream* stream, std::size_t limit,
                                             std::optional<std::uint64_t> declared = std::nullopt);
// The same, as bytes: a body of bytes goes to its command as it was read.
std::optional<std::vector<std::uint8_t>> read_request_bytes(GInputStream* stream, std::size_t limit,
                                                            std::optional<std::uint64_t> declared = std::nullopt);

bool on_main_thread();

} // namespace corvane::shell
