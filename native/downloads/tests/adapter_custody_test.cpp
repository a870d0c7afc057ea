// The adapter store's custody over a real folder: the sweep, the plaintext
// root and the private copies handed to the engine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include "app/tests/fresh_home.h"
#include "downloads/adapter_custody.h"
#include "downloads/adapter_store.h"
#include "downloads/tests/loopback_servers.h"
#include "downloads/tests/registry_fixture.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing::registry_fixture;

// Gives each test an empty scratch folder and points the adapter code at it through the
// environment variable, so the plaintext root becomes .adapter-plain inside that folder. The
// variable is process-wide, which is why TearDown unsets it before the folder is deleted.
class AdapterCustodyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("adapter-custody");
        ::setenv("CORVANE_ADAPTER_TEMP_OVERRIDE", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("CORVANE_ADAPTER_TEMP_OVERRIDE");
        fs::remove_all(folder_);
    }
    fs::path stored_file(const std::string& text)
    {
        fs::create_directories(folder_ / "store");
        // The name has two suffixes on purpose: prepared copies are expected to drop the last one
        // and start with "x-av1-adapter.gguf-".
        fs::path path = folder_ / "store" / "x-av1-adapter.gguf.cvenc";
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the path is returned.
        std::ofstream(path) << text;
        return path;
    }
    fs::path folder_;
};

// Checks both places the root can have. With the override set it lies in that folder; once the
// variable is unset it lies in the models folder.
TEST_F(AdapterCustodyTest, TheRootIsBesideTheOverrideOrTheAdapterStore)
{
    EXPECT_EQ(*adapter_plaintext_root(), folder_ / ".adapter-plain");
    ::unsetenv("CORVANE_ADAPTER_TEMP_OVERRIDE");
    testing::FreshHome home;
    EXPECT_EQ(adapter_plaintext_root()->filename(), ".adapter-plain");
    EXPECT_EQ(adapter_plaintext_root()->parent_path(), *inference::models_dir());
    remove_adapter_plaintext_root(); // nothing there: nothing happens
    // Neither asking for the root nor removing it may create the models folder as a side effect.
    EXPECT_FALSE(fs::exists(*inference::models_dir()));
}

// Two copies of one stored file are alive at the same time, so they need different names, and both
// must vanish at the end of the inner block while the stored file stays. The path is kept outside
// the block so that it can still be looked up afterwards.
TEST_F(AdapterCustodyTest, PreparedCopiesArePrivateFreshAndGoneWhenDropped)
{
    fs::path stored = stored_file("adapter bytes");
    fs::path first_path;
    {
        auto first = prepare_gguf_adapter(stored);
        auto second = prepare_gguf_adapter(stored);
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(second) << second.error();
        first_path = first->path();
        EXPECT_EQ(first_path.parent_path(), folder_ / ".adapter-plain");
        EXPECT_NE(first_path, second->path());
        EXPECT_TRUE(first_path.filename().string().starts_with("x-av1-adapter.gguf-"));
        std::ifstream copy(first_path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "adapter bytes");
        struct stat info {};
        ASSERT_EQ(::stat(first_path.c_str(), &info), 0);
        // The mask keeps only the permission bits, since st_mode also holds the file type. The
        // copy is open to its owner alone, and so is the folder around it, which needs the search
        // bit as well: 0600 against 0700.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat((folder_ / ".adapter-plain").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // Serials of one process differ by one.
        auto serial = [](const fs::path& p) { return std::stoull(p.stem().string().substr(p.stem().string().rfind('-') + 1)); };
        // The serial is the number between the last '-' and the extension, so a name ending in
        // "-7.gguf" gives 7 and the next copy must give 8.
        EXPECT_EQ(serial(second->path()), serial(first_path) + 1);
    }
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_TRUE(fs::exists(stored)); // the stored adapter is never touched

    remove_adapter_plaintext_root();
    EXPECT_FALSE(fs::exists(folder_ / ".adapter-plain"));
}

