// Readiness of the speech models on real folders: files of the pinned sizes
// (sparse, so the gigabyte models cost nothing), links, and integrity
// markers written the ways a disk may hold them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "audio/speech_model_download.h"
#include "audio/speech_model_placement.h"
#include "audio/speech_models.h"
#include "config/deployment.h"
#include "downloads/tests/loopback_servers.h"
#include "platform/desktop_opener.h"

namespace corvane::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Built once and kept for the whole test program, so the references handed out by model() stay
// valid. The tests below read it and never change it.
const SpeechCatalogue kCatalogue = builtin_speech_models();

// The id must be one of the catalogue's, spelled exactly; the lookup gives a null pointer
// otherwise, and it is dereferenced here.
const AudioModelSpec& model(std::string_view id) { return *find_speech_model(kCatalogue, id); }

void sized_file(const fs::path& path, std::uint64_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    // Growing an empty file leaves a hole that reads as zeros and takes next to no disk space. The
    // digest is therefore wrong on purpose: a model these files make ready was judged by size and
    // marker, not by hashing its contents.
    fs::resize_file(path, size);
}

void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller checks readiness.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void install_files(const fs::path& folder, const AudioModelSpec& spec)
{
    // Gives the files their pinned sizes and nothing more. For the Parakeet export that is not
    // enough to be ready; install_export adds the marker.
    for (const auto& artifact : spec.artifacts) sized_file(folder / artifact.relative_path, artifact.size_bytes);
}

void install_export(const fs::path& folder)
{
    install_files(folder, model(kParakeetModelId));
    // The marker lists the pinned digests although the files hold zeros, which shows that
    // readiness compares the marker with the catalogue and does not hash the files again.
    write_text(folder / "parakeet-tdt-v2-int8" / kIntegrityMarkerName,
               marker_text(expected_parakeet_integrity(model(kParakeetModelId))));
}

// The marker as a tree, changed by a case and written back.
void rewrite_marker(const fs::path& folder, const std::function<std::string(Json)>& change)
{
    // Json sorts object keys, so a dump puts "artifacts" before "revision" even when a case leaves
    // the order alone. The callback returns text and not a tree, so that a case can also write
    // something that is not valid JSON.
    Json marker = Json::parse(marker_text(expected_parakeet_integrity(model(kParakeetModelId))));
    write_text(folder / "parakeet-tdt-v2-int8" / kIntegrityMarkerName, change(std::move(marker)));
}

// Written out as numbers and not summed from the catalogue, so a changed pin fails the test. The
// sum is 3,174,823,669, too large for a signed 32-bit integer, hence the ull suffixes.
const std::uint64_t kAllFour = 1533774781ull + 487614201ull + 492243003ull + 661191684ull;

class SpeechModelsTest : public ::testing::Test {
protected:
    // The folder under test sits one level below the scratch folder, which is why TearDown removes
    // its parent.
    void SetUp() override { folder_ = testing::scratch_folder("speech-models") / "audio-models"; fs::create_directories(folder_); }
    void TearDown() override { fs::remove_all(folder_.parent_path()); }
    // A macOS build runs every model; a Linux build's engine runs no ONNX model.
    Json status(std::string_view platform = "macos")
    {
        // Going through text turns the reply into a plain Json, which is easier to compare but
        // sorts its keys. The key-order test therefore uses the reply directly.
        return Json::parse(audio_models_status(folder_, kCatalogue, platform).dump());
    }
    fs::path folder_;
};

TEST_F(SpeechModelsTest, AnEmptyFolderHasNothingReadyAndOffersAllFour)
{
    Json s = status();
    for (const char* flag : {"whisper", "whisper_small_en", "sortformer", "parakeet", "voice_ready", "long_form_ready",
                             "all_required_ready"})
        EXPECT_FALSE(s[flag].get<bool>()) << flag;
    // The two voice fields answer different questions: voice_engine is what can run now, null when
    // nothing can, while voice_model_id names the model this platform wants even before it is
    // installed.
    EXPECT_TRUE(s["voice_engine"].is_null());
    EXPECT_EQ(s["voice_model_id"], "parakeet-tdt-v2-int8");
    ASSERT_EQ(s["models"].size(), 4u);
    EXPECT_EQ(s["download_total_bytes"].get<std::uint64_t>(), kAllFour);
    EXPECT_TRUE(s["platform_supported"].get<bool>());
    EXPECT_TRUE(s["diarization_supported"].get<bool>());
}

