/*
 * Keeps the in-memory site maps and the "sites" table in step, all under the database mutex.
 * load() reads every row into a staging list and moves the records into the maps only once the
 * read has succeeded, so a failed read leaves the maps as they were. Writes go through the base
 * table's add, update and remove, which call back into insertRecord, updateRecord, deleteRecord
 * and makeRoom. A removal is written as a REPLACE with the deleted column set, so the row stays.
 * The operations by schedule key first ask the archivability check on a copy of the site, then
 * apply its verdict to the shared record under the lock.
 */
#include "app/tables/SiteContainer.h"

#include <atomic>
#include <mutex>

#include "app/tables/ForeignDatabaseException.h"
#include "app/tables/SiteLimitException.h"
#include "app/tables/StationSchema.h"
#include "base/ParseException.h"
#include "base/TextOf.h"
#include "base/Trace.h"
#include "database/Database.h"
#include "database/FormatableSQL.h"
#include "database/RowSet.h"

namespace {

// The column type "INTERGER" is how existing databases spell it; it must stay.
const char* const CREATE_SITES =
    "CREATE TABLE %q (id TEXT PRIMARY KEY,name TEXT,address TEXT,port INTEGER NOT NULL,username TEXT,"
    "password TEXT,storageGroupFile TEXT,timeToStart TEXT,overwrite INTEGER NOT NULL,archiving INTEGER NOT NULL,"
    "rescheduled INTEGER NOT NULL,schedule INTEGER NOT NULL,alwaysArchive INTERGER NOT NULL,"
    "timeArchiveStart TEXT,timeArchiveStop TEXT,deleted INTEGER NOT NULL);";
// The table and its unique index on id are created together by createTable(), in one transaction.
const char* const CREATE_SITES_INDEX = "CREATE UNIQUE INDEX sites_idx ON sites(id);";

// INSERT_SITE, REPLACE_SITE and SITE_VALUES are joined by statement(); the column order here must
// match the order of the arguments there.
const char* const INSERT_SITE =
    "INSERT INTO %q (id, name, address, port,username, password, storageGroupFile, timeToStart,overwrite, "
    "archiving, rescheduled, schedule,alwaysArchive, timeArchiveStart, timeArchiveStop, deleted)";
const char* const REPLACE_SITE =
    "REPLACE INTO %q (id, name, address, port,username, password, storageGroupFile, timeToStart,overwrite, "
    "archiving, rescheduled, schedule,alwaysArchive, timeArchiveStart, timeArchiveStop, deleted)";
// Text values are quoted with %q, so a quote inside a name or password is doubled rather than
// ending the literal.
const char* const SITE_VALUES =
    "VALUES ('%q', '%q', '%q', %d, '%q', '%q', '%q', '%q', %d, %d, %d, %d, %d, '%q', '%q', %d);";

}  // namespace

// MAX_SITES bounds the rows of the table, deleted ones included; the base table calls makeRoom()
// when it is reached.
SiteContainer::SiteContainer() : AbstractDatabaseTable(TABLE, MAX_SITES) {}

SiteContainer& SiteContainer::instance() {
    static std::atomic<SiteContainer*> slot{nullptr};
    // createOnce builds the container on the first call only; later calls return the same object
    // through the atomic slot.
    return createOnce(slot, [] { return new SiteContainer(); });
}

