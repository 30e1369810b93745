/*
 * Implements a track: an append-only chain of pages holding elements of one page type, each page
 * linked to its neighbours by page number and checksum. The writer alternates between two page
 * objects: write() adds elements and, through appendPage(), links, flushes and resets the full
 * page before moving on. overwriteFront() frees pages at the front and cutEnd() frees pages at the
 * back, each through a storage transaction plus an update of the track list. Readers walk the
 * chain through read-only page loads and treat any broken link, checksum or header as pages
 * overwritten meanwhile. init() must run first, because it creates every page object.
 */
#include "storage/Track.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/SystemException.h"
#include "base/TarsilException.h"
#include "base/TextOf.h"
#include "storage/IRecordable.h"
#include "storage/OverflowRemainingWriter.h"
#include "storage/Storage.h"
#include "storage/TarsilError.h"
#include "storage/pager/FreePageList.h"
#include "storage/pager/IFreePageAllocator.h"
#include "storage/pager/Page.h"
#include "storage/pager/SuperBlock.h"
#include "storage/pager/TrackListItem.h"
#include "storage/transaction/OverwriteTransaction.h"
#include "storage/transaction/PageFlushTransaction.h"
#include "storage/transaction/RollbackTransaction.h"
#include "storage/transaction/TrackDeletionTransaction.h"

Track::Track(const PageType& type, uint32_t itemSize) : _type(type), _itemSize(itemSize) {}

Track::~Track() = default;

// Lines longer than the 512-byte buffer are truncated by vsnprintf; nothing is logged before
// init() has set the storage.
void Track::logLine(const char* fmt, ...) {
    if (_storage == nullptr) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    _storage->log(line, 2, false);
}

void Track::removeAll() {
    // Passes the largest ID so that every element counts as "before" it; this base class refuses,
    // so only a subclass that overrides overwrite() removes anything.
    overwrite(~uint64_t(0));
}

bool Track::overwrite(uint64_t before) {
    (void)before;
    return false;
}

uint32_t Track::nextWritablePageNumber() {
    return _storage->findNextWritablePageNumber(type());
}

void Track::loadCurrentForWrite(uint32_t number) {
    _current->loadForWrite(number);
}

// The two write pages take turns, so this is the one that is not current; with no current page it
// is _pages[0].
Page* Track::otherPage() {
    return _current == _pages[0].get() ? _pages[1].get() : _pages[0].get();
}

uint32_t Track::freeBytes() {
    if (_current == nullptr || !_current->isLoaded()) {
        return 0;
    }
    uint32_t pageSize = _storage->superBlock().pageSize();
    uint32_t position = static_cast<uint32_t>(_current->buffer().position());
    // A position past the page end, which a page that was only partly reloaded could report,
    // yields 0 free bytes rather than an unsigned wrap.
    return position < pageSize ? pageSize - position : 0;
}

bool Track::isEmpty() {
    // A current page that is empty but still has a previous page is only a fresh tail, so the
    // track still holds elements.
    return _current == nullptr || (_current->isEmpty() && _current->previous() == 0);
}

bool Track::hasRoomFor(const IRecordable& element) {
    return freeBytes() >= static_cast<uint32_t>(element.headerSize() + element.dataSize());
}

// Rejects a page whose header does not match this track (type, its own and the superblock's
// checksum, item size, offsets inside the page); the page is reset before the throw, so no
// half-checked content stays loaded.
void Track::loadChecked(Page& page, uint32_t number, uint32_t checksum) {
    SuperBlock& superBlock = _storage->superBlock();
    if (!superBlock.isPageNumber(number)) {
        QF_THROW_TARSIL(TarsilError::StorageCorrupted);
    }
    // Loads read-only when the track is not open for writing.
    page.load(number, !_write);
    bool belongs = page.type().equals(_type) && page.checksum() == checksum &&
                   page.superChecksum() == superBlock.checksum() && page.itemSize() == _itemSize &&
                   page.firstItemOffset() >= Page::IndexData && page.lastItemOffset() >= Page::IndexData &&
                   page.lastItemOffset() + _itemSize <= superBlock.pageSize();
    if (!belongs) {
        page.reset();
        QF_THROW_TARSIL(TarsilError::StorageCorrupted);
    }
}

