/*
 * Starts the station and stops it again on SIGINT or SIGTERM. The steps run in order: block the
 * shutdown signals, prepare and vet the data and storage folders, take the instance lock, and open
 * the database with its sites and log. Then it undoes interrupted site adds, writes a new access
 * token, opens the document with its schedules, starts the local server and records its address in
 * the state file. Shutdown releases these in reverse order. Exit code 2 means another station
 * holds the lock, and 1 means any other start-up failure.
 */
#include "app/ui/CQuillfenApp.h"

#include <strings.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/group/StorageGroupCreator.h"
#include "app/tables/ForeignDatabaseException.h"
#include "app/tables/SiteContainer.h"
#include "app/tables/SystemLogCode.h"
#include "app/tables/SystemLogger.h"
#include "app/ui/CQuillfenDoc.h"
#include "app/ui/ScheduleWizard.h"
#include "app/ui/SchedulerAdapter.h"
#include "app/ui/StationServer.h"
#include "app/util/DataDirectory.h"
#include "base/DatabaseException.h"
#include "base/Date.h"
#include "base/Exception.h"
#include "base/FileModes.h"
#include "base/InstanceLock.h"
#include "base/PrivateFile.h"
#include "base/ShutdownSignal.h"
#include "base/TextOf.h"
#include "base/thread/Random.h"
#include "database/DataWarehouse.h"

