#pragma once

#include <sys/types.h>

// The permission bits of the files and folders that hold archived media: storage files,
// group files and the folders made for them. They are private to the station's user
// (0600, folders 0700) unless the user chose to let the user's group read them (0640,
// folders 0750); the process umask can only narrow them further. Set once at start-up,
// read from any thread.
class FileModes {
public:
    static void setGroupReadable(bool groupReadable);
    static bool groupReadable();
    // For a new file.
    static mode_t file();
    // For a new folder.
    static mode_t folder();
};