bool SiteContainer::load() {
    std::lock_guard<Mutex> lock(databaseMutex());
    // Leftovers from an earlier failed read must not be mixed into this one.
    _selected.clear();
    _selectedLeftOut.clear();
    try {
        StationSchema::verify(database());
        open();
        // The schema check runs before open(), so a database that is not the station's is never
        // given a sites table.
        select(nullptr, true);
    } catch (const ForeignDatabaseException&) {
        // On any failure the staged rows are dropped and the maps are never touched, which is how
        // a false return leaves the maps unchanged.
        _selected.clear();
        _selectedLeftOut.clear();
        throw;
    } catch (const DatabaseException& e) {
        _selected.clear();
        _selectedLeftOut.clear();
        QF_TRACE("SiteContainer::load: %s", e.describe().c_str());
        return false;
    }
    // From here on the read has succeeded, so the old maps and left-out list are replaced as a
    // whole.
    _active.clear();
    _all.clear();
    _leftOut.clear();
    // Rows with unreadable ids come first in the left-out list, before the duplicate rows found
    // below.
    for (const LeftOutRow& row : _selectedLeftOut) {
        leaveOut(row.idText, row.name, row.reason.c_str());
    }
    _selectedLeftOut.clear();
    for (std::unique_ptr<RecordSite>& site : _selected) {
        UniqueID id = site->id();
        auto held = _all.find(id);
        if (held != _all.end()) {
            // The table's key tells letter cases apart, the id does not. One record per id:
            // the row spelled as the station writes ids is kept, whatever the row order.
            bool ownSpelling = site->idText() == textOf(id);
            RecordSite& loser = ownSpelling ? *held->second : *site;
            leaveOut(loser.idText(), loser.name(), "its id repeats the id of another row");
            if (!ownSpelling) {
                continue;
            }
            // Both maps drop the losing record, so no pointer in _active is left pointing to a
            // record that _all no longer owns.
            _active.erase(id);
            _all.erase(held);
        }
        if (!site->deleted()) {
            _active[id] = site.get();
        }
        // _active holds a raw pointer that stays valid while _all owns the record.
        _all[id] = std::move(site);
    }
    _selected.clear();
    return true;
}

std::vector<SiteContainer::LeftOutRow> SiteContainer::leftOutRows() {
    std::lock_guard<Mutex> lock(databaseMutex());
    return _leftOut;
}

void SiteContainer::leaveOut(const std::string& idText, const std::string& name, const char* reason) {
    QF_TRACE("SiteContainer::load: the row of site \"%s\" is left out: %s (id \"%s\")", name.c_str(), reason,
             idText.c_str());
    // Only load() and its callers add entries; forgetPurgedSites() drops the entry of a row that
    // has been purged.
    _leftOut.push_back({idText, name, reason});
}

RecordSite* SiteContainer::find(const UniqueID& id) {
    std::lock_guard<Mutex> lock(databaseMutex());
    auto it = _all.find(id);
    return it != _all.end() ? it->second.get() : nullptr;
}

RecordSite* SiteContainer::findByName(const std::string& name) {
    std::lock_guard<Mutex> lock(databaseMutex());
    // This is a linear scan over active sites only, so a deleted site with the same name is never
    // returned.
    for (auto& [id, site] : _active) {
        if (site->name() == name) {
            return site;
        }
    }
    return nullptr;
}

// The pointers stay valid only until the next load() or a purge; callers that need a stable view
// should use snapshots().
std::vector<RecordSite*> SiteContainer::sites(bool all) {
    std::lock_guard<Mutex> lock(databaseMutex());
    std::vector<RecordSite*> result;
    if (all) {
        for (auto& [id, site] : _all) {
            result.push_back(site.get());
        }
    } else {
        for (auto& [id, site] : _active) {
            result.push_back(site);
        }
    }
    return result;
}

RecordSite* SiteContainer::add(std::unique_ptr<RecordSite> site) {
    if (site == nullptr) {
        return nullptr;
    }
    std::lock_guard<Mutex> lock(databaseMutex());
    // A record that comes in marked deleted is stored and held as a live site.
    site->setDeleted(false);
    // _purged collects the ids that makeRoom() removes during this add; it must start empty so
    // that only this transaction's purges are forgotten.
    _purged.clear();
    try {
        AbstractDatabaseTable::add(*site);
    } catch (const SiteLimitException&) {
        // On failure the purge list is dropped without touching the maps, so they keep the records
        // of those ids.
        _purged.clear();
        throw;
    } catch (const DatabaseException& e) {
        _purged.clear();
        QF_TRACE("SiteContainer::add: %s", e.describe().c_str());
        return nullptr;
    }
    // This runs before the new record goes in, so a new site that reuses a purged row's id text is
    // not erased together with the purged record.
    forgetPurgedSites();
    RecordSite* held = site.get();
    _active[held->id()] = held;
    _all[held->id()] = std::move(site);
    return held;
}

