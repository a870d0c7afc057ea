#pragma once
// The prompt packs the program carries inside itself, one per built-in base
// model. A carried pack is opened as a downloaded one is checked: its bytes
// must have the size and SHA-256 the registry pins, it must parse, and it
// must be written for the adapter the registry names. It serves its base
// model whenever no pack fetched from a deployment's server does, and it is
// put into the pack store (the texts used outside a serving request) when a
// model is installed or first used.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/adapter_registry.h"
#include "prompt_packs/pack_store.h"

namespace corvane::inference {

struct ServingCatalogue;

// The pack, checked and parsed; the same shared pack on every later call.
std::expected<std::shared_ptr<const prompts::PolicyPack>, std::string>
open_carried_pack(const downloads::CarriedPackDef& carried);

// The carried pack of a base model, or none when the build carries none.
const downloads::CarriedPackDef* carried_pack_of(const downloads::AdapterRegistry& registry, std::string_view base);

// The carried pack for texts used outside a serving request: the one of
// `base` when given and carried; else that of the first built-in model
// whose file is installed; else the first carried one. None when the build
// carries no pack.
const downloads::CarriedPackDef* default_carried_pack(const ServingCatalogue& known,
                                                      std::optional<std::string_view> base = std::nullopt);

// Puts the default carried pack into the store when the store holds none.
// Answers whether the store holds a pack afterwards, or why the carried pack
// could not be used.
std::expected<bool, std::string> install_carried_pack(prompts::PackStore& store, const ServingCatalogue& known,
                                                      std::optional<std::string_view> base = std::nullopt);

} // namespace corvane::inference
