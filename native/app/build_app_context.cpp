// Kept apart from the rest of start-up: it is the one place that pulls in
// the generated table of embedded front-end files.
#include <stdexcept>

#include "app/context_builder.h"
#include "app/startup.h"

namespace corvane::app {

std::unique_ptr<AppContext> build_app_context()
{
    return build_app_context_with([] {
        auto config = config::embedded_app_config();
        // A configuration that does not hold together is a build fault: it
        // ends the context thread the way any other fault there does.
        if (!config) throw std::runtime_error("the embedded configuration is invalid: " + config.error());
        AppContext context;
        context.config = std::move(*config);
        context.assets = config::generated_embedded_assets();
        return context;
    });
}

} // namespace corvane::app
