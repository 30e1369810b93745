/*
 * Keeps a keyed map of shared schedules behind one mutex, and an action loop whose set of actors
 * changes under a second, membership mutex. createSchedule builds and initialises a schedule with
 * no lock held, records it in the map, then adds it to the loop. deleteSchedule and shutdown undo
 * these steps in reverse order: the map first, then loop membership, then the schedule's own
 * shutdown with no lock held. The per-key operations look the schedule up under the mutex, release
 * it, and call through the returned shared pointer, so a concurrent delete cannot free the
 * schedule during a call.
 */
#include "app/archiving/ArchivingScheduler.h"

#include <mutex>

#include "app/archiving/ArchivingSchedule.h"
#include "app/group/StorageGroupContext.h"
#include "base/thread/ActionLoop.h"
#include "network/playback/MediaDispatcher.h"
#include "network/playback/NetworkPlaybackContext.h"

ArchivingScheduler& ArchivingScheduler::instance() {
    static std::atomic<ArchivingScheduler*> slot{nullptr};
    return createOnce(slot, [] { return new ArchivingScheduler(); });
}

ArchivingScheduler::ArchivingScheduler() = default;

void ArchivingScheduler::initialise(ScheduleListener* listener, int chunkSeconds) {
    // Calling instance() here creates the process-wide playback context and media dispatcher
    // before any schedule can need them; the returned references are not used.
    NetworkPlaybackContext::instance();
    MediaDispatcher::instance();
    // Membership comes before the scheduler's mutex, as the lock order requires.
    std::lock_guard<Mutex> membership(_membershipMutex);
    ActionLoop* started = nullptr;
    {
        std::lock_guard<Mutex> lock(_mutex);
        _listener = listener;
        _chunkSeconds = chunkSeconds;
        // A repeated initialise only replaces the listener and chunk length; an existing loop is
        // kept and is not started again.
        if (!_loop) {
            _loop = std::make_unique<ActionLoop>();
            started = _loop.get();
        }
    }
    // The loop is started after the scheduler's mutex is released, because that mutex is never
    // held while the loop is called.
    if (started != nullptr) {
        started->start();
    }
}

bool ArchivingScheduler::isInitialised() {
    std::lock_guard<Mutex> lock(_mutex);
    return _loop != nullptr;
}

int ArchivingScheduler::createSchedule(const UniqueID& siteID, const ConnectionSettings& settings, bool overwrite) {
    int key = 0;
    int chunk = 0;
    ScheduleListener* listener = nullptr;
    {
        std::lock_guard<Mutex> lock(_mutex);
        // Keys start at 0 and rise by one per schedule; shutdown does not reset them, so a key is
        // never reused.
        key = _nextKey++;
        chunk = _chunkSeconds;
        listener = _listener;
    }
    // The schedule is built and initialised from the values copied above, with no lock held.
    auto schedule = std::make_shared<ArchivingSchedule>(key, siteID, settings, chunk);
    schedule->initialise(listener, BufferBytes);
    schedule->setOverwrite(overwrite);
    // Membership stays held from the map insert through addActor, so a concurrent delete or
    // shutdown sees the schedule either in both places or in neither.
    std::lock_guard<Mutex> membership(_membershipMutex);
    {
        std::lock_guard<Mutex> lock(_mutex);
        _schedules[key] = schedule;
    }
    // Without the scheduler's mutex: the loop's round in progress may be calling a listener
    // that asks the scheduler for this or another schedule.
    if (_loop) {
        _loop->addActor(schedule.get());
    }
    return key;
}

bool ArchivingScheduler::deleteSchedule(int key) {
    std::shared_ptr<ArchivingSchedule> schedule;
    {
        std::lock_guard<Mutex> membership(_membershipMutex);
        {
            std::lock_guard<Mutex> lock(_mutex);
            auto it = _schedules.find(key);
            if (it == _schedules.end()) {
                // An unknown or already deleted key changes nothing.
                return false;
            }
            schedule = it->second;
            _schedules.erase(it);
        }
        // Out of the loop first: no command runs while the schedule shuts down.
        if (_loop) {
            _loop->removeActor(schedule.get());
        }
    }
    // Shutdown runs after both mutexes are released; the local shared pointer keeps the schedule
    // alive until it returns.
    schedule->shutdown();
    return true;
}

