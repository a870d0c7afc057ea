// Kept apart from the rest of start-up: it is the one place that pulls in
// the generated table of embedded front-end files.
#include "app/context_builder.h"
#include "app/startup.h"

namespace corvane::app {

std::unique_ptr<AppContext> build_app_context()
{
    return build_app_context_with([] {
        AppContext context;
        context.assets = config::generated_embedded_assets();
        return context;
    });
}

} // namespace corvane::app
