/*
 * Summarises the timeline in its own track: each record marks where a run of entries with one
 * channel mask begins, and stop records mark where recording paused. update takes timeline entries
 * and holds the newest as a pending record (_reserved), writing it when the mask, the date or the
 * timeline page changes; a gap of more than a second writes a stop, and time going back starts a
 * new section. Each record links back to an earlier one, and rebuild walks these links to fill
 * _sections, the index the queries read under _mutex. overwrite trims that index in place;
 * rollback cuts records, then rebuilds and replays the timeline.
 */
#include "storage/RecordingTable.h"

#include <algorithm>
#include <mutex>

#include "base/TarsilException.h"
#include "base/TextOf.h"
#include "base/Trace.h"
#include "storage/Storage.h"
#include "storage/StorageUtility.h"
#include "storage/TarsilError.h"
#include "storage/Timeline.h"
#include "storage/TimelineElement.h"
#include "storage/pager/Page.h"
#include "storage/pager/SuperBlock.h"
#include "storage/pager/TrackListItem.h"

namespace {

// Log prefix for a Kind used as an index, so the order of these titles must follow the order of
// Kind's values.
const char* kindTitle(int kind) {
    static const char* const titles[] = {"WRITE RESERVED: ", "WRITE END OF DATE: ", "WRITE CONTINUOUS: ", "WRITE STOP: "};
    return titles[kind];
}

}  // namespace

// Records of the fixed size RecordingTableElement::RecordSize, kept on pages of type
// RecordingTable.
RecordingTable::RecordingTable() : Track(PageType::RecordingTable, RecordingTableElement::RecordSize) {}

RecordingTable::~RecordingTable() = default;

std::unique_ptr<IRecordable> RecordingTable::newElement() const {
    return std::make_unique<RecordingTableElement>();
}

// Forgets the last, pending and back-link state and sets the section ID that the next records get;
// _sections is left as it is.
void RecordingTable::resetInternals(uint32_t id) {
    logLine("RecordingTable::resetInternals");
    std::lock_guard<Mutex> lock(_mutex);
    _last = RecordingTableElement();
    _lastTime = DateTime::INVALID;
    _sectionID = id;
    _lastPosition = PagePosition();
    _lastTimelinePosition = PagePosition();
    _lastMask = BitMask32();
    _reserved = RecordingTableElement();
}

// Gives the time and position of the timeline's last entry, or an invalid time and an unset
// position when there is no timeline track or it has no entry.
void RecordingTable::lastOfTimeline(DateTime& time, PagePosition& position) {
    time = DateTime::INVALID;
    position = PagePosition();
    if (!storage()->hasTrack(PageType::Timeline)) {
        return;
    }
    StorageUtility utility(*storage());
    TimelineElement entry;
    if (utility.lastItem(PageType::Timeline, entry)) {
        time = entry.time();
        position = utility.lastPosition(PageType::Timeline);
    }
}

// rebuild restores _sections and the back link from disk; _lastTime then comes from the timeline,
// so the first entry fed after opening is compared with the timeline's end.
void RecordingTable::init(Storage* storage, bool write, uint32_t lastPageNumber) {
    Track::init(storage, write, lastPageNumber);
    rebuild();
    DateTime time;
    PagePosition position;
    lastOfTimeline(time, position);
    std::lock_guard<Mutex> lock(_mutex);
    _lastTime = time;
    // An unset position makes a later stop record fall back to the last record's own timeline
    // position.
    _lastTimelinePosition = _last.isEmpty() ? PagePosition() : position;
}

bool RecordingTable::close(bool flush) {
    {
        std::lock_guard<Mutex> lock(_mutex);
        // The index is cleared before the track closes, so queries then answer as for an empty
        // table.
        _sections.clear();
    }
    return Track::close(flush);
}

// Reads the track's last record and where it lies. When the current page is empty, the page before
// it, found by the current page's back link and checksum, is tried. Returns false when no page is
// loaded or neither page holds a record.
bool RecordingTable::readLastRecord(RecordingTableElement& record, PagePosition& position) {
    Page* page = currentPage();
    if (page == nullptr || !page->isLoaded()) {
        return false;
    }
    if (!page->isEmpty()) {
        position = PagePosition(page->pageNumber(), page->lastItemOffset());
        return readAt(*page, position.offset, record);
    }
    if (page->previous() == 0) {
        return false;
    }
    Page previous(storage()->superBlock(), storage()->pageCache());
    StorageUtility utility(*storage());
    // This load is not guarded here, so a failure reaches the caller.
    utility.loadPage(previous, type(), page->previous(), page->previousChecksum(), true);
    if (previous.isEmpty()) {
        return false;
    }
    position = PagePosition(previous.pageNumber(), previous.lastItemOffset());
    return readAt(previous, position.offset, record);
}