bool SiteContainer::update(const RecordSite& site) {
    std::lock_guard<Mutex> lock(databaseMutex());
    auto it = _active.find(site.id());
    if (it == _active.end()) {
        // Writing a deleted site would bring it back after the next restart.
        QF_TRACE("SiteContainer::update: no active site %s", textOf(site.id()).c_str());
        return false;
    }
    RecordSite* held = it->second;
    // previous holds only the stored columns, so a refused write restores those columns and never
    // touches the run-time state.
    RecordSite previous;
    previous.copyColumnsFrom(*held);
    held->copyColumnsFrom(site);
    // updateRecord always writes deleted 0, and this keeps the record in memory matching that row.
    held->setDeleted(false);
    try {
        AbstractDatabaseTable::update(*held);
    } catch (const DatabaseException& e) {
        held->copyColumnsFrom(previous);
        QF_TRACE("SiteContainer::update: %s", e.describe().c_str());
        return false;
    }
    return true;
}

bool SiteContainer::remove(const RecordSite& site) {
    std::lock_guard<Mutex> lock(databaseMutex());
    auto it = _active.find(site.id());
    if (it == _active.end()) {
        return false;
    }
    RecordSite* held = it->second;
    // The flag is set before the write and cleared again on any failure. The record stays in _all,
    // so lookups by id still find it.
    held->setDeleted(true);
    try {
        if (!AbstractDatabaseTable::remove(*held)) {
            held->setDeleted(false);
            return false;
        }
    } catch (const DatabaseException& e) {
        held->setDeleted(false);
        QF_TRACE("SiteContainer::remove: %s", e.describe().c_str());
        return false;
    }
    _active.erase(it);
    return true;
}

RecordSite* SiteContainer::findLocked(int key) {
    // Sites that have no schedule key all hold NoKey; returning null here keeps them from matching
    // each other.
    if (key == RecordSite::NoKey) {
        return nullptr;
    }
    // This is a linear scan of active sites. The caller must already hold the database mutex.
    for (auto& [id, site] : _active) {
        if (site->scheduleKey() == key) {
            return site;
        }
    }
    return nullptr;
}

RecordSite* SiteContainer::find(int key) {
    std::lock_guard<Mutex> lock(databaseMutex());
    return findLocked(key);
}

std::optional<RecordSite> SiteContainer::snapshot(int key) {
    std::lock_guard<Mutex> lock(databaseMutex());
    RecordSite* site = findLocked(key);
    if (site == nullptr) {
        return std::nullopt;
    }
    // The caller receives a copy, columns and run-time state together, and later changes to the
    // shared record do not reach it.
    return *site;
}

std::vector<RecordSite> SiteContainer::snapshots() {
    std::lock_guard<Mutex> lock(databaseMutex());
    std::vector<RecordSite> result;
    for (auto& [id, site] : _active) {
        result.push_back(*site);
    }
    return result;
}

bool SiteContainer::modify(int key, const std::function<void(RecordSite&)>& change) {
    std::lock_guard<Mutex> lock(databaseMutex());
    RecordSite* site = findLocked(key);
    if (site == nullptr) {
        return false;
    }
    change(*site);
    return true;
}

bool SiteContainer::setScheduleKey(const UniqueID& id, int key) {
    std::lock_guard<Mutex> lock(databaseMutex());
    auto it = _active.find(id);
    if (it == _active.end()) {
        return false;
    }
    it->second->setScheduleKey(key);
    return true;
}

void SiteContainer::setArchivabilityCheck(IArchivabilityCheck* check) {
    _check.store(check);
}

std::optional<int> SiteContainer::askArchivability(int key) {
    // The check works on this copy, taken under the lock, and never on the shared record.
    std::optional<RecordSite> site = snapshot(key);
    if (!site) {
        return std::nullopt;
    }
    IArchivabilityCheck* check = _check.load();
    // With no check installed every site counts as archivable.
    return check != nullptr ? check->notArchivableReason(*site) : RecordSite::Archivable;
}

