#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/archiving/EventListener.h"
#include "app/archiving/ScheduleListener.h"
#include "app/tables/RecordSite.h"
#include "app/ui/IArchivingScheduler.h"
#include "app/ui/ScheduleWizard.h"
#include "app/ui/ScheduleWizardResult.h"
#include "app/ui/SiteArchivability.h"
#include "base/thread/ActionLoop.h"
#include "base/thread/Mutex.h"
#include "database/IDatabaseListener.h"

class IDocumentObserver;
class ScheduledArchive;

// The station's controller: it owns the daily timers of the schedules with archiving hours,
// turns the user's commands (new schedule, delete, start, stop, start all, stop all, site
// settings, start point, overwrite, archiving hours) into changes of the sites and calls on
// the scheduler, listens to the schedules and the archiving events and keeps every site's
// run-time state current, and tells its observer which list rows to add or refresh.
//
// It knows no transport: the station's web API and the tests call the same operations.
// Commands may come from any thread and are serialised by the command mutex; schedule and
// event callbacks arrive on the scheduler's threads (the scheduler's loop holding its own
// mutex, the network threads) and change sites only through the site container: they never
// take the command mutex, so a command may wait for the scheduler's loop while holding it.
// No lock of the document is held while its own action loop is waited for, so a daily
// action may run a command while another thread adds or removes timers.
//
// Lock order: the command mutex, then the scheduler's locks (and through them its loop's),
// then the site container's database mutex; the timer and speed mutexes are taken alone.
// A command that saves a change reports a refused save and leaves the site as stored.
class CQuillfenDoc : public ScheduleListener, public IDatabaseListener, public EventListener {
public:
    // What a command that can be refused reports: the key it made, or the message saying
    // why it failed, and warnings about a partial success.
    struct Outcome {
        int key = RecordSite::NoKey;
        std::string error;
        std::vector<std::string> warnings;
        // The refusal is one of the wizard's questions, which the caller may answer Yes to.
        bool question = false;
        bool ok() const { return error.empty(); }
    };

    // How far a site's archiving is behind its recorder.
    struct Progress {
        std::optional<DateTime> recorderEnd;
        DateTime archivedUpTo;
        // Recorded seconds archived per second over the last minute; 0 when not measured.
        double speed = 0;
        std::optional<int64_t> lagSeconds;
        std::optional<int64_t> catchUpSeconds;
    };

    static constexpr int ChunkSeconds = 600;

    // `observer` may be null.
    CQuillfenDoc(IArchivingScheduler& scheduler, IDocumentObserver* observer);
    ~CQuillfenDoc() override;
    CQuillfenDoc(const CQuillfenDoc&) = delete;
    CQuillfenDoc& operator=(const CQuillfenDoc&) = delete;

    // Listens to the site table and the event manager (which it enables) and, unless
    // `runActionLoop` is false (tests tick actionLoop() themselves), starts the action loop.
    void open(bool runActionLoop = true);
    // Once: a schedule for every active site, its group loaded; sites that were archiving and
    // can are started again.
    void initialiseSchedules();
    // Stops the timers, the event manager and the scheduler: every schedule flushes and
    // closes its group.
    void close();

    void startArchive(int key);
    void stopArchive(int key);
    void startAll();
    // The question "Do you want to stop all archiving schedules?" was answered Yes.
    void stopAll();
    // What a command that changes stored settings did.
    enum class Saved { Unchanged, Saved, Refused };
    static constexpr const char* CannotSave =
        "Cannot save the change: the station's database refused it (is the disk full?). Nothing was changed.";

