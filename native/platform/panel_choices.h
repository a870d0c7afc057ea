#pragma once
// The paths the save and open panels handed out in this process. A path the
// page names is written or read only when a panel of this process gave it
// out, compared in its resolved form (the canonical folder plus the file
// name) as well as the form the panel gave.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/desktop_opener.h"

namespace corvane::app {
class StateRegistry;
}

namespace corvane::platform {

// The paths a panel handed out in this process, as the panel gave them and
// as they resolved then, and which of them a save has written.
class ExportScope {
public:
    // A path the user picked in the panel.
    void admit(const std::string& chosen);
    bool allows(const std::string& path) const;
    void mark_saved(const std::string& path);
    bool was_saved(const std::string& path) const;

private:
    mutable std::mutex lock_;
    std::set<std::string, std::less<>> admitted_;
    std::set<std::string, std::less<>> saved_;
};

// The save panel's paths, and the desktop opener that shows saved files.
struct ExportSaveState {
    explicit ExportSaveState(std::shared_ptr<DesktopOpener> opener) : opener(std::move(opener)) {}
    ExportScope scope;
    std::shared_ptr<DesktopOpener> opener;
};

// The files the open panel handed out in this process.
struct OpenedFiles {
    ExportScope scope;
};

// The canonical folder of `path` joined with its file name; an error text
// when the folder cannot be resolved.
std::expected<std::string, std::string> resolved_destination(const std::string& path);

// Whether a panel of this process handed the path out.
using PathChosen = std::function<bool(const std::string& path)>;

// Whether the open panel of this process handed the path out; nothing is,
// where no panel runs.
PathChosen opened_through_panel(const app::StateRegistry& states);

} // namespace corvane::platform