void RecordingTable::rebuild() {
    {
        std::lock_guard<Mutex> lock(_mutex);
        _sections.clear();
    }
    RecordingTableElement last;
    PagePosition lastPosition;
    // An empty table or an unreadable last record starts over with section 1.
    if (isEmpty() || !readLastRecord(last, lastPosition)) {
        resetInternals(1);
        return;
    }
    // The index is built aside and swapped in under the lock at the end, so queries see either the
    // old index or the whole new one.
    std::map<uint32_t, RecordingSection> sections;
    SuperBlock& superBlock = storage()->superBlock();
    TrackListItem item;
    storage()->findTrack(type(), item);
    Page page(superBlock, storage()->pageCache());
    page.load(lastPosition.number, true);
    RecordingSection section;
    RecordingTableElement record = last;
    PagePosition position = lastPosition;
    logLine("CREATE: (%u, %u) [%u]", position.number, position.offset, record.sectionID());
    section.prepend(record, position, page.checksum());
    // Bounds the walk by the number of record slots in the whole storage. With 1000 pages of 4096
    // bytes and 32-byte records that is 128000 steps, so links that form a loop cannot hold the
    // walk for ever.
    uint64_t limit = uint64_t(superBlock.pageCount()) * (superBlock.pageSize() / RecordingTableElement::RecordSize);
    for (uint64_t steps = 0; steps < limit; ++steps) {
        PagePosition previous = record.prevPosition();
        // The first item of the track's first page has no predecessor, whatever its back link
        // says.
        bool atTableStart = position.number == item.firstPage() && page.pageNumber() == item.firstPage() &&
                            position.offset == page.firstItemOffset();
        if (!previous.isSet() || atTableStart) {
            break;
        }
        // A page number the super block does not know is never loaded.
        bool fallBack = !superBlock.isPageNumber(previous.number);
        if (!fallBack && page.pageNumber() != previous.number) {
            page.load(previous.number, true);
        }
        // The linked page must belong to this track and carry the super block's checksum. It must
        // also start at or below the record's media ID and hold the offset as a whole record among
        // its items.
        fallBack = fallBack || !page.type().equals(type()) || page.superChecksum() != superBlock.checksum() ||
                   page.firstItemID() > record.mediaID() || previous.offset < page.firstItemOffset() ||
                   previous.offset > page.lastItemOffset() || page.isEmpty() ||
                   (previous.offset - page.firstItemOffset()) % RecordingTableElement::RecordSize != 0;
        if (fallBack) {
            // A link that does not hold: the table's first record ends the walk.
            try {
                // The first page is loaded with the checksum kept in the track list; if that load
                // fails as well, the walk ends with what it has gathered.
                StorageUtility(*storage()).loadPage(page, type(), item.firstPage(), item.firstPageChecksum(), true);
            } catch (const TarsilException&) {
                break;
            }
            if (page.isEmpty()) {
                break;
            }
            // After a fall-back this first record is prepended and the loop ends below.
            previous = PagePosition(page.pageNumber(), page.firstItemOffset());
        }
        if (!readAt(page, previous.offset, record)) {
            break;
        }
        position = previous;
        // A change of section ID stores the section gathered so far under its ID and starts the
        // next one.
        if (record.sectionID() != section.id()) {
            logLine("COMPLT: (%u, %u) [%u]", position.number, position.offset, section.id());
            sections[section.id()] = section;
            section = RecordingSection();
            logLine("CREATE: (%u, %u) [%u]", position.number, position.offset, record.sectionID());
        }
        section.prepend(record, position, page.checksum());
        if (fallBack) {
            break;
        }
    }
    // The section reached last, which holds the earliest records, is stored too.
    logLine("COMPLT: (%u, %u) [%u]", position.number, position.offset, section.id());
    sections[section.id()] = section;
    std::lock_guard<Mutex> lock(_mutex);
    _sections = std::move(sections);
    _last = last;
    // The next records continue the last record's section and link back to it; _lastTime and
    // _lastTimelinePosition are not touched here.
    _sectionID = last.sectionID();
    _lastPosition = lastPosition;
    _lastMask = last.channelMask();
    _reserved = RecordingTableElement();
}

// Appends the record, then files it in its section together with the page checksum that later
// loads of that page are given.
void RecordingTable::writeRecord(RecordingTableElement record, Kind kind) {
    PagePosition position = Track::write(record);
    uint32_t checksum = currentPage()->checksum();
    bool newSection = false;
    {
        std::lock_guard<Mutex> lock(_mutex);
        auto found = _sections.find(record.sectionID());
        if (found == _sections.end()) {
            _sections[record.sectionID()] = RecordingSection::create(record, position, checksum);
            newSection = true;
        } else {
            found->second.append(record, position, checksum);
        }
        // This sets the back link for the next record. A Continuous record moves it only when it
        // lies on another table page: a back link at (4, x) and a record at (5, y) move it, a
        // second record at (5, z) does not.
        if (kind != Kind::Continuous) {
            _lastPosition = position;
        } else if (position.number != _lastPosition.number) {
            logLine("Recording Table Page Changed FROM %u TO %u", _lastPosition.number, position.number);
            _lastPosition = position;
        }
        _last = record;
        _lastMask = record.channelMask();
    }
    // Storage hears of a new section only after the lock is released.
    if (newSection) {
        storage()->recordingSectionChanged(record.sectionID());
    }
    logLine("[ROLLBACK]write reserved :(%u, %u) %u %s", record.position().number, record.position().offset,
            record.channelMask().value(), textOf(record.time()).c_str());
}

