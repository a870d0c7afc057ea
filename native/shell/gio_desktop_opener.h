#pragma once
// Opens a file with the desktop's default application for its type, through
// GIO (the desktop's MIME associations, or the portal inside a sandbox).
#include "platform/desktop_opener.h"

namespace corvane::shell {

class GioDesktopOpener final : public platform::DesktopOpener {
public:
    std::expected<void, std::string> open_file(const std::string& path) override;
};

} // namespace corvane::shell
