#pragma once
// Holds the loaded prompt pack for the prompt builders. No pack is loaded at
// start-up; the pack model comes with the prompt builders.
namespace corvane::prompts {

struct PackStore {};

} // namespace corvane::prompts