// Any pages from an earlier open are dropped first, so init() may be called again on the same
// object.
void Track::init(Storage* storage, bool write, uint32_t lastPageNumber) {
    unloadAll();
    _storage = storage;
    _write = write;
    _open = true;
    for (std::unique_ptr<Page>& page : _pages) {
        page = std::make_unique<Page>(storage->superBlock(), storage->pageCache());
    }
    _overwritePage = std::make_unique<Page>(storage->superBlock(), storage->pageCache());
    _readPage = std::make_unique<Page>(storage->superBlock(), storage->pageCache());
    _current = nullptr;
    _cursor = PagePosition();
    _readCursor = PagePosition();
    // A last page number of 0 means the track has no pages yet: nothing is loaded, and the first
    // write calls appendPage().
    if (lastPageNumber == 0) {
        return;
    }
    TrackListItem item;
    // The expected checksum comes from the storage's track list; with no entry it is 0, which
    // loadChecked() compares against the page's checksum like any other value.
    uint32_t checksum = storage->findTrack(_type, item) ? item.lastPageChecksum() : 0;
    Page* page = _pages[0].get();
    loadChecked(*page, lastPageNumber, checksum);
    // A writer resumes right after the last element, or at the data start of an empty page.
    uint32_t offset = page->isEmpty() ? Page::IndexData : page->lastItemOffset() + _itemSize;
    if (!write && !page->isEmpty()) {
        offset = page->lastItemOffset();  // a reader starts on the last element
    }
    page->buffer().setPosition(static_cast<int>(offset));
    _current = page;
    _cursor = PagePosition(lastPageNumber, offset);
    logLine("Track::init() %s page#=%u last_offset=%u last_id=%llu type=%s", write ? "WRITE" : "READ",
            lastPageNumber, page->lastItemOffset(), static_cast<unsigned long long>(page->lastItemID()),
            textOf(_type).c_str());
}

void Track::unloadAll() {
    for (std::unique_ptr<Page>& page : _pages) {
        if (page) {
            page->reset();
        }
    }
    if (_overwritePage) {
        _overwritePage->reset();
    }
    if (_readPage) {
        _readPage->reset();
    }
    _current = nullptr;
    _cursor = PagePosition();
    _readCursor = PagePosition();
}

bool Track::close(bool flush) {
    // Returns false only when the requested flush threw a SystemException; the pages are unloaded
    // and the track is marked closed either way.
    bool ok = true;
    if (_current != nullptr && flush) {
        try {
            this->flush();
        } catch (const SystemException& e) {
            logLine("Track::close() flush failed: %s", messageOf(e));
            ok = false;
        }
    }
    unloadAll();
    _open = false;
    return ok;
}

void Track::flush() {
    // Only a dirty, loaded page with a real page number is written, so flushing an untouched track
    // costs nothing.
    if (_write && _current != nullptr && _current->pageNumber() != 0 && _current->isLoaded() &&
        !_current->buffer().isClean()) {
        _storage->flushPage(*_current);
    }
}

// The initializer, when given, fills the new page before it is registered; write() uses it to
// carry the tail of an element that overflowed the previous page.
Page* Track::appendPage(IPageInitializer* initializer) {
    uint32_t number = nextWritablePageNumber();
    if (number == 0) {
        QF_THROW_TARSIL(TarsilError::NotEnoughSpace);
    }
    // The new page goes into the page object that is not current, so the old page stays readable
    // until it has been linked and flushed.
    Page* target = _current == nullptr ? _pages[0].get() : otherPage();
    if (_current == nullptr) {
        target->init(_type, number, _itemSize, 0, 0, initializer);
    } else {
        target->init(_type, number, _itemSize, _current->pageNumber(), _current->checksum(), initializer);
        {
            std::lock_guard<Mutex> lock(_current->mutex());
            _current->setNext(number);
            _current->setNextChecksum(target->checksum());
        }
        // The old page is flushed with its new link before the new page is registered, and then
        // reset, since the writer never returns to it.
        _storage->flushPage(*_current);
        _current->reset();
    }
    _storage->registerPage(*target);
    _current = target;
    // The cursor follows whatever the initializer wrote, so an overflow tail is skipped.
    _cursor = PagePosition(number, static_cast<uint32_t>(target->buffer().position()));
    return target;
}

// An element is written where the current page can take its header and the payload can
// end within the next page; otherwise it starts a fresh page, whose data area and the
// next one's bound what can be stored at all.
bool Track::fitsCurrentPage(const IRecordable& element) {
    // Example: with a data area of D bytes per page, 100 free bytes, a 16-byte header and 5000
    // bytes of data, the element stays on this page only if 5000 <= 84 + D.
    uint64_t dataArea = _storage->superBlock().pageSize() - Page::IndexData;
    uint64_t header = static_cast<uint32_t>(element.headerSize());
    uint64_t data = static_cast<uint32_t>(element.dataSize());
    uint32_t free = freeBytes();
    // Callers read `free - header` as unsigned; that is sound only because the first test
    // guarantees free >= header.
    return free >= header && data <= (free - header) + dataArea;
}

