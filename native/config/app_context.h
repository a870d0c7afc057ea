#pragma once
// The read-only application context, built once at start-up on its own
// thread: the embedded configuration and the embedded front-end files.
#include "config/app_config.h"
#include "config/embedded_assets.h"

namespace corvane::app {

struct AppContext {
    config::AppConfig config;
    config::EmbeddedAssets assets;
};

} // namespace corvane::app