TEST_F(SpeechModelsTest, TheReplyKeepsItsKeysInOrder)
{
    install_files(folder_, model("whisper-small-en"));
    auto reply = audio_models_status(folder_, kCatalogue, "linux");
    std::vector<std::string> keys;
    // Iterates the reply itself, whose items come in the order they were written. Going through
    // status() would compare alphabetical order and prove nothing.
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"whisper", "whisper_small_en", "sortformer", "parakeet", "voice_ready",
                                              "voice_engine", "voice_model_id", "long_form_ready", "all_required_ready",
                                              "models", "download_total_bytes", "platform_supported",
                                              "diarization_supported", "download_source"}));
    // Compared as text so that the row's own key order counts too. The raw string needs the j
    // delimiter because the description contains a parenthesis followed by a quote, which would
    // end a plain one.
    EXPECT_EQ(reply["models"][1].dump(),
              R"j({"id":"whisper-small-en","label":"Whisper Small.en","description":"Voice-note transcription (~488 MB)",)j"
              R"j("size_bytes":487614201,"ready":true,"role":"voice_notes","available":true,"unavailable_reason":null})j");
}

// The flags map lists what a case checks; flags left out are not compared. The voice engine is
// compared in every case.
struct ReadinessCase {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::map<std::string, bool> flags;
    // A null pointer here means the reply must hold JSON null, not that the check is skipped.
    const char* voice_engine = nullptr;
};
void PrintTo(const ReadinessCase& c, std::ostream* out) { *out << c.name; }