bool Track::canStore(const IRecordable& element) {
    uint64_t dataArea = _storage->superBlock().pageSize() - Page::IndexData;
    uint64_t header = static_cast<uint32_t>(element.headerSize());
    uint64_t data = static_cast<uint32_t>(element.dataSize());
    // Either the element fits from the current position, or, started on a fresh page, its data
    // fits within that page's rest and one more page; anything larger is refused.
    return header <= dataArea && (fitsCurrentPage(element) || data <= (dataArea - header) + dataArea);
}

// Counts how many new pages a write would open: 0 or 1 when it starts here (1 if the data spills
// over), otherwise 1 for the fresh page plus 1 more if its data spills past that page.
uint32_t Track::pagesNeededFor(const IRecordable& element) {
    uint64_t dataArea = _storage->superBlock().pageSize() - Page::IndexData;
    uint64_t header = static_cast<uint32_t>(element.headerSize());
    uint64_t data = static_cast<uint32_t>(element.dataSize());
    if (fitsCurrentPage(element)) {
        return data > freeBytes() - header ? 1 : 0;
    }
    return header <= dataArea && data > dataArea - header ? 2 : 1;
}

PagePosition Track::write(IRecordable& element) {
    if (!canStore(element)) {
        // The payload would need more than a fresh page and one further page: refused
        // before anything is written.
        throw TarsilException(QF_HERE, TarsilError::NotEnoughSpace,
                              "Not enough space: the element is larger than a page can continue into");
    }
    uint32_t header = static_cast<uint32_t>(element.headerSize());
    uint32_t data = static_cast<uint32_t>(element.dataSize());
    // A new page is opened before any header byte is written, so a header is never split across
    // pages.
    if (!fitsCurrentPage(element)) {
        appendPage(nullptr);
    }
    uint32_t room = freeBytes() - header;
    Page* page = _current;
    // The position returned is where the header starts, on the page the element begins on.
    PagePosition position(page->pageNumber(), static_cast<uint32_t>(page->buffer().position()));
    // The page's mutex is held while the header and the page's item fields change, so a reader
    // copying the page sees them together.
    std::unique_lock<Mutex> lock(page->mutex());
    Buffer& buffer = page->buffer();
    element.appendHeader(buffer);
    // The first element of a page sets the page's first ID and time stamp.
    if (page->itemCount() == 0) {
        page->setFirstItemID(element.mediaID());
        page->setTimeStamp(_storage->timeStampBasis());
    }
    page->setItemCount(page->itemCount() + 1);
    page->setLastItemOffset(position.offset);
    page->setLastItemID(element.mediaID());
    // The page flags accumulate the channel masks of the elements that count in the page mask.
    if (element.countsInPageMask()) {
        page->setItemFlags(page->itemFlags() | element.channelMask().value());
    }
    if (data > 0) {
        if (room >= data) {
            element.writeData(buffer, 0, static_cast<int>(data));
        } else {
            // The data that does not fit is split: the part that fits is written here and the
            // remainder goes to the next page through OverflowRemainingWriter.
            if (room > 0) {
                element.writeData(buffer, 0, static_cast<int>(room));
            }
            // appendPage() locks this same page's mutex to link it, so the lock is released first.
            lock.unlock();
            OverflowRemainingWriter remainder(element, static_cast<int>(room), static_cast<int>(data - room));
            appendPage(&remainder);
        }
    }
    // After an overflow this is the new page, positioned after the written tail.
    _cursor = PagePosition(_current->pageNumber(), static_cast<uint32_t>(_current->buffer().position()));
    return position;
}

// Only ever returns the current page or _overwritePage; the caller must check whether the page
// returned already holds `number` and load it if not.
Page* Track::loadPageToOverwrite(uint32_t number) {
    bool isCurrent = _current != nullptr && _current->pageNumber() == number;
    logLine("Track::loadPageToOverwrite(): PAGE #%u %s %s", number, isCurrent ? "(CURRENT)" : "",
            textOf(_type).c_str());
    if (isCurrent) {
        // When the wanted page is the current one, the separate copy is dropped so the track never
        // holds two copies of that page.
        _overwritePage->reset();
        return _current;
    }
    if (_overwritePage->isLoaded() && _overwritePage->pageNumber() == number) {
        return _overwritePage.get();
    }
    return _overwritePage.get();
}

Page* Track::firstPage() {
    TrackListItem item;
    // With no track-list entry the current page stands in as the first page.
    if (!_storage->findTrack(_type, item)) {
        return _current;
    }
    Page* page = loadPageToOverwrite(item.firstPage());
    if (page != _current && !(page->isLoaded() && page->pageNumber() == item.firstPage())) {
        loadChecked(*page, item.firstPage(), item.firstPageChecksum());
    }
    return page;
}

