// Durable placement of files in the study store, shared by every writer of
// the store (the storage service's associations, the import). A file is
// written under a temporary name; committing it syncs its data, renames it
// into place and syncs its folder, so that once the commit answers true the
// file and its directory entry survive a power cut.
//
// Commits run in groups: each pass takes every file that was handed over
// while the previous pass ran, starts the write-back of all of them, syncs
// their data, renames them, then syncs each folder once. The cost of a pass
// hardly depends on the number of files in it, so concurrent writers share
// it. A waiting writer runs the pass itself when none is running; files
// handed over without waiting are committed by a thread of the library.
#pragma once

#include <functional>
#include <string>

namespace dcmSDK {

// Makes a folder and its missing parents. The parents of the folders it
// made are synced by the next pass, so that a new series folder does not
// vanish with the files in it. True when the folder exists afterwards.
bool dcmMakeStoreFolders(const std::string& folder);

// Names of files on their way into the store. A name reserved for one
// image is not free for another one until its commit has ended (a second
// copy of the same image, same non-empty UID, may share it). Reserving
// answers false when another image holds the name.
bool dcmStoreNameFree(const std::string& path, const std::string& sopInstanceUID);
bool dcmReserveStoreName(const std::string& path, const std::string& sopInstanceUID);
// True while the name is reserved for this image (non-empty UID): the file
// there may be replaced at any moment by a copy of it, so it is taken
// without reading what the folder holds now.
bool dcmStoreNameHeldFor(const std::string& path, const std::string& sopInstanceUID);
// Drops a reservation that will not be committed (a commit drops its own).
void dcmReleaseStoreName(const std::string& path);

// Commits a written file: fd is open on temp (the commit closes it); target
// is the final path, normally reserved. Blocks until the file's data, its
// new name and its folder are on stable storage: true; false when any step
// failed (a file that was not renamed is removed).
bool dcmCommitFile(int fd, const std::string& temp, const std::string& target);
// The same without waiting: done runs on the committing thread once the
// pass that took the file has ended. Waits while many files are queued.
void dcmCommitFileAsync(int fd, const std::string& temp, const std::string& target, std::function<void(bool)> done);

// Counters since the process started, for tests and benchmarks.
struct dcmDurableStats {
    unsigned long long files = 0;        // files committed (ok or not)
    unsigned long long passes = 0;       // group passes
    unsigned long long dataSyncs = 0;    // fdatasync calls that succeeded
    unsigned long long folderSyncs = 0;  // folder fsync calls that succeeded
    unsigned long long passMicros = 0;   // time spent in passes
    unsigned long long queued = 0;       // files waiting for the next pass now
};
dcmDurableStats dcmGetDurableStats();

// Tests: called on the committing thread right after each successful sync,
// kind 0 for the data of a file (its temporary path), 1 for a folder.
void dcmSetSyncHook(std::function<void(int kind, const std::string& path)> hook);

}  // namespace dcmSDK
