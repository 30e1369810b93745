#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/UniqueID.h"

// Creates a new site's storage group (its group file and preallocated storage files) so
// that a kill at any moment leaves either the whole group in place or files that the next
// start of the station finds and removes. Before the first file is made, a note naming the
// group goes into the note folder (the data directory); every file is then made under a
// hidden temporary name beside its final one, the storages are renamed into place and the
// group file last. The note is dropped once the site is stored; a note whose site was never
// stored marks an add that did not finish, and recover() takes back what it made: the
// temporary files, and the placed files that prove to be this group's (a group file or a
// storage of the new site's repository, which nothing else can have). Nothing else is
// ever removed.
//
// A group file is replaced only when the plan says so, and only while the path still
// names a group file; the new file takes its place in one rename, so the old one is
// never deleted first.
//
// Stateless apart from the note folder and the test hook, which are set before use.
class StorageGroupCreator {
public:
    struct Plan {
        UniqueID repositoryID;  // the new site's id
        std::string groupFile;
        std::vector<std::string> storageFiles;
        uint64_t storageSize = 0;
        // A group file at groupFile (checked to be one) is replaced; otherwise anything
        // there ends the add.
        bool replaceGroupFile = false;
        // The folder made for this group: removed with the rest, when empty.
        std::string createdFolder;
    };

    struct Outcome {
        std::string error;
        std::vector<std::string> warnings;
        bool ok() const { return error.empty(); }
    };

    // What an unfinished add had left and what of it was removed.
    struct Leftover {
        UniqueID repositoryID;
        std::string groupFile;
        std::vector<std::string> removed;
        uint64_t removedBytes = 0;
        // Files of the add that could not be removed (the note is kept for the next start).
        std::vector<std::string> kept;
    };

    // Where the notes of adds under way are kept; none are kept while it is empty.
    static void setNoteFolder(const std::string& folder);

    // Makes the group. Storage files that exist already are listed without being made
    // (and warned about); a failure to make one is warned about and the path skipped. When
    // storages were asked for and none could be listed, or the group file cannot be made
    // or placed, nothing of the add remains and the error says why.
    static Outcome create(const Plan& plan);
    // The site of `plan` is stored: its note is dropped.
    static void finish(const Plan& plan);
    // The site of `plan` could not be stored: what create made is removed, and the note.
    static Leftover abandon(const Plan& plan);
    // At start-up, before any group is opened: takes back every add whose note names a site
    // that `isStored` does not know, and drops the notes of finished adds. Returns what
    // each unfinished add had left.
    static std::vector<Leftover> recover(const std::function<bool(const UniqueID&)>& isStored);

    // Called at each step of create with its name; for crash tests.
    static void setStepHook(std::function<void(const std::string&)> hook);
};