// Walks the fixed-size elements from the page's first one and stops at the first ID >= `before`.
// Example: IDs 10, 11, 12 with before = 12 drop two, and the page then starts at 12.
void Track::dropItemsBefore(Page& page, uint64_t before, IRecordable& scratch) {
    uint32_t count = page.itemCount();
    uint32_t dropped = 0;
    uint32_t offset = page.firstItemOffset();
    uint32_t pageSize = _storage->superBlock().pageSize();
    // The bound keeps a damaged item count from reading past the page.
    while (dropped < count && offset + _itemSize <= pageSize) {
        scratch.readFrom(page.buffer(), static_cast<int>(offset));
        if (scratch.mediaID() >= before) {
            break;
        }
        ++dropped;
        offset += _itemSize;
    }
    // Nothing is written when no element goes and the page is already unlinked from any
    // predecessor.
    if (dropped == 0 && page.previous() == 0) {
        return;
    }
    std::lock_guard<Mutex> lock(page.mutex());
    // The page becomes the track's first page, so its back link is cleared.
    page.setPrevious(0);
    page.setPreviousChecksum(Page::InvalidPageChecksum);
    if (dropped > 0) {
        page.setItemCount(count - dropped);
        page.setFirstItemOffset(offset);
        // When every element went, the page is left with a first ID of 0.
        page.setFirstItemID(dropped < count ? scratch.mediaID() : 0);
    }
}

// Frees whole pages whose last ID is below `before` and trims the first remaining page. Example:
// pages holding 1–10, 11–20 and a current 21–25, with before = 15: the first page is freed and the
// second starts at 15. Returns false when nothing lies before `before`.
bool Track::overwriteFront(uint64_t before, IRecordable& scratch) {
    if (isEmpty()) {
        return false;
    }
    Page* page = firstPage();
    if (page == nullptr || page->firstItemID() >= before) {
        return false;
    }
    FreePageList freed;
    uint32_t steps = _storage->superBlock().pageCount();
    while (page->lastItemID() < before) {
        freed.add(page->pageNumber(), page->pageNumber());
        // When every page up to the last or current one would go, the whole track is deleted
        // instead.
        if (page->next() == 0 || page == _current) {
            deleteTrack(freed);
            return true;
        }
        logLine("Track::overwrite : free page %d (lastItemID = %llu : newFirstID = %llu)",
                static_cast<int>(page->pageNumber()), static_cast<unsigned long long>(page->lastItemID()),
                static_cast<unsigned long long>(before));
        uint32_t next = page->next();
        uint32_t nextChecksum = page->nextChecksum();
        // Bounded by the file's page count: a longer walk can only come from a cycle in the links.
        if (steps-- == 0) {
            QF_THROW_TARSIL(TarsilError::StorageCorrupted);  // a chain longer than the file: a cycle
        }
        page = loadPageToOverwrite(next);
        if (page != _current) {
            loadChecked(*page, next, nextChecksum);
        } else if (page->checksum() != nextChecksum) {
            QF_THROW_TARSIL(TarsilError::StorageCorrupted);
        }
    }
    dropItemsBefore(*page, before, scratch);
    bool isCurrent = page == _current;
    // The freed pages and the rewritten first page are committed together before the track list
    // learns the new first page.
    OverwriteTransaction(*_storage, freed, *page, !isCurrent, true).commit();
    _storage->updateTrackFirst(_type, page->pageNumber(), page->checksum());
    return true;
}

// Only works while the track has at least two pages, so the track never loses its last page this
// way.
bool Track::dropFirstPage(uint64_t& newFirstID) {
    TrackListItem item;
    if (isEmpty() || !_storage->findTrack(_type, item) || item.firstPage() == item.lastPage()) {
        return false;
    }
    std::unique_ptr<IRecordable> scratch = newElement();
    Page* first = firstPage();
    // One past the first page's last ID makes that whole page go, together with any pages that
    // follow it that hold no higher ID.
    uint64_t before = first->lastItemID() + 1;
    overwriteFront(before, *scratch);
    Page* now = firstPage();
    // When the new first page cannot be seen as loaded, the caller gets the ID bound that was
    // used.
    newFirstID = now != nullptr && now->isLoaded() ? now->firstItemID() : before;
    return true;
}

