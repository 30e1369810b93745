/*
 * Validates a new site's settings in a fixed order and, once every check passes, creates the
 * group's folder and fills a ScheduleWizardResult. check runs siteError, then nameError, then the
 * same-name question, the start point, the hours, the storage sizing, the data-directory guard and
 * the overwrite questions. The first failure returns at once with its message. A question sets
 * Verdict::question, so the caller can send the input again with the answer. The disk is touched
 * only after every check has passed, and undo removes the folder that check recorded as created.
 */
#include "app/ui/ScheduleWizard.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/group/StorageGroupFile.h"
#include "app/group/StorageGroupNaming.h"
#include "app/tables/SiteContainer.h"
#include "base/Exception.h"
#include "base/File.h"
#include "base/UniqueID.h"
#include "base/WinFile.h"

namespace {

// SameName and GroupFileExists are returned with question set. SizeTooSmall covers both a
// non-positive total and a byte size below the minimum.
constexpr const char* SameName = "There is a site with same name. Will you continue anyway?";
constexpr const char* SizeTooSmall = "Storage Size must be larger than 0.5 GB.";
constexpr const char* GroupFileExists = "The storage group file already exists. Overwrite?";
// The directory lives in a function-local static. It stays empty, and the guard in check is
// skipped, until setDataDirectory runs.
std::string& dataDirectory() {
    static std::string dir;
    return dir;
}

// True when `path` lies in `folder` or below it, links resolved.
bool isWithin(const std::filesystem::path& path, const std::string& folder) {
    std::error_code error;
    // weakly_canonical resolves the existing leading part of the path, so a group file that is not
    // made yet still resolves through its existing parent folders.
    std::filesystem::path inside = std::filesystem::weakly_canonical(path, error);
    std::filesystem::path outer = std::filesystem::weakly_canonical(folder, error);
    if (error) {
        return true;  // cannot tell: keep away from it
    }
    // Compares whole path components, not characters. For outer "/data", the path "/database/g"
    // differs at the component "database", so the result is false. For "/data/site/g.strgx", every
    // component of outer matches, end reaches outer.end(), and the result is true.
    auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inside.begin(), inside.end());
    (void)unused;
    return end == outer.end();
}

// True only for a regular file that reads as a storage group file.
bool isGroupFile(const std::string& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link, even one to a group file, is not a regular
    // file and gives false. A missing path also gives false.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        return false;
    }
    StorageGroupFile file;
    // The content test: the path counts as a group file only when StorageGroupFile reads it
    // successfully.
    return file.read(path);
}

constexpr const char* GroupFileInUse = "Cannot overwrite : Storage group file in use by another site or application.";