// Takes and clears the pending record under the lock, then writes it outside the lock; does
// nothing when no record is pending.
void RecordingTable::writeReserved(Kind kind) {
    RecordingTableElement reserved;
    {
        std::lock_guard<Mutex> lock(_mutex);
        if (_reserved.isEmpty()) {
            return;
        }
        reserved = _reserved;
        _reserved = RecordingTableElement();
    }
    logLine("%s(%u, %u) %u %s", kindTitle(static_cast<int>(kind)), reserved.position().number,
            reserved.position().offset, reserved.channelMask().value(), textOf(reserved.time()).c_str());
    writeRecord(reserved, kind);
}

// A stop is dated at the last time fed and points at the last timeline position fed, but carries
// the last record's media ID. Nothing is written when the table or the last record is empty, or
// when the last record is already a stop.
void RecordingTable::writeStop() {
    if (isEmpty() || _last.isEmpty() || _last.isStop()) {
        logLine("RecordingTable::writeStop : no need to write cause %s",
                isEmpty() || _last.isEmpty() ? "empty" : "stopped");
        return;
    }
    logLine("WRITE STOP");
    RecordingTableElement stop;
    stop.setTime(_lastTime.isValid() ? _lastTime : _last.time());
    stop.setChannelMask(BitMask32());
    stop.setSectionID(_sectionID);
    stop.setPosition(_lastTimelinePosition.isSet() ? _lastTimelinePosition : _last.position());
    stop.setMediaID(_last.mediaID());
    stop.setPrevPosition(_lastPosition);
    stop.setPrevMask(_lastMask);
    writeRecord(stop, Kind::Stop);
}

// A pending record with the same mask and timeline page as the last record adds nothing and is
// dropped; any other pending record is written before the stop that closes the run.
void RecordingTable::finish() {
    if (!_reserved.isEmpty()) {
        if (_reserved.channelMask() != _last.channelMask() ||
            _reserved.position().number != _last.position().number) {
            writeReserved(Kind::Reserved);
        } else {
            std::lock_guard<Mutex> lock(_mutex);
            _reserved = RecordingTableElement();
        }
    }
    writeStop();
}

// The current run is closed first. Clearing _last and _lastTime makes the next update open the
// section with a fresh pending record; the back link is kept, so the new section's first record
// links to the old section's last written record.
void RecordingTable::startSection(uint32_t id) {
    finish();
    std::lock_guard<Mutex> lock(_mutex);
    _lastTime = DateTime::INVALID;
    _last = RecordingTableElement();
    _sectionID = id;
}

// Feeds one timeline entry found at entryPosition. The entry either widens the pending record's
// mask, when it falls in the same second as the last entry, or becomes the new pending record once
// the old one is written or dropped.
void RecordingTable::update(const TimelineElement& entry, const PagePosition& entryPosition) {
    const DateTime& time = entry.time();
    // A new section begins when time goes back, or when the last record is a stop dated at this
    // very time: a stop at 10:00:05 followed by an entry at 10:00:05 starts one.
    if (_lastTime.isValid() &&
        (time.lessThan(_lastTime) || (time.equals(_lastTime) && time.equals(_last.time()) && _last.isStop() &&
                                      !_last.isEmpty()))) {
        DateTime before;
        // Only a time earlier than the same media type's previous entry is logged; the section
        // starts either way.
        if (time.lessThan(_lastTime) && previousFedTime(entry, entryPosition, before) && time.lessThan(before)) {
            // Read back by the storage check: sections may overlap in time only where the
            // timeline itself goes back, not where a stale record made the table think so.
            logLine("[CLOCK BACK] section %u begins at %s, after %s", _sectionID + 1, textOf(time).c_str(),
                    textOf(before).c_str());
        }
        startSection(_sectionID + 1);
    }
    if (_lastTime.isValid()) {
        // Entries in the same second only add their channels to the pending record: masks 1 and 2
        // at 10:00:00 give a record with mask 3.
        if (time.equals(_lastTime)) {
            std::lock_guard<Mutex> lock(_mutex);
            _reserved.setChannelMask(BitMask32(_reserved.channelMask().value() | entry.channelMask().value()));
            _lastTime = time;
            _lastTimelinePosition = entryPosition;
            return;
        }
        // Entries more than one second apart count as a pause: 10:00:00 then 10:00:02 is one,
        // 10:00:01 is not.
        bool pause = time.greaterThan(_lastTime.plusSeconds(1));
        // The pending record is written when it changes the mask, when a new date begins without a
        // pause, or when it lies on another timeline page than the last record; otherwise it is
        // replaced below, since the last record already covers it.
        if (!_reserved.isEmpty()) {
            if (_reserved.channelMask() != _last.channelMask()) {
                writeReserved(Kind::Reserved);
            } else if (!_reserved.time().date().equals(time.date()) && !pause) {
                writeReserved(Kind::EndOfDate);
            } else if (_reserved.position().number != _last.position().number) {
                writeReserved(Kind::Continuous);
            }
        }
        // writeStop still sees the old _lastTime, so the stop is dated at the last entry before
        // the gap.
        if (pause && !_last.isStop()) {
            writeStop();
        }
    }
    // The entry becomes the pending record, linked back to the last written record and its mask.
    std::lock_guard<Mutex> lock(_mutex);
    _reserved = RecordingTableElement();
    _reserved.setTime(time);
    _reserved.setChannelMask(entry.channelMask());
    _reserved.setSectionID(_sectionID);
    _reserved.setPosition(entryPosition);
    _reserved.setMediaID(entry.mediaID());
    _reserved.setPrevPosition(_lastPosition);
    _reserved.setPrevMask(_lastMask);
    _lastTime = time;
    _lastTimelinePosition = entryPosition;
}