// Two refusals in one test: a file one byte over the cap, then a root that is a symbolic link. In
// both cases nothing may be written, neither to a new root nor to the folder behind the link.
TEST_F(AdapterCustodyTest, RefusesAnOversizedStoredFileAndARootThatIsALink)
{
    fs::path stored = stored_file("");
    // The cap is 2^31 = 2147483648 bytes, so this size is the smallest one that must be refused.
    // Growing the file leaves a hole, which keeps the test from writing 2 GiB.
    fs::resize_file(stored, kStoredAdapterCap + 1); // sparse
    auto big = prepare_gguf_adapter(stored);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "local blob 2147483649 bytes exceeds max 2147483648");
    EXPECT_TRUE(fs::exists(stored));
    // The size is checked before the root is made, so a refused file leaves no empty folder
    // behind.
    EXPECT_FALSE(fs::exists(folder_ / ".adapter-plain"));

    // A root that is a link to somewhere else is not written into.
    fs::create_directories(folder_ / "elsewhere");
    fs::create_directory_symlink(folder_ / "elsewhere", folder_ / ".adapter-plain");
    // Back to a size within the cap, so that the link is the one reason left for a refusal.
    fs::resize_file(stored, 10);
    auto linked = prepare_gguf_adapter(stored);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "create temp dir: the folder is a symbolic link");
    EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));
    remove_adapter_plaintext_root(); // removes the link, not what it points at
    // symlink_status looks at the link itself. A plain exists follows it, and would also report
    // false for a link left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / ".adapter-plain")));
    EXPECT_TRUE(fs::exists(folder_ / "elsewhere"));
}

// A root owned by someone else must be refused before its mode is changed or a file is put into
// it. Changing the owner needs privileges, so the test is skipped when chown fails.
TEST_F(AdapterCustodyTest, ARootOfAnotherUserIsRefusedAndLeftAsItWas)
{
    const fs::path root = folder_ / ".adapter-plain";
    fs::create_directories(root);
    std::ofstream(root / "theirs") << "not ours";
    // A mode other than the 0700 the code sets on its own root, so an unwanted chmod would show in
    // the check below.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    if (::chown(root.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving the folder to nobody needs root";
    fs::path stored = stored_file("adapter bytes");

    auto copied = prepare_gguf_adapter(stored);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "create temp dir: the folder belongs to another user");
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "its permissions are not ours to change";
    // The one entry is the file placed there above; a second would be a copy written into the
    // foreign folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

// The root holds a real copy, a link to a folder and a link to the stored adapter. Removal has to
// delete the links as entries and leave both targets alone.
TEST_F(AdapterCustodyTest, RemovingTheRootNeverFollowsALinkInsideIt)
{
    fs::path stored = stored_file("adapter bytes");
    // This copy is still held when the root is removed, so its own cleanup at the end of the test
    // meets a path that is already gone.
    auto copied = prepare_gguf_adapter(stored);
    ASSERT_TRUE(copied) << copied.error();
    fs::create_directories(folder_ / "outside");
    std::ofstream(folder_ / "outside" / "keep") << "x";
    fs::create_directory_symlink(folder_ / "outside", folder_ / ".adapter-plain" / "linked");
    fs::create_symlink(stored, folder_ / ".adapter-plain" / "stored-link");

    remove_adapter_plaintext_root();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / ".adapter-plain")));
    EXPECT_TRUE(fs::exists(folder_ / "outside" / "keep"));
    EXPECT_TRUE(fs::exists(stored));
}

