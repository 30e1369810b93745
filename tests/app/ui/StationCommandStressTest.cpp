#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "PlaybackTestSupport.h"
#include "TempDir.h"
#include "app/group/StorageGroupNaming.h"
#include "app/tables/SiteContainer.h"
#include "app/tables/SystemLogger.h"
#include "app/ui/CQuillfenDoc.h"
#include "app/ui/SchedulerAdapter.h"
#include "database/DataWarehouse.h"

// The station's commands from several threads at once against the real scheduler archiving
// from a simulated recorder: adds and deletes, start all and stop all, single starts and
// stops. Any lock-order cycle between the commands, the scheduler's loop and the network
// threads would stop them all; the test then fails after its bound instead of hanging.

namespace {

constexpr int AddRounds = 12;
constexpr int CommandRounds = 60;
constexpr auto Bound = std::chrono::minutes(3);

// Ends the process when the commands do not finish in time: a deadlocked thread can be
// neither joined nor abandoned.
class Watchdog {
public:
    explicit Watchdog(std::chrono::steady_clock::duration bound)
        : _thread([this, bound] {
              std::unique_lock<std::mutex> lock(_mutex);
              if (!_done.wait_for(lock, bound, [this] { return _finished; })) {
                  std::fprintf(stderr, "station commands still blocked after the bound: deadlock\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _finished = true;
        }
        _done.notify_all();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _done;
    bool _finished = false;
    std::thread _thread;
};

ScheduleWizardResult siteOf(const TempDir& dir, const std::string& name, const SimRecorder& recorder) {
    ScheduleWizardResult result;
    result.name = name;
    result.address = recorder.sim.host();
    result.port = recorder.sim.port();
    result.username = "admin";
    result.password = "admin";
    result.groupFile = dir.file(StorageGroupNaming::groupFileName(name));
    result.storageFiles = StorageGroupNaming::storageFilePaths(dir.path().string(), name, 1);
    result.storageSize = 8ull << 20;
    return result;
}

}  // namespace

TEST(StationCommands, CommandsFromSeveralThreadsAgainstARunningSchedulerNeverDeadlock) {
    TempDir dir;
    DataWarehouse::instance().open(dir.file("app.db"), 1000);
    DataWarehouse::instance().database().execute("PRAGMA synchronous = OFF;");
    ASSERT_TRUE(SiteContainer::instance().load());
    ASSERT_TRUE(SystemLogger::instance().open());
    SimRecorder recorder(configFor(smallRecording()));
    SchedulerAdapter scheduler;
    CQuillfenDoc doc(scheduler, nullptr);
    doc.open(true);
    doc.initialiseSchedules();
    // Two sites that stay, for the starts and stops to work on.
    for (const char* name : {"North", "South"}) {
        ASSERT_TRUE(doc.newSchedule(siteOf(dir, name, recorder)).ok());
    }

    std::atomic<int> added{0};
    {
        Watchdog watchdog(Bound);
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < AddRounds; ++i) {
                CQuillfenDoc::Outcome made = doc.newSchedule(siteOf(dir, "Added " + std::to_string(i), recorder));
                if (made.ok()) {
                    ++added;
                    doc.deleteSchedule(made.key, true);
                }
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < CommandRounds; ++i) {
                doc.startAll();
                doc.stopAll();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < CommandRounds; ++i) {
                for (const RecordSite& site : SiteContainer::instance().snapshots()) {
                    doc.startArchive(site.scheduleKey());
                    doc.progress(site.scheduleKey());
                    doc.stopArchive(site.scheduleKey());
                }
            }
        });
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(added.load(), AddRounds);
    doc.close();
    EXPECT_EQ(SiteContainer::instance().snapshots().size(), 2u);
    DataWarehouse::instance().close();
}