std::shared_ptr<ArchivingSchedule> ArchivingScheduler::schedule(int key) {
    std::lock_guard<Mutex> lock(_mutex);
    auto it = _schedules.find(key);
    // The copied shared pointer keeps the schedule alive for the caller even if it is deleted
    // meanwhile.
    return it == _schedules.end() ? nullptr : it->second;
}

std::vector<int> ArchivingScheduler::keys() {
    std::lock_guard<Mutex> lock(_mutex);
    std::vector<int> out;
    for (const auto& entry : _schedules) {
        out.push_back(entry.first);
    }
    return out;
}

void ArchivingScheduler::startFromTime(int key, const DateTime& time) {
    if (auto s = schedule(key)) s->startFromTime(time);
}

void ArchivingScheduler::start(int key, bool fromFirst) {
    if (auto s = schedule(key)) {
        if (fromFirst) {
            s->startFromFirst();
        } else {
            s->startFromLast();
        }
    }
}

void ArchivingScheduler::resume(int key) {
    if (auto s = schedule(key)) s->resumeSchedule();
}

void ArchivingScheduler::updateSite(int key, const ConnectionSettings& settings) {
    if (auto s = schedule(key)) s->updateSite(settings);
}

void ArchivingScheduler::stop(int key) {
    if (auto s = schedule(key)) s->stopSchedule();
}

void ArchivingScheduler::setOverwrite(int key, bool overwrite) {
    if (auto s = schedule(key)) s->setOverwrite(overwrite);
}

void ArchivingScheduler::addListener(int key, ScheduleListener* listener) {
    if (auto s = schedule(key)) s->addListener(listener);
}

void ArchivingScheduler::removeListener(int key, ScheduleListener* listener) {
    if (auto s = schedule(key)) s->removeListener(listener);
}

StorageGroupContext* ArchivingScheduler::context(int key) {
    auto s = schedule(key);
    return s ? &s->context() : nullptr;
}

uint64_t ArchivingScheduler::usedBytes(int key) {
    auto s = schedule(key);
    return s ? s->context().usedBytes() : 0;
}

uint64_t ArchivingScheduler::capacity(int key) {
    auto s = schedule(key);
    return s ? s->context().capacity() : 0;
}

int ArchivingScheduler::speedClass(int key) {
    auto s = schedule(key);
    return s ? s->speedClass() : 0;
}

Interval ArchivingScheduler::recordingInterval(int key) {
    auto s = schedule(key);
    return s ? s->recordingInterval() : Interval();
}

bool ArchivingScheduler::queryTimeTable(int key, const Interval& interval, std::vector<RecordedSlice>& out) {
    auto s = schedule(key);
    // False both for an unknown key and when the schedule answers false.
    return s && s->queryTimeTable(interval, out);
}

void ArchivingScheduler::shutdown() {
    std::unique_ptr<ActionLoop> loop;
    std::map<int, std::shared_ptr<ArchivingSchedule>> schedules;
    ScheduleListener* listener = nullptr;
    {
        std::lock_guard<Mutex> membership(_membershipMutex);
        {
            std::lock_guard<Mutex> lock(_mutex);
            loop = std::move(_loop);
            schedules.swap(_schedules);
            listener = _listener;
            _listener = nullptr;
        }
        // The last round may still call listeners that ask the scheduler: not under its mutex.
        if (loop) {
            loop->stop();
            loop->join();
        }
    }
    // The application's listener comes off every schedule before any schedule is shut down, so
    // none of the shutdowns reports to it.
    for (auto& entry : schedules) {
        if (listener != nullptr) {
            entry.second->removeListener(listener);
        }
    }
    for (auto& entry : schedules) {
        entry.second->shutdown();
    }
}