// The sweep compares folder names in the store with the names in the registry, written with '-'
// for ':'. A folder that matches a composite or a policy pack stays and one that matches neither
// goes, while a plain file is left alone.
TEST_F(AdapterCustodyTest, TheSweepRemovesOnlyFoldersTheRegistryNoLongerNames)
{
    auto registry = build_adapter_registry(valid_document().dump(), pinned_bases());
    ASSERT_TRUE(registry) << registry.error();
    ModelShelf shelf{pinned_bases(), registry->adapters, folder_ / "models"};
    // The composites join the catalogue because the folder of a tuned model is recognised by its
    // composite's name.
    shelf.catalogue.insert(shelf.catalogue.end(), registry->composite_entries.begin(), registry->composite_entries.end());

    sweep_unregistered_adapter_folders(shelf, registry->policy_packs); // no store yet: nothing
    const fs::path store = shelf.adapter_store();
    // The first two names belong to a registered composite and a registered pack; the third is in
    // neither list, so it is the one that must go.
    for (const char* name : {"corvane-tuned-qwen3.5-4b-fba-v1", "corvane-policy-pack-qwen3.5-4b-fba-v1",
                             "corvane-tuned-qwen3-4b-fba-v0"}) {
        fs::create_directories(store / name);
        std::ofstream(store / name / "file") << "x";
    }
    std::ofstream(store / "stray.part") << "x";
    fs::create_directories(folder_ / "outside");
    std::ofstream(folder_ / "outside" / "keep") << "x";
    // The link has an unregistered name, so the sweep removes it, but the file in the folder it
    // points to must survive.
    fs::create_directory_symlink(folder_ / "outside", store / "corvane-tuned-linked");

    sweep_unregistered_adapter_folders(shelf, registry->policy_packs);
    EXPECT_TRUE(fs::exists(store / "corvane-tuned-qwen3.5-4b-fba-v1" / "file"));
    EXPECT_TRUE(fs::exists(store / "corvane-policy-pack-qwen3.5-4b-fba-v1" / "file"));
    EXPECT_FALSE(fs::exists(store / "corvane-tuned-qwen3-4b-fba-v0"));
    EXPECT_TRUE(fs::exists(store / "stray.part"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(store / "corvane-tuned-linked")));
    EXPECT_TRUE(fs::exists(folder_ / "outside" / "keep"));
}

} // namespace
} // namespace corvane::downloads

namespace corvane::downloads {
namespace {

// One archive member. The tests fill it by position, so the order of the fields matters: a row
// that gives just a path becomes a regular file with the content "x".
struct TarEntry {
    std::string path;
    mode_t type = AE_IFREG;
    std::string content = "x";
    std::string link; // a symlink's target or a hard link's other name
    bool hardlink = false;
};

// A tar archive of these entries, as one Zstandard stream.
std::string zstd_tar(const std::vector<TarEntry>& entries)
{
    // libarchive writes into this fixed buffer of 1 MiB and reports the length in used, so the
    // entries of one archive, with headers and padding, must fit. The unused zeros are cut off
    // before compression.
    std::string tar(1 << 20, '\0');
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, tar.data(), tar.size(), &used);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, 0644);
        if (item.hardlink) archive_entry_set_hardlink(entry, item.link.c_str());
        else if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.link.c_str());
        // A hard link keeps the regular file type but carries no bytes of its own, so its size
        // must be 0 and no data may follow its header.
        const bool has_data = item.type == AE_IFREG && !item.hardlink;
        archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(item.content.size()) : 0);
        archive_write_header(writer, entry);
        if (has_data) archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    tar.resize(used);
    // ZSTD_compressBound gives the largest size the result can have; the string is then cut to the
    // length that was really produced.
    std::string compressed(ZSTD_compressBound(tar.size()), '\0');
    compressed.resize(ZSTD_compress(compressed.data(), compressed.size(), tar.data(), tar.size(), 3));
    return compressed;
}

// Zstandard frames written by hand: a frame header, then RLE blocks of 128 KiB
// of zeros, each three bytes of block header and the byte repeated.
constexpr std::uint32_t kRleBlock = 128 * 1024;