// Trims `page` into the track's last page: it keeps elements with IDs <= `after` that start before
// `endOffset`, and leaves the page's buffer and the write cursor right after the last element
// kept.
void Track::removeAfter(Page& page, uint64_t after, IRecordable& scratch, uint32_t endOffset) {
    // Pages after this one are being dropped, so the forward link goes.
    page.setNext(0);
    page.setNextChecksum(Page::InvalidPageChecksum);
    uint32_t cursor;
    // Fast path: every element is already within both bounds, so only the cursor moves.
    if (page.lastItemID() <= after && (page.isEmpty() || page.lastItemOffset() < endOffset)) {
        logLine("Track::removeAfter : no need to remove after : %s last item = %llu", textOf(_type).c_str(),
                static_cast<unsigned long long>(page.lastItemID()));
        cursor = page.isEmpty() ? page.firstItemOffset() : page.lastItemOffset() + _itemSize;
    } else {
        logLine("Track::removeAfter : _currentPage->lastItemID =%llu, after =%llu",
                static_cast<unsigned long long>(page.lastItemID()), static_cast<unsigned long long>(after));
        uint32_t pageSize = _storage->superBlock().pageSize();
        uint32_t offset = page.firstItemOffset();
        uint32_t kept = 0;
        uint32_t flags = 0;
        uint64_t lastID = 0;
        uint32_t lastOffset = Page::IndexData;
        uint32_t count = page.itemCount();
        // Elements are stepped through by their serialized sizes, so this also works for
        // variable-size elements; the page mask is rebuilt from the elements that remain.
        while (kept < count && offset + _itemSize <= pageSize && offset < endOffset) {
            scratch.readFrom(page.buffer(), static_cast<int>(offset));
            if (scratch.mediaID() > after) {
                break;
            }
            ++kept;
            if (scratch.countsInPageMask()) {
                flags |= scratch.channelMask().value();
            }
            lastID = scratch.mediaID();
            lastOffset = offset;
            offset += static_cast<uint32_t>(scratch.serializedSize());
        }
        logLine("Track::removeAfter : page %s %u updated : last = %llu -> %llu", textOf(_type).c_str(),
                page.pageNumber(), static_cast<unsigned long long>(page.lastItemID()),
                static_cast<unsigned long long>(lastID));
        std::lock_guard<Mutex> lock(page.mutex());
        page.setItemCount(kept);
        page.setItemFlags(flags);
        page.setLastItemID(lastID);
        page.setLastItemOffset(lastOffset);
        if (kept == 0) {
            page.setFirstItemID(0);
        }
        // `offset` is the end of the last element kept, which is where the stop happened; when
        // none was kept, writing restarts at the page's data start.
        cursor = kept == 0 ? Page::IndexData : offset;
    }
    page.buffer().setPosition(static_cast<int>(cursor));
    _cursor = PagePosition(page.pageNumber(), cursor);
}

void Track::rollback(uint64_t after, IRecordable& scratch) {
    // Cuts by ID only: elements with IDs greater than `after` go.
    cutEnd(after, PagePosition(), scratch);
}

void Track::rollbackFrom(const PagePosition& cut, IRecordable& scratch) {
    // Cuts by position only: the largest ID keeps every element before `cut`. Example: with cut =
    // (page 7, offset 300), page 9 goes whole, page 7 goes whole if its first element starts at
    // 300 or later, and is otherwise trimmed before 300.
    cutEnd(UINT64_MAX, cut, scratch);
}

void Track::cutEnd(uint64_t after, const PagePosition& cut, IRecordable& scratch) {
    if (isEmpty()) {
        return;
    }
    // A page goes whole when its first element is beyond `after`, or lies at or after `cut`.
    auto pageGoes = [&] {
        return _current->firstItemID() > after ||
               (cut.isSet() && (_current->pageNumber() != cut.number || cut.offset <= _current->firstItemOffset()));
    };
    FreePageList freed;
    uint32_t steps = _storage->superBlock().pageCount();
    while (pageGoes()) {
        freed.add(_current->pageNumber(), _current->pageNumber());
        // The first page going as well means nothing remains, so the track is deleted.
        if (_current->previous() == 0) {
            logLine("Track::rollback : free %s %u (deleted)", textOf(_type).c_str(), _current->pageNumber());
            deleteTrack(freed);
            return;
        }
        if (steps-- == 0) {
            QF_THROW_TARSIL(TarsilError::StorageCorrupted);
        }
        uint32_t previous = _current->previous();
        uint32_t previousChecksum = _current->previousChecksum();
        Page* other = otherPage();
        // The previous page is about to become current, so a copy of it held for front overwrites
        // is dropped.
        if (_overwritePage->isLoaded() && _overwritePage->pageNumber() == previous) {
            _overwritePage->reset();
        }
        // The back link is checked like any load; a bad previous page throws before the current
        // page is given up.
        loadChecked(*other, previous, previousChecksum);
        logLine("Track::rollback : free %s %u", textOf(_type).c_str(), _current->pageNumber());
        _current->reset();
        _current = other;
    }
    removeAfter(*_current, after, scratch, cut.isSet() ? cut.offset : UINT32_MAX);
    // The freed pages and the trimmed last page are committed before the track list learns the new
    // last page.
    RollbackTransaction(*_storage, freed, *_current).commit();
    _storage->updateTrackLast(_type, _current->pageNumber(), _current->checksum());
}

void Track::rollbackAfter(uint64_t after) {
    std::unique_ptr<IRecordable> scratch = newElement();
    rollback(after, *scratch);
}

