#pragma once
// The frame every prompt-builder command shares: check the serving request
// against the command's task, then take the command's text bundle from the
// pack bound to that request or, without one, from the pack store's slot.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "inference/carried_packs.h"
#include "inference/serving_requests.h"
#include "prompt_packs/pack_store.h"

namespace corvane::inference {

template <class Bundle>
using BundleReader = std::expected<Bundle, std::string> (*)(const prompts::PolicyPack&);

// The bundle for one call: read from the served pack when the request
// carries one (a missing entry refuses the call even when the store holds a
// complete bundle); otherwise the store's shared bundle. An empty store is
// refused as a required serving request; else the pack the program carries
// is put into it; a build that carries none has a pack not downloaded yet.
template <class Bundle>
std::expected<std::shared_ptr<const Bundle>, std::string>
bundle_for_call(ServingRequests& requests, const std::shared_ptr<const prompts::PolicyPack>& served,
                prompts::PackStore& store, prompts::PackSlot<Bundle> prompts::PackStore::*slot, BundleReader<Bundle> read)
{
    if (served) {
        auto bundle = read(*served);
        if (!bundle) return std::unexpected(std::move(bundle.error()));
        return std::make_shared<const Bundle>(std::move(*bundle));
    }
    if (auto held = (store.*slot).take()) return held;
    if (auto required = prompt_pack_requires_serving_request(requests); !required)
        return std::unexpected(std::move(required.error()));
    auto carried = install_carried_pack(store, requests.catalogue);
    if (!carried) return std::unexpected(std::move(carried.error()));
    if (auto held = (store.*slot).take()) return held;
    return std::unexpected(std::string(prompts::kPackNotDownloadedText));
}

// Both steps for a command with a serving task and a bundle.
template <class Bundle>
std::expected<std::shared_ptr<const Bundle>, std::string>
texts_for_task(ServingRequests& requests, const std::optional<std::string>& id, std::string_view task,
               prompts::PackStore& store, prompts::PackSlot<Bundle> prompts::PackStore::*slot, BundleReader<Bundle> read)
{
    auto served = serving_request_for_task(requests, id, task);
    if (!served) return std::unexpected(std::move(served.error()));
    return bundle_for_call(requests, *served, store, slot, read);
}

} // namespace corvane::inference