void SiteContainer::applyArchivability(RecordSite& site, int reason) {
    // An archivable site keeps any status other than NotArchivable; for example, one in status
    // Archiving stays Archiving.
    if (reason == RecordSite::Archivable) {
        site.setNotArchivableReason(RecordSite::Archivable);
        if (site.status() == RecordSite::NotArchivable) {
            site.setStatusValue(RecordSite::Stopped);
        }
        return;
    }
    // Example: reason NoStorage (3) sets archiving to false, status to NotArchivable and the
    // reason to 3.
    site.setArchiving(false);
    site.setStatusValue(RecordSite::NotArchivable);
    site.setNotArchivableReason(reason);
}

bool SiteContainer::isArchivable(int key) {
    std::optional<int> reason = askArchivability(key);
    if (!reason) {
        return false;
    }
    // The verdict is asked outside the lock and applied inside it. This is false when the key is
    // unknown, when no active site holds the key any more, or when the reason is not Archivable.
    return modify(key, [&](RecordSite& site) { applyArchivability(site, *reason); }) &&
           *reason == RecordSite::Archivable;
}

bool SiteContainer::setStatus(int key, int status) {
    if (!isArchivable(key)) {
        return false;
    }
    // The status is applied only after the check has passed, so a site that cannot archive stays
    // in NotArchivable.
    return modify(key, [&](RecordSite& site) {
        site.setStatusValue(status);
        bool moving = status == RecordSite::Connecting || status == RecordSite::Archiving;
        site.setSpeedClass(moving ? 3 : 0);
    });
}

bool SiteContainer::save(int key) {
    // The result is ignored on purpose: the check only needs to update the record before its
    // columns are written, for instance by clearing the archiving flag of a site that cannot
    // archive.
    isArchivable(key);
    std::lock_guard<Mutex> lock(databaseMutex());
    RecordSite* site = findLocked(key);
    if (site == nullptr) {
        return false;
    }
    // update() takes a copy because it copies the columns back into this same held record.
    RecordSite columns = *site;
    return update(columns);
}

bool SiteContainer::saveChange(int key, const std::function<void(RecordSite&)>& change) {
    bool saved = false;
    {
        std::lock_guard<Mutex> lock(databaseMutex());
        RecordSite* held = findLocked(key);
        if (held == nullptr) {
            return false;
        }
        // The change goes to the copy only; update() moves it into the held record after the write
        // has succeeded.
        RecordSite changed = *held;
        change(changed);
        saved = update(changed);
    }
    // The check runs after the lock is released, on the stored result.
    isArchivable(key);
    return saved;
}

bool SiteContainer::setArchiving(int key, bool archiving) {
    // The memory is changed first and save() then re-checks. Example: setArchiving(key, true) on a
    // site that cannot archive is cleared again by the check, and false is what gets written.
    return modify(key, [&](RecordSite& site) { site.setArchiving(archiving); }) && save(key);
}

bool SiteContainer::setRescheduled(int key, bool rescheduled) {
    return modify(key,
                  [&](RecordSite& site) {
                      site.setRescheduled(rescheduled);
                      if (!rescheduled) {
                          // Clearing the pending start point also resets the start type, so no
                          // start type is left without its start point.
                          site.setSchedule(RecordSite::NoSchedule);
                      }
                  }) &&
           save(key);
}

bool SiteContainer::setSchedule(int key, int type, const DateTime& time) {
    return modify(key,
                  [&](RecordSite& site) {
                      site.setSchedule(type);
                      if (type == RecordSite::FromTime) {
                          // For any other type the stored start time stays as it was.
                          site.setTimeToStart(time);
                      }
                  }) &&
           save(key);
}

void SiteContainer::createTable() {
    std::string sql = FormatableSQL(CREATE_SITES, tableName().c_str()).c_str();
    sql += CREATE_SITES_INDEX;
    database().executeInTransaction(sql.c_str());
}

void SiteContainer::insertRecord(AbstractDatabaseRecord& record) {
    database().executeInTransaction(statement(INSERT_SITE, static_cast<RecordSite&>(record), false).c_str());
}

void SiteContainer::updateRecord(AbstractDatabaseRecord& record) {
    database().executeInTransaction(statement(REPLACE_SITE, static_cast<RecordSite&>(record), false).c_str());
}

