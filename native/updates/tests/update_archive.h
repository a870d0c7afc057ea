/*
 * Builds the small application that the update tests install, replace and run. application_entries
 * describes it as a list of entries; make_archive packs such a list into an archive, and
 * install_application writes the same list to disk as the copy already installed. Tests may alter
 * the list before packing it, which is how archives with forbidden contents are made.
 * run_installed then starts the application through its link and returns what it printed, so a
 * test can tell which version is in place.
 */
#pragma once
// Update archives and installed application folders made for a test: a
// folder holds a manifest, a files list with every file's SHA-256 and two
// executables that print the folder's version, as an installed copy does.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "downloads/tests/loopback_servers.h"

namespace corvane::testing {

// One member of an archive. The kinds go beyond files and folders so that a test can also pack
// what an update may not hold.
struct ArchiveEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, Device, Fifo };
    std::string name;
    Kind kind = Kind::File;
    // Ignored for folders, devices and pipes.
    std::string content; // a file's bytes, or the target of a link
    unsigned mode = 0644;
};

// The digest array has the 32 bytes of a SHA-256, so its whole size is turned into text.
inline std::string sha256_hex(const std::string& data)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_text(digest, sizeof digest);
}

// The entries of the application folder at `version`, manifests included.
inline std::vector<ArchiveEntry> application_entries(const std::string& version,
                                                     const std::string& identifier = "com.corvane.app")
{
    using Kind = ArchiveEntry::Kind;
    // Tests rely on this order: they insert at fixed positions and stop an installer after a given
    // number of entries. share/corvane has no folder entry of its own, so whoever unpacks the list
    // must create missing parents.
    std::vector<ArchiveEntry> entries = {
        {"bin", Kind::Folder, "", 0755},
        {"bin/corvane", Kind::File, "#!/bin/sh\necho corvane " + version + "\n", 0755},
        {"bin/corvane-figure", Kind::File, "#!/bin/sh\necho figure " + version + "\n", 0755},
        {"share/corvane/notes.txt", Kind::File, "Notes of " + version + "\n", 0644},
        {"corvane-bundle.json", Kind::File, "{\"identifier\":\"" + identifier + "\",\"version\":\"" + version + "\"}\n", 0644},
    };
    // Hash, two spaces and name, the line format of sha256sum. The listing is complete before its
    // own entry is added, so it does not list itself; an entry that a test adds later is not
    // listed either.
    std::string listing;
    for (const auto& entry : entries)
        if (entry.kind == Kind::File) listing += sha256_hex(entry.content) + "  " + entry.name + "\n";
    entries.push_back({"corvane-files.sha256", Kind::File, listing, 0644});
    return entries;
}

// A gzip-compressed tar of the entries, in their order.
inline std::vector<std::uint8_t> make_archive(const std::vector<ArchiveEntry>& entries, const fs::path& scratch)
{
    // The name is fixed: a second archive in the same scratch folder replaces the first, and a
    // test that needs the file itself can find it here after the call.
    const fs::path file = scratch / "made.tar.gz";
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    EXPECT_EQ(archive_write_open_filename(writer.get(), file.c_str()), ARCHIVE_OK);
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        using Kind = ArchiveEntry::Kind;
        switch (item.kind) {
        case Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A tar header states the length of the data that follows, so the size must be set
            // before the header is written.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case Kind::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        case Kind::Hardlink:
            // A hard link is a regular entry that names an earlier member; it gets no size and no
            // data.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), item.content.c_str());
            break;
        case Kind::Device:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdevmajor(entry.get(), 1);
            archive_entry_set_rdevminor(entry.get(), 3);
            break;
        case Kind::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        EXPECT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << archive_error_string(writer.get());
        if (item.kind == Kind::File && !item.content.empty())
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing writes the end of the archive and flushes the compressed data; read before that, the
    // file would be cut short.
    archive_write_close(writer.get());
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// <prefix>/lib/corvane as an installed copy at `version`, with
// <prefix>/bin/corvane linking into it.
inline fs::path install_application(const fs::path& prefix, const std::string& version)
{
    const fs::path bundle = prefix / "lib" / "corvane";
    for (const auto& entry : application_entries(version)) {
        if (entry.kind == ArchiveEntry::Kind::Folder) {
            fs::create_directories(bundle / entry.name);
            continue;
        }
        // Needed for files whose folder has no entry, such as share/corvane/notes.txt.
        fs::create_directories((bundle / entry.name).parent_path());
        // The temporary stream closes at the end of this statement, so the script is fully written
        // before its mode is set and before anything runs it.
        std::ofstream(bundle / entry.name, std::ios::binary) << entry.content;
        fs::permissions(bundle / entry.name, static_cast<fs::perms>(entry.mode));
    }
    fs::create_directories(prefix / "bin");
    // The target is relative to the link's own folder, so it leads to whatever stands at
    // <prefix>/lib/corvane, also after an update has replaced that folder. create_symlink throws
    // if the link exists, so a prefix can be used once.
    fs::create_symlink("../lib/corvane/bin/corvane", prefix / "bin" / "corvane");
    return bundle;
}

// What <prefix>/bin/corvane prints when it is run: "corvane <version>".
inline std::string run_installed(const fs::path& prefix)
{
    Child child({(prefix / "bin" / "corvane").string()});
    auto line = child.read_line(std::chrono::seconds(30));
    child.wait();
    // A run that prints no line gives a text that matches no version, so the comparison in the
    // test fails legibly.
    return line.value_or("<nothing>");
}

} // namespace corvane::testing
