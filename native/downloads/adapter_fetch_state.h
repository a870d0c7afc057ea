#pragma once
// The adapter fetch. Registered empty at start-up; its cells come with the
// fetch itself.
namespace corvane::downloads {

struct AdapterFetchState {};

} // namespace corvane::downloads
