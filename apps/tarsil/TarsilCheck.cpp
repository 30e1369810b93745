/*
 * Checks or repairs one storage file, prints the outcome as JSON or text, and returns Sound,
 * NeedsCorrection or CannotOpen as the exit code. `check` opens read-only and judges the file by a
 * thorough StorageChecker pass, or by the open's findings when the open fails. `repair` opens for
 * writing, returns pages owned by nothing to the free list, and reports the correction lines
 * logged since the last open, then judges by a fresh thorough pass. Both fill a Result whose json
 * always holds path, state and findings; `print` turns that into output.
 */
#include "TarsilCheck.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/Exception.h"
#include "base/File.h"
#include "storage/FixedSizeFileStorage.h"
#include "storage/pager/FreePageList.h"
#include "storage/transaction/PageReturnTransaction.h"
#include "storage/util/StorageChecker.h"

namespace TarsilCheck {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A line every writable open logs, whether or not anything was wrong ("truncate before
// 500" states the range; a line naming a track says what was cut).
bool isRoutine(const std::string& text) {
    // A truncate line without `:` only states a range and is routine. For example, `[CORRECTION]
    // truncate before 500` is dropped, while a truncate line naming a track (with a colon) is
    // kept.
    bool rangeOnly = startsWith(text, "[CORRECTION] truncate ") && text.find(':') == std::string::npos;
    return rangeOnly || startsWith(text, "[JOURNAL] Empty") || startsWith(text, "[RECOVERY] no need") ||
           startsWith(text, "[CORRECTION] load last page");
}

bool isCorrectionLine(const std::string& text) {
    return startsWith(text, "[CORRECTION]") || startsWith(text, "[RECOVERY]") || startsWith(text, "[JOURNAL]") ||
           startsWith(text, "ROLLBACK: ") || startsWith(text, "[OPEN FAIL]");
}

struct Result {
    nlohmann::ordered_json json;
    // Starts as Sound; only `judge` and `failure` change it.
    int code = Sound;
};

void print(const Result& r, bool json, const char* verb) {
    if (json) {
        std::printf("%s\n", r.json.dump(2).c_str());
        return;
    }
    // `repairs` exists only in `repair`'s result, so `check` prints no repair lines. An empty list
    // is reported as nothing needing repair.
    if (r.json.contains("repairs")) {
        if (r.json["repairs"].empty()) {
            std::printf("%s: nothing needed repair\n", r.json["path"].get<std::string>().c_str());
        }
        for (const auto& line : r.json["repairs"]) {
            std::printf("repaired: %s\n", line.get<std::string>().c_str());
        }
    }
    for (const auto& line : r.json["findings"]) {
        std::printf("%s\n", line.get<std::string>().c_str());
    }
    std::printf("%s: %s (%s)\n", r.json["path"].get<std::string>().c_str(), r.json["state"].get<std::string>().c_str(),
                verb);
}

// Replaces the whole Result, so nothing from a partly done run survives; the reason becomes the
// single finding.
Result failure(const std::string& path, const std::string& why) {
    Result r;
    r.json["path"] = path;
    r.json["state"] = "cannot be opened";
    r.json["findings"] = nlohmann::ordered_json::array({why});
    r.code = CannotOpen;
    return r;
}

void judge(Result& r, const std::vector<std::string>& findings) {
    r.json["findings"] = findings;
    // One finding of any kind is enough for NeedsCorrection; findings carry no severity here.
    r.code = findings.empty() ? Sound : NeedsCorrection;
    r.json["state"] = findings.empty() ? "sound" : "needs correction";
}

std::vector<std::string> thoroughFindings(Storage& storage) {
    StorageChecker checker(storage);
    checker.checkThoroughly();
    std::vector<std::string> out;
    for (const StorageChecker::Finding& f : checker.findings()) {
        out.push_back(f.text);
    }
    return out;
}

// Gives the pages that are neither free nor in a track back to the free list, a journal
// page's worth of intervals at a time; the storage log says how many.
void returnLostPages(Storage& storage) {
    // Runs its own thorough check to learn the unowned intervals. The caller's later
    // `thoroughFindings` check therefore judges the file after these pages went back.
    StorageChecker checker(storage);
    checker.checkThoroughly();
    const auto& lost = checker.unownedPages();
    if (lost.empty()) {
        return;
    }
    // Each transaction takes at most 256 intervals: 600 lost intervals commit as 256, 256 and 88.
    // Intervals are inclusive, so [10, 12] counts as 3 pages.
    constexpr size_t IntervalsPerChange = 256;
    uint64_t pages = 0;
    for (size_t from = 0; from < lost.size(); from += IntervalsPerChange) {
        FreePageList freed;
        for (size_t i = from; i < lost.size() && i < from + IntervalsPerChange; ++i) {
            freed.add(lost[i].first, lost[i].second);
            pages += lost[i].second - lost[i].first + 1;
        }
        PageReturnTransaction(storage, freed).commit();
    }
    std::string line = "[CORRECTION] " + std::to_string(pages) + " pages neither free nor in a track go back to the free list";
    // Written as a `[CORRECTION]` line, so `correctionLines` reports it among this open's repairs.
    storage.log(line.c_str(), 1, true);
    storage.flush();
}

}  // namespace

// Splits the log into blocks at each `[OPEN]` line mentioning time_stamp_basis and keeps the
// non-routine correction lines of each block. Lines before the first such marker form a block of
// their own. With `lastOpenOnly` true the final block is returned even when empty. Otherwise an
// empty block keeps the previous one, giving the latest open that corrected anything.
std::vector<std::string> correctionLines(const std::vector<LogTrack::Message>& messages, bool lastOpenOnly) {
    std::vector<std::string> block;
    std::vector<std::string> last;
    auto close = [&] {
        if (!block.empty() || lastOpenOnly) {
            last = block;
        }
        block.clear();
    };
    for (const LogTrack::Message& m : messages) {
        if (startsWith(m.text, "[OPEN] ") && m.text.find("time_stamp_basis") != std::string::npos) {
            close();
        } else if (isCorrectionLine(m.text) && !isRoutine(m.text)) {
            block.push_back(m.text);
        }
    }
    close();
    return last;
}

int check(const std::string& path, bool json) {
    Result r;
    r.json["path"] = path;
    try {
        // A missing file is told apart from an unreadable one before any open is tried.
        if (!File::exists(path.c_str())) {
            r = failure(path, "no such file");
        } else {
            FixedSizeFileStorage storage;
            storage.setReadOnly(true);
            // When open fails but the file is still open, it was read yet rejected. With findings
            // it needs correction; without any, it is not a storage file.
            if (storage.open(path.c_str())) {
                judge(r, thoroughFindings(storage));
                storage.close(false);
            } else if (!storage.isOpen()) {
                r = failure(path, "the file cannot be read");
            } else if (storage.openFindings().empty()) {
                storage.close(false);
                r = failure(path, "not a storage file (no valid superblock)");
            } else {
                judge(r, storage.openFindings());
                storage.close(false);
            }
        }
    } catch (const Exception& e) {
        r = failure(path, messageOf(e));
    }
    print(r, json, "checked without changes");
    return r.code;
}

int repair(const std::string& path, bool json) {
    Result r;
    r.json["path"] = path;
    try {
        if (!File::exists(path.c_str())) {
            r = failure(path, "no such file");
        } else {
            FixedSizeFileStorage storage;
            // No `setReadOnly` here: the open may end up read-only when the file cannot be
            // written, and the next branch refuses that case.
            bool opened = storage.open(path.c_str());
            if (!opened) {
                bool readable = storage.isOpen();
                storage.close(false);
                r = failure(path, readable ? "corrupted beyond repair, or not a storage file"
                                           : "the file cannot be read");
            } else if (storage.isReadOnly()) {
                storage.close(false);
                r = failure(path, "the file cannot be opened for writing (read-only, or held by another writer)");
            } else {
                storage.flush();
                returnLostPages(storage);
                // With `lastOpenOnly` true, only lines from this open are listed, including the
                // page-return line written just before.
                r.json["repairs"] = correctionLines(storage.logMessages(), true);
                judge(r, thoroughFindings(storage));
                storage.close(true);
            }
        }
    } catch (const Exception& e) {
        r = failure(path, messageOf(e));
    }
    print(r, json, "opened for writing");
    return r.code;
}

}  // namespace TarsilCheck
