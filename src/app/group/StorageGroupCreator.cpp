/*
 * Creates a site's storage group behind a write-ahead note, so that an interrupted add can be
 * undone. create first writes a JSON note naming the repository, group file, storage files and
 * created folder. It then makes each file under a hidden temporary name, renames the storages into
 * place and the group file last, and syncs each directory after its rename. Any failure after the
 * note calls abandon, which runs takeBack and drops the note only if every file could be removed.
 * recover scans the note folder and abandons each noted add whose repository isStored does not
 * know. The note folder and the step hook are process-wide statics.
 */
#include "app/group/StorageGroupCreator.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/group/StorageGroupContext.h"
#include "app/group/StorageGroupFile.h"
#include "base/Exception.h"
#include "base/ExclusiveFile.h"
#include "base/File.h"
#include "base/PrivateFile.h"
#include "base/SystemException.h"
#include "base/TextOf.h"
#include "base/WinFile.h"
#include "base/Trace.h"
#include "storage/aio/StorageDevice.h"
#include "storage/pager/SuperBlock.h"

namespace {

// recover reads only files whose names start with this prefix; note names are this prefix, the
// repository text and ".json".
constexpr const char* NotePrefix = "adding-";
constexpr const char* SomeStoragesFailed =
    "Some storage files cannot be created properly. Please check the storages created on Storage Manager.";

// A function-local static; while it is empty, create writes no note and dropNote does nothing.
std::string& noteFolder() {
    static std::string folder;
    return folder;
}

std::function<void(const std::string&)>& stepHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Each completed step of create is reported by name, so a test can kill the process right after
// it.
void step(const std::string& name) {
    if (stepHook()) {
        stepHook()(name);
    }
}

// A bare file name has an empty parent path; "." makes the directory sync apply to the current
// directory. For example, "group.sgf" gives ".".
std::string parentOf(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// The hidden name a file of the add has until it is placed; it carries the repository, so
// adds of two sites never share one.
std::string temporaryOf(const std::string& path, const UniqueID& repositoryID) {
    // For example, "/d/a.stg" with repository text R becomes "/d/.a.stg.adding-R".
    std::filesystem::path final(path);
    return (final.parent_path() / ("." + final.filename().string() + ".adding-" + textOf(repositoryID))).string();
}

// For example, a note folder "/data" and repository text R give "/data/adding-R.json".
std::string notePath(const UniqueID& repositoryID) {
    return (std::filesystem::path(noteFolder()) / (NotePrefix + textOf(repositoryID) + ".json")).string();
}

bool exists(const std::string& path) {
    std::error_code error;
    // symlink_status is used so that a dangling symlink still counts as present; any error while
    // reading the status counts as absent.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

// The repository a storage file is formatted for; none when it holds no storage.
std::optional<UniqueID> storageRepository(const std::string& path) {
    uint64_t size = 0;
    int handle = -1;
    std::optional<UniqueID> repository;
    try {
        handle = StorageDevice::openHandle(path.c_str(), true, size);
        if (handle != -1) {
            SuperBlock superBlock;
            // The superblock is read from offset 0 using the device's minimum I/O block size.
            superBlock.load(handle, handle, 0, StorageDevice::ioMinBlockSize(handle));
            if (superBlock.isValid()) {
                repository = superBlock.repositoryID();
            }
            superBlock.clear();
        }
    } catch (const Exception& e) {
        // A read failure is only traced, so the result stays empty and takeBack will not remove a
        // file it cannot prove is this group's.
        QF_TRACE("StorageGroupCreator: reading %s: %s", path.c_str(), e.describe().c_str());
    }
    File::close(handle);
    return repository;
}

bool isGroupFileOf(const std::string& path, const UniqueID& repositoryID) {
    StorageGroupFile file;
    // A file that does not read as a group file counts as belonging to no repository.
    std::optional<UniqueID> repository = file.read(path) ? file.repositoryUniqueID() : std::nullopt;
    return repository && repository->equals(repositoryID);
}

void writeNote(const StorageGroupCreator::Plan& plan) {
    // The keys written here are the ones recover reads back; createdFolder is optional there.
    nlohmann::json note = {{"repositoryID", textOf(plan.repositoryID)},
                           {"groupFile", plan.groupFile},
                           {"storageFiles", plan.storageFiles},
                           {"createdFolder", plan.createdFolder}};
    std::string path = notePath(plan.repositoryID);
    PrivateFile::write(path, note.dump() + "\n");
    // Guards against a power cut keeping files of the add but losing the note that names them.
    File written;
    written.open(path.c_str(), File::Read);
    written.flush();
    written.close();
    File::syncDirectory(noteFolder().c_str());
}

void dropNote(const UniqueID& repositoryID) {
    if (!noteFolder().empty()) {
        File::remove(notePath(repositoryID).c_str());
    }
}

void removeInto(StorageGroupCreator::Leftover& leftover, const std::string& path) {
    std::error_code error;
    // The size is taken before removal; when the file is not regular, or its status or size cannot
    // be read, it adds 0 bytes.
    uint64_t size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    if (File::remove(path.c_str())) {
        leftover.removed.push_back(path);
        leftover.removedBytes += error ? 0 : size;
    } else {
        // A file that cannot be removed is reported as kept, and abandon then keeps the note so a
        // later recover tries again.
        leftover.kept.push_back(path);
    }
}

// Removes what the add of `plan` made, and nothing else.
StorageGroupCreator::Leftover takeBack(const StorageGroupCreator::Plan& plan) {
    StorageGroupCreator::Leftover leftover;
    leftover.repositoryID = plan.repositoryID;
    leftover.groupFile = plan.groupFile;
    // A storage's temporary is always removed, but its final name only when that file's superblock
    // names this repository, so a file that existed before the add survives.
    for (const std::string& storage : plan.storageFiles) {
        std::string temporary = temporaryOf(storage, plan.repositoryID);
        if (exists(temporary)) {
            removeInto(leftover, temporary);
        }
        std::optional<UniqueID> repository = exists(storage) ? storageRepository(storage) : std::nullopt;
        if (repository && repository->equals(plan.repositoryID)) {
            removeInto(leftover, storage);
        }
    }
    std::string temporary = temporaryOf(plan.groupFile, plan.repositoryID);
    // The temporary of ExclusiveFile that belongs to the group temporary is removed as well.
    for (const std::string& path : {temporary, ExclusiveFile::temporaryPathOf(temporary)}) {
        if (exists(path)) {
            removeInto(leftover, path);
        }
    }
    if (exists(plan.groupFile) && isGroupFileOf(plan.groupFile, plan.repositoryID)) {
        removeInto(leftover, plan.groupFile);
    }
    // The result of the directory removal is not checked and is not recorded in the leftover.
    if (!plan.createdFolder.empty()) {
        File::removeDirectory(plan.createdFolder.c_str());
    }
    return leftover;
}

}  // namespace

void StorageGroupCreator::setNoteFolder(const std::string& folder) {
    noteFolder() = folder;
}

void StorageGroupCreator::setStepHook(std::function<void(const std::string&)> hook) {
    stepHook() = std::move(hook);
}

StorageGroupCreator::Outcome StorageGroupCreator::create(const Plan& plan) {
    Outcome outcome;
    const UniqueID& id = plan.repositoryID;
    try {
        // A failed note write returns before any file exists, so nothing needs to be abandoned.
        if (!noteFolder().empty()) {
            writeNote(plan);
        }
    } catch (const Exception& e) {
        outcome.error = "Cannot note the new storage group in " + noteFolder() + " : " + messageOf(e);
        return outcome;
    }
    step("note");
    // Every failure after the note goes through here; takeBack removes all files made so far, and
    // warnings already collected stay in the outcome.
    auto fail = [&](const std::string& error) {
        outcome.error = error;
        abandon(plan);
        return outcome;
    };

    std::string groupTemporary = temporaryOf(plan.groupFile, id);
    StorageGroupFile file;
    try {
        // A false result from either create or load is reported as the temporary already existing.
        if (!file.create(groupTemporary, id) || !file.load(groupTemporary)) {
            return fail("Cannot create the storage group file : " + groupTemporary + " exists");
        }
    } catch (const Exception& e) {
        return fail(std::string("Cannot create the storage group file : ") + messageOf(e));
    }
    step("group");

    bool problem = false;
    std::vector<std::string> made;
    for (const std::string& storage : plan.storageFiles) {
        // An existing storage is not touched, but it is still listed in the group file and sets
        // the summary warning.
        if (exists(storage)) {
            problem = true;  // listed as it is, neither made nor formatted
        } else {
            std::string temporary = temporaryOf(storage, id);
            try {
                StorageGroupContext::createStorageFile(temporary, plan.storageSize, id);
            } catch (const Exception& e) {
                outcome.warnings.push_back("Cannot create " + storage + " : " + messageOf(e));
                // The partly made temporary is removed, and continue keeps the path out of the
                // group file.
                File::remove(temporary.c_str());
                problem = true;
                continue;
            }
            // Only files made here are renamed into place later.
            made.push_back(storage);
            step("storage");
        }
        try {
            file.addStorageFile(storage);
        } catch (const Exception& e) {
            outcome.warnings.push_back("Cannot create " + storage + " : " + messageOf(e));
            problem = true;
        }
    }
    try {
        // Closing writes the temporary group file before any storage gets its final name.
        file.close();
    } catch (const Exception& e) {
        return fail(std::string("Cannot create the storage group file : ") + messageOf(e));
    }

    // For example, with two storages asked for and both failing, the error becomes "No storage
    // file could be created (Cannot create <first> : ...)." and the warnings are cleared, since
    // the error already carries the first one.
    if (!plan.storageFiles.empty() && file.storageFiles().empty()) {
        std::string reason = outcome.warnings.empty() ? "" : " (" + outcome.warnings.front() + ")";
        outcome.warnings.clear();
        return fail("No storage file could be created" + reason + ".");
    }

    for (const std::string& storage : made) {
        try {
            // The no-replace rename never overwrites a file that appeared at the final name in the
            // meantime; the temporary is removed instead and the add goes on with a warning.
            if (!File::renameNoReplace(temporaryOf(storage, id).c_str(), storage.c_str())) {
                File::remove(temporaryOf(storage, id).c_str());
                outcome.warnings.push_back("Cannot create " + storage + " : another file took its place");
                problem = true;
            }
            // Guards against a power cut taking the placed name back while the group names it.
            File::syncDirectory(parentOf(storage).c_str());
        } catch (const Exception& e) {
            return fail("Cannot create " + storage + " : " + messageOf(e));
        }
        step("placed");
    }

    try {
        bool placed;
        // Replacing is allowed only when the plan asks for it and the old file reads as a group
        // file that WinFile does not report as locked; a single rename then swaps it.
        if (plan.replaceGroupFile && exists(plan.groupFile)) {
            StorageGroupFile old;
            if (!old.read(plan.groupFile)) {
                return fail("Cannot overwrite : " + plan.groupFile + " is no storage group file.");
            }
            if (WinFile::isLocked(plan.groupFile.c_str())) {
                return fail("Cannot overwrite : Storage group file in use by another site or application.");
            }
            placed = File::rename(groupTemporary.c_str(), plan.groupFile.c_str());
            if (!placed) {
                // The errno of the failed rename is thrown and turned into the failure message
                // below.
                throw SystemException(QF_HERE, errno);
            }
        } else {
            // Without replacing, any file already at the group path makes the rename fail.
            placed = File::renameNoReplace(groupTemporary.c_str(), plan.groupFile.c_str());
        }
        if (!placed) {
            return fail("Cannot create the storage group file : " + plan.groupFile + " exists");
        }
        // Guards against a power cut leaving the storages placed but not the group file.
        File::syncDirectory(parentOf(plan.groupFile).c_str());
    } catch (const Exception& e) {
        return fail(std::string("Cannot create the storage group file : ") + messageOf(e));
    }
    step("group placed");
    if (problem) {
        // The summary warning is added after the per-file warnings.
        outcome.warnings.push_back(SomeStoragesFailed);
    }
    return outcome;
}

void StorageGroupCreator::finish(const Plan& plan) {
    dropNote(plan.repositoryID);
}

StorageGroupCreator::Leftover StorageGroupCreator::abandon(const Plan& plan) {
    Leftover leftover = takeBack(plan);
    // The note is kept while any file of the add remains, so a later recover retries it.
    if (leftover.kept.empty()) {
        dropNote(plan.repositoryID);
    }
    return leftover;
}

std::vector<StorageGroupCreator::Leftover> StorageGroupCreator::recover(
    const std::function<bool(const UniqueID&)>& isStored) {
    std::vector<Leftover> found;
    std::error_code error;
    // With no note folder there are no notes to recover.
    if (noteFolder().empty()) {
        return found;
    }
    // If the folder cannot be read, the error code is set and the loop finds no entries.
    for (const auto& entry : std::filesystem::directory_iterator(noteFolder(), error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(NotePrefix, 0) != 0 || entry.path().extension() != ".json") {
            continue;
        }
        std::optional<std::string> text = PrivateFile::read(entry.path().string());
        // Parsing with exceptions disabled gives a discarded value for unreadable text, and the
        // at() calls below then throw, so the entry is skipped.
        nlohmann::json note = nlohmann::json::parse(text.value_or(""), nullptr, false);
        Plan plan;
        try {
            plan.repositoryID = UniqueID(note.at("repositoryID").get<std::string>().c_str());
            plan.groupFile = note.at("groupFile").get<std::string>();
            plan.storageFiles = note.at("storageFiles").get<std::vector<std::string>>();
            plan.createdFolder = note.value("createdFolder", "");
        } catch (const nlohmann::json::exception& e) {
            // A note that cannot be read is left where it is and only traced.
            QF_TRACE("StorageGroupCreator: %s is no note of an add: %s", name.c_str(), e.what());
            continue;
        } catch (const Exception& e) {
            // This catches the Exception that the UniqueID constructor can throw.
            QF_TRACE("StorageGroupCreator: %s is no note of an add: %s", name.c_str(), messageOf(e));
            continue;
        }
        // A stored site means its add finished, so only the note goes.
        if (isStored(plan.repositoryID)) {
            File::remove(entry.path().c_str());
            continue;
        }
        Leftover leftover = abandon(plan);
        // A leftover is returned for every unfinished add, even when nothing was removed.
        found.push_back(std::move(leftover));
    }
    return found;
}
