#pragma once
// An owned file descriptor, closed when it goes out of scope, and the text of
// an operating-system error as every file step of the backups reports it.
#include <unistd.h>

#include <utility>

#include "base/os_error.h"

namespace corvane::db {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

using platform::os_error_text;

} // namespace corvane::db
