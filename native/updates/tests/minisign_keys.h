#pragma once
// Signing keys made at test time with Debian's minisign, and signatures in
// the form a release document carries them (base64 of the signature file).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::testing {

inline std::string encode_base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

inline std::string read_file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MinisignKeys {
public:
    explicit MinisignKeys(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
    }

    // A new key pair `name` without a password.
    void make(const std::string& name) const
    {
        const std::string command = "minisign -G -W -p " + (folder_ / (name + ".pub")).string() + " -s " +
                                    (folder_ / (name + ".key")).string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The public key of `name` as the build setting holds it.
    std::string public_key(const std::string& name) const { return encode_base64(read_file_text(folder_ / (name + ".pub"))); }
    // The signature of `file` with key `name` and this trusted comment; the
    // signature file itself is left beside `file`.
    std::string sign(const std::string& name, const std::filesystem::path& file, const std::string& comment,
                     bool legacy = false) const
    {
        const std::filesystem::path out = file.string() + ".minisig";
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                    (folder_ / (name + ".key")).string() + " -m " + file.string() + " -x " +
                                    out.string() + " -t '" + comment + "' </dev/null >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return encode_base64(read_file_text(out));
    }

private:
    std::filesystem::path folder_;
};

} // namespace corvane::testing