namespace {

// This value is handed to the database open as its busy timeout.
constexpr int BusyTimeoutMs = 5000;

void say(const std::string& line) {
    std::fprintf(stderr, "quillfen: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string freshToken() {
    unsigned char bytes[32];
    // Example: the byte 0xA7 becomes "a7". The 32 random bytes give a 64-character lower-case hex
    // token, and a new one is made at every start.
    Random::instance().fill(bytes, sizeof bytes);
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

// Where the station on `dataDir` listens, from its state file; empty when unknown.
std::string runningAddress(const std::filesystem::path& dataDir) {
    std::optional<std::string> text = PrivateFile::read((dataDir / DataDirectory::STATE_FILE).string());
    if (!text) {
        return "";
    }
    // Parsing without exceptions turns a damaged file into a discarded value, which is not an
    // object and so gives "".
    nlohmann::json state = nlohmann::json::parse(*text, nullptr, false);
    if (!state.is_object() || !state.contains("url")) {
        return "";
    }
    std::string address = state["url"].get<std::string>();
    if (state.contains("pid")) {
        address += " (pid " + std::to_string(state["pid"].get<long>()) + ")";
    }
    return address;
}

bool openDatabase(const std::filesystem::path& dataDir) {
    std::string path = DataDirectory::databasePath(dataDir).string();
    try {
        DataWarehouse::instance().open(path, BusyTimeoutMs);
        // The log is opened only when the sites loaded, because the || stops at the first failure.
        if (!SiteContainer::instance().load() || !SystemLogger::instance().open()) {
            say("cannot read the sites and log tables of " + path + " (run with --trace for details)");
            return false;
        }
    } catch (const ForeignDatabaseException& e) {
        say("cannot use " + path + ": " + messageOf(e));
        return false;
    } catch (const DatabaseException& e) {
        say("cannot open " + path + ": " + messageOf(e));
        return false;
    }
    // Left-out rows do not stop the start; each is reported on stderr.
    for (const SiteContainer::LeftOutRow& row : SiteContainer::instance().leftOutRows()) {
        say("a row of the sites table is left out: " + row.reason + " (site '" + row.name + "')");
    }
    // The whole log, as the log view reads it.
    SystemLogger::instance().select(Date(1970, 1, 1), Date(2100, 12, 31));
    return true;
}

std::string sizeText(uint64_t bytes) {
    char text[32];
    // The value is divided by 2^20 and shown with one decimal: 1572864 bytes gives "1.5 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// Takes back what adds of sites that a kill interrupted had made, and says so on stderr and
// in the system log. Runs before any group is opened.
void recoverUnfinishedAdds(const std::filesystem::path& dataDir) {
    StorageGroupCreator::setNoteFolder(dataDir.string());
    // The list is taken once, before recovery, because isStored consults it for every leftover.
    std::vector<SiteContainer::LeftOutRow> leftOut = SiteContainer::instance().leftOutRows();
    auto isStored = [&](const UniqueID& id) {
        if (SiteContainer::instance().find(id) != nullptr) {
            return true;
        }
        // A row whose id could not be read may still be this site: keep its files.
        std::string text = textOf(id);
        for (const SiteContainer::LeftOutRow& row : leftOut) {
            // The comparison ignores letter case because a row's id text may differ from
            // textOf(id) only in case.
            if (strcasecmp(row.idText.c_str(), text.c_str()) == 0) {
                return true;
            }
        }
        return false;
    };
    for (const StorageGroupCreator::Leftover& leftover : StorageGroupCreator::recover(isStored)) {
        if (leftover.removed.empty() && leftover.kept.empty()) {
            continue;
        }
        // Example: two files removed and one kept gives "…left 3 files for <group>: removed 2 (…
        // MB); cannot remove <path>".
        std::string text = "an interrupted site add left " + std::to_string(leftover.removed.size() + leftover.kept.size()) +
                           " files for " + leftover.groupFile + ": removed " + std::to_string(leftover.removed.size()) +
                           " (" + sizeText(leftover.removedBytes) + ")";
        for (const std::string& kept : leftover.kept) {
            text += "; cannot remove " + kept;
        }
        say(text);
        SystemLogger::instance().error(leftover.repositoryID, SystemLogCode::None, text.c_str());
    }
}

}  // namespace

int CQuillfenApp::run(const Options& options) {
    // Before any thread starts, so that only the wait below ever takes these signals.
    ShutdownSignal::block();
    // This is set before any folder or file is created, so everything created later takes the
    // chosen modes.
    FileModes::setGroupReadable(options.groupReadable);

    std::filesystem::path dataDir;
    std::filesystem::path storageFolder;
    try {
        dataDir = DataDirectory::resolve(options.dataDir);
        DataDirectory::prepare(dataDir);
        storageFolder = DataDirectory::storageFolder(options.storageDir);
        DataDirectory::prepare(storageFolder, FileModes::folder());
    } catch (const Exception& e) {
        say("cannot use the data directory or the storage folder: " + std::string(messageOf(e)));
        return 1;
    }
    // A non-empty text is the reason the directory is refused.
    std::string insecurity = DataDirectory::insecurity(dataDir);
    if (!insecurity.empty()) {
        say("refusing the data directory: " + insecurity);
        return 1;
    }

    InstanceLock lock;
    try {
        // A false result means another process holds the lock; its address comes from the state
        // file it wrote.
        if (!lock.acquire((dataDir / DataDirectory::LOCK_FILE).string())) {
            std::string address = runningAddress(dataDir);
            say("a station already runs on " + dataDir.string() +
                (address.empty() ? "" : ", listening on " + address));
            return 2;
        }
    } catch (const Exception& e) {
        say("cannot lock " + dataDir.string() + ": " + messageOf(e));
        return 1;
    }
    std::string statePath = (dataDir / DataDirectory::STATE_FILE).string();
    std::string tokenPath = (dataDir / DataDirectory::TOKEN_FILE).string();
    // A station that was killed leaves its state file behind; it names nobody now.
    std::filesystem::remove(statePath);

    if (!openDatabase(dataDir)) {
        return 1;
    }
    // This runs after the sites have loaded, since isStored relies on them, and before the
    // document opens any group.
    recoverUnfinishedAdds(dataDir);
    ScheduleWizard::setDataDirectory(dataDir.string());
    std::string token = freshToken();
    try {
        // The token is written before the server starts, so it is already there when the address
        // first appears.
        PrivateFile::write(tokenPath, token + "\n");
    } catch (const Exception& e) {
        say("cannot write the token file " + tokenPath + ": " + messageOf(e));
        DataWarehouse::instance().close();
        return 1;
    }

    SchedulerAdapter scheduler;
    auto document = std::make_unique<CQuillfenDoc>(scheduler, nullptr);
    document->open();
    document->initialiseSchedules();

    StationServer server(*document, scheduler, token, storageFolder.string());
    // On failure the document and database are closed in the reverse order of opening before the
    // exit.
    if (server.bind(options.port) < 0) {
        say("cannot listen on 127.0.0.1:" + std::to_string(options.port));
        document->close();
        DataWarehouse::instance().close();
        return 1;
    }
    server.start();
    std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    // A state file that cannot be written is only reported; the station still runs, but a second
    // start cannot show this address.
    try {
        nlohmann::json state = {{"url", url}, {"port", server.port()}, {"pid", static_cast<long>(::getpid())},
                                {"dataDir", dataDir.string()}, {"storageDir", storageFolder.string()}};
        PrivateFile::write(statePath, state.dump() + "\n");
    } catch (const Exception& e) {
        say("cannot write the state file " + statePath + ": " + messageOf(e));
    }
    std::printf("listening on %s\n", url.c_str());
    std::fflush(stdout);
    say("station on " + dataDir.string() + " listening on " + url + ", storages in " + storageFolder.string());

    // The wait returns only for the signals blocked at the start of run.
    int signal = ShutdownSignal::wait();
    say(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + "): every schedule flushes and closes its group");
    // The server stops first, then the document closes, and only after that are the state file
    // removed and the database closed.
    server.stop();
    document->close();
    document.reset();
    std::filesystem::remove(statePath);
    DataWarehouse::instance().close();
    say("stopped");
    return 0;
}