// In small_model_only the engine is "whisper" while voice_ready stays false: Whisper can already
// transcribe, but the voice model on macOS is Parakeet. The one-byte cases on either side of
// 487,614,201 show that the size has to match exactly and is not a minimum.
const std::vector<ReadinessCase> kReadiness = {
    {"small_model_only", [](const fs::path& f) { install_files(f, model("whisper-small-en")); },
     {{"whisper_small_en", true}, {"voice_ready", false}, {"parakeet", false}}, "whisper"},
    {"small_model_one_byte_short",
     [](const fs::path& f) { sized_file(f / "whisper/ggml-small.en.bin", 487614200); }, {{"whisper_small_en", false}}},
    {"small_model_one_byte_long",
     [](const fs::path& f) { sized_file(f / "whisper/ggml-small.en.bin", 487614202); }, {{"whisper_small_en", false}}},
    {"a_folder_in_the_file_s_place",
     [](const fs::path& f) { fs::create_directories(f / "whisper/ggml-small.en.bin"); }, {{"whisper_small_en", false}}},
    {"a_link_to_a_file_of_the_right_size",
     [](const fs::path& f) {
         // The file sits outside the whisper folder and is reached through a link. Links are
         // followed, so the type and size of the target decide.
         sized_file(f / "elsewhere.bin", 487614201);
         fs::create_directories(f / "whisper");
         fs::create_symlink(f / "elsewhere.bin", f / "whisper/ggml-small.en.bin");
     },
     {{"whisper_small_en", true}}, "whisper"},
    {"a_link_to_a_folder",
     [](const fs::path& f) {
         // Following the link ends at a folder, which is refused just as a folder standing
         // directly in the file's place is.
         fs::create_directories(f / "elsewhere");
         fs::create_directories(f / "whisper");
         fs::create_directory_symlink(f / "elsewhere", f / "whisper/ggml-small.en.bin");
     },
     {{"whisper_small_en", false}}},
    {"medium_without_sortformer", [](const fs::path& f) { install_files(f, model("whisper-medium-en")); },
     {{"whisper", true}, {"long_form_ready", false}}},
    {"medium_with_sortformer",
     [](const fs::path& f) {
         // Long recordings need both models on this platform; the case before this one shows
         // Medium.en alone leaving long_form_ready false.
         install_files(f, model("whisper-medium-en"));
         install_files(f, model("sortformer"));
     },
     {{"whisper", true}, {"sortformer", true}, {"long_form_ready", true}}},
    {"parakeet_files_without_marker", [](const fs::path& f) { install_files(f, model(kParakeetModelId)); },
     {{"parakeet", false}}},
    {"parakeet_with_marker", install_export, {{"parakeet", true}, {"voice_ready", true}}, "parakeet"},
    {"marker_revision_one_character_off",
     [](const fs::path& f) {
         // Only the first character differs, 1 in place of 0, and the length stays the same, so
         // the revision has to be compared in full.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             m["revision"] = "1bbb45a3365852604aef28b538a8f066f4ccaa85";
             return m.dump(2);
         });
     },
     {{"parakeet", false}}},
    {"marker_artifacts_in_another_order",
     [](const fs::path& f) {
         // The entries themselves are unchanged. The list is compared position by position with
         // the expected one, so swapping the first and last is enough to fail.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             std::swap(m["artifacts"][0], m["artifacts"][2]);
             return m.dump(2);
         });
     },
     {{"parakeet", false}}},
    {"vocab_one_byte_short",
     [](const fs::path& f) {
         // The marker is still the right one here. File sizes are checked as well, so 9,383 bytes
         // instead of 9,384 makes the export not ready despite a good marker.
         install_export(f);
         fs::resize_file(f / "parakeet-tdt-v2-int8/vocab.txt", 9383);
     },
     {{"parakeet", false}}},
    {"marker_with_an_unknown_key",
     [](const fs::path& f) {
         // Unknown keys are ignored at the top level and inside an artifact. The compact dump also
         // shows that the layout of the marker text does not matter.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             m["written_by"] = "an older build";
             m["artifacts"][1]["note"] = 1;
             return m.dump();
         });
     },
     {{"parakeet", true}}, "parakeet"},
    {"marker_keys_in_another_order",
     [](const fs::path& f) {
         // Json sorts its keys, so each artifact comes out as filename, sha256, size_bytes
         // whatever the order listed here, while marker_text puts size_bytes second. The outer
         // object is put together by hand, with "artifacts" ahead of "revision".
         install_export(f);
         rewrite_marker(f, [](Json m) {
             std::string text = R"({"artifacts":[)";
             for (std::size_t i = 0; i < 3; ++i)
                 text += (i ? "," : "") + Json{{"sha256", m["artifacts"][i]["sha256"]},
                                              {"size_bytes", m["artifacts"][i]["size_bytes"]},
                                              {"filename", m["artifacts"][i]["filename"]}}
                                              .dump();
             // The spaces and line feed after the closing brace are deliberate: trailing
             // whitespace is accepted, unlike the second JSON value in marker_with_text_after_it.
             return text + R"(],"revision":")" + m["revision"].get<std::string>() + "\"}  \n";
         });
     },
     {{"parakeet", true}}, "parakeet"},
    {"marker_as_arrays",
     [](const fs::path& f) {
         // The same marker with objects written as arrays, where position replaces the key:
         // revision then artifacts, and for each artifact filename, size_bytes, sha256. The reader
         // has to accept this form too.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             Json list = Json::array();
             for (auto& a : m["artifacts"]) list.push_back(Json::array({a["filename"], a["size_bytes"], a["sha256"]}));
             return Json::array({m["revision"], list}).dump();
         });
     },
     {{"parakeet", true}}, "parakeet"},
    {"marker_with_a_repeated_key",
     [](const fs::path& f) {
         // The inserted revision goes in just after the opening brace and equals the one already
         // there. So the marker is refused for repeating a key, not for a wrong value; an ordinary
         // parse into a tree would keep one of the two without complaint.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             std::string text = m.dump();
             return text.insert(1, R"("revision":"0bbb45a3365852604aef28b538a8f066f4ccaa85",)");
         });
     },
     {{"parakeet", false}}},
    {"marker_missing_a_key",
     [](const fs::path& f) {
         // A missing field is an error and is not filled with an empty value. Compare
         // marker_with_an_unknown_key, where an extra field does no harm.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             m["artifacts"][2].erase("sha256");
             return m.dump();
         });
     },
     {{"parakeet", false}}},
    {"marker_with_upper_case_digest",
     [](const fs::path& f) {
         // The digest stands for the same bytes in either letter case, yet it is compared as text,
         // so only the lower-case spelling passes. The cast to unsigned char is needed because
         // toupper is undefined for negative values.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             std::string digest = m["artifacts"][0]["sha256"];
             for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             m["artifacts"][0]["sha256"] = digest;
             return m.dump();
         });
     },
     {{"parakeet", false}}},
    {"marker_with_text_after_it",
     [](const fs::path& f) {
         // The first value is a complete, correct marker. The reader must go on to the end of the
         // text and refuse it because of the second value.
         install_export(f);
         rewrite_marker(f, [](Json m) { return m.dump() + "\n{}"; });
     },
     {{"parakeet", false}}},
    {"marker_not_utf8",
     [](const fs::path& f) {
         // The byte 0xff never occurs in UTF-8. It is put into the finished text and not into the
         // tree, because dump() throws on a string that is not valid UTF-8.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             std::string text = m.dump();
             return text.replace(text.find("vocab"), 1, "\xff");
         });
     },
     {{"parakeet", false}}},
    {"marker_with_a_negative_size",
     [](const fs::path& f) {
         // The amount is right and only the sign is wrong, so a reader that dropped the sign would
         // wrongly accept it.
         install_export(f);
         rewrite_marker(f, [](Json m) {
             m["artifacts"][2]["size_bytes"] = -9384;
             return m.dump();
         });
     },
     {{"parakeet", false}}},
};

