/*
 * Feeds a LineReader from a pipe in small pieces and checks the lines it gives back, with a limit
 * of 32 bytes.
 */
#include "line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

namespace corvane::infer {
namespace {

TEST(LineReader, SplitsLinesAndSkipsOverlongOnes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The 100 x's exceed the limit and give TooLong, after which reading goes on with "second".
    // The 30 y's fit. The carriage return is stripped, and "last" counts as a line although no
    // newline follows it.
    const std::string input = "first\r\n" + std::string(100, 'x') + "\nsecond\n\n" + std::string(30, 'y') + "\nlast";
    std::thread writer([&] {
        // Small writes, so that lines arrive in pieces.
        for (size_t i = 0; i < input.size(); i += 7) {
            const auto n = std::min<size_t>(7, input.size() - i);
            ASSERT_EQ(::write(fds[1], input.data() + i, n), static_cast<ssize_t>(n));
        }
        ::close(fds[1]);
    });
    LineReader reader(fds[0], 32);
    using R = LineReader::Result;
    const std::pair<R, std::string> want[] = {
        {R::Line, "first"}, {R::TooLong, ""}, {R::Line, "second"}, {R::Line, ""},
        {R::Line, std::string(30, 'y')}, {R::Line, "last"}, {R::End, ""}, {R::End, ""},
    };
    for (const auto & [result, text] : want) {
        std::string line;
        ASSERT_EQ(reader.next(line), result) << text;
        if (result == R::Line) {
            EXPECT_EQ(line, text);
        }
    }
    writer.join();
    ::close(fds[0]);
}

}  // namespace
}  // namespace corvane::infer
