/*
 * Runs the quillfen binary as real processes on a temporary folder and checks the files it leaves.
 * One-shot commands go through the shell, with files standing in for standard input, output and
 * error. The long-running `run` station is started by fork and exec and polled until it prints
 * "listening on ". Each test starts and stops that station around its checks, and TearDown kills
 * any station still running. The counter `runs` gives every start its own output and error files,
 * and stationErr names the latest start's error file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "app/group/StorageGroupCreator.h"
#include "app/group/StorageGroupNaming.h"
#include "base/File.h"

// The files of `quillfen run` and of the commands that read its data directory, as real
// processes on temporary folders.
namespace {

using namespace std::chrono_literals;

// Reads the whole file as bytes; a file that does not exist yet reads as empty, so the polling in
// startStation simply keeps waiting.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Wraps the argument in single quotes and turns each embedded quote into '\'' (close, escaped
// quote, reopen), e.g. it's becomes 'it'\''s', so the shell passes it as one word.
std::string shellQuoted(const std::string& arg) {
    std::string result = "'";
    for (char c : arg) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// exitCode stays -1 when the process did not exit normally, for example when a signal killed it.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class StationFilesTest : public ::testing::Test {
protected:
    // A command that ends by itself (killed after 60 s), with `input` on its standard input.
    Outcome quillfen(const std::vector<std::string>& args, const std::string& input = "") {
        // `timeout` sends TERM after 60 s and KILL 5 s later, so a hung command cannot stall the
        // test.
        std::string command = std::string("timeout -k 5 60 ") + QUILLFEN_BINARY;
        for (const std::string& arg : args) command += " " + shellQuoted(arg);
        // The temporary stream is closed at the end of this statement, so the input file is
        // complete before the shell reads it.
        std::ofstream(scratch.file("in")) << input;
        command += " <" + shellQuoted(scratch.file("in")) + " >" + shellQuoted(scratch.file("out")) + " 2>" +
                   shellQuoted(scratch.file("err"));
        Outcome run;
        // The shell's status carries the command's exit code; WIFEXITED is false only when the
        // shell itself was ended by a signal.
        int status = std::system(command.c_str());
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = slurp(scratch.file("out"));
        run.err = slurp(scratch.file("err"));
        return run;
    }

    // `quillfen run` on dataDir and storageDir in the background, until it listens.
    void startStation(const std::vector<std::string>& extra = {}) {
        // Incremented before the names are built, so each start writes fresh files and
        // stationErr() names this start's error file.
        ++runs;
        std::string err = stationErr();
        std::string out = scratch.file("station-" + std::to_string(runs) + ".out");
        std::vector<std::string> args{QUILLFEN_BINARY, "run", "--data-dir", dataDir, "--storage-dir", storageDir};
        args.insert(args.end(), extra.begin(), extra.end());
        // Flushes every stdio buffer before forking, so pending output is not written twice, once
        // by each process.
        std::fflush(nullptr);
        station = ::fork();
        if (station == 0) {
            // In the child, standard output and error go to this start's files; 126 means they
            // could not be opened, and 127 (below) means execv failed.
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(126);
            std::vector<char*> argv;
            // execv wants mutable char pointers; the child's copy of `args` outlives the call, so
            // the pointers stay valid.
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(QUILLFEN_BINARY, argv.data());
            ::_exit(127);
        }
        // Polls every 20 ms until the banner appears, 30 s pass, or the station exits early
        // (waitpid returns non-zero once it is gone).
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!contains(slurp(out), "listening on ") && std::chrono::steady_clock::now() < deadline &&
               ::waitpid(station, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(20ms);
        }
        // A failed assertion only returns from this helper, and the message shows the station's
        // error output.
        ASSERT_TRUE(contains(slurp(out), "listening on ")) << slurp(err);
    }
    // Still names the last start's error file after the station stopped, which lets tests read
    // what a restart logged.
    std::string stationErr() const { return scratch.file("station-" + std::to_string(runs) + ".err"); }
    // The station's exit code after `signal`, -1 when it did not exit by itself.
    int stopStation(int signal = SIGTERM) {
        ::kill(station, signal);
        // Polls every 10 ms; after 60 s it sends SIGKILL and then blocks until the process is
        // reaped.
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (::waitpid(station, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(station, SIGKILL);
                ::waitpid(station, &status, 0);
            }
            std::this_thread::sleep_for(10ms);
        }
        // Cleared so that TearDown does not signal a process that has already been reaped.
        station = 0;
        // A station stopped by SIGKILL reports -1, while one that handles SIGTERM and exits
        // returns its own code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void TearDown() override {
        // Only a station still running at the end, e.g. after a failed assertion, is killed, so no
        // process outlives the test.
        if (station > 0) stopStation(SIGKILL);
    }

    // Declared first because members initialise in declaration order, and dataDir and storageDir
    // are built from it.
    TempDir scratch;
    std::string dataDir = scratch.file("data");
    std::string storageDir = scratch.file("storages");
    pid_t station = 0;
    int runs = 0;
};

}  // namespace

// Keeps the permission bits together with the setuid, setgid and sticky bits; a path that cannot
// be stat'ed gives 0, which matches no expected mode.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(StationFilesTest, ADataDirectoryOthersCouldReadOrChangeIsRefusedUntilMended) {
    // A first start creates both directories itself, with mode 0700 for each.
    startStation();
    EXPECT_EQ(stopStation(), 0);
    EXPECT_EQ(modeOf(dataDir), 0700u);
    EXPECT_EQ(modeOf(storageDir), 0700u);
    startStation();  // the directory it made itself passes
    EXPECT_EQ(stopStation(), 0);

    std::string database = dataDir + "/app.db";
    ::chmod(database.c_str(), 0644);
    // With the database readable by others, `run` exits 1 and names the mode and the exact chmod
    // command that mends it.
    Outcome refused = quillfen({"run", "--data-dir", dataDir, "--storage-dir", storageDir});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, database + " can be read or written by other users (mode 0644)")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "chmod 600 '" + database + "'")) << refused.err;
    // Commands that only read the data directory refuse too, not just the station.
    Outcome listing = quillfen({"sites", "--data-dir", dataDir});
    EXPECT_EQ(listing.exitCode, 1);
    EXPECT_TRUE(contains(listing.err, "chmod 600")) << listing.err;

    ::chmod(database.c_str(), 0600);
    ::chmod(dataDir.c_str(), 0777);
    // A world-writable data directory is refused with a `chmod go-w` hint, even though the
    // database itself is 0600 again.
    refused = quillfen({"run", "--data-dir", dataDir, "--storage-dir", storageDir});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "chmod go-w '" + dataDir + "'")) << refused.err;

    ::chmod(dataDir.c_str(), 0700);
    // Once both modes are restored, the station starts normally.
    startStation();
    EXPECT_EQ(stopStation(), 0);
}

// A kill at each step of making a group (before anything, amid the storages, after they are
// placed, after the group file is): the next start removes what the add made, says so in the
// system log, and the same site can then be added without replacing anything.
TEST_F(StationFilesTest, AKillWhileAGroupIsMadeLeavesNothingTheNextStartDoesNotTakeBack) {
    // With --group-readable, the storage directory comes out 0750 instead of 0700.
    startStation({"--group-readable"});
    EXPECT_EQ(stopStation(), 0);
    EXPECT_EQ(modeOf(storageDir), 0750u) << "the group can reach the storages it may read";
    std::string folder = storageDir + "/Cam/";
    struct Point {
        const char* step;
        int count;
    };
    // Each point names a step the creator reports to its hook and which occurrence of it to stop
    // at; e.g. {"placed", 3} stops at the third "placed" report.
    for (Point point : {Point{"note", 1}, Point{"group", 1}, Point{"storage", 2}, Point{"placed", 1}, Point{"placed", 3}, Point{"group placed", 1}}) {
        SCOPED_TRACE(std::string(point.step) + " " + std::to_string(point.count));
        // Recreated each round, because the previous round's restart removed it.
        ASSERT_TRUE(File::makeDirectory(folder.c_str()));
        // The plan names a group file and three storage paths in `folder`, and each storage is 64
        // << 20 = 67,108,864.
        StorageGroupCreator::Plan plan{UniqueID(), folder + "Cam.strgx",
                                       StorageGroupNaming::storageFilePaths(storageDir + "/Cam", "Cam", 3), 64 << 20,
                                       false, folder};
        // The creation runs in another process; a report of 1 is taken as the child having reached
        // the chosen step, and it is then killed there.
        ChildProcess child([&] {
            // Notes go into the data directory so that the next station start finds them.
            StorageGroupCreator::setNoteFolder(dataDir);
            int seen = 0;
            StorageGroupCreator::setStepHook([&](const std::string& step) {
                if (step == point.step && ++seen == point.count) ChildProcess::hold(1);
            });
            return StorageGroupCreator::create(plan).ok() ? 0 : 1;
        });
        ASSERT_EQ(child.waitForReport(std::chrono::seconds(60)), 1);
        child.kill();

        // The restart alone must undo the interrupted add, leaving no trace of `folder`.
        startStation();
        EXPECT_EQ(stopStation(), 0);
        EXPECT_FALSE(std::filesystem::exists(folder)) << "left behind in " << folder;
        std::string err = slurp(stationErr());
        // At "note" nothing has been made yet, so no log line is required for that point.
        if (std::string(point.step) != "note") {
            EXPECT_TRUE(contains(err, "an interrupted site add left")) << err;
        }
    }
    // The plan names three storages plus the group file, so one of the rounds must have found and
    // removed all four.
    Outcome log = quillfen({"log", "--data-dir", dataDir});
    EXPECT_TRUE(contains(log.out, "an interrupted site add left 4 files for " + folder + "Cam.strgx: removed 4")) << log.out;

    startStation();
    // A real add of the same site now succeeds and creates its first storage in the same folder.
    Outcome added = quillfen({"site", "add", "--data-dir", dataDir, "--name", "Cam", "--address", "127.0.0.1",
                              "--port", "1501", "--user", "admin", "--password-stdin", "--size", "0.5"},
                             "pw\n");
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_TRUE(std::filesystem::exists(folder + "Cam 1.strg"));
    EXPECT_EQ(stopStation(), 0);
}

// The station itself killed while `site add` makes ten storages: after the next start either
// the site is there with its whole group, or nothing of the add is.
TEST_F(StationFilesTest, AStationKilledDuringAnAddRestartsWithTheWholeGroupOrNone) {
    startStation();
    // The password is read from a file, so the add can run unattended in the background.
    std::string command = std::string(QUILLFEN_BINARY) + " site add --data-dir " + shellQuoted(dataDir) +
                          " --name Cam --address 127.0.0.1 --port 1501 --user admin --password-stdin --storages 10"
                          " --size 0.5 <" + shellQuoted(scratch.file("pw")) + " >/dev/null 2>&1";
    std::ofstream(scratch.file("pw")) << "pw\n";
    // Run on a thread so the test can watch the storage folder while the add is working.
    std::thread add([&] { (void)std::system(command.c_str()); });
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Killed amid the storages: the group file and a few of them made.
    auto amid = [&] {
        std::error_code error;
        int files = 0;
        // The error_code overload keeps a folder that does not exist yet from throwing; regular
        // files are counted at any depth.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(storageDir, error)) {
            files += entry.is_regular_file();
        }
        return files >= 5;
    };
    while (!amid() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // -1 confirms the station was killed rather than shutting down by itself.
    EXPECT_EQ(stopStation(SIGKILL), -1);
    // Waits for the add command to end before the station is restarted.
    add.join();

    startStation();
    EXPECT_EQ(stopStation(), 0);
    Outcome sites = quillfen({"sites", "--data-dir", dataDir});
    std::error_code error;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(storageDir, error)) {
        files += entry.is_regular_file();
    }
    // Ten storages plus the group file make the 11 files of a whole group.
    if (contains(sites.out, "Cam")) {
        EXPECT_EQ(files, 11u) << "the site was stored; its group is whole";
    } else {
        EXPECT_EQ(files, 0u) << "the add did not finish; nothing of it stays";
        // Throwing the partial add away must also be logged by the restart.
        EXPECT_TRUE(contains(slurp(stationErr()), "an interrupted site add left")) << slurp(stationErr());
    }
}

// --overwrite-group-file replaces a group file and nothing else: not the station's own files,
// not a text file or a folder, and nothing at all before every check has passed.
TEST_F(StationFilesTest, OnlyAGroupFileOutsideTheDataDirectoryIsEverReplaced) {
    startStation();
    // Each add asks to overwrite the group file, so only the checks on the path stand between it
    // and the file.
    auto add = [&](const std::string& name, const std::string& groupFile) {
        return quillfen({"site", "add", "--data-dir", dataDir, "--name", name, "--address", "127.0.0.1", "--port", "1501",
                         "--user", "admin", "--password-stdin", "--size", "0.5", "--group-file", groupFile,
                         "--overwrite-group-file", "--same-name"},
                        "pw\n");
    };
    std::string text = scratch.file("notes.txt");
    std::ofstream(text) << "not a group";
    std::filesystem::create_directory(scratch.file("folder.strgx"));
    std::string database = dataDir + "/app.db";
    std::string token = dataDir + "/token";
    std::string before = slurp(token);
    // The station's own files, a new file inside the data directory, a text file and a folder
    // named like a group file: all must be refused.
    for (const std::string& path : {database, token, dataDir + "/new.strgx", text, scratch.file("folder.strgx")}) {
        Outcome refused = add("Cam", path);
        EXPECT_EQ(refused.exitCode, 1) << path;
        EXPECT_TRUE(contains(refused.err, "data directory") || contains(refused.err, "is no storage group file"))
            << path << ": " << refused.err;
    }
    // None of the refused adds changed or created anything.
    EXPECT_EQ(slurp(text), "not a group");
    EXPECT_EQ(slurp(token), before);
    EXPECT_TRUE(std::filesystem::is_directory(scratch.file("folder.strgx")));
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/new.strgx"));
    // No refused add left a site behind.
    Outcome listing = quillfen({"status", "--data-dir", dataDir});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_FALSE(contains(listing.out, "Cam")) << listing.out;

    // A group file that no site holds any more is replaced whole.
    std::string group = scratch.file("Old.strgx");
    // A site makes the group file, then is deleted, so the file is held by no site.
    ASSERT_EQ(add("Old", group).exitCode, 0);
    ASSERT_EQ(quillfen({"site", "delete", "Old", "--data-dir", dataDir}).exitCode, 0);
    std::string oldText = slurp(group);
    Outcome replaced = add("New", group);
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    // Different contents show that the new add wrote its own group file.
    EXPECT_NE(slurp(group), oldText);
    EXPECT_EQ(stopStation(), 0);
}