class Readiness : public SpeechModelsTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(Readiness, FlagsFollowTheFilesOnDisk)
{
    // SetUp has left an empty folder, so what the arrange step writes is the whole state the flags
    // are judged on.
    GetParam().arrange(folder_);
    Json s = status();
    for (const auto& [flag, want] : GetParam().flags) EXPECT_EQ(s[flag].get<bool>(), want) << flag;
    if (GetParam().voice_engine) EXPECT_EQ(s["voice_engine"], GetParam().voice_engine);
    else EXPECT_TRUE(s["voice_engine"].is_null());
    EXPECT_EQ(s["voice_model_id"], "parakeet-tdt-v2-int8");
    // The check changes nothing: a bad marker is left as it is.
    Json again = status();
    // The second reply has to equal the first. A check that repaired or removed a marker, or left
    // a file behind, could change the answer between the two calls.
    EXPECT_EQ(s, again);
}

INSTANTIATE_TEST_SUITE_P(Cases, Readiness, ::testing::ValuesIn(kReadiness),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeechModelsTest, EverythingInstalledIsAllReadyWithNothingToDownload)
{
    for (const char* id : {"whisper-medium-en", "whisper-small-en", "sortformer"}) install_files(folder_, model(id));
    install_export(folder_);
    Json s = status();
    EXPECT_TRUE(s["all_required_ready"].get<bool>());
    // The total counts models that are not ready yet, so it falls to zero here, from 3,174,823,669
    // bytes for the empty folder.
    EXPECT_EQ(s["download_total_bytes"].get<std::uint64_t>(), 0u);
    // Both speech engines have their files at this point, and Parakeet is the one chosen over
    // Whisper.
    EXPECT_EQ(s["voice_engine"], "parakeet");
    for (const auto& entry : s["models"]) EXPECT_TRUE(entry["ready"].get<bool>()) << entry["id"];
}

// The same disks as a Linux build reads them: its engine is whisper.cpp
// alone, so the ONNX models are listed but never ready and never offered,
// the voice model is Whisper Small.en and an interview needs Medium.en only.
struct PlatformCase {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::map<std::string, bool> flags;
    // A null pointer means the reply must hold JSON null, as in ReadinessCase.
    const char* voice_engine;
    // Bytes still to fetch, counting only models the Linux engine runs. Installing or lacking an
    // ONNX model must not move this number.
    std::uint64_t download_total;
};
void PrintTo(const PlatformCase& c, std::ostream* out) { *out << c.name; }

const std::uint64_t kMedium = 1533774781ull;
const std::uint64_t kSmall = 487614201ull;

// With nothing installed the total is 1,533,774,781 + 487,614,201 = 2,021,388,982 bytes, and each
// installed Whisper model takes its own size off. A complete Parakeet export leaves the total
// where it was, and the small model one byte short still counts in full.
const std::vector<PlatformCase> kLinux = {
    {"nothing_installed", [](const fs::path&) {},
     {{"whisper", false}, {"whisper_small_en", false}, {"voice_ready", false}, {"long_form_ready", false},
      {"all_required_ready", false}, {"diarization_supported", false}},
     nullptr, kMedium + kSmall},
    {"small_model_is_the_voice_model", [](const fs::path& f) { install_files(f, model("whisper-small-en")); },
     {{"whisper_small_en", true}, {"voice_ready", true}, {"all_required_ready", false}}, "whisper", kMedium},
    {"small_model_one_byte_short", [](const fs::path& f) { sized_file(f / "whisper/ggml-small.en.bin", 487614200); },
     {{"whisper_small_en", false}, {"voice_ready", false}}, nullptr, kMedium + kSmall},
    {"a_verified_parakeet_export_is_never_ready", install_export,
     {{"parakeet", false}, {"voice_ready", false}}, nullptr, kMedium + kSmall},
    {"medium_alone_is_ready_for_interviews", [](const fs::path& f) { install_files(f, model("whisper-medium-en")); },
     {{"whisper", true}, {"long_form_ready", true}}, nullptr, kSmall},
    {"a_sortformer_file_is_never_ready",
     [](const fs::path& f) {
         // Here long_form_ready is true because of Medium.en alone, while the Sortformer file next
         // to it changes no flag. On macOS the same pair is needed together.
         install_files(f, model("whisper-medium-en"));
         install_files(f, model("sortformer"));
     },
     {{"whisper", true}, {"sortformer", false}, {"long_form_ready", true}}, nullptr, kSmall},
    {"both_whisper_models_are_all_it_needs",
     [](const fs::path& f) {
         // Enough for all_required_ready on Linux, with a remaining total of 0. The requirement
         // covers the models this platform runs, not the four that are listed.
         install_files(f, model("whisper-medium-en"));
         install_files(f, model("whisper-small-en"));
     },
     {{"all_required_ready", true}, {"voice_ready", true}, {"long_form_ready", true}, {"parakeet", false}}, "whisper", 0},
    {"everything_on_disk",
     [](const fs::path& f) {
         // The voice engine stays "whisper" although a good Parakeet export is on disk; on macOS
         // the same files give "parakeet".
         for (const char* id : {"whisper-medium-en", "whisper-small-en", "sortformer"}) install_files(f, model(id));
         install_export(f);
     },
     {{"all_required_ready", true}, {"voice_ready", true}, {"sortformer", false}, {"parakeet", false}}, "whisper", 0},
};