std::string frame_header(std::optional<std::uint64_t> declared)
{
    // The four bytes are the Zstandard magic number in little-endian order.
    std::string header("\x28\xB5\x2F\xFD", 4);
    if (declared) {
        header += '\xE0'; // eight bytes of content size, one segment
        // The size is written lowest byte first: 2147483649, which is 0x80000001, becomes 01 00 00
        // 80 00 00 00 00.
        for (int i = 0; i < 8; ++i) header += static_cast<char>((*declared >> (8 * i)) & 0xFF);
    } else {
        header += '\x00';
        // The upper five bits hold the exponent above 10: 0x38 >> 3 is 7, so the window is 2^17
        // bytes, the size of one block.
        header += '\x38'; // a window of 128 KiB, no content size
    }
    return header;
}

std::string rle_block(bool last)
{
    // Bit 0 marks the last block, the next two bits hold the type (1 is RLE) and the rest is the
    // repeat count. 131072 << 3 is 0x100000, so a block starts with 02 00 10, or 03 00 10 when it
    // is the last.
    const std::uint32_t word = (kRleBlock << 3) | (1u << 1) | (last ? 1u : 0u);
    return {static_cast<char>(word & 0xFF), static_cast<char>((word >> 8) & 0xFF), static_cast<char>((word >> 16) & 0xFF),
            '\0'};
}

// A frame of `blocks` RLE blocks without a declared size, given out a few
// thousand blocks at a time as a download would, never whole.
class RleFrameSource {
public:
    explicit RleFrameSource(std::uint64_t blocks) : left_(blocks) {}
    // The first call returns the header and up to 4096 blocks, later calls blocks alone, and an
    // empty view once none are left. A full round of 4096 four-byte blocks is 16 KiB that stands
    // for 512 MiB of zeros. The view points into chunk_, so the next call invalidates it.
    std::string_view operator()()
    {
        chunk_.clear();
        if (!header_sent_) {
            chunk_ = frame_header(std::nullopt);
            header_sent_ = true;
        }
        // The count drops before the comparison, so the final block, and no other, is marked as
        // last.
        for (int i = 0; i < 4096 && left_ > 0; ++i) chunk_ += rle_block(--left_ == 0);
        return chunk_;
    }

private:
    std::uint64_t left_;
    bool header_sent_ = false;
    std::string chunk_;
};

// The frames declare no size, so the cap has to be enforced while decompressing. Four blocks of
// 131072 bytes fill the small cap of 524288 exactly and pass; a fifth is refused. The large row
// needs 2^31 / 2^17 + 1 = 16385 blocks.
TEST(ZstdCap, AStreamIsDecompressedUpToTheCapAndRefusedPastIt)
{
    struct Case {
        std::uint64_t blocks;
        std::uint64_t cap;
        bool accepted;
    };
    const std::uint64_t small_cap = 4 * kRleBlock;
    const Case cases[] = {
        {4, small_cap, true},
        {5, small_cap, false},
        // The adapters' own cap: one block past 2^31 bytes.
        {kStoredAdapterCap / kRleBlock + 1, kStoredAdapterCap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        RleFrameSource source(c.blocks);
        std::uint64_t handed = 0;
        bool only_zeros = true;
        auto result = decompress_zstd_capped(
            std::ref(source),
            [&](std::string_view bytes) {
                // The bytes are counted and checked but not kept, so the row of 2 GiB needs little
                // memory.
                handed += bytes.size();
                only_zeros = only_zeros && bytes.find_first_not_of('\0') == std::string_view::npos;
            },
            c.cap);
        EXPECT_TRUE(only_zeros);
        EXPECT_LE(handed, c.cap);
        if (c.accepted) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(handed, c.cap);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "adapter archive: more than " + std::to_string(c.cap) + " bytes once decompressed");
            // Output must reach the sink as it is produced: with the small cap, more than 524288 -
            // 262144 = 262144 bytes have to arrive before the refusal.
            EXPECT_GT(handed, c.cap - 2 * kRleBlock) << "the bytes before the cap were handed on as they came";
        }
    }
}