// Finds the time of the nearest earlier timeline entry of the same media type, looking at most 256
// entries back; false when there is no timeline or no such entry.
bool RecordingTable::previousFedTime(const TimelineElement& entry, const PagePosition& entryPosition, DateTime& out) {
    auto* timeline = dynamic_cast<Timeline*>(storage()->track(PageType::Timeline));
    if (timeline == nullptr || !entryPosition.isSet()) {
        return false;
    }
    Page page(storage()->superBlock(), storage()->pageCache());
    PagePosition at = entryPosition;
    TimelineElement previous;
    // Other media types may lie between; a handful of steps is enough to tell.
    for (int steps = 0; steps < 256 && timeline->previous(page, at, previous); ++steps) {
        if (previous.mediaType() == entry.mediaType()) {
            out = previous.time();
            return true;
        }
    }
    return false;
}

// ---- queries ------------------------------------------------------------------------

uint32_t RecordingTable::currentSectionID() {
    // Each query reads _sections under the lock and returns values or copies, so an answer stays
    // usable while the index is rebuilt.
    std::lock_guard<Mutex> lock(_mutex);
    return _sectionID;
}

bool RecordingTable::hasSection(uint32_t id) {
    std::lock_guard<Mutex> lock(_mutex);
    return _sections.count(id) > 0;
}

std::set<uint32_t> RecordingTable::sectionIDs() {
    std::lock_guard<Mutex> lock(_mutex);
    std::set<uint32_t> ids;
    for (const auto& entry : _sections) {
        ids.insert(entry.first);
    }
    return ids;
}

uint32_t RecordingTable::firstSectionID() {
    std::lock_guard<Mutex> lock(_mutex);
    return _sections.empty() ? 0 : _sections.begin()->first;
}

// The section with the smallest ID above id; 0 when there is none.
uint32_t RecordingTable::nextSectionID(uint32_t id, RecordingSection& out) {
    std::lock_guard<Mutex> lock(_mutex);
    auto found = _sections.upper_bound(id);
    if (found == _sections.end()) {
        return 0;
    }
    out = found->second;
    return found->first;
}

// The section with the largest ID below id; 0 when there is none.
uint32_t RecordingTable::previousSectionID(uint32_t id, RecordingSection& out) {
    std::lock_guard<Mutex> lock(_mutex);
    auto found = _sections.lower_bound(id);
    if (found == _sections.begin()) {
        return 0;
    }
    --found;
    out = found->second;
    return found->first;
}

// The first section in ID order whose media ID range holds id; 0 when none does.
uint32_t RecordingTable::sectionOfMediaID(uint64_t id) {
    std::lock_guard<Mutex> lock(_mutex);
    for (const auto& [sectionID, section] : _sections) {
        if (section.firstMediaID() <= id && id <= section.lastMediaID()) {
            return sectionID;
        }
    }
    return 0;
}

// True only when id is the first media ID of the section that holds it.
bool RecordingTable::isSectionStart(uint64_t id) {
    std::lock_guard<Mutex> lock(_mutex);
    for (const auto& entry : _sections) {
        if (entry.second.firstMediaID() <= id && id <= entry.second.lastMediaID()) {
            return entry.second.firstMediaID() == id;
        }
    }
    return false;
}

bool RecordingTable::section(uint32_t id, RecordingSection& out) {
    std::lock_guard<Mutex> lock(_mutex);
    auto found = _sections.find(id);
    if (found == _sections.end()) {
        return false;
    }
    out = found->second;
    return true;
}