class LinuxReadiness : public SpeechModelsTest, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(LinuxReadiness, OnlyTheWhisperModelsCount)
{
    GetParam().arrange(folder_);
    Json s = status("linux");
    for (const auto& [flag, want] : GetParam().flags) EXPECT_EQ(s[flag].get<bool>(), want) << flag;
    if (GetParam().voice_engine) EXPECT_EQ(s["voice_engine"], GetParam().voice_engine);
    else EXPECT_TRUE(s["voice_engine"].is_null());
    // Whisper Small.en is the voice model whatever is installed, so this holds for the empty
    // folder and for the case with a Parakeet export alike.
    EXPECT_EQ(s["voice_model_id"], "whisper-small-en");
    EXPECT_EQ(s["download_total_bytes"].get<std::uint64_t>(), GetParam().download_total);
    // All four listed; the ONNX ones not available, with the reason, never ready.
    ASSERT_EQ(s["models"].size(), 4u);
    for (const auto& entry : s["models"]) {
        // Both ONNX models are named here directly and not asked of speech_model_runs_on, so the
        // test does not lean on the rule it is checking.
        const bool onnx = entry["id"] == "sortformer" || entry["id"] == "parakeet-tdt-v2-int8";
        EXPECT_EQ(entry["available"].get<bool>(), !onnx) << entry["id"];
        if (onnx) {
            EXPECT_FALSE(entry["ready"].get<bool>()) << entry["id"];
            // Only the start is compared, because the rest of the sentence depends on the model.
            // Rows that are available must carry null and not an empty string.
            EXPECT_TRUE(entry["unavailable_reason"].get<std::string>().starts_with(
                "Corvane's speech engine on this computer runs Whisper models only, and "));
        } else {
            EXPECT_TRUE(entry["unavailable_reason"].is_null());
        }
    }
    EXPECT_FALSE(s["download_source"].get<bool>()) << "the built-in catalogue names no address";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinuxReadiness, ::testing::ValuesIn(kLinux),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechModelCatalogue, EachPlatformRunsWhatItsEngineCan)
{
    struct Case {
        const char* platform;
        std::vector<std::string> runs;
        const char* voice_model;
    } cases[] = {
        {"linux", {"whisper-medium-en", "whisper-small-en"}, "whisper-small-en"},
        {"macos", {"whisper-medium-en", "whisper-small-en", "sortformer", "parakeet-tdt-v2-int8"}, "parakeet-tdt-v2-int8"},
        {"windows", {"whisper-medium-en", "whisper-small-en", "sortformer", "parakeet-tdt-v2-int8"}, "parakeet-tdt-v2-int8"},
    };
    for (const auto& c : cases) {
        // Collected in catalogue order, so the comparison also fixes the order of the rows.
        std::vector<std::string> runs;
        for (const auto& m : kCatalogue)
            if (speech_model_runs_on(m, c.platform)) runs.push_back(m.id);
        EXPECT_EQ(runs, c.runs) << c.platform;
        EXPECT_EQ(voice_model_id_for(c.platform), c.voice_model) << c.platform;
        // The reason and the rule must agree for every pair of model and platform: an empty text
        // exactly when the model runs there, so the page never shows a disabled model without an
        // explanation.
        for (const auto& m : kCatalogue)
            EXPECT_EQ(speech_model_unavailable_reason(m, c.platform).empty(), speech_model_runs_on(m, c.platform));
    }
    // Holds in a Linux build, where these tests are meant to run; the other platforms are reached
    // by passing their name.
    EXPECT_EQ(build_platform_name(), "linux");
}

