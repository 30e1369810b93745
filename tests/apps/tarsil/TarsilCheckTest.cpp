/*
 * Runs the tarsil tool's `check` and `info` commands on storage files that `tarsil format` created
 * and that the storage library then filled or damaged directly. The tests expect exit 0 for a
 * sound file, 1 when there are findings, and 2 when the file cannot be opened. A plain check must
 * leave every byte unchanged. `--repair` must report what it changed, return the file to a sound
 * state, and leave a note that `info` shows afterwards.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TarsilRun.h"
#include "TempDir.h"
#include "base/File.h"
#include "storage/FixedSizeFileStorage.h"
#include "storage/MediaElement.h"
#include "storage/MediaTrack.h"
#include "storage/RecordingTable.h"
#include "storage/Recorder.h"
#include "storage/Timeline.h"
#include "storage/pager/FixedSizeFreePageAllocator.h"

namespace {

// Frame n is stamped T0 plus n seconds.
const DateTime T0(2024, 5, 1, 10, 0, 0);

// Records `count` video frames of a few KiB from `from` on (a key frame every tenth).
void record(Storage& storage, uint64_t from, uint64_t count) {
    Recorder recorder;
    recorder.attach(&storage, 0, false);
    // Every frame carries the same 5000 bytes of 0x5a.
    std::vector<uint8_t> bytes(5000, 0x5a);
    for (uint64_t n = from; n < from + count; ++n) {
        MediaElement frame;
        frame.setMediaType(TimelineLinkedElement::Video);
        frame.setChannelMask(BitMask32(1));
        // The key ID advances once every ten frames and the index counts within them, e.g. frame
        // 23 gets key 2, index 3.
        frame.setSyncKeyID(static_cast<uint32_t>(n / 10));
        frame.setSyncIndex(static_cast<uint16_t>(n % 10));
        frame.setTime(T0.plusSeconds(static_cast<int>(n)));
        frame.setDataLength(static_cast<uint32_t>(bytes.size()));
        frame.setPayload(bytes.data());
        recorder.write(frame);
    }
    recorder.detach();
}

std::string formatted(const TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    // Each file is 2 MiB with 16384-byte pages; a failed format is reported, but the path is still
    // returned.
    Outcome made = tarsil(dir, {"format", path, "--size", "2M", "--page-size", "16384"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return path;
}

// A storage whose writer died after frames had gone to disk but before the timeline
// pages naming them were written: media pages joined, the timeline lags, and the last
// frame continues into a page that never joined.
std::string crashed(const TempDir& dir) {
    std::string path = formatted(dir, "crashed.strg");
    FixedSizeFileStorage storage;
    EXPECT_TRUE(storage.open(path.c_str()));
    // Frames 0–19 are written and flushed before frames 20–36 follow, and the storage is then
    // closed with false rather than the true used for the sound files.
    record(storage, 0, 20);
    storage.flush();
    record(storage, 20, 17);
    storage.close(false);
    return path;
}

}  // namespace

TEST(TarsilCheck, SoundFileExitsZeroAndTheCheckNeverChangesAByte) {
    TempDir dir;
    std::string path = formatted(dir, "sound.strg");
    {
        FixedSizeFileStorage storage;
        ASSERT_TRUE(storage.open(path.c_str()));
        record(storage, 0, 30);
        storage.close(true);
    }
    // A byte copy taken before checking, to prove the check writes nothing.
    std::string before = slurp(path);
    Outcome text = tarsil(dir, {"check", path});
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_TRUE(contains(text.out, "sound")) << text.out;
    Outcome json = tarsil(dir, {"check", path, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["state"], "sound");
    // A sound file yields no findings at all.
    EXPECT_TRUE(j["findings"].empty());
    EXPECT_EQ(slurp(path), before) << "check changed the file";
}

TEST(TarsilCheck, CrashedFileNeedsCorrectionUntilRepairWhichSaysWhatItDid) {
    TempDir dir;
    std::string path = crashed(dir);
    std::string before = slurp(path);
    Outcome found = tarsil(dir, {"check", path});
    EXPECT_EQ(found.exitCode, 1) << found.out << found.err;
    // At least one finding line plus the verdict line.
    EXPECT_GE(lines(found.out), 2) << "a line per finding and the verdict: " << found.out;
    EXPECT_TRUE(contains(found.out, "needs correction")) << found.out;
    EXPECT_EQ(slurp(path), before) << "check changed the file";

    // Repair exits 0 only when the result is sound, and it lists the timeline recovery and the
    // truncated last frame.
    Outcome repaired = tarsil(dir, {"check", "--repair", path, "--json"});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
    nlohmann::json j = nlohmann::json::parse(repaired.out);
    EXPECT_EQ(j["state"], "sound");
    std::string repairs = j["repairs"].dump();
    EXPECT_TRUE(contains(repairs, "[RECOVERY] timeline")) << repairs;
    EXPECT_TRUE(contains(repairs, "truncate overflowed frame")) << repairs;

    Outcome again = tarsil(dir, {"check", path});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    // A second repair has nothing to do; info still shows what the last correction did.
    Outcome nothing = tarsil(dir, {"check", "--repair", path});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.out;
    EXPECT_TRUE(contains(nothing.out, "nothing needed repair")) << nothing.out;
    Outcome shown = tarsil(dir, {"info", path});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "Last correction:")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "[RECOVERY] timeline")) << shown.out;
}

TEST(TarsilCheck, MissingBlankOrForeignFilesCannotBeOpened) {
    TempDir dir;
    Outcome missing = tarsil(dir, {"check", dir.file("none.strg")});
    // A missing file exits 2, like any file that cannot be opened.
    EXPECT_EQ(missing.exitCode, 2);
    std::string blank = dir.file("blank.strg");
    // 1 << 20 = 1,048,576 zero bytes with no storage format.
    File::create(blank.c_str(), 1 << 20);
    Outcome zeros = tarsil(dir, {"check", blank});
    EXPECT_EQ(zeros.exitCode, 2) << zeros.out;
    EXPECT_TRUE(contains(zeros.out, "cannot be opened")) << zeros.out;
    Outcome repair = tarsil(dir, {"check", "--repair", blank});
    EXPECT_EQ(repair.exitCode, 2) << repair.out;
    // Even `--repair` must leave a file it cannot open as all zeros.
    EXPECT_EQ(slurp(blank), std::string(1 << 20, '\0')) << "a failed repair changed a foreign file";
}

// Faults planted the way they came about: a stop record kept by a rollback that cut by
// media ID only, and a page taken from the free list that never joined a track.
TEST(TarsilCheck, StaleRecordsOverlappingSectionsAndLostPagesAreFoundAndRepairGivesThePagesBack) {
    TempDir dir;
    std::string stale = formatted(dir, "stale.strg");
    {
        FixedSizeFileStorage storage;
        ASSERT_TRUE(storage.open(stale.c_str()));
        record(storage, 0, 30);
        storage.flushAll();  // a stop record dated frame 29's time, carrying frame 0's ID
        RecordingTableElement scratch;
        // The timeline, media track and recording table are rolled back to 1, and the table is
        // realigned with the timeline.
        storage.timeline()->rollbackAfter(1);
        storage.mediaTrack()->rollbackAfter(1);
        storage.recordingTable()->Track::rollback(1, scratch);
        storage.recordingTable()->catchUpWithTimeline();
        // Frames 1–10 are recorded again, dated earlier than the stop record that was kept.
        record(storage, 1, 10);  // the frames again, earlier than the stale stop
        storage.close(true);
    }
    std::string before = slurp(stale);
    Outcome found = tarsil(dir, {"check", stale, "--json"});
    EXPECT_EQ(found.exitCode, 1) << found.out << found.err;
    std::string findings = nlohmann::json::parse(found.out)["findings"].dump();
    EXPECT_TRUE(contains(findings, "overlaps section 1")) << findings;
    EXPECT_TRUE(contains(findings, "points at no timeline entry") || contains(findings, "is dated")) << findings;
    EXPECT_EQ(slurp(stale), before) << "check changed the file";

    std::string lost = formatted(dir, "lost.strg");
    {
        FixedSizeFileStorage storage;
        ASSERT_TRUE(storage.open(lost.c_str()));
        record(storage, 0, 30);
        storage.flushAll();
        // Two pages are taken off the free list and extracted, and given to no track.
        for (int i = 0; i < 2; ++i) {
            uint32_t page = storage.allocator().takeFirst();
            ASSERT_NE(page, 0u);
            storage.allocator().extract(page);
        }
        // Writes the allocator's state, so the two missing pages are in the file when it is
        // checked.
        storage.allocator().flush();
        storage.close(true);
    }
    Outcome leaked = tarsil(dir, {"check", lost});
    EXPECT_EQ(leaked.exitCode, 1) << leaked.out;
    // The check counts both pages, and the repair message below names the same two.
    EXPECT_TRUE(contains(leaked.out, "2 pages are neither free nor in a track")) << leaked.out;
    Outcome repaired = tarsil(dir, {"check", "--repair", lost});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.out;
    EXPECT_TRUE(contains(repaired.out, "2 pages neither free nor in a track go back to the free list")) << repaired.out;
    Outcome sound = tarsil(dir, {"check", lost});
    // After the repair, a check passes again.
    EXPECT_EQ(sound.exitCode, 0) << sound.out;
}
