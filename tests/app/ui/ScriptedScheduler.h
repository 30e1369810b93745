#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/group/StorageGroupContext.h"
#include "app/ui/IArchivingScheduler.h"
#include "base/TextOf.h"

// A scheduler that archives nothing: it keeps a real group context per schedule and writes
// down every command it is given, so tests can see what the document asked for. Its
// schedules and calls are guarded by one lock, so commands may come from several threads.
class ScriptedScheduler : public IArchivingScheduler {
public:
    void initialise(ScheduleListener* scheduleListener, int chunkSeconds) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        listener = scheduleListener;
        record("initialise " + std::to_string(chunkSeconds));
    }
    // createSchedule fails while set.
    bool refuseSchedules = false;
    // Keys come from nextKey and are not handed back on delete, so the first site gets 0 and the
    // next gets 1, even if 0 was deleted in between. A refusal returns -1 before any key is taken
    // or any line is recorded.
    int createSchedule(const UniqueID& siteID, const SiteSettings& settings, bool overwrite) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (refuseSchedules) {
            return -1;
        }
        int key = nextKey++;
        // operator[] default-constructs the entry for the new key, and the next lines fill it in.
        auto& schedule = schedules[key];
        schedule.context = std::make_unique<StorageGroupContext>(siteID);
        schedule.settings = settings;
        schedule.resumable = resumableByDefault;
        record("create " + std::to_string(key) + (overwrite ? " overwrite" : ""));
        return key;
    }
    void deleteSchedule(int key) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Erasing a key that is not there changes nothing, but the delete line is still recorded.
        schedules.erase(key);
        record("delete " + std::to_string(key));
    }
    void startFromTime(int key, const DateTime& time) override {
        record("startFromTime " + std::to_string(key) + " " + textOf(time));
    }
    void start(int key, bool fromFirst) override {
        record("start " + std::to_string(key) + (fromFirst ? " first" : " last"));
    }
    void resume(int key) override { record("resume " + std::to_string(key)); }
    void updateSite(int key, const SiteSettings& settings) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        schedules[key].settings = settings;
        record("updateSite " + std::to_string(key));
    }
    void stop(int key) override { record("stop " + std::to_string(key)); }
    void setOverwrite(int key, bool overwrite) override {
        record("setOverwrite " + std::to_string(key) + (overwrite ? " on" : " off"));
    }
    StorageGroupContext* context(int key) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        auto it = schedules.find(key);
        // Unknown keys give null, so usedBytes and capacity then report 0.
        return it != schedules.end() ? it->second.context.get() : nullptr;
    }
    // Calls context twice, and each call takes the lock on its own.
    uint64_t usedBytes(int key) override { return context(key) != nullptr ? context(key)->usedBytes() : 0; }
    uint64_t capacity(int key) override { return context(key) != nullptr ? context(key)->capacity() : 0; }
    // Fixed answers, whatever the key.
    int speedClass(int) override { return 2; }
    Interval recordingInterval(int) override { return Interval(); }
    bool hasResumePoint(int key) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The count check comes first, so an unknown key answers false instead of being inserted
        // by operator[].
        return schedules.count(key) != 0 && schedules[key].resumable;
    }
    void shutdown() override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (auto& [key, schedule] : schedules) {
            // Each context is unloaded, but the entries stay in the map.
            schedule.context->unload();
        }
        record("shutdown");
    }

    // The commands since the last call, in order.
    std::vector<std::string> take() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        std::vector<std::string> taken;
        // Swapping hands the recorded lines to the caller and leaves calls empty, so the next take
        // sees only later commands.
        taken.swap(calls);
        return taken;
    }

    struct Schedule {
        std::unique_ptr<StorageGroupContext> context;
        SiteSettings settings;
        bool resumable = false;
    };
    std::map<int, Schedule> schedules;
    ScheduleListener* listener = nullptr;
    int nextKey = 0;
    bool resumableByDefault = false;

private:
    // The mutex is recursive, so record can lock again while createSchedule, deleteSchedule and
    // the others already hold it.
    void record(const std::string& call) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        calls.push_back(call);
    }
    // Guards the schedules, the key count and the calls; nothing else is locked under it.
    std::recursive_mutex mutex;
    std::vector<std::string> calls;
};