    // Unchanged when the settings equal the stored ones (nothing done).
    Saved updateSchedule(int key, const IArchivingScheduler::SiteSettings& settings);
    // The commands below are Refused for an unknown site or a refused save; the site then
    // stays as stored.
    Saved setStartPoint(int key, int type, const DateTime& time);
    Saved reschedule(int key, const IArchivingScheduler::SiteSettings& settings, int type, const DateTime& time);
    Saved rename(int key, const std::string& name);
    Saved setOverwrite(int key, bool overwrite);
    Saved setArchivingHours(int key, const Time& start, const Time& stop);
    Saved setAlwaysArchive(int key);
    // With `deleteFiles` the group's storage files and the group file go too. False when
    // no such site is left (already deleted, or being deleted by another caller).
    bool deleteSchedule(int key, bool deleteFiles);
    // Runs the wizard's checks and makes the schedule in one step under the command mutex,
    // so that two callers adding at once cannot both pass the checks.
    Outcome newSchedule(const ScheduleWizard::Input& input, const std::string& storageFolder);
    Outcome newSchedule(const ScheduleWizardResult& result);

    Progress progress(int key);
    ActionLoop& actionLoop() { return _actionLoop; }
    bool isInitialised() const { return _initialised; }

    // ScheduleListener
    void scheduleConnecting(int key) override;
    void scheduleConnected(int key) override;
    void scheduleRequesting(int key) override;
    void scheduleArchiving(int key) override;
    void scheduleStopped(int key) override;
    void scheduleFailed(int key) override;
    void scheduleWaiting(int key, int reason, const DateTime& nextAttempt) override;
    void scheduleProgress(int key, const DateTime& lastTime) override;
    // EventListener
    void eventOccurred(const ArchivingEvent& event) override;
    // IDatabaseListener: nothing to do.
    void databaseChanged(int, AbstractDatabaseRecord&) override {}

private:
    struct SpeedSample {
        uint32_t tick = 0;
        DateTime time;
    };

    static IArchivingScheduler::SiteSettings settingsOf(const RecordSite& site);
    // Creates the group file and storage files of a new schedule and loads the group into
    // the schedule's context.
    bool createStorageGroup(int key, const ScheduleWizardResult& result, Outcome& outcome);
    static void deleteStorageFiles(const std::string& groupFile);
    void addTimer(const RecordSite& site);
    void removeTimer(int key);
    void setStatus(int key, int status);
    void refreshUsage(int key);
    void notifyChanged(int key);
    void logInfo(int key, int code, const std::string& text = "");
    // The locked part of a new schedule: the schedule, its group and its site; nullopt (and
    // the error in `outcome`) when refused, with nothing left behind in the scheduler.
    std::optional<RecordSite> createSite(const ScheduleWizardResult& result, Outcome& outcome);
    // The unlocked part: the new row, the timer, the log entry and the start within hours.
    void announceSite(const RecordSite& added);
    // Whether an active site archives into `groupFile`.
    static bool groupFileInUse(const std::string& groupFile);
    // Whether the site's archiving hours (if any) hold `now`, hours over midnight included.
    static bool withinHours(const RecordSite& site, const Time& now);
    // Starts or stops the site as its hours say now.
    void applyHoursNow(int key);
    // Applies `change` to the site's columns and saves them; a refused save leaves the site
    // as stored. Refused for an unknown key.
    Saved saveChange(int key, const std::function<void(RecordSite&)>& change);

    IArchivingScheduler& _scheduler;
    IDocumentObserver* _observer;
    SiteArchivability _archivability;
    // Serialises the commands and guards _deleting; the scheduler and the site container
    // may be called while it is held, the document's action loop never waited for.
    Mutex _commandMutex;
    // Keys whose deletion is under way, so a second delete of the same site is refused.
    std::set<int> _deleting;
    ActionLoop _actionLoop;
    bool _runsActionLoop = false;
    bool _opened = false;
    std::atomic<bool> _initialised{false};
    // Guards _timers (ScheduledArchives are owned here); taken alone, or last.
    Mutex _timerMutex;
    std::map<int, std::unique_ptr<ScheduledArchive>> _timers;
    // Guards _speed; taken alone.
    Mutex _speedMutex;
    std::map<int, std::vector<SpeedSample>> _speed;
};
