#pragma once
// The desktop's save panel behind a small interface: the export code asks it
// for a destination and learns the path the user chose, or that they
// cancelled. The shell supplies the desktop's own panel (the portal's where
// the desktop has one); tests answer with a double.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct SavePanelFilter {
    std::string name;                    // shown in the panel, e.g. "Corvane file"
    std::vector<std::string> extensions; // without the dot, e.g. "corvane"
};

struct SavePanelRequest {
    // A file name, or a folder and file name, proposed to the user.
    std::string default_path;
    std::vector<SavePanelFilter> filters;
};

// The chosen absolute path, nullopt when the user cancelled, or why the panel
// could not be shown.
using SavePanelAnswer = std::expected<std::optional<std::string>, std::string>;

class SavePanel {
public:
    virtual ~SavePanel() = default;
    // Shows the panel; `answer` is called once, possibly much later.
    virtual void ask(const SavePanelRequest& request, std::function<void(SavePanelAnswer)> answer) = 0;
};

} // namespace corvane::platform
