/*
 * Turns the station's commands into saved site changes and scheduler calls, and turns the
 * scheduler's callbacks and archiving events back into each site's run-time state in the site
 * container. Commands take the command mutex, change the site through the container, call the
 * scheduler only after a successful save, and then refresh the observer's row with notifyChanged.
 * Daily timers (ScheduledArchive) are kept in a map under the timer mutex and handed to the action
 * loop with no lock held. Progress samples are collected under the speed mutex and later turned
 * into speed, lag and catch-up time by progress(). The expected order is open, then
 * initialiseSchedules, then close, which the destructor also calls.
 */
#include "app/ui/CQuillfenDoc.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/archiving/ArchiveProfiler.h"
#include "app/archiving/ArchivingEvent.h"
#include "app/archiving/EventManager.h"
#include "app/group/StorageGroupContext.h"
#include "app/group/StorageGroupCreator.h"
#include "app/group/StorageGroupFile.h"
#include "app/tables/SiteContainer.h"
#include "app/tables/SystemLogCode.h"
#include "app/tables/SystemLogger.h"
#include "app/ui/IDocumentObserver.h"
#include "app/ui/ScheduledArchive.h"
#include "base/Clock.h"
#include "base/Exception.h"
#include "base/TextOf.h"
#include "base/Trace.h"

