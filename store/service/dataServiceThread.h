// The reformat writer: the data service's worker. Each slice of a region
// cut (NOTIFY_REFORMAT_DATA, 9158) becomes one request, handled one at a
// time in order: the slice is written as a new DICOM file into the folder
// "reformat" of the study store and announced with NOTIFY_LOCAL_FILES_ADDED
// (2027, delete-source flag set), on which the patient list imports it.
//
// All slices of one run (one run identifier) form one new series: the
// writer makes one study UID and one series UID per run and keeps them
// while the run's slices arrive; every slice gets its own SOP Instance UID.
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "imaging/data/isSliceInfo.h"
#include "medlink/dcmConvertor.h"
#include "nsui/messaging/NSThread.h"

// One slice to write. The request owns the slice (pixels included) until
// the writer takes it; a request dropped unhandled (the data service
// stopping) frees it.
class reformatRequest : public NSUI::NSThreadRequest {
public:
    ~reformatRequest() override;
    // Hands the slice over to the caller.
    isImageSDK::isSliceInfo* takeSlice();

    isImageSDK::isSliceInfo* slice = nullptr;
    // The store root, ending with its separator as the store gives it.
    std::string storeRoot;
    // Slices of the run still to come after this one.
    int remaining = 0;
    // The parameter text (NSThreadRequest::text) is the run identifier.
};

class dataServiceThread : public NSUI::NSThread {
public:
    dataServiceThread() = default;

    void run(NSUI::NSThreadRequest* request) override;

    // Worker thread. Writes the slice as store root + "reformat/" + a time
    // stamp + ".dcm" and posts 2027 with the path when the file is on disk;
    // frees the slice and its pixels in every case. Answers the path, or ""
    // when nothing was written.
    std::string writeReformatImage(isImageSDK::isSliceInfo* slice, const std::string& runId,
                                   const std::string& storeRoot, int remaining);

protected:
    ~dataServiceThread() override = default;

private:
    struct RunUids {
        std::string runId;
        std::string study;
        std::string series;
    };
    // The UIDs of the runs whose slices are arriving, newest last.
    const RunUids& uidsOf(const std::string& runId);
    void endRun(const std::string& runId);

    dcmSDK::dcmConvertor convertor;
    std::deque<RunUids> runs;
};
