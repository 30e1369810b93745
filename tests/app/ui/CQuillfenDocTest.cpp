/*
 * Drives CQuillfenDoc against a ScriptedScheduler, a ManualClock and a fresh database per test,
 * checking the scheduler calls it makes, the site rows it stores and the log codes it writes. Each
 * test reads the scheduler's recorded calls with take(), which also clears them, so assertions see
 * only the calls made since the last take. Time-driven behaviour is checked by moving the clock
 * and ticking the document's action loop. RowCounter, passed to the document as its observer,
 * counts added and removed sites and keeps the last status text shown. restartStation closes the
 * document and the database and reopens them over the same database file, so startup behaviour is
 * checked against what earlier calls stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedScheduler.h"
#include "TempDir.h"
#include "app/archiving/ArchivingEvent.h"
#include "app/archiving/EventManager.h"
#include "app/group/StorageGroupNaming.h"
#include "app/tables/SiteContainer.h"
#include "app/tables/SystemLogCode.h"
#include "app/tables/SystemLogger.h"
#include "app/ui/CQuillfenDoc.h"
#include "app/ui/IDocumentObserver.h"
#include "base/Clock.h"
#include "database/DataWarehouse.h"
#include "database/RowSet.h"

namespace {

using Calls = std::vector<std::string>;
// 32ull << 20 is 32 MiB per storage file, small enough to create quickly in the temporary folder.
constexpr uint64_t StorageSize = 32ull << 20;

// Observer handed to the document; the tests read its counters and last status instead of querying
// the UI.
struct RowCounter : IDocumentObserver {
    void siteAdded(const RecordSite&) override { ++added; }
    void siteChanged(const RecordSite& site) override { lastStatus = site.statusText(); }
    void siteRemoved(int) override { ++removed; }
    int added = 0;
    int removed = 0;
    std::string lastStatus;
};

class CQuillfenDocTest : public ::testing::Test {
protected:
    void SetUp() override { openStation(); }
    void TearDown() override {
        closeStation();
        DataWarehouse::instance().close();
    }

    // The station as it starts: tables loaded, a document on a fresh scheduler, schedules
    // made for every site.
    void openStation() {
        // Turning off synchronous writes only speeds up the test database.
        DataWarehouse::instance().open(dir.file("app.db"), 1000);
        DataWarehouse::instance().database().execute("PRAGMA synchronous = OFF;");
        ASSERT_TRUE(SiteContainer::instance().load());
        ASSERT_TRUE(SystemLogger::instance().open());
        scheduler = std::make_unique<ScriptedScheduler>();
        doc = std::make_unique<CQuillfenDoc>(*scheduler, &rows);
        doc->open(false);
        doc->initialiseSchedules();
        // Drains the startup calls so each test's first take() sees only its own calls.
        scheduler->take();
    }
    void closeStation() {
        if (doc) {
            doc->close();
            doc.reset();
        }
    }
    void restartStation(bool resumable) {
        closeStation();
        DataWarehouse::instance().close();
        openStationWith(resumable);
    }
    // Unlike openStation it leaves the startup calls queued, so a test can assert on the
    // initialise, create and resume calls a restart makes.
    void openStationWith(bool resumable) {
        DataWarehouse::instance().open(dir.file("app.db"), 1000);
        ASSERT_TRUE(SiteContainer::instance().load());
        ASSERT_TRUE(SystemLogger::instance().open());
        scheduler = std::make_unique<ScriptedScheduler>();
        scheduler->resumableByDefault = resumable;
        doc = std::make_unique<CQuillfenDoc>(*scheduler, &rows);
        doc->open(false);
        doc->initialiseSchedules();
    }

    // The password holds a quote and a percent sign; the Unchanged check in the settings test
    // would fail if storing it altered it.
    ScheduleWizardResult wizard(const std::string& name, int storages = 1) {
        ScheduleWizardResult result;
        result.name = name;
        result.address = "127.0.0.1";
        result.port = 10102;
        result.username = "admin";
        result.password = "pa'ss%word";
        result.groupFile = dir.file(StorageGroupNaming::groupFileName(name));
        result.storageFiles = StorageGroupNaming::storageFilePaths(dir.path().string(), name, storages);
        result.storageSize = StorageSize;
        return result;
    }

    RecordSite site(int key) { return *SiteContainer::instance().snapshot(key); }
    // The column may be an expression such as a sum of two columns; the result is -1 when no site
    // row has that name.
    long long stored(const std::string& column, const std::string& name) {
        RowSet row(DataWarehouse::instance().database(),
                   ("SELECT " + column + " FROM sites WHERE name = '" + name + "';").c_str());
        return row.next() ? row.integer64(0) : -1;
    }
    std::vector<int> logCodes() {
        std::vector<int> codes;
        for (const SystemLog& entry : SystemLogger::instance().entries()) {
            codes.push_back(entry.code());
        }
        return codes;
    }

    TempDir dir;
    // The station starts one minute before 08:00, which the daily-hours tests rely on.
    ManualClock clock{DateTime(2026, 12, 9, 7, 59, 0)};
    RowCounter rows;
    std::unique_ptr<ScriptedScheduler> scheduler;
    std::unique_ptr<CQuillfenDoc> doc;
};

}  // namespace

TEST_F(CQuillfenDocTest, DailyHoursCreatedBeforeTheStartBeginAtTheStartAndEndAtTheStop) {
    // Hours of 08:00 to 18:00 with the clock at 07:59, so the new site is created and stays
    // stopped.
    ScheduleWizardResult hours = wizard("Cam");
    hours.alwaysArchive = false;
    hours.archiveStart = Time(8, 0, 0);
    hours.archiveStop = Time(18, 0, 0);
    CQuillfenDoc::Outcome made = doc->newSchedule(hours);
    ASSERT_TRUE(made.ok()) << made.error;
    EXPECT_EQ(scheduler->take(), (Calls{"create 0", "setOverwrite 0 on"}));
    EXPECT_EQ(site(made.key).statusText(), "Stopped");
    EXPECT_EQ(site(made.key).capacity() > 0, true);

    // Ticks one second before the start time must not start anything; the start comes at 08:00
    // exactly.
    doc->actionLoop().tickActors();
    clock.set(DateTime(2026, 12, 9, 7, 59, 59));
    doc->actionLoop().tickActors();
    EXPECT_TRUE(scheduler->take().empty());

    clock.set(DateTime(2026, 12, 9, 8, 0, 0));
    doc->actionLoop().tickActors();
    EXPECT_EQ(scheduler->take(), (Calls{"start 0 first"}));
    EXPECT_EQ(stored("archiving", "Cam"), 1);

    // Likewise the stop comes at 18:00, not a second earlier, and clears the stored archiving
    // flag.
    clock.set(DateTime(2026, 12, 9, 17, 59, 59));
    doc->actionLoop().tickActors();
    EXPECT_TRUE(scheduler->take().empty());
    clock.set(DateTime(2026, 12, 9, 18, 0, 0));
    doc->actionLoop().tickActors();
    EXPECT_EQ(scheduler->take(), (Calls{"stop 0"}));
    EXPECT_EQ(stored("archiving", "Cam"), 0);

    // Back to always: the next day's start time passes without a start.
    doc->setAlwaysArchive(made.key);
    clock.set(DateTime(2026, 12, 10, 8, 0, 1));
    doc->actionLoop().tickActors();
    doc->actionLoop().tickActors();
    EXPECT_TRUE(scheduler->take().empty());
    // Only the one start is logged; stopping at the end of the hours adds no log entry here.
    EXPECT_EQ(logCodes(), (std::vector<int>{SystemLogCode::ScheduleAdded, SystemLogCode::StartArchiving}));
}

TEST_F(CQuillfenDocTest, NewScheduleWithinItsHoursStartsAtOnceFromItsStartPoint) {
    // A start point in the past lies within always-archive, so creation starts at once from that
    // time.
    ScheduleWizardResult fromTime = wizard("Door", 2);
    fromTime.startType = RecordSite::FromTime;
    fromTime.startTime = DateTime(2026, 12, 1, 6, 30, 0);
    fromTime.overwrite = false;
    CQuillfenDoc::Outcome made = doc->newSchedule(fromTime);
    ASSERT_TRUE(made.ok()) << made.error;
    EXPECT_EQ(scheduler->take(),
              (Calls{"create 0", "setOverwrite 0 off", "startFromTime 0 2026/12/01 06:30:00"}));
    EXPECT_EQ(rows.added, 1);
    EXPECT_EQ(site(made.key).capacity(), scheduler->capacity(made.key));
    // The sum of the two columns is checked here and must drop to 0 after the first progress
    // report.
    EXPECT_EQ(stored("rescheduled + schedule", "Door"), 1 + 3);

    // The first progress confirms the start point once.
    doc->scheduleProgress(made.key, DateTime(2026, 12, 1, 6, 30, 5));
    // The second progress report must not log the start point again, but the last archived time
    // follows it.
    doc->scheduleProgress(made.key, DateTime(2026, 12, 1, 6, 30, 9));
    EXPECT_EQ(stored("rescheduled + schedule", "Door"), 0);
    std::vector<SystemLog> entries = SystemLogger::instance().entries();
    ASSERT_EQ(entries.back().code(), SystemLogCode::Scheduled);
    EXPECT_EQ(entries.back().message(), "2026/12/01 06:30:00");
    EXPECT_EQ(site(made.key).lastArchivedTime(), DateTime(2026, 12, 1, 6, 30, 9));
}

TEST_F(CQuillfenDocTest, UnchangedSiteSettingsChangeNothingAndChangedOnesReachTheSchedule) {
    CQuillfenDoc::Outcome made = doc->newSchedule(wizard("Cam"));
    ASSERT_TRUE(made.ok());
    scheduler->take();
    IArchivingScheduler::SiteSettings same{"127.0.0.1", 10102, "admin", "pa'ss%word"};
    // Settings equal to the stored ones return Unchanged and make no scheduler call.
    EXPECT_EQ(doc->updateSchedule(made.key, same), CQuillfenDoc::Saved::Unchanged);
    EXPECT_TRUE(scheduler->take().empty());

    IArchivingScheduler::SiteSettings moved = same;
    moved.password = "new";
    EXPECT_EQ(doc->updateSchedule(made.key, moved), CQuillfenDoc::Saved::Saved);
    EXPECT_EQ(scheduler->take(), (Calls{"updateSite 0"}));
    EXPECT_EQ(scheduler->schedules[made.key].settings.password, "new");

    // The site is already archiving, so a new start point stops it and starts it again from the
    // last archived time.
    doc->reschedule(made.key, moved, RecordSite::FromLast, DateTime());
    // Archiving: the new start point starts it again at once.
    EXPECT_EQ(scheduler->take(), (Calls{"stop 0", "start 0 last"}));
    // Renaming makes no scheduler call; only the overwrite change does, and the stored row is now
    // found under the new name.
    doc->rename(made.key, "Gate");
    doc->setOverwrite(made.key, false);
    EXPECT_EQ(scheduler->take(), (Calls{"setOverwrite 0 off"}));
    EXPECT_EQ(stored("overwrite", "Gate"), 0);
}

TEST_F(CQuillfenDocTest, DeletingKeepsOrRemovesTheGroupsFilesAndAlwaysKeepsTheRow) {
    ScheduleWizardResult kept = wizard("Kept", 2);
    ScheduleWizardResult gone = wizard("Gone", 2);
    int keptKey = doc->newSchedule(kept).key;
    int goneKey = doc->newSchedule(gone).key;
    ASSERT_GE(goneKey, 0);
    // Passing false keeps the group and storage files and true removes them; either way the row
    // stays, flagged as deleted.
    doc->deleteSchedule(keptKey, false);
    doc->deleteSchedule(goneKey, true);
    for (const std::string& path : kept.storageFiles) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    EXPECT_TRUE(std::filesystem::exists(kept.groupFile));
    for (const std::string& path : gone.storageFiles) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(gone.groupFile));
    EXPECT_EQ(stored("deleted", "Kept") + stored("deleted", "Gone"), 2);
    EXPECT_EQ(rows.removed, 2);
    EXPECT_EQ(SiteContainer::instance().snapshots().size(), 0u);
}

TEST_F(CQuillfenDocTest, StartUpResumesArchivingSitesAndHoldsOnesWithoutTheirGroupFile) {
    // Resumable schedules let the restart issue resume calls for sites that were archiving.
    scheduler->resumableByDefault = true;
    ScheduleWizardResult running = wizard("Running");
    ScheduleWizardResult stopped = wizard("Stopped");
    ScheduleWizardResult lost = wizard("Lost");
    int runningKey = doc->newSchedule(running).key;
    int stoppedKey = doc->newSchedule(stopped).key;
    int lostKey = doc->newSchedule(lost).key;
    for (int key : {runningKey, stoppedKey, lostKey}) {
        doc->scheduleProgress(key, DateTime(2026, 12, 9, 7, 0, 0));
    }
    doc->stopArchive(stoppedKey);
    closeStation();
    // Removing the group file of one archiving site while the station is closed is what makes it
    // not archivable on restart.
    std::filesystem::remove(lost.groupFile);

    restartStation(true);
    Calls calls = scheduler->take();
    ASSERT_EQ(calls.size(), 5u);
    // Expected startup calls: initialise, then one create per stored site in key order, then a
    // single resume for the one running site.
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 4), (Calls{"initialise 600", "create 0 overwrite", "create 1 overwrite", "create 2 overwrite"}));
    for (const RecordSite& held : SiteContainer::instance().snapshots()) {
        if (held.name() == "Lost") {
            EXPECT_EQ(held.status(), RecordSite::NotArchivable);
            EXPECT_EQ(held.statusText(), "Storage group file not found");
        } else if (held.name() == "Stopped") {
            EXPECT_FALSE(held.archiving());
        } else {
            EXPECT_TRUE(held.archiving());
            // Only the running site is resumed, so the last call must name its key.
            EXPECT_EQ(calls.back(), "resume " + std::to_string(held.scheduleKey()));
        }
    }
    // Held back, not forgotten: once the group file is back, a later start resumes it.
    EXPECT_EQ(stored("archiving", "Lost"), 1);
}

TEST_F(CQuillfenDocTest, ScheduleAndEventReportsKeepTheSiteState) {
    int key = doc->newSchedule(wizard("Cam")).key;
    ASSERT_GE(key, 0);
    // Each schedule report updates the site's status text and is passed on to the observer.
    doc->scheduleConnecting(key);
    EXPECT_EQ(site(key).statusText(), "Connecting");
    EXPECT_EQ(site(key).speedClass(), 3);
    doc->scheduleArchiving(key);
    EXPECT_EQ(rows.lastStatus, "Archiving");

    ArchivingEvent refused;
    refused.key = key;
    refused.site = site(key).id();
    refused.type = ArchivingEvent::Disconnected;
    refused.value = 111;
    // The event posted before the failure is what the stopped site's status text reports.
    EventManager::instance().post(refused);
    doc->scheduleFailed(key);
    doc->scheduleStopped(key);
    EXPECT_EQ(site(key).statusText(), "Connection refused");
    EXPECT_EQ(stored("archiving", "Cam"), 0);

    // After a restart, a not-enough-space event ends archiving, so the flag is cleared and not
    // just the text.
    doc->startArchive(key);
    ArchivingEvent full = refused;
    full.type = ArchivingEvent::NotEnoughSpace;
    EventManager::instance().post(full);
    doc->scheduleStopped(key);
    EXPECT_EQ(site(key).statusText(), "Not enough space to archive");
    EXPECT_FALSE(site(key).archiving());
}

TEST_F(CQuillfenDocTest, GroupThatCannotBeCreatedAddsNoSite) {
    ScheduleWizardResult nowhere = wizard("Cam");
    // The group file's folder does not exist, so creation fails and no site is added.
    nowhere.groupFile = dir.file("missing/folder/Cam.strgx");
    CQuillfenDoc::Outcome outcome = doc->newSchedule(nowhere);
    EXPECT_EQ(outcome.error.rfind("Cannot create the storage group file : ", 0), 0u) << outcome.error;
    EXPECT_TRUE(SiteContainer::instance().snapshots().empty());

    // A storage file that exists already is listed but neither made nor formatted.
    ScheduleWizardResult taken = wizard("Yard", 2);
    // One storage file exists already, empty; the site is still made, with one warning, and that
    // file keeps its zero size.
    std::filesystem::create_directories(dir.path());
    { std::FILE* f = std::fopen(taken.storageFiles[1].c_str(), "w"); std::fclose(f); }
    outcome = doc->newSchedule(taken);
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    ASSERT_EQ(outcome.warnings.size(), 1u);
    EXPECT_EQ(outcome.warnings[0],
              "Some storage files cannot be created properly. Please check the storages created on Storage Manager.");
    EXPECT_EQ(std::filesystem::file_size(taken.storageFiles[1]), 0u);
}

TEST_F(CQuillfenDocTest, HoursOverMidnightHoldNowAndChangedHoursTakeEffectAtOnce) {
    // 07:59, inside hours that start at 07:00 and end at 06:00 the next morning.
    ScheduleWizardResult overnight = wizard("Cam");
    overnight.alwaysArchive = false;
    overnight.archiveStart = Time(7, 0, 0);
    overnight.archiveStop = Time(6, 0, 0);
    CQuillfenDoc::Outcome made = doc->newSchedule(overnight);
    ASSERT_TRUE(made.ok()) << made.error;
    EXPECT_EQ(scheduler->take(), (Calls{"create 0", "setOverwrite 0 on", "start 0 first"}));

    // Hours that no longer hold stop the site now, not at the next stop time.
    EXPECT_EQ(doc->setArchivingHours(made.key, Time(1, 0, 0), Time(2, 0, 0)), CQuillfenDoc::Saved::Saved);
    EXPECT_EQ(scheduler->take(), (Calls{"stop 0"}));
    EXPECT_EQ(stored("archiving", "Cam"), 0);
    EXPECT_EQ(doc->setArchivingHours(made.key, Time(23, 0, 0), Time(8, 0, 0)), CQuillfenDoc::Saved::Saved);
    EXPECT_EQ(scheduler->take(), (Calls{"start 0 first"}));

    // A restart outside the hours waits for the next start instead of resuming.
    clock.set(DateTime(2026, 12, 9, 12, 0, 0));
    restartStation(true);
    Calls calls = scheduler->take();
    // The last call is printed only to help when the count is wrong.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume 0"), 0) << calls.back();
    EXPECT_EQ(stored("archiving", "Cam"), 0);
}

TEST_F(CQuillfenDocTest, ARefusedSaveIsReportedAndLeavesTheSiteAsStored) {
    CQuillfenDoc::Outcome made = doc->newSchedule(wizard("Cam"));
    ASSERT_TRUE(made.ok());
    scheduler->take();
    // The database refuses every write, as on a full disk.
    DataWarehouse::instance().database().execute("PRAGMA query_only = 1;");
    EXPECT_EQ(doc->rename(made.key, "Gate"), CQuillfenDoc::Saved::Refused);
    EXPECT_EQ(doc->setOverwrite(made.key, false), CQuillfenDoc::Saved::Refused);
    EXPECT_EQ(doc->setArchivingHours(made.key, Time(1, 0, 0), Time(2, 0, 0)), CQuillfenDoc::Saved::Refused);
    IArchivingScheduler::SiteSettings moved{"10.0.0.9", 10102, "admin", "x"};
    EXPECT_EQ(doc->updateSchedule(made.key, moved), CQuillfenDoc::Saved::Refused);
    EXPECT_EQ(site(made.key).name(), "Cam");
    EXPECT_TRUE(site(made.key).overwrite());
    EXPECT_TRUE(site(made.key).alwaysArchive());
    EXPECT_EQ(site(made.key).address(), "127.0.0.1");
    // Nothing reached the schedule either.
    EXPECT_EQ(scheduler->take(), Calls{});
    DataWarehouse::instance().database().execute("PRAGMA query_only = 0;");
    // With writes allowed again the rename saves, and overwrite is still on, showing the refused
    // change left no trace.
    EXPECT_EQ(doc->rename(made.key, "Gate"), CQuillfenDoc::Saved::Saved);
    EXPECT_EQ(stored("overwrite", "Gate"), 1);
}

TEST_F(CQuillfenDocTest, ParallelAddsOfOneSiteMakeOneAndParallelDeletesDeleteOnce) {
    // Uses the wizard's input overload, which builds the file paths itself from the folder given
    // with the input.
    ScheduleWizard::Input input;
    input.name = "Cam";
    input.address = "127.0.0.1";
    input.username = "admin";
    input.storageCount = 1;
    input.storageSizeGB = 0.5;
    input.continueWithSameName = true;
    input.overwriteGroupFile = true;
    constexpr int Callers = 8;
    std::vector<CQuillfenDoc::Outcome> outcomes(Callers);
    {
        std::vector<std::thread> callers;
        for (int i = 0; i < Callers; ++i) {
            // Eight threads add the same site at once; exactly one may succeed and only one site
            // may exist.
            callers.emplace_back([&, i] { outcomes[i] = doc->newSchedule(input, dir.path().string()); });
        }
        for (std::thread& caller : callers) caller.join();
    }
    int made = static_cast<int>(std::count_if(outcomes.begin(), outcomes.end(), [](auto& o) { return o.ok(); }));
    ASSERT_EQ(made, 1);
    ASSERT_EQ(SiteContainer::instance().snapshots().size(), 1u);
    int key = SiteContainer::instance().snapshots()[0].scheduleKey();

    std::atomic<int> deleted{0};
    {
        std::vector<std::thread> callers;
        for (int i = 0; i < Callers; ++i) {
            // Eight threads delete the same key; only one call may report a deletion and only one
            // ScheduleDeleted entry may be logged.
            callers.emplace_back([&] { deleted += doc->deleteSchedule(key, true) ? 1 : 0; });
        }
        for (std::thread& caller : callers) caller.join();
    }
    EXPECT_EQ(deleted.load(), 1);
    std::vector<int> codes = logCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SystemLogCode::ScheduleDeleted), 1);
}

TEST_F(CQuillfenDocTest, AScheduleThatTriesAgainStaysArchivingAndShowsWhyAndWhenAndAStallShowsNoSpeed) {
    scheduler->resumableByDefault = true;
    int key = doc->newSchedule(wizard("Cam")).key;
    ASSERT_GE(key, 0);
    ASSERT_TRUE(site(key).archiving());
    doc->scheduleProgress(key, DateTime(2026, 12, 1, 6, 0, 0));
    // Two seconds of archived time in two seconds of clock time yields a speed above 0.5.
    clock.advanceSeconds(2);
    doc->scheduleProgress(key, DateTime(2026, 12, 1, 6, 0, 2));
    EXPECT_GT(doc->progress(key).speed, 0.5);
    // Nothing arrives for a whole measuring window: the speed shown is none.
    clock.advanceSeconds(6);
    EXPECT_EQ(doc->progress(key).speed, 0);

    ArchivingEvent refused;
    refused.key = key;
    refused.site = site(key).id();
    refused.type = ArchivingEvent::Disconnected;
    refused.value = 111;
    // A retrying disconnect keeps the site archiving in memory and in the database, and its status
    // text adds the time of the next attempt.
    refused.retrying = true;
    EventManager::instance().post(refused);
    doc->scheduleWaiting(key, 111, DateTime(2026, 12, 9, 8, 0, 4));
    EXPECT_TRUE(site(key).archiving());
    EXPECT_EQ(stored("archiving", "Cam"), 1);
    EXPECT_EQ(site(key).statusText(), "Connection refused; next attempt at 2026/12/09 08:00:04");
}