std::string withSlash(const std::filesystem::path& folder) {
    std::string text = folder.string();
    // Appends '/' only when it is absent, so callers can add a file name directly and strip
    // exactly one trailing byte later. An empty path becomes "/".
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

// The code point of the UTF-8 sequence at `at`, which it steps past; -1 for bytes that are
// no UTF-8 text (overlong forms and surrogates included).
long nextCodePoint(const std::string& text, size_t& at) {
    // The caller must keep at below text.size(). at moves past the lead byte before any check.
    unsigned char lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    // The lead byte chooses the number of continuation bytes: C2–DF one, E0–EF two, F0–F4 three.
    // Bytes 80–C1 (stray continuation bytes and the overlong leads C0 and C1) give -1. F5–FF fall
    // to the lead > 0xF4 test.
    int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (more < 0 || lead > 0xF4) {
        return -1;
    }
    // 0x3F >> more keeps 5, 4 or 3 payload bits of the lead. Example: "é" is C3 A9, so more is 1
    // and code = C3 & 1F = 3, then (3 << 6) | 29 = E9.
    long code = lead & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        // A missing byte, or one not of the form 10xxxxxx, ends the sequence as invalid.
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            return -1;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    static const long smallest[] = {0, 0x80, 0x800, 0x10000};
    // smallest[more] is the lowest value that needs that many bytes, so E0 80 80, which decodes to
    // 0, is refused as overlong. Values past 10FFFF and the surrogate range D800–DFFF are refused
    // too.
    if (code < smallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return -1;
    }
    return code;
}

// Characters that are invisible or reorder what follows when a table shows the name.
bool isControlOrDirection(long code) {
    // Covers C0 controls, DEL, C1 controls, the Arabic letter mark, LRM and RLM, the embeddings
    // and overrides 202A–202E and the isolates 2066–2069.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string ScheduleWizard::nameError(const std::string& name) {
    // Stops at the first refusal. The byte limit is tested before decoding, so an overlong name is
    // refused without a scan.
    if (name.empty()) {
        return "Site Name cannot be empty.";
    }
    if (name == "." || name == "..") {
        return "A site name cannot be \".\" or \"..\": it names the folder of the site's storage files.";
    }
    if (name.find('/') != std::string::npos) {
        return "A site name cannot hold \"/\": it names the folder of the site's storage files.";
    }
    if (name.size() > MaxNameBytes) {
        return "A site name can be at most " + std::to_string(MaxNameBytes) + " bytes long.";
    }
    // at is advanced by nextCodePoint rather than by the loop header, and the loop ends once the
    // last sequence is consumed.
    for (size_t at = 0; at < name.size();) {
        long code = nextCodePoint(name, at);
        if (code < 0) {
            return "A site name must be UTF-8 text.";
        }
        if (isControlOrDirection(code)) {
            return "A site name cannot hold control characters or text direction marks.";
        }
    }
    // An empty string means accepted, the same convention as portError and siteError.
    return "";
}

void ScheduleWizard::setDataDirectory(const std::string& dir) {
    dataDirectory() = dir;
}

void ScheduleWizard::undo(const ScheduleWizardResult& result) {
    // An empty createdFolder means the folder existed before check, and then nothing is removed.
    if (!result.createdFolder.empty()) {
        File::removeDirectory(result.createdFolder.c_str());
    }
}

std::string ScheduleWizard::portError(int port) {
    // The range is inclusive: 1501 and 32001 pass, 1500 fails.
    if (port >= MinPort && port <= MaxPort) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, "Playback port must be between %d ~ %d.", MinPort, MaxPort);
    return text;
}

std::string ScheduleWizard::siteError(const std::string& name, const std::string& address, int port,
                                      const std::string& username) {
    // Fields are tested as name, address, port, user, and the first failing field decides the
    // message.
    if (name.empty()) {
        return "Site Name cannot be empty.";
    }
    if (address.empty()) {
        return "Address cannot be empty.";
    }
    std::string portText = portError(port);
    if (!portText.empty()) {
        return portText;
    }
    if (username.empty()) {
        return "User cannot be empty.";
    }
    return "";
}

