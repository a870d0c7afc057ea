/*
 * Finds a model by exact name; the returned pointer is valid only while the given deployment
 * lives.
 */
#include "config/deployment.h"

#include <algorithm>

namespace corvane::config {

const ServedModel* served_model(const Deployment& deployment, std::string_view name)
{
    auto found = std::ranges::find(deployment.served_models, name, &ServedModel::name);
    return found == deployment.served_models.end() ? nullptr : &*found;
}

} // namespace corvane::config
