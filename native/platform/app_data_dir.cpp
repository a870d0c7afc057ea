/*
 * Builds the per-user data path from the environment first and the password database last,
 * creating nothing on the way. XDG_DATA_HOME wins outright; otherwise .local/share is added under
 * the home folder, and the caller gets an error text when no absolute home is found either.
 */
#include "platform/app_data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvane::platform {

namespace {

// An absolute value of the variable, or empty; relative values are ignored
// as the XDG base-directory rules ask.
std::string absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

std::string home_folder()
{
    if (auto home = absolute_env("HOME"); !home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, so 16384 bytes stand in. The pw_dir text lies in
    // this buffer, which must outlive the copy made on return.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

} // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view bundle_identifier)
{
    if (auto data_home = absolute_env("XDG_DATA_HOME"); !data_home.empty())
        return std::filesystem::path(data_home) / bundle_identifier;
    auto home = home_folder();
    if (home.empty())
        return std::unexpected(std::string("The application data folder cannot be found because neither XDG_DATA_HOME "
                                           "nor HOME names a folder. Set HOME and start Corvane again."));
    return std::filesystem::path(home) / ".local" / "share" / bundle_identifier;
}

} // namespace corvane::platform
