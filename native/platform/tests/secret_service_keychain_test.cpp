// The keychain over a real gnome-keyring-daemon on a private session bus:
// absent items, replacement, deletion, a locked keyring and an unreachable
// service.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/tests/real_keyring.h"

// Checks that keychain calls keep three outcomes apart: a stored value, an empty optional when
// nothing is stored, and an error when the service cannot answer. The fixture's tests share one
// bus and one daemon for the whole process, so whatever one of them stores or locks is there for
// the next. The unreachable case needs another bus address, so the test program starts itself
// again with a changed environment and judges that child by its exit status.
extern char** environ;

namespace corvane::platform {
namespace {

// Base "locked" in process 4321 gives "locked-4321". The same base gives the same name again
// within a process, so tests that share the keyring must pick different bases.
std::string unique_account(const char* base) { return std::string(base) + "-" + std::to_string(::getpid()); }

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& error = testing::RealKeyringSession::ensure();
        // A fatal failure in SetUp keeps the test body from running, so no test works on without
        // the private keyring.
        ASSERT_FALSE(error.has_value()) << *error;
    }
    // Locks or unlocks the default keyring, as a user or the screen locker
    // would; the test keyring has no password, so unlocking needs no prompt.
    static void set_default_keyring_locked(bool locked)
    {
        // gdbus inherits the bus address that ensure() put into this process's environment, so it
        // reaches the test daemon and not the user's.
        std::string command = std::string("gdbus call --session --dest org.freedesktop.secrets --object-path "
                                          "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.") +
                              (locked ? "Lock" : "Unlock") +
                              " \"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
};

TEST_F(SecretServiceKeychainTest, NeverSetIsAbsentAndDeletingItSucceeds)
{
    auto keychain = make_secret_service_keychain(std::string(kDefaultKeychainService), unique_account("never-set"));
    auto got = keychain->get_password();
    // The outer result says whether the service answered, the inner optional whether it holds an
    // item; absence must show only in the inner one.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(keychain->delete_password().has_value());
}

TEST_F(SecretServiceKeychainTest, SecondSetReplacesTheFirstAndDeleteRemovesIt)
{
    auto account = unique_account("database-key");
    auto keychain = through_keychain_lane(make_secret_service_keychain(std::string(kDefaultKeychainService), account));
    ASSERT_TRUE(keychain->set_password(std::string(64, 'a')).has_value());
    // The two values differ in their letter, so the read below shows which write survived.
    ASSERT_TRUE(keychain->set_password(std::string(64, 'b')).has_value());
    auto got = keychain->get_password();
    ASSERT_TRUE(got.has_value() && got->has_value()) << (got ? "absent" : got.error());
    EXPECT_EQ((*got)->view(), std::string(64, 'b'));

    // Same account under another service is another item.
    auto other = make_secret_service_keychain("com.corvane.app.other", account);
    auto other_got = other->get_password();
    ASSERT_TRUE(other_got.has_value());
    EXPECT_FALSE(other_got->has_value());

    ASSERT_TRUE(keychain->delete_password().has_value());
    auto after = keychain->get_password();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
}

TEST_F(SecretServiceKeychainTest, LockedKeyringIsAnErrorNeverAbsent)
{
    auto keychain = make_secret_service_keychain(std::string(kDefaultKeychainService), unique_account("locked"));
    ASSERT_TRUE(keychain->set_password("secret while unlocked").has_value());
    auto missing = make_secret_service_keychain(std::string(kDefaultKeychainService), unique_account("locked-missing"));

    // All four calls run and keep their results before the keyring is unlocked, and only then are
    // they checked. A failed ASSERT in between would leave the test at once, with the shared
    // keyring still locked for the tests after it.
    set_default_keyring_locked(true);
    auto got = keychain->get_password();
    auto got_missing = missing->get_password();
    auto set = keychain->set_password("other");
    auto removed = keychain->delete_password();
    set_default_keyring_locked(false);

    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find("locked"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("Unlock"), std::string::npos) << got.error();
    // Nothing was ever stored for this account, yet an empty optional would be wrong here: the
    // answer has to be an error as long as the keyring is locked.
    ASSERT_FALSE(got_missing.has_value()) << "a locked keyring was reported as holding no key";
    EXPECT_FALSE(set.has_value());
    EXPECT_FALSE(removed.has_value());

    // This read also shows that the refused calls changed nothing: the value is neither "other"
    // nor gone.
    auto unlocked = keychain->get_password();
    ASSERT_TRUE(unlocked.has_value() && unlocked->has_value());
    EXPECT_EQ((*unlocked)->view(), "secret while unlocked");
    EXPECT_TRUE(keychain->delete_password().has_value());
}

// Runs in a child process of its own (see below), with a session bus address
// that leads nowhere.
TEST(SecretServiceKeychainChild, DISABLED_UnreachableServiceIsAnError)
{
    // This is a plain TEST without the fixture, so ensure() does not run and replace the dead bus
    // address with that of a real one.
    auto keychain = make_secret_service_keychain(std::string(kDefaultKeychainService), "database-key");
    auto got = keychain->get_password();
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find("could not be reached"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("gnome-keyring-daemon"), std::string::npos) << got.error();
    EXPECT_FALSE(keychain->set_password("x").has_value());
}

TEST(SecretServiceKeychainUnreachable, ReportsWhatToStart)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=")) continue;
        env.push_back(entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvane-no-bus");
    // envp points into the strings of env, so it is filled only once env is complete; a later
    // push_back could move the strings and leave the pointers dangling. The null pointer marks the
    // end for posix_spawn.
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SecretServiceKeychainChild.DISABLED_UnreachableServiceIsAnError";
    // Without this flag the child would skip the DISABLED_ test and still exit with 0, and the
    // parent would pass with nothing checked.
    std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), also.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself, not by a signal, so this
    // comes first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed; run it alone to see them";
}

} // namespace
} // namespace corvane::platform
