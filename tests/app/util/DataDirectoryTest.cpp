/*
 * Checks how DataDirectory chooses, creates and vets the folder that holds app.db. It covers the
 * order of an explicit folder, XDG_DATA_HOME and HOME, and the creation of missing folders as
 * owner-only. It also covers the errno reported for paths that cannot be folders, and the one-line
 * message insecurity returns when modes or owners let other users read or replace the data.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "TempDir.h"
#include "app/util/DataDirectory.h"
#include "base/SystemException.h"

namespace {

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // The old value is saved before it is overwritten. A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) {
            _old = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it had none. Only the name pointer is
    // kept, so the name must outlive the object. The tests pass string literals.
    ~ScopedEnv() { _old ? ::setenv(_name, _old->c_str(), 1) : ::unsetenv(_name); }

private:
    const char* _name;
    std::optional<std::string> _old;
};

// Returns only the permission bits. A path that cannot be stat'ed reads as mode 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST(DataDirectory, ChosenFolderWinsThenAbsoluteXdgDataHomeThenHome) {
    // HOME stays fixed for the whole test while the inner scopes set XDG_DATA_HOME.
    ScopedEnv home("HOME", "/home/ann");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
        // An explicit folder wins over both variables.
        EXPECT_EQ(DataDirectory::resolve("/srv/qf"), "/srv/qf");
        // An absolute XDG_DATA_HOME gets "/quillfen" appended.
        EXPECT_EQ(DataDirectory::resolve(), "/data/xdg/quillfen");
    }
    {
        // The XDG rule ignores a relative XDG_DATA_HOME.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/xdg");
        EXPECT_EQ(DataDirectory::resolve(), "/home/ann/.local/share/quillfen");
    }
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    // With XDG_DATA_HOME unset, the folder falls back to HOME/.local/share/quillfen.
    EXPECT_EQ(DataDirectory::resolve(), "/home/ann/.local/share/quillfen");
    // The database is app.db inside the data folder.
    EXPECT_EQ(DataDirectory::databasePath("/srv/qf"), "/srv/qf/app.db");
}

TEST(DataDirectory, PrepareCreatesMissingFoldersPrivateAndKeepsExistingOnes) {
    TempDir dir;
    std::filesystem::path data = dir.path() / "share" / "quillfen";
    // Neither "share" nor "quillfen" exists yet.
    DataDirectory::prepare(data);
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(modeOf(data), 0700u);
    // The missing parent is created owner-only too.
    EXPECT_EQ(modeOf(dir.path() / "share"), 0700u);

    // 0750: owner all, group read and exec.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    std::ofstream(data / "app.db") << "kept";
    // Run again on an existing folder, with a trailing slash, prepare keeps both the mode and the
    // file inside.
    DataDirectory::prepare(data.string() + "/");
    EXPECT_EQ(modeOf(data), 0750u);
    EXPECT_TRUE(std::filesystem::exists(data / "app.db"));
}

TEST(DataDirectory, PrepareReportsWhyAPathCannotHoldTheData) {
    TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    try {
        // A plain file in place of the folder gives ENOTDIR.
        DataDirectory::prepare(dir.path() / "file");
        FAIL() << "a plain file was accepted";
    } catch (const SystemException& e) {
        EXPECT_EQ(e.errorCode(), ENOTDIR);
    }
    try {
        // A path below a plain file also gives ENOTDIR instead of being created.
        DataDirectory::prepare(dir.path() / "file" / "below");
        FAIL() << "a folder below a plain file was accepted";
    } catch (const SystemException& e) {
        EXPECT_EQ(e.errorCode(), ENOTDIR);
    }
}

// Like ssh with its keys: a data directory others could read or change is refused, with the
// path, the fault and the command that mends it.
TEST(DataDirectory, FoldersAndDatabasesOthersCouldReadOrReplaceAreRefusedWithTheirMend) {
    TempDir dir;
    std::filesystem::path data = dir.path() / "quillfen";
    DataDirectory::prepare(data);
    // An empty string means nothing was found to object to.
    EXPECT_EQ(DataDirectory::insecurity(data), "") << "a new data directory";
    std::ofstream(data / "app.db") << "";
    ::chmod((data / "app.db").c_str(), 0600);
    EXPECT_EQ(DataDirectory::insecurity(data), "");
    ::chmod(data.c_str(), 0755);
    // Others may list the folder, since 0755 gives them no write.
    EXPECT_EQ(DataDirectory::insecurity(data), "") << "others may look into the folder";

    ::chmod(data.c_str(), 0777);
    // A folder others can write is refused with its mode and a chmod go-w command.
    EXPECT_EQ(DataDirectory::insecurity(data), "the data directory " + data.string() +
                                                   " can be written by other users (mode 0777), who could replace "
                                                   "app.db, which holds the recorder passwords. Fix it with: "
                                                   "chmod go-w '" + data.string() + "'");
    ::chmod(data.c_str(), 0700);
    ::chmod((data / "app.db").c_str(), 0644);
    // A database others can read or write is refused with a chmod 600 command.
    EXPECT_EQ(DataDirectory::insecurity(data), (data / "app.db").string() +
                                                   " can be read or written by other users (mode 0644): it holds the "
                                                   "recorder passwords. Fix it with: chmod 600 '" +
                                                   (data / "app.db").string() + "'");
    ::chmod((data / "app.db").c_str(), 0600);
    // Only root can give a file to another uid, so the owner checks run only as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((data / "app.db").c_str(), 65534, 65534), 0);
        EXPECT_EQ(DataDirectory::insecurity(data).rfind((data / "app.db").string() + " is owned by another user (uid 65534)", 0), 0u)
            << DataDirectory::insecurity(data);
        ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
        // A folder owned by another uid is refused with a chown command.
        EXPECT_NE(DataDirectory::insecurity(data).find("chown"), std::string::npos) << DataDirectory::insecurity(data);
    }
}
