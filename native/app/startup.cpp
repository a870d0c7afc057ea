/*
 * Carries out the window-independent steps of start-up: it settles the process's identity, starts
 * logging and fills the state registry. Identity failures end the process at once with a message
 * on stderr, while a logging failure is returned for the caller to handle.
 */
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/app_identity.h"
#include "app/identity_check.h"
#include "app/log_paths.h"
#include "base/log_setup.h"
#include "audio/audio_download_state.h"
#include "audio/audio_sidecar_state.h"
#include "audio/voice_clip_state.h"
#include "audio/voice_sidecar_state.h"
#include "ble_bridge/ble_bridge_state.h"
#include "downloads/adapter_fetch_state.h"
#include "downloads/download_state.h"
#include "downloads/pack_fetch_state.h"
#include "inference/serving_requests.h"
#include "prompt_packs/pack_store.h"
#include "sidecar/sidecar_process_state.h"
#include "updates/pending_update.h"

namespace corvane::app {

void refuse_dev_identifier(std::string_view identifier, bool release_build)
{
    // Both conditions are needed: a development build may use the development identifier, and a
    // release build may use any other.
    if (!release_build || !is_dev_bundle_identifier(identifier)) return;
    // The development database key exists only in development builds, so a
    // release build under this identifier could not open its data.
    std::fprintf(stderr,
                 "[corvane] this release build cannot run under the development identifier \"%.*s\": the "
                 "development database key is not compiled into release builds. Build it as a development build, "
                 "or run it without the development configuration.\n",
                 static_cast<int>(identifier.size()), identifier.data());
    std::fflush(stderr);
    std::exit(1);
}

void record_identity(std::string_view identifier)
{
    // A false result means the identity was already recorded; that is a programming error, so the
    // process aborts instead of running on with a doubtful identity.
    if (!app_identity::init(std::string(identifier))) {
        std::fputs("app_identity::init runs once, from run()\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
}

void check_and_record_identity(const AppContext& context)
{
    // The refusal comes first, so a refused process exits before its identifier is recorded.
    refuse_dev_identifier(context.config.bundle_identifier, kReleaseBuild);
    record_identity(context.config.bundle_identifier);
}

LoggingStart start_logging(const AppContext& context)
{
    auto folder = app_log_dir(context.config);
    if (!folder) return {false, "could not resolve log dir: " + folder.error()};
    auto started = log::start(log::product_config(*folder, context.config.product_name));
    if (!started) return {false, started.error()};
    // The defaults of LoggingStart mean success: ok is true and error is empty.
    return {};
}

void register_state_objects(StateRegistry& states)
{
    states.emplace<sidecar::SidecarProcessState>();
    states.emplace<downloads::DownloadState>();
    states.emplace<audio::AudioDownloadState>();
    states.emplace<audio::AudioSidecarState>();
    states.emplace<audio::VoiceSidecarState>();
    states.emplace<ble_bridge::BleBridgeState>();
    states.emplace<audio::VoiceClipState>();
    states.emplace<updates::PendingUpdate>();
    states.emplace<prompts::PackStore>();
    // The reference returned by emplace lets the catalogue receive its registry before the next
    // object is created.
    states.emplace<inference::ServingRequests>().catalogue.registry = downloads::adapter_registry();
    states.emplace<downloads::PackFetchState>();
    states.emplace<downloads::AdapterFetchState>();
}

} // namespace corvane::app
