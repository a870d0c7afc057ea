// The build keeps third-party libraries, built once per version and recipe, in
// a folder outside the build tree (cmake/ThirdPartyCache.cmake): a new build
// tree takes a library from there instead of compiling it, never a damaged or
// mismatched one, and a turned-off cache stores nothing. A small project of
// one library, built with the project's module, shows each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/tests/db_test_support.h"
#include "platform/tests/command_output.h"

namespace corvane::platform::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class ThirdPartyCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        write(project_ / "CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.25)
project(fixture C)
include(")" CORVANE_SOURCE_DIR R"(/cmake/ThirdPartyCache.cmake")
corvane_third_party_key(key answer VALUES 1.0 FILES ${CMAKE_SOURCE_DIR}/answer.c)
corvane_third_party_lookup(cached answer ${key} libanswer.a)
if(cached)
  add_library(answer STATIC IMPORTED)
  set_target_properties(answer PROPERTIES IMPORTED_LOCATION ${cached}/libanswer.a)
else()
  add_library(answer STATIC answer.c)
  corvane_third_party_store(answer answer ${key} $<TARGET_FILE:answer>)
endif()
add_executable(ask ask.c)
target_link_libraries(ask PRIVATE answer)
)");
        set_answer(42);
        write(project_ / "ask.c", "#include <stdio.h>\nint answer(void);\nint main(void) { printf(\"%d\", answer()); return 0; }\n");
    }

    void set_answer(int value)
    {
        write(project_ / "answer.c", "int answer(void) { return " + std::to_string(value) + "; }\n");
    }

    // Configures and builds the project in a new build tree with the given
    // cache setting; gives back what cmake printed and what the program says.
    struct Build {
        std::string log;
        std::string answer;
    };
    Build build(const std::string& cache_setting)
    {
        const fs::path tree = folder_ / ("build-" + std::to_string(++builds_));
        const std::string log = command_output("env " + cache_setting + " cmake -S '" + project_.string() + "' -B '" +
                                               tree.string() + "' -G Ninja 2>&1 && cmake --build '" + tree.string() +
                                               "' --verbose 2>&1");
        return {log, command_output("'" + (tree / "ask").string() + "' 2>&1")};
    }
    std::string in_cache() const { return "CORVANE_THIRD_PARTY_CACHE='" + cache_.string() + "'"; }

    // The cache's entries, each with its files.
    std::vector<fs::path> entries() const
    {
        std::vector<fs::path> found;
        if (fs::exists(cache_))
            for (const auto& entry : fs::directory_iterator(cache_)) found.push_back(entry.path());
        return found;
    }

    db::testing::TempFolder folder_;
    fs::path project_ = folder_ / "project";
    fs::path cache_ = folder_ / "cache";
    int builds_ = 0;
};

// Whether the build compiled the library's source.
bool compiled_answer(const std::string& log) { return log.find("answer.c.o") != std::string::npos; }

TEST_F(ThirdPartyCache, ANewBuildTreeTakesTheStoredLibraryInsteadOfCompilingIt)
{
    const Build first = build(in_cache());
    EXPECT_EQ(first.answer, "42") << first.log;
    EXPECT_TRUE(compiled_answer(first.log)) << first.log;
    ASSERT_EQ(entries().size(), 1u) << first.log;
    const fs::path entry = entries().front();
    EXPECT_TRUE(entry.filename().string().starts_with("answer-")) << entry;
    EXPECT_TRUE(fs::exists(entry / "libanswer.a"));
    EXPECT_TRUE(fs::exists(entry / "files.sha256"));

    const Build second = build(in_cache());
    EXPECT_EQ(second.answer, "42") << second.log;
    EXPECT_NE(second.log.find("taken from the third-party cache"), std::string::npos) << second.log;
    EXPECT_FALSE(compiled_answer(second.log)) << second.log;
    EXPECT_EQ(entries().size(), 1u);
}

struct Damage {
    const char* name;
    // Done to the stored entry before the next build.
    void (*apply)(const fs::path& entry);
};

class ThirdPartyCacheDamage : public ThirdPartyCache, public ::testing::WithParamInterface<Damage> {};

TEST_P(ThirdPartyCacheDamage, ADamagedEntryIsBuiltAnewAndReplaced)
{
    build(in_cache());
    ASSERT_EQ(entries().size(), 1u);
    const fs::path entry = entries().front();
    GetParam().apply(entry);

    const Build next = build(in_cache());
    EXPECT_EQ(next.answer, "42") << next.log;
    EXPECT_TRUE(compiled_answer(next.log)) << next.log;
    // The entry is whole again: the build after takes it.
    const Build after = build(in_cache());
    EXPECT_EQ(after.answer, "42") << after.log;
    EXPECT_FALSE(compiled_answer(after.log)) << after.log;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ThirdPartyCacheDamage,
    ::testing::Values(
        Damage{"library_changed", [](const fs::path& entry) { std::ofstream(entry / "libanswer.a", std::ios::app) << "x"; }},
        Damage{"library_missing", [](const fs::path& entry) { fs::remove(entry / "libanswer.a"); }},
        Damage{"hash_list_missing", [](const fs::path& entry) { fs::remove(entry / "files.sha256"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThirdPartyCache, AChangedSourceIsAnotherEntry)
{
    build(in_cache());
    set_answer(7);
    const Build changed = build(in_cache());
    EXPECT_EQ(changed.answer, "7") << changed.log;
    EXPECT_TRUE(compiled_answer(changed.log)) << changed.log;
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ThirdPartyCache, TurnedOffItStoresNothing)
{
    const Build off = build(in_cache() + " CORVANE_THIRD_PARTY_CACHE=OFF");
    EXPECT_EQ(off.answer, "42") << off.log;
    EXPECT_TRUE(entries().empty());
}

} // namespace
} // namespace corvane::platform::testing
