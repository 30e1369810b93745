/*
 * Implements the read-only `sites` and `log` commands. `openData` resolves and checks the data
 * directory, opens its `app.db` through the DataWarehouse singleton, and loads the SiteContainer
 * and SystemLogger singletons. `listSites` and `showLog` only query those already-loaded
 * singletons, so `openData` must succeed before either runs. Tables go to stdout through
 * TextTable, and every error line goes to stderr through `error()`. Each command returns the
 * process exit code: 0 when it printed its table or an empty notice, 1 on a bad option or an
 * unreadable log.
 */
#include "StationCommands.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <vector>

#include "TextTable.h"
#include "app/tables/ForeignDatabaseException.h"
#include "app/tables/SiteContainer.h"
#include "app/tables/SystemLogCode.h"
#include "app/tables/SystemLogger.h"
#include "app/util/DataDirectory.h"
#include "base/DatabaseException.h"
#include "base/Date.h"
#include "base/TextOf.h"
#include "database/DataWarehouse.h"

namespace StationCommands {

namespace {

// How long a command waits for the running station to finish a write.
constexpr int BUSY_TIMEOUT_MS = 5000;

// Every message gets the program-name prefix and passes through `printable`, because parts of it
// (site names, paths, option values) come from outside and may carry control or direction
// characters.
void error(const std::string& text) {
    std::fprintf(stderr, "quillfen: %s\n", TextTable::printable(text).c_str());
}

const char* yesNo(bool flag) {
    return flag ? "yes" : "no";
}

// Reads "YYYY-MM-DD" or "YYYY/MM/DD" into `date`; false for anything else, impossible
// days included.
bool parseDate(const std::string& text, Date& date) {
    int year = 0;
    int month = 0;
    int day = 0;
    char sep1 = 0;
    char sep2 = 0;
    int consumed = 0;
    // Only digits and the two separators are allowed up front, because sscanf's `%d` would
    // otherwise accept a sign or leading blanks, as in `+2024-01-05`.
    bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '/';
    });
    // `%n` counts the characters consumed, so trailing text fails. The widths are maxima, so
    // `2024-1-5` is accepted. A mixed form such as `2024-01/05` fails on `sep1 != sep2`.
    if (!plain || text.size() > 10 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        std::sscanf(text.c_str(), "%4d%c%2d%c%2d%n", &year, &sep1, &month, &sep2, &day, &consumed) != 5 ||
        consumed != static_cast<int>(text.size()) || sep1 != sep2 || (sep1 != '-' && sep1 != '/')) {
        return false;
    }
    // Rejects days beyond the month's length as `Date::daysInMonth` gives it, such as April 31.
    // `date` is left untouched on every failure.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > Date::daysInMonth(year, month)) {
        return false;
    }
    date = Date(year, month, day);
    return true;
}

// An empty text means the option was not given, and the caller's fallback becomes the bound. A bad
// text prints an error naming the option.
bool parseBound(const char* option, const std::string& text, const Date& fallback, Date& date) {
    if (text.empty()) {
        date = fallback;
        return true;
    }
    if (!parseDate(text, date)) {
        error(std::string(option) + ": '" + text + "' is not a date (expected YYYY-MM-DD)");
        return false;
    }
    return true;
}

// The site a --site argument names: its id, or the exact name of one site.
RecordSite* findSite(const std::string& wanted) {
    // An id matches case-insensitively and wins at once, even over sites sharing that name. A name
    // must match exactly and belong to a single site: with two sites named `North`, `North` fails
    // and asks for the id.
    std::vector<RecordSite*> byName;
    for (RecordSite* site : SiteContainer::instance().sites(true)) {
        if (strcasecmp(textOf(site->id()).c_str(), wanted.c_str()) == 0) {
            return site;
        }
        if (site->name() == wanted) {
            byName.push_back(site);
        }
    }
    if (byName.size() == 1) {
        return byName.front();
    }
    if (byName.empty()) {
        error("no site is named or has the id '" + wanted + "' (see: quillfen sites)");
    } else {
        error(std::to_string(byName.size()) + " sites are named '" + wanted + "'; give the id instead (see: quillfen sites)");
    }
    return nullptr;
}

std::string ownerName(const UniqueID& owner) {
    RecordSite* site = SiteContainer::instance().find(owner);
    // An owner that is no known site is shown as its raw id text instead of a name.
    return site != nullptr ? site->name() : textOf(owner);
}

// Joins the code's fixed text and the entry's own message with ` : `, dropping whichever is empty.
// For example, `X` and `y` give `X : y`, and an empty code text gives just `y`.
std::string messageText(const SystemLog& entry) {
    std::string text = SystemLogCode::text(entry.code());
    if (entry.message().empty()) {
        return text;
    }
    return text.empty() ? entry.message() : text + " : " + entry.message();
}

// Rows of the sites table that are no usable site stay in the file; the person who runs
// the command learns of them instead of seeing them vanish.
void warnAboutLeftOutRows() {
    // These go to stderr after the table, so they never mix into the table on stdout.
    for (const SiteContainer::LeftOutRow& row : SiteContainer::instance().leftOutRows()) {
        error("a row of the sites table is left out: " + row.reason + " (site '" + row.name + "', id '" +
              row.idText + "')");
    }
}

}  // namespace

