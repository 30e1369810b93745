/*
 * Keeps the group-read choice in one relaxed atomic, so any thread may read it, and derives the
 * modes for new files and folders from it.
 */
#include "base/FileModes.h"

#include <atomic>

namespace {

std::atomic<bool> groupMayRead{false};

}  // namespace

void FileModes::setGroupReadable(bool groupReadable) {
    groupMayRead.store(groupReadable, std::memory_order_relaxed);
}

bool FileModes::groupReadable() {
    return groupMayRead.load(std::memory_order_relaxed);
}

mode_t FileModes::file() {
    return groupReadable() ? 0640 : 0600;
}

mode_t FileModes::folder() {
    return groupReadable() ? 0750 : 0700;
}