std::vector<RecordingSection> RecordingTable::sections() {
    std::lock_guard<Mutex> lock(_mutex);
    std::vector<RecordingSection> out;
    for (const auto& entry : _sections) {
        out.push_back(entry.second);
    }
    return out;
}

std::vector<RecordingTable::SectionStart> RecordingTable::sectionStarts() {
    std::lock_guard<Mutex> lock(_mutex);
    std::vector<SectionStart> out;
    for (const auto& [id, section] : _sections) {
        out.push_back(SectionStart{id, section.firstMediaID()});
    }
    return out;
}

// Finds the nearest record beyond fromID (above it going forward, below it going back) that has
// any of the given channels, 0 meaning any channel. Page entries are copied under the lock and
// read without it, so pages given up meanwhile are skipped.
bool RecordingTable::findRecord(uint64_t fromID, bool forward, BitMask32 channels, RecordingTableElement& out) {
    struct Range {
        uint32_t section;
        RecordingSection::PageEntry entry;
    };
    std::vector<Range> ranges;
    {
        std::lock_guard<Mutex> lock(_mutex);
        for (const auto& [id, section] : _sections) {
            for (const RecordingSection::PageEntry& entry : section.pages()) {
                ranges.push_back(Range{id, entry});
            }
        }
    }
    // Sections follow each other in media IDs, and so do their page entries.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Range& a, const Range& b) { return a.entry.firstID < b.entry.firstID; });
    // Going back, the entries are walked from the highest media IDs down.
    if (!forward) {
        std::reverse(ranges.begin(), ranges.end());
    }
    auto accepts = [&](const RecordingTableElement& r) {
        bool beyond = forward ? r.mediaID() > fromID : r.mediaID() < fromID;
        return beyond && (channels.value() == 0 || (r.channelMask().value() & channels.value()) != 0);
    };
    Page page(storage()->superBlock(), storage()->pageCache());
    StorageUtility utility(*storage());
    for (const Range& range : ranges) {
        // An entry that lies wholly on the near side of fromID cannot hold an answer.
        if (forward ? range.entry.lastID <= fromID : range.entry.firstID >= fromID) {
            continue;
        }
        try {
            if (!page.isLoaded() || page.pageNumber() != range.entry.page) {
                utility.loadPage(page, type(), range.entry.page, range.entry.checksum, true);
            }
        } catch (const TarsilException&) {
            continue;  // the page was given up meanwhile
        }
        if (page.isEmpty()) {
            continue;
        }
        // The stored span is clipped to the items the page holds now, which may be fewer than when
        // the span was noted.
        uint32_t from = std::max(range.entry.firstOffset, page.firstItemOffset());
        uint32_t to = std::min(range.entry.lastOffset, page.lastItemOffset());
        if (from > to || (to - from) % RecordingTableElement::RecordSize != 0) {
            continue;
        }
        RecordingTableElement record;
        // The count is inclusive: from 64 to 128 with 32-byte records reads 3 records.
        for (uint32_t steps = 0; steps <= (to - from) / RecordingTableElement::RecordSize; ++steps) {
            uint32_t offset = forward ? from + steps * RecordingTableElement::RecordSize
                                      : to - steps * RecordingTableElement::RecordSize;
            if (!readAt(page, offset, record)) {
                break;
            }
            // A page may hold records of several sections, so each record must belong to the
            // entry's own section.
            if (record.sectionID() == range.section && accepts(record)) {
                out = record;
                return true;
            }
        }
    }
    return false;
}

bool RecordingTable::nextRecord(uint64_t afterID, BitMask32 channels, RecordingTableElement& out) {
    return findRecord(afterID, true, channels, out);
}

bool RecordingTable::previousRecord(uint64_t beforeID, BitMask32 channels, RecordingTableElement& out) {
    return findRecord(beforeID, false, channels, out);
}

// Reads the record at the start of the section's first page entry; false when the section is
// unknown or its page cannot be loaded.
bool RecordingTable::firstRecordOfSection(uint32_t sectionID, RecordingTableElement& out) {
    RecordingSection s;
    if (!section(sectionID, s) || s.pages().empty()) {
        return false;
    }
    const RecordingSection::PageEntry& entry = s.pages().front();
    Page page(storage()->superBlock(), storage()->pageCache());
    try {
        StorageUtility(*storage()).loadPage(page, type(), entry.page, entry.checksum, true);
    } catch (const TarsilException&) {
        return false;
    }
    return readAt(page, entry.firstOffset, out);
}

// Takes the earliest start and latest end over all sections, with the end stretched to the last
// time fed when that is later; an empty Interval when there are no sections.
Interval RecordingTable::recordingInterval() {
    std::lock_guard<Mutex> lock(_mutex);
    DateTime from;
    DateTime to;
    for (const auto& entry : _sections) {
        Interval interval = entry.second.interval();
        if (!from.isValid() || interval.from().lessThan(from)) {
            from = interval.from();
        }
        if (!to.isValid() || interval.to().greaterThan(to)) {
            to = interval.to();
        }
    }
    if (_sections.empty()) {
        return Interval();
    }
    if (_lastTime.isValid() && _lastTime.greaterThan(to)) {
        to = _lastTime;
    }
    return Interval(from, to);
}

