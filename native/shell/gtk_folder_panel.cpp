/*
 * Asks for one folder through the shared open panel and passes on its path, or an empty optional
 * when the reply is null or an empty string, so callers see a single form of "nothing chosen".
 */
#include "shell/gtk_folder_panel.h"

#include <utility>

#include "shell/gtk_open_panel.h"

namespace corvane::shell {

void GtkFolderPanel::ask(const platform::FolderPanelRequest& request, std::function<void(platform::FolderPanelAnswer)> answer)
{
    OpenPanelRequest open;
    open.directory = true;
    open.title = request.title;
    open.default_path = request.default_path;
    ask_open_location(parent_, open, [answer = std::move(answer)](nlohmann::json chosen) {
        if (chosen.is_string() && !chosen.get_ref<const std::string&>().empty())
            return answer(std::optional<std::string>(chosen.get<std::string>()));
        answer(std::optional<std::string>());
    });
}

} // namespace corvane::shell
