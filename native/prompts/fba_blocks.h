#pragma once
// Blocks the FBA prompts share: the definition history of a behaviour, the
// settings list. Values go in verbatim; an FBA prompt is a list of parts
// joined by line feeds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/digest_records.h"

namespace corvane::prompts {

using PromptParts = std::vector<std::string>;

std::string join_parts(const PromptParts& parts);
std::string join_settings(const std::vector<std::string>& settings);
void format_definition_history(PromptParts& parts, std::string_view label, const std::optional<std::string>& definition,
                               const std::vector<analysis::SessionDefinition>& history);

} // namespace corvane::prompts