// Merges each section's per-date media ID ranges into out, widening entries already there rather
// than replacing them.
void RecordingTable::recordingDates(std::map<Date, DateIDs>& out) {
    std::lock_guard<Mutex> lock(_mutex);
    for (const auto& entry : _sections) {
        for (const RecordingSection::DateEntry& date : entry.second.dates()) {
            auto found = out.find(date.date);
            if (found == out.end()) {
                out[date.date] = DateIDs{date.firstID, date.lastID};
            } else {
                found->second.firstID = std::min(found->second.firstID, date.firstID);
                found->second.lastID = std::max(found->second.lastID, date.lastID);
            }
        }
    }
}

// Appends the section's records: all of them when interval has no valid start, else those whose
// time lies within it.
void RecordingTable::sectionRecords(uint32_t sectionID, const Interval& interval,
                                    std::vector<RecordingTableElement>& out) {
    RecordingSection s;
    if (!section(sectionID, s)) {
        return;
    }
    Page page(storage()->superBlock(), storage()->pageCache());
    StorageUtility utility(*storage());
    size_t first = out.size();
    for (const RecordingSection::PageEntry& entry : s.pages()) {
        try {
            utility.loadPage(page, type(), entry.page, entry.checksum, true);
        } catch (const TarsilException&) {
            continue;  // the page was given up meanwhile
        }
        if (page.isEmpty()) {
            continue;
        }
        uint32_t from = std::max(entry.firstOffset, page.firstItemOffset());
        uint32_t to = std::min(entry.lastOffset, page.lastItemOffset());
        for (uint32_t offset = from; offset <= to; offset += RecordingTableElement::RecordSize) {
            RecordingTableElement record;
            if (!readAt(page, offset, record)) {
                break;
            }
            if (record.sectionID() != sectionID) {
                continue;
            }
            bool inside = !interval.from().isValid() ||
                          (!record.time().lessThan(interval.from()) && !record.time().greaterThan(interval.to()));
            if (inside) {
                out.push_back(record);
            }
        }
    }
    DateTime lastTime = this->lastTime();
    // When the section's last record is open and the interval ends before the last time fed, a
    // stop at the interval's end is appended: records up to 10:00, an interval up to 11:00 and a
    // last fed time of 12:00 give a stop at 11:00.
    if (out.size() > first && !out.back().isStop() && interval.to().isValid() && interval.to().lessThan(lastTime)) {
        RecordingTableElement stop = out.back();
        stop.setTime(interval.to());
        stop.setChannelMask(BitMask32());
        out.push_back(stop);
        logLine("Section %u STOP ADDED", sectionID);
    }
}

// Turns each section's records into time slices for the given channels, clipped to interval.
void RecordingTable::recordingTimeTable(BitMask32 channels, const Interval& interval, std::vector<TimeSlice>& out) {
    DateTime lastTime = this->lastTime();
    uint32_t current = currentSectionID();
    for (const RecordingSection& s : sections()) {
        QF_TRACE("SECTIONS: %u", s.id());
        std::vector<RecordingTableElement> records;
        sectionRecords(s.id(), Interval(), records);
        // The walk below turns records into slices; records outside the interval are
        // clipped afterwards, so a slice that began before the interval reaches into it.
        DateTime start;
        BitMask32 mask;
        // Emits the open slice ending at end, with its mask narrowed to channels; a slice with
        // none of those channels, or one clipped to nothing, is dropped.
        auto close = [&](uint32_t sectionID, const DateTime& end) {
            if (!start.isValid() || (mask.value() & channels.value()) == 0) {
                start = DateTime();
                return;
            }
            DateTime from = start;
            DateTime to = end;
            if (interval.from().isValid() && from.lessThan(interval.from())) {
                from = interval.from();
            }
            if (interval.to().isValid() && to.greaterThan(interval.to())) {
                to = interval.to();
            }
            if (!to.lessThan(from)) {
                out.push_back(TimeSlice{sectionID, Interval(from, to), BitMask32(mask.value() & channels.value())});
            }
            start = DateTime();
        };
        // Records at 10:00:00 (mask 1) and 10:05:00 (mask 3) with a stop at 10:10:00 give 10:00:00
        // to 10:04:59 with mask 1 and 10:05:00 to 10:10:00 with mask 3, each narrowed to channels.
        for (const RecordingTableElement& record : records) {
            if (record.isStop()) {
                close(record.sectionID(), record.time());
            } else if (!start.isValid()) {
                start = record.time();
                mask = record.channelMask();
            } else {
                close(record.sectionID(), record.time().plusSeconds(-1));
                start = record.time();
                mask = record.channelMask();
            }
        }
        // The recording still in progress reaches to the last entry fed in.
        if (start.isValid() && s.id() == current && lastTime.isValid()) {
            close(s.id(), lastTime);
        }
    }
}

