// The shipped program's deployment: its build settings, fixed when it was
// compiled. It defines `deployment` and nothing else, so that a test program
// that links a definition of its own never pulls this one in as well.
#include "config/blank_separated.h"
#include "config/build_settings.h"
#include "config/deployment.h"

namespace corvane::config {

namespace {

// "name=digest name=digest" (checked when configured).
std::vector<ServedModel> served_from_setting(std::string_view setting)
{
    std::vector<ServedModel> served;
    for (const auto& pair : blank_separated(setting)) {
        auto equals = pair.rfind('=');
        if (equals != std::string::npos) served.push_back({pair.substr(0, equals), pair.substr(equals + 1), std::nullopt});
    }
    return served;
}

Deployment from_build_settings()
{
    namespace bs = build_settings;
    Deployment deployment;
    deployment.model_base_url = std::string(bs::model_base_url);
    deployment.served_models = served_from_setting(bs::model_digests);
    deployment.speech_model_hub_url = std::string(bs::speech_model_hub_url);
    deployment.update_endpoint = std::string(bs::update_endpoint);
    deployment.update_public_key = std::string(bs::update_public_key);
    return deployment;
}

} // namespace

const Deployment& deployment()
{
    static const Deployment shipped = from_build_settings();
    return shipped;
}

} // namespace corvane::config