void Track::deleteTrack(FreePageList& freed) {
    // Waits for pending page writes before anything is freed.
    _storage->joinPendingPages();  // the current page may be one of them
    // A current page that the free-page allocator already lists is written through its own
    // transaction before the track deletion.
    if (_current != nullptr && _current->isLoaded() &&
        _storage->freePageAllocator()->isListed(_current->pageNumber())) {
        PageFlushTransaction(*_storage, *_current).commit();
    }
    TrackDeletionTransaction(*_storage, freed, _type).commit();
    _storage->forgetTrack(_type);
    // After deletion the track has no pages; the next write starts a new chain through
    // appendPage().
    unloadAll();
}

// ---- reading ------------------------------------------------------------------------

void Track::readerLog(const char* fmt, ...) {
    // Same as logLine(), but sent through the storage's reader log, for calls made by reading
    // threads.
    if (_storage == nullptr) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    _storage->logFromReader(line);
}

// Checks only what a reader can verify from the header alone. Example for 24-byte items: first 64
// and last 112 pass, since 48 is a multiple of 24; last 100 fails.
bool Track::hasSaneHeader(Page& page) {
    uint32_t pageSize = _storage->superBlock().pageSize();
    if (!page.type().equals(_type) || page.itemSize() != _itemSize) {
        return false;
    }
    uint32_t first = page.firstItemOffset();
    uint32_t last = page.lastItemOffset();
    if (first < Page::IndexData || first > pageSize || last < Page::IndexData || last >= pageSize) {
        return false;
    }
    if (page.itemCount() == 0) {
        return true;
    }
    // For small fixed items the last element itself must fit; otherwise at least a minimal header
    // must fit after the last offset.
    uint32_t smallest = _itemSize < MinElementHeader ? _itemSize : MinElementHeader;
    return first <= last && last + smallest <= pageSize &&
           (isVariableSize() || (last - first) % _itemSize == 0);
}

bool Track::holdForReading(Page& page, uint32_t number) {
    if (!_storage->superBlock().isPageNumber(number)) {
        return false;
    }
    if (!page.isLoaded() || page.pageNumber() != number) {
        // Readers always load read-only, and a page already holding `number` is not reloaded.
        page.load(number, true);
    }
    return hasSaneHeader(page);
}

bool Track::isInvalidPosition(Page& page, const PagePosition& position) {
    if (!page.isLoaded() || page.pageNumber() != position.number || page.isEmpty() || !hasSaneHeader(page)) {
        return true;
    }
    if (position.offset < page.firstItemOffset() || position.offset > page.lastItemOffset()) {
        return true;
    }
    // Fixed-size positions must land on an element boundary counted from the page's first element.
    return !isVariableSize() && (position.offset - page.firstItemOffset()) % _itemSize != 0;
}

// Returns 0 when no element can be read at `offset`, which callers take as a damaged page.
uint32_t Track::elementSizeAt(Page& page, uint32_t offset) {
    uint32_t pageSize = _storage->superBlock().pageSize();
    if (!isVariableSize()) {
        return offset + _itemSize <= pageSize ? _itemSize : 0;
    }
    std::unique_ptr<IRecordable> scratch = newElement();
    if (uint64_t(offset) + uint32_t(scratch->headerSize()) > pageSize) {
        return 0;
    }
    scratch->readFrom(page.buffer(), static_cast<int>(offset));
    uint64_t size = uint64_t(uint32_t(scratch->headerSize())) + uint32_t(scratch->dataSize());
    // A length no page chain can hold is a lie of a damaged page.
    return size <= 2ull * pageSize ? static_cast<uint32_t>(size) : 0;
}

bool Track::readAt(Page& page, uint32_t offset, IRecordable& element) {
    uint32_t pageSize = _storage->superBlock().pageSize();
    // Only the header is bounds-checked here; the element's own readFrom() reads from the page
    // buffer.
    if (uint64_t(offset) + uint32_t(element.headerSize()) > pageSize) {
        return false;
    }
    element.readFrom(page.buffer(), static_cast<int>(offset));
    return true;
}

// Example for 24-byte items with the first at 64: the element before offset 112 starts at 88, and
// offset 64 has none on this page.
bool Track::offsetBefore(Page& page, uint32_t offset, uint32_t& before) {
    if (offset <= page.firstItemOffset()) {
        return false;
    }
    if (!isVariableSize()) {
        before = offset - _itemSize;
        return before >= page.firstItemOffset();
    }
    // Variable-size elements are found from the page's first one.
    uint32_t at = page.firstItemOffset();
    // Walks element by element; a size that would skip over `offset` means `offset` was not an
    // element boundary.
    for (uint32_t i = 0; i < page.itemCount(); ++i) {
        uint32_t size = elementSizeAt(page, at);
        if (size == 0 || at + size > offset) {
            return false;
        }
        if (at + size == offset) {
            before = at;
            return true;
        }
        at += size;
    }
    return false;
}