RecordingTableElement RecordingTable::lastRecord() {
    std::lock_guard<Mutex> lock(_mutex);
    return _last;
}

RecordingTableElement RecordingTable::reservedRecord() {
    std::lock_guard<Mutex> lock(_mutex);
    return _reserved;
}

DateTime RecordingTable::lastTime() {
    std::lock_guard<Mutex> lock(_mutex);
    return _lastTime;
}

// ---- overwrite and rollback ---------------------------------------------------------

bool RecordingTable::overwrite(uint64_t before) {
    // Cuts the records before media ID `before` through overwriteFront; on false the in-memory
    // state is not touched.
    RecordingTableElement scratch;
    if (!overwriteFront(before, scratch)) {
        return false;
    }
    RecordingTableElement first;
    PagePosition firstPosition;
    bool haveFirst = false;
    // Sections that straddle `before` are cut back to this new first record.
    if (!isEmpty()) {
        StorageUtility utility(*storage());
        firstPosition = utility.firstPosition(type());
        haveFirst = firstPosition.isSet() && utility.firstItem(type(), first);
    }
    DateTime timelineTime;
    PagePosition timelinePosition;
    lastOfTimeline(timelineTime, timelinePosition);
    std::lock_guard<Mutex> lock(_mutex);
    for (auto it = _sections.begin(); it != _sections.end();) {
        // Sections that end before `before` go; when no record is left, every section goes.
        if (!haveFirst || it->second.lastMediaID() < before) {
            it = _sections.erase(it);
            continue;
        }
        if (it->second.firstMediaID() < before) {
            it->second.truncateBefore(before, first, firstPosition);
        }
        ++it;
    }
    if (!haveFirst) {
        // Every record went: nothing in memory may name them any more, or a later stop
        // record would point at media that is gone.
        _last = RecordingTableElement();
        _lastPosition = PagePosition();
        _lastMask = BitMask32();
    }
    // A pending record that names removed media is dropped.
    if (!_reserved.isEmpty() && _reserved.mediaID() < before) {
        _reserved = RecordingTableElement();
    }
    // With the timeline empty as well, no fed state is left to continue from.
    if (!timelineTime.isValid()) {
        _lastTime = DateTime::INVALID;
        _lastTimelinePosition = PagePosition();
        _reserved = RecordingTableElement();
    }
    return true;
}

// The scratch record is not used; the cut applies to the current section.
void RecordingTable::rollback(uint64_t after, IRecordable& scratch) {
    (void)scratch;
    rollback(currentSectionID(), after);
}

void RecordingTable::rollbackAfter(uint64_t after) {
    rollback(currentSectionID(), after);
}

// Cuts the records after media ID `after`, then the section's trailing records not dated before
// the timeline's end, and finally rebuilds and replays from what is left.
void RecordingTable::rollback(uint32_t section, uint64_t after) {
    uint32_t current = currentSectionID();
    if (!isEmpty()) {
        RecordingTableElement scratch;
        Track::rollback(after, scratch);
        // A stop record carries the media ID of the record before it but the time of the
        // last entry fed in: cutting by ID alone keeps a stop dated after the entries that
        // stay, and the entries written again would then look like a clock set back.
        PagePosition cut = firstRecordNotBeforeTimeline(section);
        if (cut.isSet()) {
            logLine("RecordingTable::rollback : section %u records from (%u, %u) are not before the timeline's end",
                    section, cut.number, cut.offset);
            Track::rollbackFrom(cut, scratch);
        }
    }
    resumeFromLastRecord(current);
    // rebuild takes the section ID of the last record left, which may be lower; starting the
    // higher ID keeps new records out of an older section.
    if (currentSectionID() < std::max(current, section)) {
        startSection(std::max(current, section));
    }
    RecordingTableElement reserved = reservedRecord();
    logLine("RecordingTable::rollback : reserved rollbacked (%u, %u) %u %s", reserved.position().number,
            reserved.position().offset, reserved.channelMask().value(), textOf(reserved.time()).c_str());
}

// Returns the position of the earliest record in the run at the table's end that belongs to
// `section` and is not dated before the timeline's last time; unset when the last record is not
// such a record.
PagePosition RecordingTable::firstRecordNotBeforeTimeline(uint32_t section) {
    DateTime end;
    PagePosition endPosition;
    lastOfTimeline(end, endPosition);
    RecordingTableElement record;
    PagePosition at;
    if (isEmpty() || !readLastRecord(record, at)) {
        return PagePosition();
    }
    // The section's records follow each other in time and end the table, so the records
    // to go are a run at its end; an empty timeline keeps none of them.
    PagePosition cut;
    Page page(storage()->superBlock(), storage()->pageCache());
    // The first pass checks the last record itself; each later pass steps one record back.
    for (bool ok = true; ok; ok = previous(page, at, record)) {
        if (record.sectionID() != section || (end.isValid() && record.time().lessThan(end))) {
            break;
        }
        cut = at;
    }
    return cut;
}

