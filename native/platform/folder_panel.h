#pragma once
// The desktop's folder chooser behind a small interface: a screen asks it for
// a folder (directories only, under a title the screen gives) and learns the
// folder the user chose, or that they cancelled. The shell supplies GTK's
// chooser; tests answer with a double.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace corvane::platform {

struct FolderPanelRequest {
    std::string title;
    // A folder to start in; empty for the user's documents.
    std::string default_path;
};

// The chosen absolute folder, nullopt when the user cancelled, or why the
// chooser could not be shown.
using FolderPanelAnswer = std::expected<std::optional<std::string>, std::string>;

class FolderPanel {
public:
    virtual ~FolderPanel() = default;
    // Shows the chooser; `answer` is called once, possibly much later.
    virtual void ask(const FolderPanelRequest& request, std::function<void(FolderPanelAnswer)> answer) = 0;
};

} // namespace corvane::platform