int SiteContainer::deleteRecord(AbstractDatabaseRecord& record) {
    // Removal is a REPLACE with deleted 1, so the row and its id stay for log entries, and the row
    // moves to the end of the rowid order that makeRoom() follows.
    database().executeInTransaction(statement(REPLACE_SITE, static_cast<RecordSite&>(record), true).c_str());
    return 0;
}

int SiteContainer::selectRecords(const char* condition, bool replace) {
    if (replace) {
        _selected.clear();
    }
    // With no condition this gives "SELECT * FROM sites ;". With "deleted = 0" it gives "SELECT *
    // FROM sites WHERE deleted = 0 ;".
    FormatableSQL sql("SELECT * FROM %q %s%s%s;", tableName().c_str(), condition != nullptr ? "WHERE " : "",
                      condition != nullptr ? condition : "", condition != nullptr ? " " : "");
    RowSet rows(database(), sql.c_str());
    int count = 0;
    while (rows.next()) {
        auto site = std::make_unique<RecordSite>();
        try {
            site->readRow(rows);
        } catch (const ParseException&) {
            // Columns 0 and 1 are the raw id and name texts, recorded so that the row can still be
            // reported after it is left out.
            _selectedLeftOut.push_back({rows.text(0), rows.text(1), "its id is not a valid id"});
            continue;
        }
        _selected.push_back(std::move(site));
        ++count;
    }
    return count;
}

int SiteContainer::makeRoom(int rows) {
    // Only deleted sites give up their rows, the one deleted longest ago first: a REPLACE
    // gives a row a new rowid, so the marked row with the smallest rowid is the oldest.
    FormatableSQL query("SELECT id FROM %q WHERE deleted <> 0 ORDER BY rowid LIMIT %d;", tableName().c_str(), rows);
    std::vector<std::string> ids;
    RowSet candidates(database(), query.c_str());
    while (candidates.next()) {
        ids.emplace_back(candidates.text(0));
    }
    candidates.reset();
    // Example: the table is full at 100 rows and none is deleted, so no candidate is found and the
    // new site is refused instead of a live site being removed.
    if (static_cast<int>(ids.size()) < rows) {
        throw SiteLimitException(QF_HERE, maxRowCount());
    }
    int removed = 0;
    for (const std::string& id : ids) {
        database().execute(FormatableSQL("DELETE FROM %q WHERE id = '%q';", tableName().c_str(), id.c_str()).c_str());
        removed += database().changes();
        // The purge is recorded so that add() can drop the matching records from the maps, but
        // only once the whole add has succeeded.
        _purged.push_back(id);
    }
    return removed;
}

std::string SiteContainer::statement(const char* verb, const RecordSite& site, bool deleted) const {
    std::string sql = FormatableSQL(verb, tableName().c_str()).c_str();
    sql += ' ';
    // The id is written with the row's own id text, so a REPLACE hits the row the site was read
    // from even when that text's letter case differs from the id's canonical form.
    sql += FormatableSQL(SITE_VALUES, site.idText().c_str(), site.name().c_str(), site.address().c_str(),
                         site.port(), site.username().c_str(), site.password().c_str(),
                         site.storageGroupFile().c_str(), RecordSite::dateTimeText(site.timeToStart()).c_str(),
                         site.overwrite() ? 1 : 0, site.archiving() ? 1 : 0, site.rescheduled() ? 1 : 0,
                         site.schedule(), site.alwaysArchive() ? 1 : 0,
                         RecordSite::timeText(site.timeArchiveStart()).c_str(),
                         RecordSite::timeText(site.timeArchiveStop()).c_str(), deleted ? 1 : 0)
               .c_str();
    return sql;
}

// A purged row is matched by its exact id text, as the table's key matches it.
void SiteContainer::forgetPurgedSites() {
    for (const std::string& purged : _purged) {
        // The inner loop stops at the first match because the table key allows one row per exact
        // id text.
        for (auto it = _all.begin(); it != _all.end(); ++it) {
            if (it->second->idText() == purged) {
                _active.erase(it->first);
                _all.erase(it);
                break;
            }
        }
        // A left-out row with the same text no longer exists in the table either.
        std::erase_if(_leftOut, [&](const LeftOutRow& row) { return row.idText == purged; });
    }
    _purged.clear();
}
