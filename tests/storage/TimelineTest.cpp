/*
 * Tests for timeline writing and the recording table in a real, formatted file storage. Each test
 * formats a storage file in a temporary directory and opens it. It writes video frames through the
 * `video` helper, which stores the media first and then its timeline entry. It then checks the
 * returned positions, the storage log text, the timeline chains and the recording table's
 * sections, intervals and dates. Several tests close and reopen the file to check that the same
 * state is rebuilt from disk.
 */
#include <gtest/gtest.h>

#include "TrackFixture.h"
#include "base/Clock.h"
#include "storage/EventTrack.h"
#include "storage/Recorder.h"
#include "storage/TextInTrack.h"

namespace {

// Base time for every test; the others are derived with plusSeconds, which also takes negative
// offsets to move the clock back.
const DateTime T0(2024, 5, 1, 10, 0, 0);

// Writes one video frame through the storage as the recorder does; returns its timeline
// position.
PagePosition video(Storage& storage, uint32_t mask, uint32_t key, uint16_t index, const DateTime& time,
                   uint32_t size = 200) {
    // The first argument mixes group and index, e.g. key 7 index 2 gives 7002, so frames in
    // different groups or positions get a different value passed to payloadOf.
    std::vector<uint8_t> payload = payloadOf(key * 1000 + index, size);
    MediaElement frame = videoFrame(mask, key, index, time, payload);
    PagePosition media = storage.writeMedia(frame);
    // The timeline entry points at the media position just written; an unset result means the
    // timeline refused the frame while its media was already stored.
    return storage.writeTimelineAuto(frame, media);
}

// Collects, in order, every section ID the storage announces, so a test can check when a new
// section starts; the other callbacks are deliberately empty.
struct SectionChanges : IStorageListener {
    std::vector<uint32_t> sections;
    void spaceChanged(Storage&, uint32_t, uint32_t) override {}
    void changeBegun(Storage&) override {}
    void changeFinished(Storage&) override {}
    void recordingSectionChanged(Storage&, uint32_t id) override { sections.push_back(id); }
};

}  // namespace

TEST(TimelineKeyGroups, NonKeyFramesNeedTheirGroupAndEachChannelMaskKeepsItsOwnChain) {
    TempDir dir;
    std::string path = formattedRealStorage(dir, "a.strg");
    FixedSizeFileStorage storage;
    ASSERT_TRUE(storage.open(path.c_str()));
    // Index 1 arrives before any index 0 for mask 0x1, so there is no group yet; the log shows the
    // NEED KEY message and not the stored-group line.
    EXPECT_FALSE(video(storage, 0x1, 7, 1, T0).isSet());  // no key frame yet for the mask
    EXPECT_FALSE(logHas(storage, "it->second.syncKeyID"));
    EXPECT_TRUE(logHas(storage, "[IGNORE] Timeline::write() NEED KEY"));
    PagePosition a0 = video(storage, 0x1, 7, 0, T0);
    PagePosition a1 = video(storage, 0x1, 7, 1, T0);
    PagePosition b0 = video(storage, 0x2, 3, 0, T0);
    PagePosition a2 = video(storage, 0x1, 7, 2, T0);
    // Mask 0x3 shares bits with 0x1 and 0x2, yet it starts its own group with its own key frame.
    PagePosition c0 = video(storage, 0x3, 1, 0, T0);
    EXPECT_TRUE(a0.isSet() && a1.isSet() && a2.isSet() && b0.isSet() && c0.isSet());
    // After indices 0, 1 and 2 of key 7, index 4 skips 3 and is refused; the log then reports the
    // group's last accepted key 7 and index 2.
    EXPECT_FALSE(video(storage, 0x1, 7, 4, T0).isSet());  // index 3 is missing
    EXPECT_TRUE(logHas(storage, "it->second.syncKeyID = 7, it->second.syncIndex = 2")) << logText(storage);
    // A new key with index 0 always starts a fresh group, even right after a refused frame.
    EXPECT_TRUE(video(storage, 0x1, 8, 0, T0).isSet());
    // Audio and text-in are always written.
    std::vector<uint8_t> bytes = payloadOf(9, 160);
    MediaElement audio;
    audio.setMediaType(TimelineLinkedElement::Audio);
    audio.setChannelMask(BitMask32(0x10));
    audio.setSyncIndex(0);
    audio.setPayload(bytes.data());
    audio.setDataLength(160);
    EXPECT_TRUE(storage.writeTimelineAuto(audio, storage.writeMedia(audio)).isSet());
    // Previous-position chains per (type, mask).
    Page page(storage.superBlock(), storage.pageCache());
    TimelineElement e;
    ASSERT_TRUE(storage.timeline()->read(page, a2, e));
    EXPECT_EQ(e.previousPosition(), a1);
    ASSERT_TRUE(storage.timeline()->read(page, a1, e));
    EXPECT_EQ(e.previousPosition(), a0);
    ASSERT_TRUE(storage.timeline()->read(page, b0, e));
    // b0 and c0 are the first frames of their masks, so their chains start with an unset position
    // even though a0 and a1 came earlier.
    EXPECT_EQ(e.previousPosition(), PagePosition());
    ASSERT_TRUE(storage.timeline()->read(page, c0, e));
    EXPECT_EQ(e.previousPosition(), PagePosition());
    EXPECT_EQ(e.mediaSize(), 264u);
    storage.close(true);
}