// Removes the run of records at the table's end that do not match the timeline and returns how
// many went. When the last two records name entries the timeline no longer has, both go and 2 is
// returned.
uint32_t RecordingTable::dropRecordsUnlikeTimeline() {
    auto* timeline = dynamic_cast<Timeline*>(storage()->track(PageType::Timeline));
    RecordingTableElement record;
    PagePosition at;
    if (timeline == nullptr || isEmpty() || !readLastRecord(record, at)) {
        return 0;
    }
    // A record matches when the entry it names is there with its time (and, but for a
    // stop record, which carries an earlier record's ID, with its media ID).
    Page page(storage()->superBlock(), storage()->pageCache());
    Page entries(storage()->superBlock(), storage()->pageCache());
    auto matches = [&](const RecordingTableElement& r) {
        TimelineElement entry;
        return r.position().isSet() && timeline->read(entries, r.position(), entry) && entry.time().equals(r.time()) &&
               (r.isStop() ? entry.mediaID() >= r.mediaID() : entry.mediaID() == r.mediaID());
    };
    PagePosition cut;
    uint32_t count = 0;
    // The walk stops at the first record, counting from the end, that matches.
    for (bool ok = true; ok && !matches(record); ok = previous(page, at, record)) {
        cut = at;
        ++count;
    }
    if (cut.isSet()) {
        logLine("RecordingTable::dropRecordsUnlikeTimeline : %u records from (%u, %u)", count, cut.number, cut.offset);
        RecordingTableElement scratch;
        Track::rollbackFrom(cut, scratch);
    }
    return count;
}

uint32_t RecordingTable::catchUpWithTimeline() {
    return resumeFromLastRecord(currentSectionID());
}

// Clears the pending record, rebuilds the index from disk, restores the fed state from the last
// record and replays the timeline entries after it; returns how many entries were fed.
uint32_t RecordingTable::resumeFromLastRecord(uint32_t sectionWhenEmpty) {
    {
        std::lock_guard<Mutex> lock(_mutex);
        _reserved = RecordingTableElement();
    }
    rebuild();  // the sections and the back chain, as at open, from what is left
    RecordingTableElement last = lastRecord();
    PagePosition from;
    DateTime lastTime;
    if (last.isEmpty()) {
        // With no record left, the given section ID is used for the next records.
        resetInternals(sectionWhenEmpty);
    } else {
        std::lock_guard<Mutex> lock(_mutex);
        // When the last record kept its predecessor's mask, the next record links back to that
        // predecessor instead of to the last record.
        if (last.channelMask() == last.prevMask() && !last.isStop()) {
            _lastPosition = last.prevPosition();
        }
        _lastTime = last.time();
        _lastTimelinePosition = last.position();
        lastTime = last.time();
        from = last.position();
        // A last record that is not a stop becomes pending again, so the next entries are compared
        // with it.
        if (!last.isStop()) {
            _reserved = last;
        }
    }
    logLine("[ROLLBACK] last: id=%llu %s mask=%u prev=%u position=(%u, %u) prevPosition=(%u, %u)",
            static_cast<unsigned long long>(last.mediaID()), textOf(last.time()).c_str(), last.channelMask().value(),
            last.prevMask().value(), last.position().number, last.position().offset, last.prevPosition().number,
            last.prevPosition().offset);
    return replayTimelineFrom(from, lastTime);
}

// Feeds update the timeline entries after `position`, or from the first entry when it is unset.
// Entries not later than `after` only move the fed time and position. Only entries of media type 0
// are fed, and their count is returned.
uint32_t RecordingTable::replayTimelineFrom(const PagePosition& position, const DateTime& after) {
    auto* timeline = dynamic_cast<Timeline*>(storage()->track(PageType::Timeline));
    if (timeline == nullptr || !storage()->hasTrack(PageType::Timeline)) {
        return 0;
    }
    uint32_t fed = 0;
    Page page(storage()->superBlock(), storage()->pageCache());
    TimelineElement entry;
    PagePosition at = position;
    bool ok;
    if (at.isSet()) {
        // The entry at position itself was fed already, so reading starts one entry past it.
        ok = timeline->read(page, at, entry) && timeline->next(page, at, entry);
    } else {
        at = StorageUtility(*storage()).firstPosition(PageType::Timeline);
        ok = at.isSet() && timeline->read(page, at, entry);
    }
    for (; ok; ok = timeline->next(page, at, entry)) {
        if (after.isValid() && !entry.time().greaterThan(after)) {
            std::lock_guard<Mutex> lock(_mutex);
            _lastTime = entry.time();
            _lastTimelinePosition = at;
            continue;
        }
        if (entry.mediaType() == 0) {
            update(entry, at);
            ++fed;
        }
    }
    return fed;
}
