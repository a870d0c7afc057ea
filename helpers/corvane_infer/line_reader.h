// Reads newline-ended lines from a file descriptor, each at most a given
// length: the rest of a longer line is skipped and the line reported as too
// long, so that one runaway line cannot exhaust the helper's memory.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::infer {

class LineReader {
public:
    enum class Result { Line, TooLong, End };

    LineReader(int fd, size_t max_line) : fd_(fd), max_line_(max_line) {}

    // The next line without its "\n" (and without a "\r" before it).
    Result next(std::string & line);

private:
    bool fill();

    int fd_;
    size_t max_line_;
    std::string buffer_;
    size_t start_ = 0;
    bool eof_ = false;
};

}  // namespace corvane::infer
