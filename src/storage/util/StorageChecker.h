#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/StorageUtility.h"
#include "storage/pager/PageType.h"

class Page;
class Storage;

// Tells whether a storage can be read as it is, without changing a byte of it: the
// journal is empty, every data track's first and last pages are what the track list
// says and end their chain, a media frame does not continue into a page that never
// joined, the timeline's first and last entries name the elements they were written
// for, and the recording table's first and last records point into the timeline. These
// are the places a crash leaves wrong, and the only pages read, so the check costs a few
// pages. The thorough form also walks every chain and the free list (no page is in two
// tracks, or both free and in a track, and none is neither), and the whole recording
// table: every record carries the time of the timeline entry it points at, points at an
// entry no earlier than the previous record's, and sections overlap in time only where
// the storage log says that the recorder's clock went back.
//
// Used by read-only opens and by `tarsil check`; on the opening thread.
class StorageChecker {
public:
    struct Finding {
        std::string text;
        // The storage cannot be read as it is; otherwise a writable open would change it
        // (a frame whose tail never joined, media the timeline does not index yet) but
        // readers are safe, as they are while a writer records.
        bool blocking = true;
    };

    explicit StorageChecker(Storage& storage);

    // True when nothing blocking was found.
    bool check();
    // check() and the walk over every chain and the free list.
    bool checkThoroughly();
    const std::vector<Finding>& findings() const { return _findings; }
    // Intervals (first, last) of the pages the thorough check found neither free nor in a
    // track; empty when a chain could not be walked to its end.
    const std::vector<std::pair<uint32_t, uint32_t>>& unownedPages() const { return _unowned; }

private:
    void checkJournal();
    void checkTrackEnds(const PageType& type);
    void checkTimelineEnds();
    void checkTimelineEntry(const char* which, const PagePosition& position);
    void checkRecordingTableEnds();
    void checkMediaIndexed();
    void checkPageOwnership();
    void checkRecordingTable();
    void checkSectionOverlaps();
    void find(const std::string& text, bool blocking = true);
    bool hasBlocking() const;

    Storage& _storage;
    StorageUtility _utility;
    std::vector<Finding> _findings;
    std::vector<std::pair<uint32_t, uint32_t>> _unowned;
};
