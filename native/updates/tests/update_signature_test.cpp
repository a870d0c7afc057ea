// Update signatures made at test time with Debian's minisign, and the origin
// rules of update requests.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "downloads/tests/loopback_servers.h"
#include "updates/update_signature.h"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;

std::string encode_base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class UpdateSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("update-signature");
        make_key("release");
        make_key("other");
        artifact_ = "the application folder, archived";
        std::ofstream(folder_ / "update.tar.gz", std::ios::binary) << artifact_;
    }
    void TearDown() override { fs::remove_all(folder_); }

    void make_key(const std::string& name)
    {
        const std::string command = "minisign -G -W -p " + (folder_ / (name + ".pub")).string() + " -s " +
                                    (folder_ / (name + ".key")).string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The release document's signature text of the artifact, signed with `key`.
    std::string sign(const std::string& key, const std::string& comment, bool legacy = false)
    {
        const fs::path out = folder_ / "update.tar.gz.minisig";
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                    (folder_ / (key + ".key")).string() + " -m " + (folder_ / "update.tar.gz").string() +
                                    " -x " + out.string() + " -t '" + comment + "' </dev/null >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return encode_base64(read_text(out));
    }
    std::string public_key() { return encode_base64(read_text(folder_ / "release.pub")); }
    std::expected<void, std::string> verify(const std::string& bytes, const std::string& signature,
                                            const std::string& version = "1.2.0")
    {
        return verify_update_signature({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, signature,
                                       public_key(), version);
    }

    fs::path folder_;
    std::string artifact_;
};

TEST_F(UpdateSignatureTest, AcceptsOnlyTheReleaseKeysSignatureOfTheseBytesForThisVersion)
{
    const std::string signature = sign("release", "timestamp:1700000000\tfile:update.tar.gz\tversion:1.2.0");
    EXPECT_TRUE(verify(artifact_, signature));
    EXPECT_TRUE(verify(artifact_, sign("release", "version:1.2.0", true))); // the older, not prehashed form

    const std::string failed = "The signature verification failed";
    std::string tampered = artifact_;
    tampered[3] ^= 1;
    EXPECT_EQ(verify(tampered, signature).error(), failed);
    EXPECT_EQ(verify(artifact_, sign("other", "version:1.2.0")).error(),
              "The signature was created with a different key than the one provided");
    // A genuine signature of an older release is not one of this version.
    EXPECT_EQ(verify(artifact_, sign("release", "version:1.1.0")).error(), "The signature does not name version 1.2.0");
    EXPECT_EQ(verify(artifact_, sign("release", "version:1.2.0-beta")).error(),
              "The signature does not name version 1.2.0");
    // The trusted comment is covered by the signature: changing it breaks it.
    sign("release", "version:1.1.0");
    std::string forged = read_text(folder_ / "update.tar.gz.minisig");
    forged.replace(forged.find("version:1.1.0"), 13, "version:1.2.0");
    EXPECT_EQ(verify(artifact_, encode_base64(forged)).error(), failed);
    EXPECT_EQ(verify(artifact_, "not base64!").error(), failed);
}

TEST(UpdateOrigin, FollowsTheEndpointsOriginOnly)
{
    const std::string endpoint = "https://updates.corvane.test/app/latest.json";
    const std::pair<const char*, bool> cases[] = {
        {"https://updates.corvane.test/other/path.tar.gz", true},
        {"https://updates.corvane.test:443/x", true},
        {"https://UPDATES.corvane.test/x", true},
        {"http://updates.corvane.test/x", false},
        {"https://updates.corvane.test:8443/x", false},
        {"https://evil.test/x", false},
        {"https://updates.corvane.test.evil.test/x", false},
    };
    for (auto [target, same] : cases) EXPECT_EQ(same_origin(endpoint, target), same) << target;

    EXPECT_TRUE(update_redirect_allowed(endpoint, "https://updates.corvane.test/b", 9));
    EXPECT_EQ(update_redirect_allowed(endpoint, "https://updates.corvane.test/b", 10).error(), "too many update redirects");
    EXPECT_EQ(update_redirect_allowed(endpoint, "https://evil.test/b", 1).error(),
              "refusing update redirect to 'evil.test' — not the updater endpoint's origin");
    EXPECT_EQ(update_redirect_allowed(endpoint, "file:///etc/passwd", 1).error(),
              "refusing update redirect to '<no host>' — not the updater endpoint's origin");
}

} // namespace
} // namespace corvane::updates
