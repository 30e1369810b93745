/*
 * Checks an open storage and collects findings, each marked blocking or not; a run answers true
 * only when none is blocking. check() clears the findings, looks at the journal and at both ends
 * of each corrected track, and only when those left nothing blocking follows the ends into the
 * timeline, recording table and media index. checkThoroughly() runs check() and, if still clean,
 * walks every track chain against the free list and then the recording table and its sections.
 * Storage exceptions become findings rather than leaving the checker, and _unowned keeps the lost
 * page ranges of the last ownership walk.
 */
#include "storage/util/StorageChecker.h"

#include <algorithm>
#include <map>

#include "base/SystemException.h"
#include "base/TarsilException.h"
#include "base/TextOf.h"
#include "storage/MediaElement.h"
#include "storage/RecordingSection.h"
#include "storage/RecordingTable.h"
#include "storage/RecordingTableElement.h"
#include "storage/Storage.h"
#include "storage/Timeline.h"
#include "storage/TimelineElement.h"
#include "storage/TimelineLinkedElement.h"
#include "storage/pager/FreePageListItem.h"
#include "storage/pager/FreePageListPage.h"
#include "storage/pager/Page.h"
#include "storage/pager/SuperBlock.h"
#include "storage/pager/TrackListItem.h"
#include "storage/transaction/ITransactionHandler.h"
#include "storage/util/DataTracks.h"
#include "storage/util/PageElements.h"

StorageChecker::StorageChecker(Storage& storage) : _storage(storage), _utility(storage) {}

// Findings keep the order in which the checks raised them.
void StorageChecker::find(const std::string& text, bool blocking) {
    _findings.push_back(Finding{text, blocking});
}

bool StorageChecker::hasBlocking() const {
    for (const Finding& f : _findings) {
        if (f.blocking) {
            return true;
        }
    }
    return false;
}

// The end checks run first because the later checks follow links out of those ends, so they are
// skipped once an end is already blocking.
bool StorageChecker::check() {
    _findings.clear();
    try {
        checkJournal();
        for (const PageType* type : correctedTrackTypes()) {
            if (_storage.hasTrack(*type)) {
                checkTrackEnds(*type);
            }
        }
        if (!hasBlocking()) {
            checkTimelineEnds();
            checkRecordingTableEnds();
            checkMediaIndexed();
        }
    } catch (const TarsilException& e) {
        // A thrown storage error ends the whole run as one finding; later checks of this run are
        // not attempted.
        find(std::string("storage corrupted: ") + messageOf(e));
    } catch (const SystemException& e) {
        find(std::string("read error: ") + messageOf(e));
    }
    return !hasBlocking();
}

// The page walk and the recording table walk have their own try blocks, so a throw in the first
// still lets the second run.
bool StorageChecker::checkThoroughly() {
    check();
    if (!hasBlocking()) {
        try {
            checkPageOwnership();
        } catch (const Exception& e) {
            find(std::string("page walk failed: ") + messageOf(e));
        }
        try {
            checkRecordingTable();
            checkSectionOverlaps();
        } catch (const Exception& e) {
            find(std::string("recording table walk failed: ") + messageOf(e));
        }
    }
    return !hasBlocking();
}

void StorageChecker::checkJournal() {
    // A writer leaves its last page joins in the journal until a later barrier: a change
    // that is complete on disk is no finding.
    if (_storage.transactionHandler()->holdsUnfinishedChange()) {
        find("journal holds an unfinished change");
    }
}

// A track's first and last page are loaded with the checksums the track list holds; a load that
// throws means the list names another page, and the track is left there.
void StorageChecker::checkTrackEnds(const PageType& type) {
    std::string name = textOf(type);
    TrackListItem item;
    _storage.findTrack(type, item);
    Page page(_storage.superBlock(), _storage.pageCache());
    try {
        _utility.loadPage(page, type, item.firstPage(), item.firstPageChecksum(), true);
    } catch (const TarsilException&) {
        find(name + ": first page " + std::to_string(item.firstPage()) + " is not the one the track list names");
        return;
    }
    // A first page must link back to nothing: previous page 0 and the invalid checksum.
    if (page.previous() != 0 || page.previousChecksum() != Page::InvalidPageChecksum) {
        find(name + ": first page " + std::to_string(page.pageNumber()) + " links to a page before it");
    }
    PageElements elements(_storage, type);
    try {
        _utility.loadPage(page, type, item.lastPage(), item.lastPageChecksum(), true);
    } catch (const TarsilException&) {
        find(name + ": last page " + std::to_string(item.lastPage()) + " is not the one the track list names");
        return;
    }
    // The later two checks read the page's element layout, so they are skipped for a page whose
    // elements do not match it.
    if (!elements.isConsistent(page)) {
        find(name + ": last page " + std::to_string(page.pageNumber()) + " does not match its elements");
        return;
    }
    // While a writer records, the file on disk looks like this between its flushes too:
    // readers pass over such an end safely, the writable open cuts it.
    if (page.next() != 0 || page.nextChecksum() != Page::InvalidPageChecksum) {
        find(name + ": last page " + std::to_string(page.pageNumber()) + " links to a page that never joined",
             false);
    }
    if (elements.lastOverflows(page)) {
        find(name + ": last frame on page " + std::to_string(page.pageNumber()) + " continues past the track's end",
             false);
    }
}

