// Request bodies are read with a bound: a body past the limit is refused
// after reading one byte more than the limit, never read whole.
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell/scheme_response.h"

namespace corvane::shell::testing {
namespace {

// An input stream over a text of the given size. The stream reads the text's bytes in place
// without copying them, so the text has to outlive it: the constructor fills the text first, and
// the destructor releases the stream before the members go.
struct MemoryBody {
    explicit MemoryBody(std::size_t size) : text(size, 'x')
    {
        stream = g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
    }
    ~MemoryBody() { g_object_unref(stream); }
    goffset consumed() const { return g_seekable_tell(G_SEEKABLE(stream)); }

    std::string text;
    GInputStream* stream;
};

TEST(RequestBody, ReadsUpToTheLimitAndStopsJustPastIt)
{
    constexpr std::size_t limit = 200'000; // not a multiple of the read size
    // The limit itself is still accepted, as is an empty body.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, limit - 1, limit}) {
        MemoryBody body(size);
        auto read = read_request_body(body.stream, limit);
        ASSERT_TRUE(read.has_value()) << size;
        EXPECT_EQ(read->size(), size);
    }
    for (std::size_t size : {limit + 1, limit * 50}) {
        MemoryBody body(size);
        EXPECT_EQ(read_request_body(body.stream, limit), std::nullopt) << size;
        // Bodies of 200,001 and 10,000,000 bytes both stop at 200,001: one extra byte is enough to
        // tell too long from an exact fit.
        EXPECT_EQ(body.consumed(), static_cast<goffset>(limit + 1)) << size;
    }
    // No stream counts as an empty body, not as a refusal.
    EXPECT_EQ(read_request_body(nullptr, limit), std::string());
}

TEST(RequestBody, ADeclaredLengthIsHeldOnceWithoutRegrowing)
{
    constexpr std::size_t limit = 8'000'000;
    const std::size_t size = 3'000'000; // a regrown text would hold 4 MiB
    struct Case {
        std::optional<std::uint64_t> declared;
        bool held_once;
    };
    // The last case declares 32,000,000 bytes, four times the limit, for a body of 3,000,000: the
    // read succeeds, but the space held must stay near 8,000,000.
    const Case cases[] = {{size, true}, {std::nullopt, false}, {std::uint64_t{limit} * 4, true}};
    for (const auto& c : cases) {
        MemoryBody body(size);
        auto read = read_request_body(body.stream, limit, c.declared);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, body.text);
        // The 64 bytes leave room for the string rounding its capacity up.
        if (c.held_once && c.declared == size) EXPECT_LE(read->capacity(), size + 64);
        else if (c.held_once) EXPECT_LE(read->capacity(), limit + 64) << "never more than the limit";
        else EXPECT_GT(read->capacity(), size + size / 8) << "without a length the text grows by doubling";
    }
    MemoryBody over(limit + 10);
    EXPECT_EQ(read_request_body(over.stream, limit, limit + 10), std::nullopt);
}

} // namespace
} // namespace corvane::shell::testing
