/*
 * Works out where the station keeps its data and its storage groups, and checks that the data
 * folder may hold the recorder passwords. A non-empty chosen path is always used as given;
 * otherwise an absolute XDG variable decides, and the home folder comes last. prepare creates each
 * missing level and then checks the result is a directory the process can write into and enter.
 * insecurity returns an empty string when the folder may be used, or a message naming the problem
 * and a chmod or chown command; the helpers here only build those messages.
 */
#include "app/util/DataDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/SystemException.h"

namespace {

// HOME wins when it is set and non-empty; otherwise the account entry for the real uid is read.
std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    // getpwuid_r stores the entry's strings in this buffer; any failure, including an entry too
    // large for it, ends in the ENOENT throw.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    throw SystemException(QF_HERE, ENOENT);
}

// Creates one directory level with `mode`; an existing directory is fine.
void makeDirectory(const std::filesystem::path& dir, mode_t mode) {
    // EEXIST is also accepted when the path exists but is no directory; prepare's later stat turns
    // that case into ENOTDIR.
    if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) {
        return;
    }
    throw SystemException(QF_HERE, errno);
}

std::string octal(mode_t mode) {
    char text[8];
    // The mask keeps the permission bits and setuid, setgid and sticky; a directory mode of 040755
    // prints as "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    for (char c : path.string()) {
        // Shell quoting: each single quote closes the quote, adds an escaped quote and reopens it,
        // so it's becomes 'it'\''s'.
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

std::string ownerProblem(const std::filesystem::path& path, const struct stat& info, const char* what) {
    return path.string() + " is owned by another user (uid " + std::to_string(info.st_uid) + "), who could " +
           what + ". Use a data directory of your own (--data-dir), or have it handed over: chown " +
           std::to_string(::geteuid()) + " " + quoted(path);
}

}  // namespace

std::filesystem::path DataDirectory::resolve(const std::string& chosen) {
    if (!chosen.empty()) {
        return chosen;
    }
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Relative values are ignored, so XDG_DATA_HOME=data falls through to the home folder.
    if (dataHome != nullptr && dataHome[0] == '/') {
        return std::filesystem::path(dataHome) / "quillfen";
    }
    return homeFolder() / ".local" / "share" / "quillfen";
}

std::filesystem::path DataDirectory::storageFolder(const std::string& chosen) {
    if (!chosen.empty()) {
        return chosen;
    }
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    std::filesystem::path folder =
        documents != nullptr && documents[0] == '/' ? std::filesystem::path(documents) : homeFolder() / "Documents";
    return folder / "OLVIK Quill Fen Storages";
}

void DataDirectory::prepare(const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : dir) {
        partial /= part;
        // Iterating "/a/b/" yields "/", "a", "b" and an empty last element; the root and the empty
        // element are skipped, so mkdir runs only for "/a" and "/a/b".
        if (partial == partial.root_path() || part.empty()) {
            continue;
        }
        // `mode` applies only to levels created here, minus the umask; existing levels keep their
        // mode.
        makeDirectory(partial, mode);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        throw SystemException(QF_HERE, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        throw SystemException(QF_HERE, ENOTDIR);
    }
    // access checks with the real uid; both write and search are required to create files inside.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        throw SystemException(QF_HERE, errno);
    }
}

std::string DataDirectory::insecurity(const std::filesystem::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        // When the folder cannot be read, this returns empty and leaves the reporting to prepare.
        return "";  // prepare reports a folder that cannot be used
    }
    if (info.st_uid != ::geteuid()) {
        return ownerProblem(dir, info, "replace app.db, which holds the recorder passwords");
    }
    // 022 catches group or other write: mode 0775 gives 020 and is refused, 0755 passes.
    if ((info.st_mode & 022) != 0) {
        return "the data directory " + dir.string() + " can be written by other users (mode " + octal(info.st_mode) +
               "), who could replace app.db, which holds the recorder passwords. Fix it with: chmod go-w " + quoted(dir);
    }
    std::filesystem::path database = databasePath(dir);
    if (::stat(database.c_str(), &info) != 0) {
        // A missing app.db is accepted.
        return "";
    }
    if (!S_ISREG(info.st_mode)) {
        return database.string() + " is no regular file. Move it away; the station then creates a new app.db.";
    }
    if (info.st_uid != ::geteuid()) {
        return ownerProblem(database, info, "read the recorder passwords in it");
    }
    // 077 refuses any group or other bit: 0640 fails, 0600 passes.
    if ((info.st_mode & 077) != 0) {
        return database.string() + " can be read or written by other users (mode " + octal(info.st_mode) +
               "): it holds the recorder passwords. Fix it with: chmod 600 " + quoted(database);
    }
    return "";
}

std::filesystem::path DataDirectory::databasePath(const std::filesystem::path& dir) {
    return dir / DATABASE_FILE;
}