// Moves `page` itself to the next page that holds elements. On failure it may be left holding
// another page, which the callers reset. `overwritten` tells a broken chain apart from the plain
// end of the track.
bool Track::followNext(Page& page, bool& overwritten) {
    overwritten = false;
    uint32_t pageCount = _storage->superBlock().pageCount();
    for (uint32_t steps = 0; steps <= pageCount; ++steps) {
        uint32_t number = page.pageNumber();
        uint32_t next = page.next();
        if (next == 0) {
            return false;
        }
        uint64_t lastID = page.lastItemID();
        uint32_t nextChecksum = page.nextChecksum();
        if (!_storage->superBlock().isPageNumber(next)) {
            overwritten = true;
            return false;
        }
        page.load(next, true);
        // The next page must carry the checksum the link named, link back to the page left, and
        // not start below that page's last ID; anything else means it was freed and reused.
        if (!hasSaneHeader(page) || page.checksum() != nextChecksum || page.previous() != number ||
            (!page.isEmpty() && page.firstItemID() < lastID)) {
            overwritten = true;
            return false;
        }
        if (!page.isEmpty()) {
            return true;
        }
        // A page holding only the tail of the previous page's last element.
    }
    overwritten = true;  // a chain longer than the file: a cycle
    return false;
}

// Mirrors followNext() towards the front. IDs are compared only while the starting page has
// elements and both pages carry the same page tag.
bool Track::followPrevious(Page& page, bool& overwritten) {
    overwritten = false;
    uint32_t pageCount = _storage->superBlock().pageCount();
    uint64_t firstID = page.firstItemID();
    uint32_t tag = page.pageTag();
    bool firstKnown = !page.isEmpty();
    for (uint32_t steps = 0; steps <= pageCount; ++steps) {
        uint32_t number = page.pageNumber();
        uint32_t previous = page.previous();
        if (previous == 0) {
            return false;
        }
        uint32_t previousChecksum = page.previousChecksum();
        if (!_storage->superBlock().isPageNumber(previous)) {
            overwritten = true;
            return false;
        }
        page.load(previous, true);
        bool idsHold = !firstKnown || page.isEmpty() || page.pageTag() != tag || page.lastItemID() < firstID;
        if (!hasSaneHeader(page) || page.checksum() != previousChecksum || page.next() != number || !idsHold) {
            overwritten = true;
            return false;
        }
        if (!page.isEmpty()) {
            return true;
        }
    }
    overwritten = true;
    return false;
}

// Leaves the page's buffer at the element so the caller can read it; any failure is logged with
// the position.
bool Track::seek(Page& page, const PagePosition& position) {
    if (!_storage->superBlock().isPageNumber(position.number)) {
        readerLog("Track::seek() FAILED. INVALID POSITION (%u, %u)", position.number, position.offset);
        return false;
    }
    if (!page.isLoaded() || page.pageNumber() != position.number) {
        page.load(position.number, true);
    }
    if (!page.type().equals(_type)) {
        readerLog("Track::seek() FAILED. INVALID TYPE (%u, %u)", position.number, position.offset);
        return false;
    }
    if (isInvalidPosition(page, position)) {
        readerLog("Track::seek() FAILED. INVALID POSITION (%u, %u)", position.number, position.offset);
        return false;
    }
    page.buffer().setPosition(static_cast<int>(position.offset));
    return true;
}

bool Track::read(Page& page, const PagePosition& position, IRecordable& element) {
    return seek(page, position) && readAt(page, position.offset, element);
}

bool Track::next(Page& page, PagePosition& position, IRecordable& element) {
    if (!holdForReading(page, position.number) || isInvalidPosition(page, position)) {
        return false;
    }
    // A read-only copy of the track's last page may be behind the writer, so it is reloaded before
    // this reader reports the end; a different checksum after the reload is taken as the page
    // having been reused.
    if (position.offset == page.lastItemOffset() && page.next() == 0 && page.isCopy()) {
        // The writer holds the page: it may have grown, or moved on, since the copy.
        uint32_t checksum = page.checksum();
        page.load(position.number, true);
        if (!page.type().equals(_type) || page.checksum() != checksum || !hasSaneHeader(page)) {
            readerLog("Track::next() FAILED 1. OVERWRITTEN page %u", position.number);
            return false;
        }
    }
    if (position.offset != page.lastItemOffset()) {
        uint32_t size = elementSizeAt(page, position.offset);
        uint64_t at = uint64_t(position.offset) + size;
        // The next element must start no later than the page's last element, or the size read here
        // is wrong.
        if (size == 0 || at > page.lastItemOffset()) {
            readerLog("Track::next() FAILED. INVALID ELEMENT at (%u, %u)", position.number, position.offset);
            return false;
        }
        if (!readAt(page, static_cast<uint32_t>(at), element)) {
            return false;
        }
        position.offset = static_cast<uint32_t>(at);
        return true;
    }
    uint32_t number = page.pageNumber();
    if (page.next() == 0) {
        // The end of the track is not logged, unlike an overwrite.
        return false;  // the end of the track
    }
    bool overwritten = false;
    // Empty pages met on the way hold only overflow tails and are passed over.
    if (!followNext(page, overwritten)) {
        if (overwritten) {
            readerLog("Track::next() FAILED. OVERWRITTEN after page %u", number);
        }
        return false;
    }
    if (!readAt(page, page.firstItemOffset(), element)) {
        return false;
    }
    // The position moves to the first element of the page reached.
    position = PagePosition(page.pageNumber(), page.firstItemOffset());
    return true;
}

