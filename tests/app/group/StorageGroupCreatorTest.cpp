/*
 * Checks that StorageGroupCreator leaves an existing group file byte-identical when no storage
 * file can be made, replaces it once the new group is created, and refuses to overwrite a file
 * that is not a group file. All files live in one TempDir, and namesIn lists its entries so each
 * step can also assert that nothing extra was left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "app/group/StorageGroupCreator.h"
#include "app/group/StorageGroupFile.h"
#include "base/TextOf.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists only top-level entry names, so any leftover partial storage or temporary file shows up in
// the exact set comparisons below.
std::set<std::string> namesIn(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
}

}  // namespace

// A group file is replaced in one rename once the new group is whole, and only when it is one.
TEST(StorageGroupCreator, AReplacedGroupFileStaysUntilTheNewGroupIsWholeAndOnlyGroupFilesAreReplaced) {
    TempDir dir;
    std::string group = dir.file("G.strgx");
    StorageGroupFile old;
    ASSERT_TRUE(old.create(group, UniqueID()));
    std::string oldText = slurp(group);

    // 1ull << 50 bytes is one pebibyte, which the test expects no storage file can take, so
    // creation fails and the old group file must survive unchanged.
    StorageGroupCreator::Plan plan{UniqueID(), group, {dir.file("G 1.strg")}, 1ull << 50, true, ""};
    StorageGroupCreator::Outcome full = StorageGroupCreator::create(plan);
    EXPECT_EQ(full.error.rfind("No storage file could be created", 0), 0u) << full.error;
    EXPECT_EQ(slurp(group), oldText);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"G.strgx"}));

    // 64 << 20 is 64 MiB; with that size the same plan succeeds and the group file now carries the
    // plan's repository ID.
    plan.storageSize = 64 << 20;
    ASSERT_TRUE(StorageGroupCreator::create(plan).ok());
    StorageGroupFile made;
    ASSERT_TRUE(made.read(group));
    EXPECT_EQ(made.repositoryID(), textOf(plan.repositoryID));
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"G.strgx", "G 1.strg"}));

    std::string notes = dir.file("notes.txt");
    std::ofstream(notes) << "keep me";
    // The target is an ordinary text file, so even with overwrite set the create must be refused,
    // keeping its text and making no T 1.strg.
    StorageGroupCreator::Plan text{UniqueID(), notes, {dir.file("T 1.strg")}, 64 << 20, true, ""};
    StorageGroupCreator::Outcome refused = StorageGroupCreator::create(text);
    EXPECT_EQ(refused.error, "Cannot overwrite : " + notes + " is no storage group file.");
    EXPECT_EQ(slurp(notes), "keep me");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"G.strgx", "G 1.strg", "notes.txt"}));
}