// The order of checks matters: existence, directory type and `DataDirectory::insecurity` are all
// checked before `app.db` is looked for. So a wrong `--data-dir` is named as such, and no database
// in a refused directory is opened.
bool openData(const std::string& dataDir) {
    std::filesystem::path dir;
    try {
        dir = DataDirectory::resolve(dataDir);
    } catch (const Exception& e) {
        error("cannot find the data directory: " + std::string(messageOf(e)));
        return false;
    }
    // These commands only read: a missing data directory or app.db is reported, never made.
    std::error_code failure;
    // With an error_code this never throws. A path that cannot be examined yields a status that
    // `exists` reports false, so it is reported as missing.
    std::filesystem::file_status found = std::filesystem::status(dir, failure);
    if (!std::filesystem::exists(found)) {
        error("no data directory at " + dir.string() +
              ": no station has run there (check --data-dir; quillfen run creates it)");
        return false;
    }
    if (!std::filesystem::is_directory(found)) {
        error("cannot use the data directory " + dir.string() + ": " + std::strerror(ENOTDIR));
        return false;
    }
    std::string insecurity = DataDirectory::insecurity(dir);
    if (!insecurity.empty()) {
        error("refusing the data directory: " + insecurity);
        return false;
    }
    std::string path = DataDirectory::databasePath(dir).string();
    if (!std::filesystem::exists(path, failure)) {
        error("no app.db in " + dir.string() + ": no station has run there (check --data-dir; quillfen run creates it)");
        return false;
    }
    try {
        DataWarehouse::instance().open(path, BUSY_TIMEOUT_MS);
        // Reading the schema tells at once whether the file is a usable database.
        std::vector<std::string> names;
        DataWarehouse::instance().database().tableNames(names);
    } catch (const DatabaseException& e) {
        error("cannot open " + path + ": " + messageOf(e));
        return false;
    }
    try {
        // Both loads signal trouble by returning false. Only ForeignDatabaseException is caught
        // here; any other exception propagates out of `openData`.
        if (!SiteContainer::instance().load() || !SystemLogger::instance().open()) {
            error("cannot read the sites and log tables of " + path + " (run with --trace for details)");
            return false;
        }
    } catch (const ForeignDatabaseException& e) {
        error("cannot use " + path + ": " + messageOf(e));
        return false;
    }
    return true;
}

int listSites() {
    std::vector<RecordSite*> sites = SiteContainer::instance().sites(true);
    // The stable sort keeps sites that share a name in the container's order. `std::string`
    // compares bytes, so `Zeta` sorts before `alpha`.
    std::stable_sort(sites.begin(), sites.end(), [](RecordSite* a, RecordSite* b) { return a->name() < b->name(); });
    if (sites.empty()) {
        std::printf("No sites.\n");
        warnAboutLeftOutRows();
        return 0;
    }
    TextTable table({"NAME", "ADDRESS", "PORT", "ARCHIVING", "DELETED", "ID"});
    for (RecordSite* site : sites) {
        table.addRow({site->name(), site->address(), std::to_string(site->port()), yesNo(site->archiving()),
                      yesNo(site->deleted()), textOf(site->id())});
    }
    table.print(stdout);
    warnAboutLeftOutRows();
    return 0;
}

int showLog(const LogFilter& filter) {
    Date from;
    Date to;
    // Absent bounds become 0001-01-01 and 9999-12-31, so with no options the whole log is
    // selected.
    if (!parseBound("--from", filter.from, Date(1, 1, 1), from) ||
        !parseBound("--to", filter.to, Date(9999, 12, 31), to)) {
        return 1;
    }
    // Only a strictly earlier `--to` is refused; equal bounds select a single day.
    if (to.lessThan(from)) {
        error("--from " + textOf(from) + " is after --to " + textOf(to));
        return 1;
    }
    RecordSite* site = nullptr;
    // `findSite` prints its own error, so a failed lookup only returns 1.
    if (!filter.site.empty() && (site = findSite(filter.site)) == nullptr) {
        return 1;
    }
    // `siteId` lives in this scope so the pointer handed to `select` stays valid during the call.
    // A null pointer selects every site.
    UniqueID siteId = site != nullptr ? site->id() : UniqueID();
    if (!SystemLogger::instance().select(from, to, site != nullptr ? &siteId : nullptr)) {
        error("cannot read the log (run with --trace for details)");
        return 1;
    }
    std::vector<SystemLog> entries = SystemLogger::instance().entries();
    if (entries.empty()) {
        std::printf("No log entries.\n");
        return 0;
    }
    TextTable table({"DATE", "TIME", "LEVEL", "SITE", "MESSAGE"});
    // Walked from the end, so the last entry `select` returned is printed first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        table.addRow({textOf(it->time().date()), textOf(it->time().time()), SystemLogLevel::name(it->level()),
                      ownerName(it->owner()), messageText(*it)});
    }
    table.print(stdout);
    return 0;
}

}  // namespace StationCommands
