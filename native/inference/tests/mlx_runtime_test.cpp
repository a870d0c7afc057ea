// The MLX runtime on this processor: refused before any file is looked at,
// and a start for it stops the running llama.cpp engine without leaving one.
#include <gtest/gtest.h>

#include <filesystem>

#include "inference/engine_commands.h"
#include "inference/tests/engine_fixture.h"
#include "sidecar/engine_process.h"

namespace corvane::inference {
namespace {

namespace fs = std::filesystem;

TEST(ModelCatalogue, TheMlxRuntimeIsRefusedBeforeAnyFileIsLookedAt)
{
    EXPECT_EQ(sidecar::resolve_sidecar_binary(sidecar::SidecarRole::Mlx, fs::path("/nonexistent")).error(),
              "MLX sidecar requires Apple Silicon (aarch64-apple-darwin); current target x86_64-unknown-linux-gnu is "
              "not supported. Use a GGUF model.");
}

using testing::EngineTest;

// A start for MLX while a llama.cpp engine runs stops that engine for the
// switch, then fails with the generic text: no engine is left running.
TEST_F(EngineTest, AnMlxStartStopsTheRunningEngineAndFails)
{
    ASSERT_TRUE(start_sidecar(*state, *sink));
    auto started = start_engine(*state, *sink, ModelRuntime::Mlx);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kGenericStartText);
    auto states = sink->named("sidecar-state-change");
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[states.size() - 3].payload["state"], "stopped");
    EXPECT_EQ(states[states.size() - 3].payload["message"], "Switching runtime");
    EXPECT_EQ(states[states.size() - 2].payload["state"], "starting");
    EXPECT_EQ(states.back().payload["state"], "stopped");
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
    EXPECT_EQ(state->pid.load(), 0u);
}

} // namespace
} // namespace corvane::inference