TEST(SpeechModelCatalogue, PlatformsSelectTheirRowsAndLinuxIsNeverEmpty)
{
    // Collects what a platform is offered, a different question from what its engine can run,
    // which the test above covers.
    auto ids = [](std::string_view platform) {
        std::vector<std::string> out;
        for (const auto& m : speech_models_for_platform(kCatalogue, platform)) out.push_back(m.id);
        return out;
    };
    const std::vector<std::string> all{"whisper-medium-en", "whisper-small-en", "sortformer", "parakeet-tdt-v2-int8"};
    EXPECT_EQ(ids("macos"), all);
    // Linux is offered all four rows although its engine runs two of them; the others are listed
    // with a reason. Windows is the other way round: its engine runs all four, but two are
    // offered.
    EXPECT_EQ(ids("linux"), all);
    EXPECT_EQ(ids(build_platform_name()), all);
    EXPECT_EQ(ids("windows"), (std::vector<std::string>{"whisper-medium-en", "parakeet-tdt-v2-int8"}));
    // An unknown platform name gives an empty list and not an error or a default set.
    EXPECT_TRUE(ids("freebsd").empty());
    // The size of a model is the sum over its artifacts, here the three files of the export.
    EXPECT_EQ(model(kParakeetModelId).size_bytes(), 661191684u);
    // Ids are matched with their letter case, and an id that is not found gives a null pointer,
    // which callers have to check.
    EXPECT_EQ(find_speech_model(kCatalogue, "Sortformer"), nullptr);
}

TEST(SpeechModelCatalogue, AddressesComeFromTheDeployment)
{
    config::Deployment deployment;
    deployment.speech_model_hub_url = "https://hub.example/pinned";
    deployment.model_base_url = "https://models.example/files";
    // One entry gives the path, digest and size of a file the deployment serves. The 12 bytes
    // differ from the pinned 9,384 on purpose, to show which of the two ends up in the catalogue.
    deployment.served_speech_files = {{"parakeet-tdt-v2-int8/vocab.txt", std::string(64, 'a'), 12}};
    auto catalogue = speech_catalogue_for(deployment);
    // The vocabulary is the third artifact of the export, the order in which the marker lists them
    // too.
    const auto& vocab = find_speech_model(catalogue, kParakeetModelId)->artifacts[2];
    EXPECT_EQ(vocab.primary_url, "https://hub.example/pinned/parakeet-tdt-v2-int8/vocab.txt");
    // The two bases are joined differently: the hub address is followed directly by the relative
    // path, while the mirror puts "voice/" in between.
    EXPECT_EQ(vocab.mirror_url, "https://models.example/files/voice/parakeet-tdt-v2-int8/vocab.txt");
    EXPECT_EQ(vocab.size_bytes, 12u);
    const auto& small = find_speech_model(catalogue, "whisper-small-en")->artifacts[0];
    // Files the deployment does not list keep their built-in digest, so an entry for one file
    // leaves the other models alone.
    EXPECT_EQ(small.sha256, "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d");
    // The deployment's addresses went into a separate catalogue. The built-in one is still without
    // any, which is what makes a default build ask for files to be placed by hand.
    EXPECT_TRUE(builtin_speech_models()[0].artifacts[0].primary_url.empty());
}

TEST(SpeechModelMarker, IsWrittenWithTwoSpacesAndNoTrailingLineFeedAndReadsBack)
{
    auto marker = expected_parakeet_integrity(model(kParakeetModelId));
    std::string text = marker_text(marker);
    // The layout is fixed down to the spaces: two per level, revision before artifacts, filename
    // before size_bytes. The readiness cases show that reading is more lenient than this.
    EXPECT_TRUE(text.starts_with("{\n  \"revision\": \"0bbb45a3365852604aef28b538a8f066f4ccaa85\",\n  \"artifacts\": [\n"
                                 "    {\n      \"filename\": \"encoder-model.int8.onnx\",\n      \"size_bytes\": 652184014,\n"))
        << text;
    EXPECT_FALSE(text.ends_with("\n"));
    // Reading the text back must give an equal value, so that a marker written after a download is
    // accepted by the next readiness check.
    auto read = parse_marker(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, marker);
}

