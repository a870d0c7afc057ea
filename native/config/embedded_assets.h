#pragma once
// The front-end files stored inside the executable (filled in by config/).
namespace corvane::config {

struct EmbeddedAssets {};

} // namespace corvane::config