// The entry at `position` is read, then its media position is followed: the page must be in the
// file, of the right type (TextIn entries on TextIn pages, others on Media or PreEvent pages), and
// the offset within [firstItemOffset, lastItemOffset].
void StorageChecker::checkTimelineEntry(const char* which, const PagePosition& position) {
    Page page(_storage.superBlock(), _storage.pageCache());
    page.load(position.number, true);
    TimelineElement entry;
    entry.readFrom(page.buffer(), static_cast<int>(position.offset));
    const PagePosition& target = entry.mediaPosition();
    std::string what = std::string("timeline: ") + which + " entry (ID " + std::to_string(entry.mediaID()) + ")";
    SuperBlock& superBlock = _storage.superBlock();
    if (!superBlock.isPageNumber(target.number)) {
        find(what + " names no page");
        return;
    }
    page.load(target.number, true);
    PageType type = page.type();
    bool text = entry.mediaType() == TimelineLinkedElement::TextIn;
    bool rightType = text ? type.equals(PageType::TextIn) : type.equals(PageType::Media) || type.equals(PageType::PreEvent);
    if (!rightType || page.isEmpty() || target.offset < page.firstItemOffset() || target.offset > page.lastItemOffset()) {
        find(what + " names no element");
        return;
    }
    PageElements elements(_storage, type);
    // endOf answers 0 when no element fits at the offset; otherwise scratch holds the element
    // read, whose ID must equal the entry's (an entry of ID 120 landing on an element of ID 119 is
    // a finding).
    if (elements.endOf(page, target.offset) == 0 || elements.scratch().mediaID() != entry.mediaID()) {
        find(what + " names an element with another ID");
    }
}

void StorageChecker::checkTimelineEnds() {
    if (!_storage.hasTrack(PageType::Timeline)) {
        return;
    }
    PagePosition first = _utility.firstPosition(PageType::Timeline);
    PagePosition last = _utility.lastPosition(PageType::Timeline);
    // An unset position means the timeline has no element at that end.
    if (first.isSet()) {
        checkTimelineEntry("first", first);
    }
    if (last.isSet()) {
        checkTimelineEntry("last", last);
    }
}

void StorageChecker::checkRecordingTableEnds() {
    if (!_storage.hasTrack(PageType::RecordingTable)) {
        return;
    }
    Page page(_storage.superBlock(), _storage.pageCache());
    // The same test runs for the first and then the last record; a missing record or a stop record
    // is not checked.
    for (bool first : {true, false}) {
        RecordingTableElement record;
        if (!(first ? _utility.firstItem(PageType::RecordingTable, record)
                    : _utility.lastItem(PageType::RecordingTable, record)) ||
            record.isStop()) {
            continue;
        }
        const PagePosition& position = record.position();
        // The page number is tested before loading, so only a header of a page inside the file is
        // read.
        bool points = _storage.superBlock().isPageNumber(position.number);
        if (points) {
            page.loadHeader(position.number, true);
            points = page.type().equals(PageType::Timeline);
        }
        if (!points) {
            find(std::string("recording table: ") + (first ? "first" : "last") + " record points outside the timeline");
        }
    }
}

// An empty timeline counts as indexed up to ID 0; e.g. media ending at ID 500 with the last
// timeline entry naming 480 gives a non-blocking finding about frames after 480.
void StorageChecker::checkMediaIndexed() {
    MediaElement media;
    if (!_utility.lastItem(PageType::Media, media)) {
        return;
    }
    TimelineElement entry;
    uint64_t indexed = _utility.lastItem(PageType::Timeline, entry) ? entry.mediaID() : 0;
    if (media.mediaID() > indexed) {
        find("media: frames after ID " + std::to_string(indexed) + " are not in the timeline yet", false);
    }
}

