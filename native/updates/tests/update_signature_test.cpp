// Update signatures made at test time with Debian's minisign.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "downloads/tests/loopback_servers.h"
#include "updates/tests/minisign_keys.h"
#include "updates/update_signature.h"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;

// Checks verify_update_signature against signatures that minisign makes while the test runs. SetUp
// writes one artifact and makes two key pairs; sign() signs that file with a chosen key and
// comment, and verify() checks given bytes against the release key and a wanted version. The test
// then varies the bytes, the key, the named version, the comment and the encoding in turn, and
// expects a specific error for each refusal.
class UpdateSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("update-signature");
        keys_.emplace(folder_);
        keys_->make("release");
        keys_->make("other");
        artifact_ = "the application folder, archived";
        std::ofstream(folder_ / "update.tar.gz", std::ios::binary) << artifact_;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The release document's signature text of the artifact, signed with `key`.
    std::string sign(const std::string& key, const std::string& comment, bool legacy = false)
    {
        // Signs the file on disk, while verify() takes bytes from memory, so a test can alter its
        // copy and leave the signed file alone.
        return keys_->sign(key, folder_ / "update.tar.gz", comment, legacy);
    }
    std::string public_key() { return keys_->public_key("release"); }
    std::expected<void, std::string> verify(const std::string& bytes, const std::string& signature,
                                            const std::string& version = "1.2.0")
    {
        return verify_update_signature({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, signature,
                                       public_key(), version);
    }

    fs::path folder_;
    std::optional<testing::MinisignKeys> keys_;
    std::string artifact_;
};

TEST_F(UpdateSignatureTest, AcceptsOnlyTheReleaseKeysSignatureOfTheseBytesForThisVersion)
{
    const std::string signature = sign("release", "timestamp:1700000000\tfile:update.tar.gz\tversion:1.2.0");
    EXPECT_TRUE(verify(artifact_, signature));
    EXPECT_TRUE(verify(artifact_, sign("release", "version:1.2.0", true))); // the older, not prehashed form

    const std::string failed = "The signature verification failed";
    std::string tampered = artifact_;
    // Turns the space at index 3 into '!': one bit differs and the length stays the same.
    tampered[3] ^= 1;
    EXPECT_EQ(verify(tampered, signature).error(), failed);
    EXPECT_EQ(verify(artifact_, sign("other", "version:1.2.0")).error(),
              "The signature was created with a different key than the one provided");
    // A genuine signature of an older release is not one of this version.
    EXPECT_EQ(verify(artifact_, sign("release", "version:1.1.0")).error(), "The signature does not name version 1.2.0");
    // This comment begins with the wanted "version:1.2.0", so a plain prefix match would accept
    // it.
    EXPECT_EQ(verify(artifact_, sign("release", "version:1.2.0-beta")).error(),
              "The signature does not name version 1.2.0");
    // The trusted comment is covered by the signature: changing it breaks it.
    sign("release", "version:1.1.0");
    std::string forged = testing::read_file_text(folder_ / "update.tar.gz.minisig");
    // Both texts are 13 characters long, so nothing else in the signature file moves. The fresh
    // sign() above is needed because the file last held the beta's comment.
    forged.replace(forged.find("version:1.1.0"), 13, "version:1.2.0");
    EXPECT_EQ(verify(artifact_, testing::encode_base64(forged)).error(), failed);
    EXPECT_EQ(verify(artifact_, "not base64!").error(), failed);
}

} // namespace
} // namespace corvane::updates