struct FolderCase {
    const char* name;
    std::string page; // "~" stands for our folder
    bool accepted;
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class PageFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PageFolder, OnlyOurOwnFolderIsAccepted)
{
    // Nothing creates this folder. The page's text is compared with our path, so the test does not
    // depend on what is on the disk.
    const fs::path ours = "/home/ada/.local/share/com.corvane.app/corvane-data/audio-models";
    std::string page = GetParam().page;
    // Only the leading "~" is replaced and the rest is kept, so "~/whisper" becomes our folder
    // followed by "/whisper". Cases without it are passed on as written.
    if (page.starts_with("~")) page = ours.string() + page.substr(1);
    auto accepted = accept_speech_model_folder(page, ours);
    EXPECT_EQ(accepted.has_value(), GetParam().accepted);
    // What comes back is our own path even when the page added a slash, so later code works with
    // one spelling. The "~/../audio-models" case would lead to the same folder, yet it is refused:
    // dot-dot parts are not resolved first.
    if (accepted) EXPECT_EQ(*accepted, ours);
    else EXPECT_NE(accepted.error().find("Restart Corvane"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageFolder,
                         ::testing::Values(FolderCase{"ours", "~", true}, FolderCase{"ours_with_a_slash", "~/", true},
                                           FolderCase{"inside_ours", "~/whisper", false},
                                           FolderCase{"through_dot_dot", "~/../audio-models", false},
                                           FolderCase{"another_folder", "/tmp/audio-models", false},
                                           FolderCase{"relative", "corvane-data/audio-models", false},
                                           FolderCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechModelFolder, IsDerivedFromTheDataFolder)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before the variable is changed, because setenv may invalidate the pointer getenv
    // returned. An unset variable is remembered as nullopt, so that it can be unset again and not
    // left empty.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/srv/ada-data", 1);
    auto folder = speech_model_folder();
    // Restored before the first assertion, since a failing ASSERT returns from the test and would
    // leave the changed variable to the tests that follow.
    if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fs::path("/srv/ada-data/com.corvane.app/corvane-data/audio-models"));
}

// What a build without a speech-model source answers when Download is
// pressed, and the folder it opens.
class HandPlacement : public ::testing::Test {
protected:
    // Unlike the fixture above, this one only names the folder and does not create it, because the
    // tests check whether the code under test makes it.
    void SetUp() override { folder_ = testing::scratch_folder("speech-placement") / "audio-models"; }
    void TearDown() override { fs::remove_all(folder_.parent_path()); }

    // Without a list of ids the request covers every model the platform's engine runs, which for
    // "linux" means the two Whisper models.
    std::expected<void, std::string> press_download(std::optional<std::vector<std::string>> ids)
    {
        SpeechDownloadRun run{folder_, &catalogue_, "linux", &events_};
        return download_audio_models(state_, run, ids);
    }
    std::string whisper() const { return (folder_ / "whisper").string(); }

    SpeechCatalogue catalogue_ = builtin_speech_models(); // no addresses, as the default build
    AudioDownloadState state_;
    app::NullEventSink events_;
    fs::path folder_;
};

TEST_F(HandPlacement, TheDownloadSaysWhereToPutWhichFile)
{
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> ids;
        std::function<void(const fs::path&)> arrange;
        // Takes the folder as an argument because the scratch path is known only when the test
        // runs.
        std::function<std::string(const std::string&)> answer; // given the whisper folder; empty: success
    } cases[] = {
        {"nothing_there", std::vector<std::string>{"whisper-small-en"}, [](const fs::path&) {},
         [](const std::string& w) {
             return "This build of Corvane has no download source for speech models, so Whisper Small.en can't be "
                    "downloaded here. Put the file ggml-small.en.bin (487,614,201 bytes) in the folder " + w +
                    ", then press Check again.";
         }},
        {"every_model_the_engine_runs", std::nullopt, [](const fs::path&) {},
         [](const std::string& w) {
             // With several files missing, the names and the files are joined with "and" and the
             // wording turns plural, but the folder is named once.
             return "This build of Corvane has no download source for speech models, so Whisper Medium.en and Whisper "
                    "Small.en can't be downloaded here. Put the files ggml-medium.en.bin (1,533,774,781 bytes) and "
                    "ggml-small.en.bin (487,614,201 bytes) in the folder " + w + ", then press Check again.";
         }},
        {"a_file_of_the_wrong_size", std::vector<std::string>{"whisper-small-en"},
         [](const fs::path& f) {
             // The size found on disk is told as well, 6,801 bytes, so the user can see that the
             // file is there but is not the right one. The advice changes from putting a file to
             // replacing it.
             fs::create_directories(f / "whisper");
             std::ofstream(f / "whisper/ggml-small.en.bin") << std::string(6801, 'x');
         },
         [](const std::string& w) {
             return "This build of Corvane has no download source for speech models, so Whisper Small.en can't be "
                    "downloaded here. Replace the file ggml-small.en.bin in the folder " + w + ", which is 6,801 bytes, "
                    "with the one of 487,614,201 bytes, then press Check again.";
         }},
        {"a_folder_in_its_place", std::vector<std::string>{"whisper-medium-en"},
         [](const fs::path& f) { fs::create_directories(f / "whisper/ggml-medium.en.bin"); },
         [](const std::string& w) {
             // A folder has no useful file size, so the text says what it is and gives only the
             // size that the file should have.
             return "This build of Corvane has no download source for speech models, so Whisper Medium.en can't be "
                    "downloaded here. Replace ggml-medium.en.bin in the folder " + w + ", which is a folder, with the "
                    "file of 1,533,774,781 bytes, then press Check again.";
         }},
        {"the_right_file_put_there", std::vector<std::string>{"whisper-small-en"},
         [](const fs::path& f) {
             // A file of the right size makes the model ready, so the run succeeds even though the
             // catalogue has no address to fetch from.
             fs::create_directories(f / "whisper");
             std::ofstream(f / "whisper/ggml-small.en.bin").close();
             fs::resize_file(f / "whisper/ggml-small.en.bin", 487614201);
         },
         [](const std::string&) { return std::string(); }},
        {"an_onnx_model", std::vector<std::string>{"parakeet-tdt-v2-int8"}, [](const fs::path&) {},
         [](const std::string&) { return std::string("unknown or unsupported audio model id: parakeet-tdt-v2-int8"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what the previous case left has to go before the next is
        // arranged.
        fs::remove_all(folder_);
        c.arrange(folder_);
        // Counts everything below the folder at any depth, 0 when it does not exist. Iterating a
        // missing folder would throw, hence the check first.
        const auto before = fs::exists(folder_) ? std::distance(fs::recursive_directory_iterator(folder_), {}) : 0;
        auto answer = press_download(c.ids);
        const std::string want = c.answer(whisper());
        // An empty expected text stands for success. The other branch turns an unexpected success
        // into the word "success", so a mismatch prints something readable instead of reading an
        // error that is not there.
        if (want.empty()) EXPECT_TRUE(answer) << answer.error();
        else EXPECT_EQ(answer ? std::string("success") : answer.error(), want);
        // Nothing was made or fetched: no staging folder, no file.
        const auto after = fs::exists(folder_) ? std::distance(fs::recursive_directory_iterator(folder_), {}) : 0;
        EXPECT_EQ(after, before);
        // The refusal must leave the slot free as well, or the user could not press Download again
        // after putting the file in place.
        EXPECT_FALSE(state_.cancel_slot);
    }
}

class RecordingOpener final : public platform::DesktopOpener {
public:
    // The path is recorded before the refusal is considered, so a test can see what was asked for
    // even when opening fails.
    std::expected<void, std::string> open_file(const std::string& path) override
    {
        opened.push_back(path);
        if (refuse) return std::unexpected(std::string("No application is registered as handling this file"));
        return {};
    }
    std::vector<std::string> opened;
    bool refuse = false;
};

TEST_F(HandPlacement, TheFolderOpenedIsMadeForThisUserOnly)
{
    RecordingOpener opener;
    const auto& small = *find_speech_model(catalogue_, "whisper-small-en");
    // Neither the models folder nor the whisper folder exists yet, so the call has to create both
    // before the opener is given the path.
    ASSERT_TRUE(open_speech_model_folder(folder_, small, opener));
    EXPECT_EQ(opener.opened, std::vector<std::string>{whisper()});
    struct stat info {};
    ASSERT_EQ(::stat(whisper().c_str(), &info), 0);
    // Both levels are checked, because creating nested folders in one step would leave their modes
    // to the umask instead of 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    opener.refuse = true;
    auto refused = open_speech_model_folder(folder_, small, opener);
    ASSERT_FALSE(refused);
    // The opener's own reason stands in parentheses, and the full path is repeated so that the
    // user can still go there by hand.
    EXPECT_EQ(refused.error(), "The folder " + whisper() +
                                   " could not be opened (No application is registered as handling this file). Open it "
                                   "in your file manager and put the model there.");
}

} // namespace
} // namespace corvane::audio
