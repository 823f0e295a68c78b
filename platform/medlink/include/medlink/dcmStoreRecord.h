// Where a DICOM file goes in the study store and the DCM_MESSAGE that
// records it. The storage service and the file import both use these, so a
// file received from a peer and the same file imported by hand land in the
// same folder under the same name and give the same rows.
#pragma once

#include <string>

#include "medlink/DCM_MESSAGE.h"

namespace dcmSDK {

class dcmReadTag;

struct dcmStoreTarget {
    std::string studyUID;         // "unknownStudy" when empty
    std::string seriesUID;        // "unknownSeries" when empty
    std::string patientName;      // "ANONYMOUS" when empty (not mapped)
    std::string patientID;        // "EmptyID" when empty (not mapped)
    std::string mappedPatientID;  // patientID through dcmServer::mapCharacter
    std::string sopInstanceUID;   // as read, may be empty
    // patient folder "/" study folder "/" series folder, no trailing "/".
    std::string seriesFolder;
    // The file name: hash key of the SOP Instance UID (of the source file
    // name when the UID is empty).
    std::string fileName;
};

// The series folder under the store root for these attribute values, as
// read from a file (empty values take the defaults above): the patient folder
// mapCharacter(name + "_" + ID), the hash key of the study UID and the hash
// key of the series UID, joined by "/", no trailing "/". The one folder rule
// of the store: dcmPlanStoreTarget uses it, and so does any page that looks
// for a series in the store by its attributes.
std::string dcmStoreSeriesFolder(const std::string& patientName, const std::string& patientID,
                                 const std::string& studyUID, const std::string& seriesUID);

// Reads the identifying attributes through an opened tag reader and builds
// the target names. sourceFileName is the file's own name (no folder).
void dcmPlanStoreTarget(dcmReadTag& tags, const std::string& sourceFileName, dcmStoreTarget& target);

// The name to write in folder: fileName itself when no such file exists or
// the existing file holds the same SOP Instance UID; otherwise fileName_1,
// fileName_2, ... (the first free one or the first holding the same UID).
// A name reserved for another image (dcmReserveStoreName) is not free.
std::string dcmChooseStoreName(const std::string& folder, const std::string& fileName,
                               const std::string& sopInstanceUID);

// A new record (calloc, freed by the receiver with free()) for a file
// stored as storedName in target.seriesFolder, filled from the tag reader.
// Texts are UTF-8 cut at 255 bytes on a character boundary; seriesFolder
// ends with "/".
DCM_MESSAGE* dcmNewStoreRecord(dcmReadTag& tags, const dcmStoreTarget& target, const std::string& storedName);

}  // namespace dcmSDK