TEST(TimelineKeyGroups, ReopenedStorageContinuesEveryChannelsGroupAndItsIDs) {
    TempDir dir;
    std::string path = formattedRealStorage(dir, "a.strg");
    uint64_t lastID = 0;
    {
        FixedSizeFileStorage storage;
        ASSERT_TRUE(storage.open(path.c_str()));
        for (uint16_t i = 0; i < 5; ++i) {
            video(storage, 0x1, 4, i, T0.plusSeconds(i));
            video(storage, 0x2, 9, i, T0.plusSeconds(i));
        }
        // Ten frames were written, so this is the ID of the last one.
        lastID = storage.nextItemID() - 1;
        storage.close(true);
    }
    FixedSizeFileStorage storage;
    ASSERT_TRUE(storage.open(path.c_str()));
    EXPECT_EQ(storage.nextItemID(), lastID + 1);
    EXPECT_TRUE(video(storage, 0x1, 4, 5, T0.plusSeconds(5)).isSet());
    EXPECT_TRUE(video(storage, 0x2, 9, 5, T0.plusSeconds(5)).isSet());
    EXPECT_FALSE(video(storage, 0x4, 2, 3, T0.plusSeconds(5)).isSet());  // a channel never seen
    // The counter moved three steps for three calls, including the refused 0x4 frame, so its media
    // write still took an ID.
    EXPECT_EQ(storage.nextItemID(), lastID + 4);
    storage.close(true);
}

TEST(TimelinePages, RemovingTheFirstPageOfAOnePageTimelineDeletesIt) {
    TempDir dir;
    std::string path = formattedRealStorage(dir, "a.strg");
    FixedSizeFileStorage storage;
    ASSERT_TRUE(storage.open(path.c_str()));
    video(storage, 0x1, 1, 0, T0);
    // The frame is flushed first, so the timeline has a page on disk for removeFirstPage to
    // remove.
    storage.flush();
    storage.timeline()->removeFirstPage();
    EXPECT_FALSE(storage.hasTrack(PageType::Timeline));
    EXPECT_FALSE(video(storage, 0x1, 1, 1, T0).isSet());  // the group went with the page
    // An empty string means the consistency check found nothing wrong after the track was deleted.
    EXPECT_EQ(inconsistencies(storage), "");
    storage.close(true);
}