// Each track's chain is followed from its first page by next links, and every page is checked
// against the checksum carried by the link to it. Pages are mapped to their track's name, then the
// free list page's intervals are matched against that map, and finally pages that are neither
// owned nor free are gathered into ranges.
void StorageChecker::checkPageOwnership() {
    SuperBlock& superBlock = _storage.superBlock();
    std::map<uint32_t, std::string> owner;
    bool chainsWhole = true;
    _unowned.clear();
    Page page(superBlock, _storage.pageCache());
    for (const TrackListItem& item : _storage.tracks()) {
        std::string name = textOf(item.type());
        uint32_t number = item.firstPage();
        uint32_t checksum = item.firstPageChecksum();
        for (uint32_t steps = 0;; ++steps) {
            // A walk of more steps than the file has pages must be going round a loop, e.g. 11
            // steps in a file of 10 pages.
            if (steps > superBlock.pageCount() || !superBlock.isPageNumber(number)) {
                find(name + ": chain leaves the file or does not end");
                chainsWhole = false;
                break;
            }
            page.loadHeader(number, true);
            if (!page.type().equals(item.type()) || page.checksum() != checksum) {
                find(name + ": page " + std::to_string(number) + " does not carry the link to it");
                chainsWhole = false;
                break;
            }
            auto [at, added] = owner.emplace(number, name);
            if (!added) {
                find("page " + std::to_string(number) + " is in " + at->second + " and " + name);
                // A page already owned ends this chain's walk, since following it would retrace
                // the other track.
                break;
            }
            // The walk stops at the listed last page and does not follow its next link, which may
            // name a page that never joined.
            if (number == item.lastPage()) {
                break;
            }
            checksum = page.nextChecksum();
            number = page.next();
        }
    }
    TrackListItem list;
    // Only one free list page is examined: the FreePageList track's last page when that track
    // exists, else the super block's free page number.
    uint32_t listPage = _storage.findTrack(PageType::FreePageList, list) ? list.lastPage() : superBlock.freePageNumber();
    if (!superBlock.isPageNumber(listPage)) {
        return;
    }
    FreePageListPage free(superBlock, _storage.pageCache());
    free.loadForRead(listPage);
    if (!free.type().equals(PageType::FreePageList) || !free.isConsistent()) {
        find("free list page cannot be read");
        return;
    }
    // Indexed by page number 1..pageCount, index 0 unused; the size is computed in 64 bits so a
    // page count at the top of uint32_t does not wrap.
    std::vector<bool> accounted(uint64_t(superBlock.pageCount()) + 1, false);
    for (const auto& entry : owner) {
        accounted[entry.first] = true;
    }
    accounted[listPage] = true;  // never listed, though it is the list's own track page
    for (uint32_t i = 0; i < free.itemCount(); ++i) {
        FreePageListItem interval;
        free.readItem(i, interval);
        // lower_bound on the ordered map visits exactly the owned pages inside [first, last].
        for (auto it = owner.lower_bound(interval.first()); it != owner.end() && it->first <= interval.last(); ++it) {
            find("page " + std::to_string(it->first) + " is free and in " + it->second);
        }
        // Only an interval whose two ends are page numbers in order is marked, so the fill stays
        // inside the vector.
        if (interval.first() <= interval.last() && superBlock.isPageNumber(interval.first()) &&
            superBlock.isPageNumber(interval.last())) {
            std::fill(accounted.begin() + interval.first(), accounted.begin() + interval.last() + 1, true);
        }
    }
    if (!chainsWhole) {
        return;  // pages past a broken link are not lost, only unreachable from here
    }
    uint64_t lost = 0;
    std::string where;
    for (uint32_t number = 1; number <= superBlock.pageCount(); ++number) {
        if (accounted[number]) {
            continue;
        }
        ++lost;
        // Consecutive lost pages merge into one range: pages 5, 6, 7 and 10 give (5,7) and
        // (10,10).
        if (!_unowned.empty() && _unowned.back().second + 1 == number) {
            _unowned.back().second = number;
        } else {
            _unowned.emplace_back(number, number);
        }
    }
    // At most 8 ranges are written out, e.g. "5-7, 10", with ", ..." added when more exist.
    for (size_t i = 0; i < _unowned.size() && i < 8; ++i) {
        where += (i == 0 ? "" : ", ") + std::to_string(_unowned[i].first);
        if (_unowned[i].second != _unowned[i].first) {
            where += "-" + std::to_string(_unowned[i].second);
        }
    }
    if (lost > 0) {
        find(std::to_string(lost) + " pages are neither free nor in a track (" + where +
                 (_unowned.size() > 8 ? ", ..." : "") + ")",
             false);
    }
}

