#pragma once
// Handing a file to the desktop's default application for its type, behind a
// small interface so that the checks before it are tested without a desktop.
#include <expected>
#include <string>

namespace corvane::platform {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // Opens the file at the absolute `path` (a folder in the file manager);
    // the error is the desktop's text.
    virtual std::expected<void, std::string> open_file(const std::string& path) = 0;
};

} // namespace corvane::platform