// The header claims one byte more than the cap while just one block of 128 KiB follows. The data
// alone would fit, so the refusal must come from the declared size, before the plaintext root is
// created.
TEST_F(AdapterCustodyTest, AnArchiveDeclaringMoreThanTheCapIsRefusedBeforeAnythingIsWritten)
{
    fs::create_directories(folder_ / "store");
    const fs::path stored = folder_ / "store" / "m-av1-adapter.tar.zst";
    std::ofstream(stored, std::ios::binary) << frame_header(kStoredAdapterCap + 1) + rle_block(true);
    auto unpacked = unpack_mlx_adapter(stored);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), "adapter archive: more than 2147483648 bytes once decompressed");
    EXPECT_FALSE(fs::exists(folder_ / ".adapter-plain"));
    EXPECT_TRUE(fs::exists(stored));
}

TEST_F(AdapterCustodyTest, AnMlxArchiveUnpacksOnlyPlainFilesUnderBareNames)
{
    const TarEntry config{"adapter_config.json", AE_IFREG, "{}"};
    const TarEntry weights{"adapters.safetensors", AE_IFREG, "weights"};
    // Each call overwrites the same stored archive and unpacks it, so the cases below differ in
    // the archive's bytes alone.
    auto unpack = [&](const std::string& bytes) {
        fs::create_directories(folder_ / "store");
        std::ofstream(folder_ / "store" / "m-av1-adapter.tar.zst", std::ios::binary) << bytes;
        return unpack_mlx_adapter(folder_ / "store" / "m-av1-adapter.tar.zst");
    };

    {
        auto unpacked = unpack(zstd_tar({config, weights, {"README", AE_IFREG, "read me"}}));
        ASSERT_TRUE(unpacked) << unpacked.error();
        const fs::path& dir = unpacked->path();
        EXPECT_TRUE(fs::is_directory(dir));
        std::ifstream read(dir / "adapters.safetensors");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), "weights");
        EXPECT_TRUE(fs::exists(dir / "README"));
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((dir / "adapter_config.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(fs::is_empty(folder_ / ".adapter-plain")); // gone when dropped

    // Each row pairs an archive with the exact error. Most rows put a valid config first, so a
    // file may already be unpacked when the refusal comes and the cleanup has work to do. In the
    // last row the second config meets the first one's file, which must not be overwritten.
    const std::vector<std::pair<std::vector<TarEntry>, std::string>> refused = {
        {{weights}, "missing adapter_config.json"},
        {{config}, "missing adapters.safetensors"},
        {{config, {"models", AE_IFDIR}, weights}, "unexpected entry type directory"},
        {{config, {"link", AE_IFLNK, "", "/etc/passwd"}, weights}, "unexpected entry type symlink"},
        {{config, {"again", AE_IFREG, "", "adapter_config.json", true}, weights}, "unexpected entry type hardlink"},
        {{config, {"sub/adapters.safetensors"}}, "unexpected entry path sub/adapters.safetensors"},
        {{config, {"../adapters.safetensors"}}, "unexpected entry path ../adapters.safetensors"},
        {{config, {"/adapters.safetensors"}}, "unexpected entry path /adapters.safetensors"},
        {{config, config, weights}, "open temp file: File exists"},
    };
    for (const auto& [entries, message] : refused) {
        auto unpacked = unpack(zstd_tar(entries));
        ASSERT_FALSE(unpacked) << message;
        EXPECT_EQ(unpacked.error(), message);
        EXPECT_TRUE(fs::is_empty(folder_ / ".adapter-plain")) << message; // nothing left behind
    }
    // Only the prefix is compared, as the rest of the message is not fixed by this test.
    EXPECT_TRUE(unpack("not a zstd stream").error().starts_with("adapter archive: "));
    // Across all the cases, nothing may have been unpacked next to the archive in the store.
    EXPECT_FALSE(fs::exists(folder_ / "store" / "adapters.safetensors"));
}

} // namespace
} // namespace corvane::downloads
