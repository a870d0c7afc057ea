/*
 * Closes the held descriptor before another replaces it; -1 means that none is held.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace corvane::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this check a self-move would close the descriptor it should keep.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace corvane::platform
