// The local-file scheme serves only regular files strictly inside the
// interviews folder, judged by real paths one component at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/app_config.h"
#include "config/local_file_scope.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

fs::path fresh_temp_dir()
{
    const char* base = std::getenv("CORVANE_TEST_TMP");
    fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(parent);
    std::string tmpl = (parent / "corvane-scope-XXXXXX").string();
    return fs::path(mkdtemp(tmpl.data()));
}

void write_file(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A data folder reached through a link (as a home folder on another disk
// would be), with the interviews folder, its neighbours and a folder outside.
class LocalFileScope : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmp = fresh_temp_dir();
        real_data = tmp / "real-data" / "com.corvane.app";
        fs::create_directories(real_data);
        fs::create_directory_symlink(tmp / "real-data", tmp / "data-link");
        data = tmp / "data-link" / "com.corvane.app";
        interviews = data / "corvane-data" / "interviews";

        write_file(interviews / "2026" / "ava" / "take-1.wav", "RIFF");
        write_file(data / "corvane-data" / "audio" / "clip.wav", "RIFF");
        write_file(data / "corvane.db", "SQLite format 3");
        write_file(tmp / "outside" / "secret.txt", "secret");
        fs::create_directories(interviews / "empty-folder");

        // Links: one out of scope to a file, one to a folder outside, one
        // that leaves and a second that leads back in, and one within scope.
        fs::create_symlink(tmp / "outside" / "secret.txt", interviews / "secret-link.wav");
        fs::create_directory_symlink(tmp / "outside", interviews / "outside-folder");
        fs::create_directory_symlink(interviews / "2026", tmp / "outside" / "back-in");
        fs::create_symlink(interviews / "2026" / "ava" / "take-1.wav", interviews / "latest.wav");
        fs::create_symlink(data / "corvane.db", interviews / "db.wav");
        fs::create_symlink(interviews / "missing.wav", interviews / "dangling.wav");
        ASSERT_EQ(mkfifo((interviews / "pipe").c_str(), 0600), 0);
        // A second name inside the scope for a file outside it.
        fs::create_hard_link(tmp / "outside" / "secret.txt", interviews / "2026" / "hard-link.wav");
    }
    void TearDown() override { fs::remove_all(tmp); }

    fs::path tmp, real_data, data, interviews;
    AppConfig config;
};

TEST_F(LocalFileScope, RootIsTheInterviewsFolderOfTheDataFolder)
{
    EXPECT_EQ(local_file_scope_root(config, data), interviews);
}

// Where a requested path starts; the case adds the rest as text.
enum class Base { Interviews, Data, RealData, Nothing };

struct ScopeCase {
    const char* name;
    Base base;
    const char* rest;
    bool allowed;
    LocalFileError::Kind kind = LocalFileError::Kind::Forbidden; // when refused
};

class LocalFileScopeCases : public LocalFileScope, public ::testing::WithParamInterface<ScopeCase> {
protected:
    std::string requested(const ScopeCase& c) const
    {
        switch (c.base) {
        case Base::Interviews: return interviews.string() + c.rest;
        case Base::Data: return data.string() + c.rest;
        case Base::RealData: return real_data.string() + c.rest;
        case Base::Nothing: break;
        }
        return c.rest;
    }
};

const ScopeCase k_scope_cases[] = {
    {"file_two_folders_below", Base::Interviews, "/2026/ava/take-1.wav", true},
    {"doubled_slashes_and_dots", Base::Interviews, "//2026/./ava/take-1.wav", true},
    {"through_the_real_data_path", Base::RealData, "/corvane-data/interviews/2026/ava/take-1.wav", true},
    // A link whose target lies in the scope exposes nothing the scope does
    // not already expose, and recordings may be organised with links.
    {"link_inside_scope_to_inside_scope", Base::Interviews, "/latest.wav", true},
    {"audio_folder_of_corvane_data", Base::Data, "/corvane-data/audio/clip.wav", false},
    {"database_file", Base::Data, "/corvane.db", false},
    {"dot_dot_out", Base::Interviews, "/../audio/clip.wav", false},
    {"dot_dot_that_stays_inside", Base::Interviews, "/2026/../2026/ava/take-1.wav", false},
    {"link_to_file_outside", Base::Interviews, "/secret-link.wav", false},
    {"link_to_data_folder_file", Base::Interviews, "/db.wav", false},
    {"link_to_folder_outside", Base::Interviews, "/outside-folder/secret.txt", false},
    {"out_and_back_in", Base::Interviews, "/outside-folder/back-in/ava/take-1.wav", false},
    {"dangling_link", Base::Interviews, "/dangling.wav", false},
    {"hard_link_to_file_outside", Base::Interviews, "/2026/hard-link.wav", false},
    {"the_interviews_folder_itself", Base::Interviews, "", false},
    {"the_interviews_folder_with_slash", Base::Interviews, "/", false},
    {"a_folder_inside", Base::Interviews, "/empty-folder", false},
    {"a_fifo_inside", Base::Interviews, "/pipe", false},
    {"relative_path", Base::Nothing, "corvane-data/interviews/2026/ava/take-1.wav", false},
    {"similar_prefix_folder", Base::Interviews, "-old/take-1.wav", false},
    {"missing_file_inside", Base::Interviews, "/2026/ava/take-2.wav", false, LocalFileError::Kind::NotFound},
};

TEST_P(LocalFileScopeCases, ChecksEveryComponent)
{
    const auto& c = GetParam();
    std::string requested = this->requested(c);
    auto result = resolve_local_file(config, data, requested);
    if (c.allowed) {
        ASSERT_TRUE(result) << requested << ": " << result.error().message;
        EXPECT_EQ(*result, fs::canonical(interviews / "2026/ava/take-1.wav"));
    } else {
        ASSERT_FALSE(result) << requested << " was allowed as " << *result;
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
        EXPECT_FALSE(result.error().message.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalFileScopeCases, ::testing::ValuesIn(k_scope_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalFileScope, MissingInterviewsFolderRefusesEverything)
{
    fs::remove_all(interviews);
    auto result = resolve_local_file(config, data, (interviews / "a.wav").string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, LocalFileError::Kind::NotFound);
}

} // namespace
} // namespace corvane::config
