// The start-up steps that need no window: context thread, identity, state
// objects and the fault hook. Steps that end the process run in a child
// (death tests).
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <typeindex>

#include <gtest/gtest.h>

#include "base/app_identity.h"
#include "app/context_builder.h"
#include "app/identity_check.h"
#include "base/log_setup.h"
#include "base/panic_hook.h"
#include "app/startup.h"
#include "app/tests/fresh_home.h"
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
namespace {

// Gives each test a fresh home folder and runs its death-test children in the "threadsafe" style,
// where the child starts the test binary again and runs the test from its beginning instead of
// going on from a bare fork. Such a child builds its own `home_`, so a test that reads files left
// by the child has to switch to "fast".
class StartupDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    testing::FreshHome home_;
};

// The identifier matches when it is exactly "com.corvane.dev", or when that is followed by a dot
// and at least one more character. So "com.corvane.dev.x" matches, "com.corvane.dev." has nothing
// after the dot, and "com.corvane.devx" has no dot. Letter case counts.
TEST(DevBundleIdentifier, MatchesTheDevelopmentIdentifierAndItsSubIdentifiers)
{
    struct Row {
        std::string_view identifier;
        bool dev;
    } rows[] = {
        {"com.corvane.dev", true},
        {"com.corvane.dev.x", true},
        {"com.corvane.dev.feature.branch", true},
        {"com.corvane.dev.", false},
        {"com.corvane.devx", false},
        {"com.corvane.developer", false},
        {"com.corvane.app", false},
        {"com.corvane.de", false},
        {"COM.CORVANE.DEV", false},
        {"", false},
        {"xcom.corvane.dev", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(is_dev_bundle_identifier(row.identifier), row.dev);
    }
}

TEST_F(StartupDeathTest, AReleaseBuildRefusesTheDevelopmentIdentifier)
{
    for (const char* identifier : {"com.corvane.dev", "com.corvane.dev.beta"}) {
        SCOPED_TRACE(identifier);
        // The quotes around the identifier matter: the closing one must follow directly, so a
        // message naming "com.corvane.dev.beta" cannot pass for the shorter "com.corvane.dev".
        EXPECT_EXIT(refuse_dev_identifier(identifier, true), ::testing::ExitedWithCode(1),
                    std::string("^\\[corvane\\] .*\"") + identifier + "\".*development build");
    }
}

// The last row has the development identifier with `release_build` false: it is the pair of the
// two that is refused, not the identifier alone.
TEST_F(StartupDeathTest, OtherIdentifiersAndDevelopmentBuildsPass)
{
    // Each returns and the child goes on to its own exit status.
    struct Row {
        const char* identifier;
        bool release_build;
    } rows[] = {{"com.corvane.app", true}, {"com.corvane.dev.", true}, {"com.corvane.devx", true},
                {"com.corvane.dev", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        // Exit code 7 shows that the child got past the call. The pattern is anchored at both
        // ends, so a warning printed on the way would fail the test as well.
        EXPECT_EXIT(
            {
                refuse_dev_identifier(row.identifier, row.release_build);
                std::fprintf(stderr, "went on");
                std::exit(7);
            },
            ::testing::ExitedWithCode(7), "^went on$");
    }
}

// The recorded identity belongs to the whole process, so both calls are made in a child and the
// other tests in this binary do not see it. Exit code 3 would count as a death by itself; a wrong
// identity fails the test because the expected message is then missing.
TEST_F(StartupDeathTest, TheIdentityIsWrittenOnce)
{
    EXPECT_DEATH(
        {
            AppContext context;
            check_and_record_identity(context);
            if (app_identity::get() != std::optional<std::string_view>("com.corvane.app")) std::exit(3);
            check_and_record_identity(context);
        },
        "app_identity::init runs once, from run\\(\\)");
}

TEST(StateObjects, AreRegisteredInTheirOrder)
{
    StateRegistry states;
    register_state_objects(states);
    // The whole list is compared, so a missing, extra or moved state object fails. A new one must
    // be added here at the same place as in register_state_objects.
    const std::vector<std::type_index> expected = {
        typeid(sidecar::SidecarProcessState), typeid(downloads::DownloadState),
        typeid(audio::AudioDownloadState),    typeid(audio::AudioSidecarState),
        typeid(audio::VoiceSidecarState),     typeid(ble_bridge::BleBridgeState),
        typeid(audio::VoiceClipState),        typeid(updates::PendingUpdate),
        typeid(prompts::PackStore),           typeid(inference::ServingRequests),
        typeid(downloads::PackFetchState),    typeid(downloads::AdapterFetchState),
    };
    EXPECT_EQ(states.registration_order(), expected);

    // Registered empty: no download, no update, no serving request.
    auto download = states.try_get<downloads::DownloadState>();
    // Stops the test here if the object is absent, because the next lines read through the
    // pointer.
    ASSERT_TRUE(download);
    EXPECT_FALSE(download->active_model);
    EXPECT_EQ(download->total_bytes.load(), 0u);
    EXPECT_FALSE(states.try_get<updates::PendingUpdate>()->update);
    EXPECT_FALSE(states.try_get<updates::PendingUpdate>()->downloaded);
    EXPECT_EQ(states.try_get<updates::PendingUpdate>()->generation, 0u);
    auto serving = states.try_get<inference::ServingRequests>();
    EXPECT_TRUE(serving->requests.empty());
    EXPECT_EQ(serving->generation.load(), 0u);
    EXPECT_EQ(serving->next_id.load(), 0u);
    auto engine = states.try_get<sidecar::SidecarProcessState>();
    EXPECT_TRUE(engine->stderr_tail->copy().empty());
    EXPECT_EQ(engine->process.run_state, sidecar::SidecarRunState::Stopped);
    EXPECT_FALSE(engine->process.child);
    EXPECT_EQ(engine->pid.load(), 0u);
}

// The registry ends the process on a duplicate type instead of replacing the first object, so this
// has to run in a child.
TEST_F(StartupDeathTest, RegisteringTheStateObjectsTwiceStopsTheProcess)
{
    EXPECT_DEATH(
        {
            StateRegistry states;
            register_state_objects(states);
            register_state_objects(states);
        },
        "state object registered twice");
}

TEST(ContextThread, BuildsTheContextOnAnEightMebibyteStack)
{
    std::size_t stack_size = 0;
    // The lambda runs on the thread that build_app_context_with creates, so pthread_self() names
    // that thread and not the test's. It writes `stack_size` by reference, and the value is read
    // only after the call has returned the context.
    auto context = build_app_context_with([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        AppContext built;
        built.config.product_name = "Built";
        return built;
    });
    ASSERT_TRUE(context);
    EXPECT_EQ(context->config.product_name, "Built");
    // 8'388'608 is 8 * 1024 * 1024. The check is "at least", which leaves room for a system that
    // gives a little more than was asked for.
    EXPECT_GE(stack_size, 8'388'608u);
}

TEST(ContextThread, BuildsTheProductContextWithItsEmbeddedFiles)
{
    auto context = build_app_context();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->config.bundle_identifier, "com.corvane.app");
    bool has_index = false;
    for (const auto& file : context->assets.files) has_index = has_index || file.path == "/index.html";
    EXPECT_TRUE(has_index);
}

TEST_F(StartupDeathTest, APanicWhileBuildingTheContextExitsWith101)
{
    // A forked child shares this test's home, so its files can be checked.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The exception must not leave the builder thread uncaught, which would abort the process. It
    // becomes exit code 101, with its what() text after the fixed prefix.
    EXPECT_EXIT(build_app_context_with([]() -> AppContext { throw std::runtime_error("table is corrupt"); }),
                ::testing::ExitedWithCode(101), "creating the generated application context panicked: table is corrupt");
    // No log file: logging does not exist yet at this step.
    EXPECT_FALSE(std::filesystem::exists(home_.state_home() / "com.corvane.app" / "Corvane.log"));
}

TEST_F(StartupDeathTest, AThreadThatCannotBeCreatedExitsWith101)
{
    // No system can map a stack this large.
    EXPECT_EXIT(build_app_context_with([] { return AppContext{}; }, std::size_t{1} << 62),
                ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+");
}

// The exception is thrown on a second thread because the death-test macro catches one that leaves
// the statement on its own thread. Leaving a thread's function uncaught calls std::terminate
// instead, and the text must still reach the log.
TEST_F(StartupDeathTest, AnEscapedExceptionIsLoggedAsAPanic)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto log_file = home_.state_home() / "com.corvane.app" / "Corvane.log";
    // The empty pattern accepts any output, and exit code 3 would also count as a death. The real
    // check is therefore the log line read below; "fast" style is needed so that the child writes
    // into this test's home.
    EXPECT_DEATH(
        {
            AppContext context;
            if (!start_logging(context).ok) std::exit(3);
            install_panic_hook();
            std::thread([] { throw std::logic_error("unexpected state in the bridge"); }).join();
        },
        "");
    std::ifstream in(log_file);
    std::stringstream text;
    text << in.rdbuf();
    // The place reads "<unknown>" because a thrown standard exception does not carry the source
    // line it came from.
    EXPECT_NE(text.str().find("][corvane_lib][ERROR] [panic] unexpected state in the bridge at <unknown>\n"),
              std::string::npos)
        << text.str();
}

} // namespace
} // namespace corvane::app