ScheduleWizard::Verdict ScheduleWizard::check(const Input& input, const std::string& storageFolder) {
    Verdict verdict;
    // siteError reports an empty name first, so its general message comes before the stricter
    // nameError ones.
    verdict.error = siteError(input.name, input.address, input.port, input.username);
    if (verdict.ok()) {
        verdict.error = nameError(input.name);
    }
    if (!verdict.ok()) {
        return verdict;
    }
    // The lookup in SiteContainer is skipped once the client answers Yes through
    // continueWithSameName.
    if (!input.continueWithSameName && SiteContainer::instance().findByName(input.name) != nullptr) {
        verdict.error = SameName;
        verdict.question = true;
        return verdict;
    }
    // Only startType 3 needs a valid startTime; types 1 and 2 ignore it.
    if (input.startType < 1 || input.startType > 3 || (input.startType == 3 && !input.startTime.isValid())) {
        verdict.error = "Choose where archiving starts: first, last or a specific time.";
        return verdict;
    }
    // Hours matter only when not always archiving, and invalid times are refused before they are
    // compared.
    if (!input.alwaysArchive && (!input.archiveStart.isValid() || !input.archiveStop.isValid())) {
        verdict.error = "Choose the start and stop times of the archiving hours.";
        return verdict;
    }
    if (!input.alwaysArchive && input.archiveStart == input.archiveStop) {
        verdict.error = SameHours;
        return verdict;
    }

    ScheduleWizardResult& result = verdict.result;
    std::string folder;
    // With no group file given, the folder is storageFolder/name/ and StorageGroupNaming names the
    // file. A given path is made absolute and normalised, and its parent becomes the folder.
    if (input.groupFile.empty()) {
        folder = withSlash(std::filesystem::path(storageFolder) / input.name);
        result.groupFile = folder + StorageGroupNaming::groupFileName(input.name);
    } else {
        result.groupFile = std::filesystem::absolute(input.groupFile).lexically_normal().string();
        folder = withSlash(std::filesystem::path(result.groupFile).parent_path());
    }
    if (input.createStorages) {
        if (input.storageCount < 1 || input.storageCount > MaxStorages) {
            verdict.error = "The number of storages must be between 1 and 100.";
            return verdict;
        }
        // Written negated so that a NaN size also fails. A zero or negative size or count is
        // caught here, before the conversion to uint64_t.
        if (!(input.storageSizeGB * input.storageCount > 0)) {
            verdict.error = SizeTooSmall;
            return verdict;
        }
        // Example: 4 GB gives 4 * 1073741824 = 4294967296 bytes. 0.4 GB gives 429496729, which is
        // below MinStorageSize and so is refused.
        result.storageSize = static_cast<uint64_t>(input.storageSizeGB * GB);
        if (result.storageSize < MinStorageSize) {
            verdict.error = SizeTooSmall;
            return verdict;
        }
        // Drops the slash added by withSlash, so storageFilePaths gets the bare folder.
        std::string base = folder.substr(0, folder.size() - 1);
        result.storageFiles = StorageGroupNaming::storageFilePaths(base, input.name, input.storageCount);
    }

    if (!dataDirectory().empty() && isWithin(result.groupFile, dataDirectory())) {
        verdict.error = "The storage group file cannot be in the station's data directory " + dataDirectory() + ".";
        return verdict;
    }
    // Every check comes before anything is made, and a file is only ever replaced when it
    // is a group file.
    std::error_code error;
    // symlink_status makes a dangling link count as taken; only not_found leaves the path free.
    bool taken = std::filesystem::symlink_status(result.groupFile, error).type() != std::filesystem::file_type::not_found;
    // The overwrite questions apply only when the folder exists and something already sits at the
    // group file path.
    if (std::filesystem::exists(folder, error) && taken) {
        if (!input.overwriteGroupFile) {
            verdict.error = GroupFileExists;
            verdict.question = true;
            return verdict;
        }
        if (!isGroupFile(result.groupFile)) {
            verdict.error = "Cannot overwrite : " + result.groupFile + " is no storage group file.";
            return verdict;
        }
        if (WinFile::isLocked(result.groupFile.c_str())) {
            verdict.error = GroupFileInUse;
            return verdict;
        }
        // Set only after the answer, the content test and the lock test all pass.
        result.replaceGroupFile = true;
    }
    try {
        // The first change on disk. createdFolder is recorded only when makeDirectory returns
        // true, so undo never removes a folder that was already there.
        if (File::makeDirectory(folder.c_str())) {
            result.createdFolder = folder;
        }
    } catch (const Exception& e) {
        verdict.error = "Cannot create the folder " + folder + " : " + messageOf(e);
        return verdict;
    }

    // A fresh ID is drawn, and the site values are copied only after every check and the folder
    // creation have succeeded.
    result.siteID = UniqueID();
    result.name = input.name;
    result.address = input.address;
    result.port = input.port;
    result.username = input.username;
    result.password = input.password;
    result.startType = input.startType;
    result.startTime = input.startTime;
    result.overwrite = input.overwrite;
    result.alwaysArchive = input.alwaysArchive;
    result.archiveStart = input.archiveStart;
    result.archiveStop = input.archiveStop;
    return verdict;
}