bool Track::previous(Page& page, PagePosition& position, IRecordable& element) {
    if (!holdForReading(page, position.number) || isInvalidPosition(page, position)) {
        return false;
    }
    uint32_t before = 0;
    if (position.offset != page.firstItemOffset()) {
        if (!offsetBefore(page, position.offset, before) || !readAt(page, before, element)) {
            readerLog("Track::previous() FAILED. INVALID ELEMENT at (%u, %u)", position.number, position.offset);
            return false;
        }
        position.offset = before;
        return true;
    }
    uint32_t number = page.pageNumber();
    bool overwritten = false;
    if (!followPrevious(page, overwritten)) {
        if (overwritten) {
            readerLog("Track::previous() FAILED. OVERWRITTEN before page %u", number);
        }
        return false;
    }
    if (!readAt(page, page.lastItemOffset(), element)) {
        return false;
    }
    // The position moves to the last element of the page reached.
    position = PagePosition(page.pageNumber(), page.lastItemOffset());
    return true;
}

// Positions the reader's own cursor without touching the writer's state.
bool Track::seek(const PagePosition& position) {
    if (_readPage == nullptr) {
        return false;
    }
    PagePosition previous = _readCursor;
    if (!seek(*_readPage, position)) {
        // The cursor stays where it was.
        if (previous.isSet() && _readPage->pageNumber() != previous.number) {
            _readPage->reset();
        }
        _readCursor = _readPage->isLoaded() ? previous : PagePosition();
        return false;
    }
    _readCursor = position;
    return true;
}

bool Track::read(IRecordable& element) {
    if (_readPage == nullptr || !_readCursor.isSet()) {
        // Without a cursor, reading starts on the last element of the current page.
        if (_readPage == nullptr || !seekLastOfCurrentPage()) {
            return false;
        }
    }
    if (!holdForReading(*_readPage, _readCursor.number) || isInvalidPosition(*_readPage, _readCursor)) {
        return false;
    }
    return readAt(*_readPage, _readCursor.offset, element);
}

bool Track::next(IRecordable& element) {
    if (_readPage == nullptr || !_readCursor.isSet()) {
        return false;
    }
    PagePosition position = _readCursor;
    uint32_t number = position.number;
    bool ok = next(*_readPage, position, element);
    if (ok) {
        _readCursor = position;
    } else if (_readPage->pageNumber() != number) {
        _readPage->reset();  // reloaded on the next call at the old cursor
    }
    return ok;
}

bool Track::previous(IRecordable& element) {
    if (_readPage == nullptr || !_readCursor.isSet()) {
        return false;
    }
    PagePosition position = _readCursor;
    uint32_t number = position.number;
    bool ok = previous(*_readPage, position, element);
    if (ok) {
        _readCursor = position;
    } else if (_readPage->pageNumber() != number) {
        _readPage->reset();
    }
    return ok;
}

bool Track::seekFirstOfCurrentPage() {
    // Prefers the page the reader already holds; otherwise it uses the writer's current page,
    // whose number is used for the seek.
    Page* page = _readPage != nullptr && _readPage->isLoaded() ? _readPage.get() : _current;
    if (page == nullptr || !page->isLoaded()) {
        return false;
    }
    return seek(PagePosition(page->pageNumber(), page->firstItemOffset()));
}

bool Track::seekLastOfCurrentPage() {
    Page* page = _readPage != nullptr && _readPage->isLoaded() ? _readPage.get() : _current;
    if (page == nullptr || !page->isLoaded()) {
        return false;
    }
    uint32_t number = page->pageNumber();
    // The writer's page object is never read from directly: the reader loads its own copy of that
    // page number.
    if (page != _readPage.get()) {
        _readPage->load(number, true);
    } else if (page->isCopy()) {
        _readPage->load(number, true);  // the writer may have added elements since
    }
    // Lands on the last element, which a reader reaches first when it starts from the newest data.
    return seek(PagePosition(number, _readPage->lastItemOffset()));
}
