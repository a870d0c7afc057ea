#pragma once
// The configuration carried inside the executable (filled in by config/).
#include <string>

namespace corvane::config {

struct AppConfig {
    std::string product_name = "Corvane";
    std::string version = "1.0.4";
    std::string bundle_identifier = "com.corvane.app";
};

} // namespace corvane::config
