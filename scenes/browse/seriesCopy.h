// The anonymised copy of a series folder as a new series of the same study:
// the body of the study list's copy thread. It runs on a worker thread and
// uses only the study database's synchronous operations (under the store
// lock) and medlink; it touches no node.
#pragma once

#include <atomic>
#include <string>

class dicomDB;

struct seriesCopyResult {
    // The new series' database id; empty when no series row was made.
    std::string seriesId;
    // The new folder, relative to the store root, ending in "/"; empty when
    // none was made or it was left empty and removed.
    std::string folder;
    // Files written into the new folder, and of those recorded as images.
    int filesWritten = 0;
    int imagesRecorded = 0;
};

// Copies every plain file of sourceFolder (an absolute series folder ending
// in "/", inside storeRoot) through dcmConvertor::hideInfo into a new folder
// named by a timestamp text beside it (in the study folder), records the
// first converted file's series under studyId and every converted file as
// an image numbered from 1 in listing order. A file that fails to convert is
// left out and takes no number. Stops early, between files, once stop is
// raised (stop may be null). Does nothing, and logs one line, unless
// sourceFolder resolves (links followed) to a folder exactly three levels
// below storeRoot (patient, study, series); a copy that writes no file
// leaves no folder behind.
seriesCopyResult anonymizeSeries(dicomDB* db, const std::string& storeRoot, const std::string& sourceFolder,
                                 const std::string& studyId, const std::atomic<bool>* stop);