TEST(RecordingTableFeed, RecordsForChannelChangesPausesDatesAndSections) {
    TempDir dir;
    std::string path = formattedRealStorage(dir, "a.strg");
    FixedSizeFileStorage storage;
    ASSERT_TRUE(storage.open(path.c_str()));
    SectionChanges changes;
    storage.addListener(&changes);
    RecordingTable* table = storage.recordingTable();
    // Called on an empty table, this only logs and writes nothing.
    table->writeStop();
    EXPECT_TRUE(logHas(storage, "RecordingTable::writeStop : no need to write cause empty"));
    video(storage, 0x1, 1, 0, T0);
    video(storage, 0x2, 2, 0, T0);
    // Records lag by a second: frames at T0 write nothing until a frame from a later second
    // arrives.
    EXPECT_TRUE(table->lastRecord().isEmpty());  // nothing written within the second
    video(storage, 0x3, 3, 0, T0.plusSeconds(1));
    RecordingTableElement first = table->lastRecord();
    EXPECT_TRUE(first.time().equals(T0));
    // The first record carries mask 0x3 and starts section 1, which the listener hears about once.
    EXPECT_EQ(first.channelMask().value(), 0x3u);
    EXPECT_EQ(first.sectionID(), 1u);
    EXPECT_TRUE(logHas(storage, "WRITE RESERVED: "));
    EXPECT_EQ(changes.sections, std::vector<uint32_t>{1});
    // A jump of four seconds: a stop record at the last time, a new interval.
    video(storage, 0x3, 3, 1, T0.plusSeconds(5));
    RecordingTableElement stop = table->lastRecord();
    EXPECT_TRUE(stop.isStop());
    EXPECT_TRUE(stop.time().equals(T0.plusSeconds(1)));
    video(storage, 0x3, 3, 2, T0.plusSeconds(6));
    RecordingSection s;
    ASSERT_TRUE(table->section(1, s));
    ASSERT_EQ(s.intervals().size(), 2u) << logText(storage);
    EXPECT_TRUE(s.intervals()[0].equals(Interval(T0, T0.plusSeconds(1))));
    // The frame at T0 + 6 is not yet in the second interval, for the same one-second lag.
    EXPECT_TRUE(s.intervals()[1].equals(Interval(T0.plusSeconds(5), T0.plusSeconds(5))));
    // Crossing midnight with the same channels: a record for the new date.
    DateTime late(2024, 5, 1, 23, 59, 59);
    // These three frames span 23:59:59 to 00:00:01, so section 1 gains a second date entry.
    video(storage, 0x3, 5, 0, late);
    video(storage, 0x3, 5, 1, late.plusSeconds(1));
    video(storage, 0x3, 5, 2, late.plusSeconds(2));
    // The clock goes back: a new section, announced.
    video(storage, 0x3, 6, 0, T0);
    video(storage, 0x3, 6, 1, T0.plusSeconds(1));
    EXPECT_EQ(table->currentSectionID(), 2u);
    EXPECT_EQ(changes.sections, (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(table->section(1, s));
    ASSERT_EQ(s.dates().size(), 2u);
    EXPECT_TRUE(s.dates()[1].date.equals(Date(2024, 5, 2)));
    std::vector<RecordingTable::TimeSlice> slices;
    // Slices are asked for mask 0x1 alone; section 1's first slice still matches the interval
    // recorded under mask 0x3.
    table->recordingTimeTable(BitMask32(0x1), Interval(), slices);
    ASSERT_GE(slices.size(), 3u);
    EXPECT_EQ(slices.front().sectionID, 1u);
    EXPECT_TRUE(slices.front().interval.equals(Interval(T0, T0.plusSeconds(1))));
    EXPECT_EQ(slices.back().sectionID, 2u);
    table->finish();
    // After finish the table counts as stopped, so this second writeStop only logs.
    table->writeStop();
    EXPECT_TRUE(logHas(storage, "no need to write cause stopped"));
    storage.removeListener(&changes);
    storage.close(true);
    // Rebuilt from the back chain at open: the same sections and intervals.
    FixedSizeFileStorage again;
    ASSERT_TRUE(again.open(path.c_str()));
    RecordingSection rebuilt;
    ASSERT_TRUE(again.recordingTable()->section(1, rebuilt));
    EXPECT_EQ(rebuilt.intervals().size(), s.intervals().size());
    EXPECT_TRUE(rebuilt.intervals().front().equals(s.intervals().front()));
    EXPECT_EQ(again.recordingTable()->sectionIDs(), (std::set<uint32_t>{1, 2}));
    // On reopen the clock-back is detected again from the stored records and logged with section
    // 2's start time.
    EXPECT_TRUE(logHas(again, "[CLOCK BACK] section 2 begins at 2024/05/01 10:00:00")) << logText(again);
    EXPECT_EQ(inconsistencies(again), "");  // the sections overlap where the clock went back
    again.close(true);
}

TEST(RecordingTableOverwrite, DroppingEverySectionRecordErasesItAndForgetsTheLastRecord) {
    TempDir dir;
    std::string path = formattedRealStorage(dir, "a.strg");
    FixedSizeFileStorage storage;
    ASSERT_TRUE(storage.open(path.c_str()));
    RecordingTable* table = storage.recordingTable();
    for (int i = 0; i < 3; ++i) {
        // Frames three seconds apart go into section 1.
        video(storage, 0x1, 1, static_cast<uint16_t>(i), T0.plusSeconds(i * 3));
    }
    // These frames are 100 seconds before T0, so they open section 2.
    video(storage, 0x1, 2, 0, T0.plusSeconds(-100));
    video(storage, 0x1, 2, 1, T0.plusSeconds(-99));
    ASSERT_EQ(table->sectionIDs(), (std::set<uint32_t>{1, 2}));
    uint64_t firstOfTwo = 0;
    RecordingSection two;
    ASSERT_TRUE(table->section(2, two));
    firstOfTwo = two.firstMediaID();
    storage.flush();
    // Overwriting up to section 2's first media ID drops every section 1 record, so section 1
    // disappears.
    table->overwrite(firstOfTwo);
    EXPECT_FALSE(table->hasSection(1));
    storage.overwriteOldest();  // a one-page timeline: every data track is emptied
    EXPECT_TRUE(table->sectionIDs().empty());
    // With every section gone, the table also forgets its last record, so the next write starts
    // from an empty state.
    EXPECT_TRUE(table->lastRecord().isEmpty());
    storage.close(true);
}

TEST(RecordingTableRollback, AStopRecordDatedAfterTheKeptEntriesGoesAndRewrittenSecondsStayInTheSection) {
    TempDir dir;
    std::string path = formattedRealStorage(dir, "a.strg");
    {
        FixedSizeFileStorage storage;
        ASSERT_TRUE(storage.open(path.c_str()));
        for (uint16_t i = 0; i < 200; ++i) {
            // 200 frames, one per second from T0, all in key group 1.
            video(storage, 0x1, 1, i, T0.plusSeconds(i));
        }
        storage.flushAll();  // the stop record dated T0 + 199 carries the first record's media ID
        RecordingTable* table = storage.recordingTable();
        ASSERT_TRUE(table->lastRecord().isStop());
        ASSERT_EQ(table->lastRecord().mediaID(), 1u);
        storage.rollbackTo(1, 1);
        RecordingTableElement last = table->lastRecord();
        // Any last record left after the rollback must be dated no later than T0, so later frames
        // are not taken as a clock going back.
        EXPECT_TRUE(last.isEmpty() || !last.time().greaterThan(T0)) << textOf(last.time());
        for (uint16_t i = 1; i < 5; ++i) {
            // Seconds 1 to 4 are written again; they extend section 1 rather than opening a new
            // one.
            video(storage, 0x1, 1, i, T0.plusSeconds(i));
        }
        EXPECT_EQ(table->sectionIDs(), std::set<uint32_t>{1});
        EXPECT_EQ(table->currentSectionID(), 1u);
        storage.close(true);
    }
    FixedSizeFileStorage again;
    ASSERT_TRUE(again.open(path.c_str()));
    EXPECT_EQ(again.recordingTable()->sectionIDs(), std::set<uint32_t>{1});
    RecordingSection s;
    ASSERT_TRUE(again.recordingTable()->section(1, s));
    // The rebuilt section ends at T0 + 4, so nothing from the rolled-back seconds 5 to 199 comes
    // back after reopening.
    EXPECT_TRUE(s.interval().equals(Interval(T0, T0.plusSeconds(4)))) << textOf(s.interval().to());
    EXPECT_EQ(inconsistencies(again), "");
    again.close(true);
}