// The recording table is walked page by page from its first page; each fixed-size record's
// timeline position is read through the timeline on a second page object, so the table page stays
// loaded. Problems are non-blocking: no entry there, a time that differs from the entry's, or an
// entry ID lower than the previous record's.
void StorageChecker::checkRecordingTable() {
    Timeline* timeline = _storage.timeline();
    TrackListItem item;
    if (timeline == nullptr || !_storage.findTrack(PageType::RecordingTable, item) ||
        !_storage.hasTrack(PageType::Timeline)) {
        return;
    }
    SuperBlock& superBlock = _storage.superBlock();
    Page page(superBlock, _storage.pageCache());
    Page entries(superBlock, _storage.pageCache());
    _utility.loadPage(page, PageType::RecordingTable, item.firstPage(), item.firstPageChecksum(), true);
    bool havePrevious = false;
    uint64_t previousEntryID = 0;
    int reported = 0;
    // Every problem is counted but only the first 8 become findings; 11 problems give 8 findings
    // and one saying 3 more.
    auto report = [&](const std::string& text) {
        if (++reported <= 8) {
            find("recording table: " + text, false);
        }
    };
    // The step limit of pageCount + 1 pages keeps a looping chain from walking forever.
    for (uint32_t steps = 0; steps <= superBlock.pageCount(); ++steps) {
        // A record is read only when it lies whole inside the page.
        for (uint32_t offset = page.firstItemOffset(); !page.isEmpty() && offset <= page.lastItemOffset() &&
                                                       offset + RecordingTableElement::RecordSize <= superBlock.pageSize();
             offset += RecordingTableElement::RecordSize) {
            RecordingTableElement record;
            record.readFrom(page.buffer(), static_cast<int>(offset));
            std::string which = "record at (" + std::to_string(page.pageNumber()) + ", " + std::to_string(offset) +
                                ") of section " + std::to_string(record.sectionID());
            TimelineElement entry;
            if (!record.position().isSet() || !timeline->read(entries, record.position(), entry)) {
                report(which + " points at no timeline entry");
                continue;
            }
            if (!entry.time().equals(record.time())) {
                report(which + " (ID " + std::to_string(record.mediaID()) + ") is dated " + textOf(record.time()) +
                       ", its timeline entry at (" + std::to_string(record.position().number) + ", " +
                       std::to_string(record.position().offset) + ") (ID " + std::to_string(entry.mediaID()) + ") " +
                       textOf(entry.time()));
            }
            // Records in table order must point at timeline entries whose IDs do not decrease.
            if (havePrevious && entry.mediaID() < previousEntryID) {
                report(which + " points at timeline entry " + std::to_string(entry.mediaID()) +
                       ", before the previous record's " + std::to_string(previousEntryID));
            }
            havePrevious = true;
            previousEntryID = entry.mediaID();
        }
        // The walk ends at the page the track list names as last, or at a page without a next
        // link, whichever comes first.
        if (page.pageNumber() == item.lastPage() || page.next() == 0) {
            break;
        }
        if (!_utility.loadNextPage(page)) {
            break;
        }
    }
    if (reported > 8) {
        find("recording table: " + std::to_string(reported - 8) + " more records like these", false);
    }
}

// Consecutive sections, in the order sections() gives them, overlap when both bounds are valid and
// the later one starts before the earlier one ends. An overlap is reported only when the log shows
// the later section being recorded and has no clock set back line for it.
void StorageChecker::checkSectionOverlaps() {
    RecordingTable* table = _storage.recordingTable();
    if (table == nullptr) {
        return;
    }
    std::vector<RecordingSection> sections = table->sections();
    if (sections.size() < 2) {
        return;
    }
    std::vector<std::string> log;
    for (const LogTrack::Message& m : _storage.logMessages()) {
        log.push_back(m.text);
    }
    // logged needs an exact line; loggedPrefix matches lines starting with the prefix (rfind at
    // 0).
    auto logged = [&](const std::string& text) { return std::find(log.begin(), log.end(), text) != log.end(); };
    auto loggedPrefix = [&](const std::string& prefix) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    };
    for (size_t i = 1; i < sections.size(); ++i) {
        const RecordingSection& earlier = sections[i - 1];
        const RecordingSection& later = sections[i];
        Interval a = earlier.interval();
        Interval b = later.interval();
        if (!a.to().isValid() || !b.from().isValid() || !b.from().lessThan(a.to())) {
            continue;
        }
        std::string id = std::to_string(later.id());
        // A log that no longer reaches back to the section's start cannot tell.
        if (!logged("Storage::recordingSectionChanged(): " + id) || loggedPrefix("[CLOCK BACK] section " + id + " ")) {
            continue;
        }
        // The finding is non-blocking and names both sections with their from ~ to times.
        find("recording table: section " + id + " (" + textOf(b.from()) + " ~ " + textOf(b.to()) +
                 ") overlaps section " + std::to_string(earlier.id()) + " (" + textOf(a.from()) + " ~ " +
                 textOf(a.to()) + ") though the storage log records no clock set back",
             false);
    }
}
