/*
 * Cuts a byte stream into lines through one buffer. next() searches the unread bytes, from start_
 * on, and calls fill() for more until a line end or the end of input turns up. Once a line has
 * passed the limit its bytes are dropped as they come, so the buffer stays bounded.
 */
#include "line_reader.h"

#include <cerrno>
#include <unistd.h>

namespace corvane::infer {

bool LineReader::fill() {
    if (eof_) {
        return false;
    }
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    char chunk[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read error other than EINTR ends the input for good, just as a return of 0 does.
        eof_ = true;
        return false;
    }
}

LineReader::Result LineReader::next(std::string & line) {
    bool skipping = false;
    size_t searched = start_;
    while (true) {
        const size_t newline = buffer_.find('\n', searched);
        if (newline != std::string::npos) {
            const size_t begin = start_;
            start_ = newline + 1;
            // The limit counts a closing "\r" too: with a limit of 5, "abcde\r\n" measures 6 and
            // is too long.
            if (skipping || newline - begin > max_line_) {
                return Result::TooLong;
            }
            size_t end = newline;
            if (end > begin && buffer_[end - 1] == '\r') {
                --end;
            }
            line.assign(buffer_, begin, end - begin);
            return Result::Line;
        }
        if (buffer_.size() - start_ > max_line_) {
            // Keep nothing of a line that is too long; read on to its end.
            skipping = true;
            buffer_.clear();
            start_ = 0;
        }
        // Remembered so that bytes already searched are not searched again once more arrive.
        const size_t scanned = buffer_.size() - start_;
        if (!fill()) {
            if (skipping) {
                return Result::TooLong;
            }
            if (buffer_.size() > start_) {
                // A last line without its line end still counts.
                line.assign(buffer_, start_, std::string::npos);
                buffer_.clear();
                start_ = 0;
                return Result::Line;
            }
            return Result::End;
        }
        searched = start_ + scanned;  // fill() may have moved the unread bytes to the front
    }
}

}  // namespace corvane::infer
