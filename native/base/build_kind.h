#pragma once
// Whether this is a release build (NDEBUG) or a development build.

namespace corvane::app {

#ifdef NDEBUG
inline constexpr bool kReleaseBuild = true;
#else
inline constexpr bool kReleaseBuild = false;
#endif

} // namespace corvane::app