namespace {

// These two texts become Outcome::error when createSite fails and no more specific message is set.
constexpr const char* CannotCreateSchedule = "Cannot create new schedule";
constexpr const char* CannotCreateGroup = "Cannot create storage group";
// How far back the archiving speed is measured.
constexpr uint32_t SpeedWindowMs = 60000;

SiteContainer& sites() {
    return SiteContainer::instance();
}

// Builds the plan that create, abandon and finish each receive, so all three see the same site,
// files, size and flags.
StorageGroupCreator::Plan groupPlanOf(const ScheduleWizardResult& result) {
    return {result.siteID,          result.groupFile,        result.storageFiles,
            result.storageSize,     result.replaceGroupFile, result.createdFolder};
}

// Errors are dropped: deleting a storage or group file is best effort and never stops the delete.
void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

CQuillfenDoc::CQuillfenDoc(IArchivingScheduler& scheduler, IDocumentObserver* observer)
    : _scheduler(scheduler), _observer(observer), _archivability(scheduler) {}

CQuillfenDoc::~CQuillfenDoc() {
    close();
}

IArchivingScheduler::SiteSettings CQuillfenDoc::settingsOf(const RecordSite& site) {
    return {site.address(), static_cast<uint16_t>(site.port()), site.username(), site.password()};
}

// A second open before close does nothing, so the listeners are never registered twice.
void CQuillfenDoc::open(bool runActionLoop) {
    if (_opened) {
        return;
    }
    _opened = true;
    sites().setArchivabilityCheck(&_archivability);
    sites().addListener(this);
    EventManager::instance().enable();
    EventManager::instance().addListener(this);
    _runsActionLoop = runActionLoop;
    // Remembered so that close stops and joins only a loop that this method started.
    if (runActionLoop) {
        _actionLoop.start();
    }
}

void CQuillfenDoc::initialiseSchedules() {
    // Sites to start are collected under the lock and started after it is released, because
    // startArchive takes the command mutex itself.
    std::vector<int> toStart;
    {
        std::lock_guard<Mutex> lock(_commandMutex);
        if (_initialised) {
            return;
        }
        _scheduler.initialise(this, ChunkSeconds);
        for (const RecordSite& site : sites().snapshots()) {
            int key = _scheduler.createSchedule(site.id(), settingsOf(site), site.overwrite());
            // A negative key means the scheduler refused the site; it gets no key and no group,
            // but it still gets a timer and a row below.
            if (key < 0) {
                QF_TRACE("CQuillfenDoc::initialiseSchedules : no schedule for %s", site.name().c_str());
                continue;
            }
            sites().setScheduleKey(site.id(), key);
            StorageGroupContext* context = _scheduler.context(key);
            // Usage and the last archived time come from the loaded group, so they reflect the
            // files on disk and not older stored values.
            if (context != nullptr && context->load(site.storageGroupFile())) {
                DateTime last = _scheduler.recordingInterval(key).to();
                sites().modify(key, [&](RecordSite& s) {
                    s.setUsage(_scheduler.usedBytes(key), _scheduler.capacity(key));
                    s.setLastArchivedTime(last);
                });
            }
            sites().isArchivable(key);
            // Outside its hours a site waits for its next daily start.
            if (site.archiving() && withinHours(site, Clock::current().now().time())) {
                toStart.push_back(key);
            } else if (site.archiving()) {
                sites().setArchiving(key, false);
            }
        }
    }
    // Timers and rows are added only after the command mutex is released, with a fresh snapshot
    // that already holds the schedule keys set above.
    for (const RecordSite& site : sites().snapshots()) {
        addTimer(site);
        if (_observer != nullptr) {
            _observer->siteAdded(site);
        }
    }
    for (int key : toStart) {
        startArchive(key);
    }
    {
        // The flag is set only after the starts above, so isInitialised is true only once every
        // resumable site has been started.
        std::lock_guard<Mutex> lock(_commandMutex);
        _initialised = true;
    }
    if (_observer != nullptr) {
        _observer->schedulesCreated();
    }
}

void CQuillfenDoc::close() {
    if (!_opened) {
        return;
    }
    _opened = false;
    // The loop is stopped and joined before the timers are taken out, so no daily action is still
    // running when they are removed.
    if (_runsActionLoop) {
        _actionLoop.stop();
        _actionLoop.join();
    }
    // The map is swapped out under the timer mutex and the actors are removed with it released;
    // the timers are destroyed at the end of this scope, after their removal.
    std::map<int, std::unique_ptr<ScheduledArchive>> timers;
    {
        std::lock_guard<Mutex> lock(_timerMutex);
        timers.swap(_timers);
    }
    for (auto& [key, timer] : timers) {
        _actionLoop.removeActor(timer.get());
    }
    EventManager::instance().removeListener(this);
    EventManager::instance().disable();
    std::lock_guard<Mutex> lock(_commandMutex);
    // The scheduler is shut down only when initialiseSchedules ran, because otherwise it was never
    // initialised.
    if (_initialised) {
        _scheduler.shutdown();
    }
    sites().removeListener(this);
    sites().setArchivabilityCheck(nullptr);
}

// ---- commands -----------------------------------------------------------------------------

void CQuillfenDoc::startArchive(int key) {
    std::lock_guard<Mutex> lock(_commandMutex);
    // A refused start still refreshes the row, so the observer can show the reason the site cannot
    // archive.
    if (!sites().isArchivable(key)) {
        notifyChanged(key);
        return;
    }
    sites().setArchiving(key, true);
    std::optional<RecordSite> site = sites().snapshot(key);
    if (!site) {
        return;
    }
    // Without a pending start point the schedule resumes where it stopped; otherwise FromTime
    // starts at the stored time, and start() gets true only for FromFirst (FromLast passes false).
    if (!site->rescheduled()) {
        _scheduler.resume(key);
    } else if (site->schedule() == RecordSite::FromTime) {
        _scheduler.startFromTime(key, site->timeToStart());
    } else {
        _scheduler.start(key, site->schedule() == RecordSite::FromFirst);
    }
    logInfo(key, SystemLogCode::StartArchiving);
    notifyChanged(key);
}

void CQuillfenDoc::stopArchive(int key) {
    std::lock_guard<Mutex> lock(_commandMutex);
    // When the container reports false, neither the scheduler nor the observer is told.
    if (!sites().setArchiving(key, false)) {
        return;
    }
    _scheduler.stop(key);
    notifyChanged(key);
}

void CQuillfenDoc::startAll() {
    // Each start takes the command mutex on its own, so another command may run between two sites;
    // startArchive checks each site again.
    for (const RecordSite& site : sites().snapshots()) {
        if (!site.archiving()) {
            startArchive(site.scheduleKey());
        }
    }
}

void CQuillfenDoc::stopAll() {
    for (const RecordSite& site : sites().snapshots()) {
        if (site.archiving()) {
            stopArchive(site.scheduleKey());
        }
    }
}

CQuillfenDoc::Saved CQuillfenDoc::updateSchedule(int key, const IArchivingScheduler::SiteSettings& settings) {
    std::lock_guard<Mutex> lock(_commandMutex);
    std::optional<RecordSite> site = sites().snapshot(key);
    if (!site) {
        return Saved::Refused;
    }
    // Compared field by field through SiteSettings equality, so a request that changes nothing
    // touches neither the database nor the scheduler.
    if (settingsOf(*site) == settings) {
        QF_TRACE("CQuillfenDoc::updateSchedule : need not to update site info");
        return Saved::Unchanged;
    }
    Saved saved = saveChange(key, [&](RecordSite& s) {
        s.setAddress(settings.address);
        s.setPort(settings.port);
        s.setUsername(settings.username);
        s.setPassword(settings.password);
    });
    // The scheduler gets the new settings only after they are stored, so it never runs with
    // settings the database refused.
    if (saved == Saved::Saved) {
        _scheduler.updateSite(key, settings);
    }
    return saved;
}

CQuillfenDoc::Saved CQuillfenDoc::setStartPoint(int key, int type, const DateTime& time) {
    std::lock_guard<Mutex> lock(_commandMutex);
    // The pending start point is kept across a restart.
    Saved saved = saveChange(key, [&](RecordSite& s) {
        s.setRescheduled(true);
        s.setSchedule(type);
        // For FromFirst and FromLast the previous timeToStart is left as it is; only FromTime
        // writes a time.
        if (type == RecordSite::FromTime) {
            s.setTimeToStart(time);
        }
    });
    if (saved != Saved::Saved) {
        return saved;
    }
    std::optional<RecordSite> site = sites().snapshot(key);
    // A site that is archiving restarts at once from the new point, because the rescheduled flag
    // now sends startArchive to start or startFromTime.
    if (site && site->archiving()) {
        startArchive(key);
    }
    return saved;
}

CQuillfenDoc::Saved CQuillfenDoc::reschedule(int key, const IArchivingScheduler::SiteSettings& settings, int type,
                                             const DateTime& time) {
    std::lock_guard<Mutex> lock(_commandMutex);
    // The schedule is stopped before the settings change. updateSchedule and setStartPoint take
    // the command mutex again on this thread. An Unchanged result still goes on to the new start
    // point.
    _scheduler.stop(key);
    if (updateSchedule(key, settings) == Saved::Refused) {
        return Saved::Refused;
    }
    return setStartPoint(key, type, time);
}

CQuillfenDoc::Saved CQuillfenDoc::rename(int key, const std::string& name) {
    std::lock_guard<Mutex> lock(_commandMutex);
    return saveChange(key, [&](RecordSite& s) { s.setName(name); });
}

CQuillfenDoc::Saved CQuillfenDoc::setOverwrite(int key, bool overwrite) {
    std::lock_guard<Mutex> lock(_commandMutex);
    // The scheduler's overwrite flag follows the stored one only after the save succeeds.
    Saved saved = saveChange(key, [&](RecordSite& s) { s.setOverwrite(overwrite); });
    if (saved == Saved::Saved) {
        _scheduler.setOverwrite(key, overwrite);
    }
    return saved;
}

CQuillfenDoc::Saved CQuillfenDoc::setArchivingHours(int key, const Time& start, const Time& stop) {
    {
        std::lock_guard<Mutex> lock(_commandMutex);
        Saved saved = saveChange(key, [&](RecordSite& s) {
            s.setAlwaysArchive(false);
            s.setTimeArchiveStart(start);
            s.setTimeArchiveStop(stop);
        });
        if (saved != Saved::Saved) {
            return saved;
        }
    }
    {
        std::lock_guard<Mutex> lock(_timerMutex);
        auto it = _timers.find(key);
        if (it != _timers.end()) {
            it->second->setHours(start, stop);
        }
    }
    // applyHoursNow may call startArchive or stopArchive, which take the command mutex themselves,
    // so it runs with no lock held.
    applyHoursNow(key);
    return Saved::Saved;
}

CQuillfenDoc::Saved CQuillfenDoc::setAlwaysArchive(int key) {
    {
        std::lock_guard<Mutex> lock(_commandMutex);
        // Only the stored flag and the timer change here; the site's current archiving state is
        // left as it is.
        Saved saved = saveChange(key, [](RecordSite& s) { s.setAlwaysArchive(true); });
        if (saved != Saved::Saved) {
            return saved;
        }
    }
    std::lock_guard<Mutex> lock(_timerMutex);
    auto it = _timers.find(key);
    if (it != _timers.end()) {
        it->second->clearHours();
    }
    return Saved::Saved;
}

bool CQuillfenDoc::withinHours(const RecordSite& site, const Time& now) {
    if (site.alwaysArchive()) {
        return true;
    }
    const Time& start = site.timeArchiveStart();
    const Time& stop = site.timeArchiveStop();
    // Example: 08:00 to 18:00 holds 12:00 but not 18:00, because the stop time is excluded.
    if (start < stop) {
        return now >= start && now < stop;
    }
    // Hours over midnight, such as 22:00:00 to 06:00:00.
    return now >= start || now < stop;
}

void CQuillfenDoc::applyHoursNow(int key) {
    std::optional<RecordSite> site = sites().snapshot(key);
    if (!site) {
        return;
    }
    // As if the day's start and stop actions had run: new hours take effect at once.
    bool within = withinHours(*site, Clock::current().now().time());
    // Only an archivable site is started, so a refused site does not log a refused start on every
    // change of hours.
    if (within && !site->archiving() && site->notArchivableReason() == RecordSite::Archivable) {
        startArchive(key);
    } else if (!within && site->archiving()) {
        stopArchive(key);
    }
}

bool CQuillfenDoc::deleteSchedule(int key, bool deleteFiles) {
    std::optional<RecordSite> site;
    {
        std::lock_guard<Mutex> lock(_commandMutex);
        site = sites().snapshot(key);
        // The insert fails when another caller is already deleting this key, so only one caller
        // does the removal work.
        if (!site || !_deleting.insert(key).second) {
            return false;
        }
        SystemLogger::instance().info(site->id(), SystemLogCode::ScheduleDeleted);
    }
    // Without the command mutex: a daily action of this site may be running a command.
    removeTimer(key);
    {
        std::lock_guard<Mutex> lock(_commandMutex);
        // Removed in this order: the scheduler's schedule, the stored site, its speed samples, and
        // then, if asked, its files. The removal is done from the snapshot taken earlier.
        _scheduler.deleteSchedule(key);
        sites().remove(*site);
        {
            std::lock_guard<Mutex> speedLock(_speedMutex);
            _speed.erase(key);
        }
        if (deleteFiles) {
            deleteStorageFiles(site->storageGroupFile());
        }
        // Erased last, so a second delete that arrives during the removal still sees the key and
        // is refused.
        _deleting.erase(key);
    }
    if (_observer != nullptr) {
        _observer->siteRemoved(key);
    }
    return true;
}

CQuillfenDoc::Outcome CQuillfenDoc::newSchedule(const ScheduleWizard::Input& input, const std::string& storageFolder) {
    Outcome outcome;
    std::optional<RecordSite> added;
    {
        // The checks and the creation in one locked step: a second add of the same name or
        // group file waits and then sees the first one's site.
        std::lock_guard<Mutex> lock(_commandMutex);
        ScheduleWizard::Verdict verdict = ScheduleWizard::check(input, storageFolder);
        if (!verdict.ok()) {
            outcome.error = verdict.error;
            outcome.question = verdict.question;
            return outcome;
        }
        added = createSite(verdict.result, outcome);
        // A refused creation undoes what the wizard's check left behind, such as a folder it
        // created.
        if (!added) {
            ScheduleWizard::undo(verdict.result);
        }
    }
    // The row, timer, log entry and start happen after the lock is released, because addTimer
    // hands the timer to the action loop.
    if (added) {
        announceSite(*added);
    }
    return outcome;
}

// Skips the wizard's checks and trusts the given result; only createSite's own checks apply.
CQuillfenDoc::Outcome CQuillfenDoc::newSchedule(const ScheduleWizardResult& result) {
    Outcome outcome;
    std::optional<RecordSite> added;
    {
        std::lock_guard<Mutex> lock(_commandMutex);
        added = createSite(result, outcome);
    }
    if (added) {
        announceSite(*added);
    }
    return outcome;
}

bool CQuillfenDoc::groupFileInUse(const std::string& groupFile) {
    std::error_code error;
    // Paths are compared after weakly_canonical, so "dir/../a.grp" and "a.grp" match even when the
    // file does not exist yet.
    std::filesystem::path wanted = std::filesystem::weakly_canonical(groupFile, error);
    for (const RecordSite& site : sites().snapshots()) {
        // Sites without a group file cannot clash with any path and are skipped.
        if (site.storageGroupFile().empty()) {
            continue;
        }
        std::filesystem::path used = std::filesystem::weakly_canonical(site.storageGroupFile(), error);
        if (used == wanted) {
            return true;
        }
    }
    return false;
}

std::optional<RecordSite> CQuillfenDoc::createSite(const ScheduleWizardResult& result, Outcome& outcome) {
    if (groupFileInUse(result.groupFile)) {
        // Replacing it would take the archive from under the site that writes it.
        outcome.error = "The storage group file " + result.groupFile + " belongs to another site.";
        return std::nullopt;
    }
    IArchivingScheduler::SiteSettings settings{result.address, static_cast<uint16_t>(result.port), result.username,
                                               result.password};
    // Created with overwrite false; the requested flag is set below, once the group exists.
    int key = _scheduler.createSchedule(result.siteID, settings, false);
    if (key < 0) {
        outcome.error = CannotCreateSchedule;
        return std::nullopt;
    }
    if (!createStorageGroup(key, result, outcome)) {
        if (outcome.error.empty()) {
            outcome.error = CannotCreateGroup;
        }
        // Each later failure undoes the earlier steps: the schedule is deleted, and after a failed
        // add the group plan is also abandoned.
        _scheduler.deleteSchedule(key);
        return std::nullopt;
    }
    auto site = std::make_unique<RecordSite>();
    site->setId(result.siteID);
    site->setName(result.name);
    site->setAddress(result.address);
    site->setPort(result.port);
    site->setUsername(result.username);
    site->setPassword(result.password);
    site->setStorageGroupFile(result.groupFile);
    site->setUsage(_scheduler.usedBytes(key), _scheduler.capacity(key));
    site->setOverwrite(result.overwrite);
    _scheduler.setOverwrite(key, result.overwrite);
    site->setSchedule(result.startType);
    if (result.startType == RecordSite::FromTime) {
        site->setTimeToStart(result.startTime);
    }
    // Set so that the first start uses the wizard's start point and does not resume.
    site->setRescheduled(true);
    site->setAlwaysArchive(result.alwaysArchive);
    if (!result.alwaysArchive) {
        site->setTimeArchiveStart(result.archiveStart);
        site->setTimeArchiveStop(result.archiveStop);
    }
    site->setScheduleKey(key);
    site->setNotArchivableReason(_archivability.notArchivableReason(*site));
    // Only an archivable site gets the Stopped status; a refused site keeps the reason set just
    // above as its visible state.
    if (site->notArchivableReason() == RecordSite::Archivable) {
        site->setStatusValue(RecordSite::Stopped);
    }
    if (sites().add(std::move(site)) == nullptr) {
        outcome.error = CannotCreateSchedule;
        _scheduler.deleteSchedule(key);
        StorageGroupCreator::abandon(groupPlanOf(result));
        return std::nullopt;
    }
    // The group plan is finished only once the site is stored, so a refused add can still abandon
    // it.
    StorageGroupCreator::finish(groupPlanOf(result));
    outcome.key = key;
    std::optional<RecordSite> added = sites().snapshot(key);
    if (!added) {
        outcome.error = CannotCreateSchedule;
    }
    return added;
}

void CQuillfenDoc::announceSite(const RecordSite& added) {
    if (_observer != nullptr) {
        _observer->siteAdded(added);
    }
    addTimer(added);
    logInfo(added.scheduleKey(), SystemLogCode::ScheduleAdded);
    // A new site that is archivable and inside its hours starts at once, with no wait for the next
    // daily start.
    if (added.notArchivableReason() == RecordSite::Archivable && withinHours(added, Clock::current().now().time())) {
        startArchive(added.scheduleKey());
    }
}

bool CQuillfenDoc::createStorageGroup(int key, const ScheduleWizardResult& result, Outcome& outcome) {
    StorageGroupCreator::Outcome made = StorageGroupCreator::create(groupPlanOf(result));
    // Warnings are kept even when creation fails, so the caller sees both the warnings and the
    // error.
    outcome.warnings.insert(outcome.warnings.end(), made.warnings.begin(), made.warnings.end());
    if (!made.ok()) {
        outcome.error = made.error;
        return false;
    }
    StorageGroupContext* context = _scheduler.context(key);
    if (context != nullptr) {
        // The result of the load is not checked; creation counts as done once the files exist.
        context->load(result.groupFile);
    }
    return true;
}

void CQuillfenDoc::deleteStorageFiles(const std::string& groupFile) {
    std::error_code error;
    if (groupFile.empty() || !std::filesystem::exists(groupFile, error)) {
        return;
    }
    StorageGroupFile file;
    // Without a readable group file the storage file names are unknown, so nothing is deleted, not
    // even the group file.
    if (!file.load(groupFile)) {
        return;
    }
    for (const std::string& storage : file.storageFiles()) {
        removeQuietly(storage);
    }
    // A failed close is only traced, so the group file is still removed after its storage files.
    try {
        file.close();
    } catch (const Exception& e) {
        QF_TRACE("CQuillfenDoc::deleteStorageFiles : %s", messageOf(e));
    }
    removeQuietly(groupFile);
}

CQuillfenDoc::Saved CQuillfenDoc::saveChange(int key, const std::function<void(RecordSite&)>& change) {
    // The observer is told only after a successful save, so a refused change shows no new row.
    if (!sites().saveChange(key, change)) {
        // Whatever the cause, the site in memory is the one stored.
        return Saved::Refused;
    }
    notifyChanged(key);
    return Saved::Saved;
}

// ---- timers -------------------------------------------------------------------------------

void CQuillfenDoc::addTimer(const RecordSite& site) {
    auto timer = std::make_unique<ScheduledArchive>(*this, site.scheduleKey());
    // A site that archives all the time gets a timer with no hours.
    if (!site.alwaysArchive()) {
        timer->setHours(site.timeArchiveStart(), site.timeArchiveStop());
    }
    // The raw pointer is taken before the move, so the actor can be added after the timer mutex is
    // released.
    ScheduledArchive* added = timer.get();
    {
        std::lock_guard<Mutex> lock(_timerMutex);
        _timers[site.scheduleKey()] = std::move(timer);
    }
    _actionLoop.addActor(added);
}

void CQuillfenDoc::removeTimer(int key) {
    std::unique_ptr<ScheduledArchive> timer;
    {
        std::lock_guard<Mutex> lock(_timerMutex);
        auto it = _timers.find(key);
        if (it == _timers.end()) {
            return;
        }
        // Moved out before removeActor, so the timer is still alive while the loop drops it and is
        // destroyed when this method returns.
        timer = std::move(it->second);
        _timers.erase(it);
    }
    _actionLoop.removeActor(timer.get());
}

// ---- run-time state -----------------------------------------------------------------------

void CQuillfenDoc::setStatus(int key, int status) {
    sites().setStatus(key, status);
    notifyChanged(key);
}

void CQuillfenDoc::refreshUsage(int key) {
    // The scheduler is read before the container is changed, so the scheduler is never called
    // inside modify.
    uint64_t used = _scheduler.usedBytes(key);
    uint64_t capacity = _scheduler.capacity(key);
    sites().modify(key, [&](RecordSite& s) { s.setUsage(used, capacity); });
}

void CQuillfenDoc::notifyChanged(int key) {
    if (_observer == nullptr) {
        return;
    }
    std::optional<RecordSite> site = sites().snapshot(key);
    if (site) {
        _observer->siteChanged(*site);
    }
}

void CQuillfenDoc::logInfo(int key, int code, const std::string& text) {
    std::optional<RecordSite> site = sites().snapshot(key);
    if (site) {
        // An empty text is passed as null, which tells the logger there is no extra text.
        SystemLogger::instance().info(site->id(), code, text.empty() ? nullptr : text.c_str());
    }
}

void CQuillfenDoc::scheduleConnecting(int key) {
    setStatus(key, RecordSite::Connecting);
}

void CQuillfenDoc::scheduleConnected(int key) {
    // A schedule that is connected but not yet requesting shows as Stopped; requesting and
    // archiving both show as Archiving.
    setStatus(key, RecordSite::Stopped);
}

void CQuillfenDoc::scheduleRequesting(int key) {
    setStatus(key, RecordSite::Archiving);
}

void CQuillfenDoc::scheduleArchiving(int key) {
    setStatus(key, RecordSite::Archiving);
}

void CQuillfenDoc::scheduleStopped(int key) {
    std::optional<RecordSite> site = sites().snapshot(key);
    // Failed and NoSpace are kept, so a stop that follows a failure does not hide its cause; in
    // that case usage and the log are not updated either.
    if (!site || site->status() == RecordSite::Failed || site->status() == RecordSite::NoSpace) {
        return;
    }
    sites().setStatus(key, RecordSite::Stopped);
    refreshUsage(key);
    logInfo(key, SystemLogCode::ArchivingStopped);
    notifyChanged(key);
}

void CQuillfenDoc::scheduleFailed(int key) {
    sites().setStatus(key, RecordSite::Failed);
    // The archiving flag is cleared too, so a restart needs a new start command.
    sites().setArchiving(key, false);
    notifyChanged(key);
}

void CQuillfenDoc::scheduleWaiting(int key, int, const DateTime& nextAttempt) {
    // The reason is not used; when the status cannot be set, the next attempt is not stored
    // either.
    if (!sites().setStatus(key, RecordSite::Waiting)) {
        return;
    }
    sites().modify(key, [&](RecordSite& s) { s.setNextAttempt(nextAttempt); });
    notifyChanged(key);
}

void CQuillfenDoc::scheduleProgress(int key, const DateTime& lastTime) {
    std::optional<RecordSite> site = sites().snapshot(key);
    if (!site) {
        return;
    }
    // The first progress after a new start point logs that point once and clears the flag, so a
    // later startArchive resumes and does not start over.
    if (site->rescheduled()) {
        std::string from = site->schedule() == RecordSite::FromFirst  ? "from first"
                           : site->schedule() == RecordSite::FromLast ? "from last"
                                                                       : textOf(site->timeToStart());
        logInfo(key, SystemLogCode::Scheduled, from);
        sites().setRescheduled(key, false);
    }
    sites().modify(key, [&](RecordSite& s) { s.setLastArchivedTime(lastTime); });
    refreshUsage(key);
    {
        std::lock_guard<Mutex> lock(_speedMutex);
        std::vector<SpeedSample>& samples = _speed[key];
        uint32_t tick = Clock::current().tickCount();
        samples.push_back({tick, lastTime});
        // The oldest sample goes only when the second one is already older than the window.
        // Example: ticks 0, 30000 and 70000, then 100000: 0 is dropped, because 100000 - 30000 >
        // 60000, and 30000 stays as the new front. Unsigned subtraction keeps working when the
        // tick count wraps.
        while (samples.size() > 2 && tick - samples[1].tick > SpeedWindowMs) {
            samples.erase(samples.begin());
        }
    }
    notifyChanged(key);
}

void CQuillfenDoc::eventOccurred(const ArchivingEvent& event) {
    int key = event.key;
    // A speed class change updates only that field and leaves the archiving flag as it is.
    if (event.type == ArchivingEvent::SpeedClassChanged) {
        int speedClass = _scheduler.speedClass(key);
        sites().modify(key, [&](RecordSite& s) { s.setSpeedClass(speedClass); });
    } else if (event.type == ArchivingEvent::NotEnoughSpace) {
        // Lack of space marks the site NoSpace and clears its archiving flag through modify.
        sites().setStatus(key, RecordSite::NoSpace);
        sites().modify(key, [](RecordSite& s) { s.setArchiving(false); });
    } else {
        RecordSite::LastEvent last{event.type, event.value, event.text, ArchivingEvent::logCode(event.type, event.value)};
        sites().modify(key, [&](RecordSite& s) { s.setLastEvent(last); });
        // A schedule that tries again keeps archiving.
        if (!event.retrying) {
            sites().setArchiving(key, false);
        }
    }
    notifyChanged(key);
}

CQuillfenDoc::Progress CQuillfenDoc::progress(int key) {
    Progress result;
    std::optional<RecordSite> site = sites().snapshot(key);
    if (!site) {
        return result;
    }
    result.archivedUpTo = site->lastArchivedTime();
    result.recorderEnd = _scheduler.recorderEnd(key);
    {
        std::lock_guard<Mutex> lock(_speedMutex);
        auto it = _speed.find(key);
        if (it != _speed.end() && it->second.size() >= 2) {
            const SpeedSample& first = it->second.front();
            const SpeedSample& last = it->second.back();
            uint32_t elapsed = last.tick - first.tick;
            // Nothing arrived for a whole measuring window: the site does not move.
            bool stalled = Clock::current().tickCount() - last.tick > ArchiveProfiler::WindowMs;
            if (elapsed > 0 && !stalled) {
                // Recorded seconds per elapsed second. Example: the samples' times are 1200 s
                // apart and the ticks 60000 ms apart, which gives 1200 * 1000 / 60000 = 20.
                result.speed = last.time.secondsSince(first.time) * 1000.0 / elapsed;
            }
        }
    }
    if (result.recorderEnd && result.archivedUpTo.isValid()) {
        // A recorder end before the archived time gives a lag of 0 and not a negative value.
        int64_t lag = std::max(0, result.recorderEnd->secondsSince(result.archivedUpTo));
        result.lagSeconds = lag;
        if (lag == 0) {
            result.catchUpSeconds = 0;
        } else if (result.speed > 0) {
            result.catchUpSeconds = static_cast<int64_t>(lag / result.speed);
        }
    }
    return result;
}
