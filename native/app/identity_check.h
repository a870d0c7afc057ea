#pragma once
// The identity step of start-up, with the build kind made explicit so that
// both kinds can be exercised.
#include <string_view>

#include "base/build_kind.h"

namespace corvane::app {

// Exits with status 1 ("[corvane] ..." on standard error) when a release
// build runs under a development identifier.
void refuse_dev_identifier(std::string_view identifier, bool release_build);

// Stores the identifier for the process; a second call stops the process
// with "app_identity::init runs once, from run()".
void record_identity(std::string_view identifier);

} // namespace corvane::app
