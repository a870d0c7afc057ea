#pragma once
// The prompt-pack fetch. Registered empty at start-up; its cells come with
// the fetch itself.
namespace corvane::downloads {

struct PackFetchState {};

} // namespace corvane::downloads
