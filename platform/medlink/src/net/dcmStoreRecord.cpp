#include "medlink/dcmStoreRecord.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>

#include "dcmInternal.h"
#include "medlink/dcmDurable.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmServer.h"
#include "netCommon.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace dcmSDK {

namespace {

std::atomic<unsigned int> gInstanceCounter{0};

std::string orDefault(const char* value, const char* fallback)
{
    return value && *value ? std::string(value) : std::string(fallback);
}

std::string storedSOPInstanceUID(const std::string& path)
{
    DcmFileFormat file;
    if (file.loadFileUntilTag(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange, 256, ERM_autoDetect,
                              DcmTagKey(0x0008, 0x0019))
            .bad())
        return std::string();
    OFString uid;
    if (file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).bad()) return std::string();
    return uid.c_str();
}

}  // namespace

std::string dcmStoreSeriesFolder(const std::string& patientName, const std::string& patientID,
                                 const std::string& studyUID, const std::string& seriesUID)
{
    auto orDefaultText = [](const std::string& value, const char* fallback) {
        return value.empty() ? std::string(fallback) : value;
    };
    const std::string patientFolder =
        dcmServer::mapCharacter(orDefaultText(patientName, "ANONYMOUS") + "_" + orDefaultText(patientID, "EmptyID"));
    return patientFolder + "/" + net::hashKeyText(orDefaultText(studyUID, "unknownStudy")) + "/" +
           net::hashKeyText(orDefaultText(seriesUID, "unknownSeries"));
}

void dcmPlanStoreTarget(dcmReadTag& tags, const std::string& sourceFileName, dcmStoreTarget& target)
{
    target.studyUID = orDefault(tags.getTag(0x0020, 0x000D), "unknownStudy");
    target.seriesUID = orDefault(tags.getTag(0x0020, 0x000E), "unknownSeries");
    target.patientName = orDefault(tags.getTag(0x0010, 0x0010), "ANONYMOUS");
    target.patientID = orDefault(tags.getTag(0x0010, 0x0020), "EmptyID");
    target.sopInstanceUID = tags.getTag(0x0008, 0x0018);
    target.mappedPatientID = dcmServer::mapCharacter(target.patientID);
    target.seriesFolder = dcmStoreSeriesFolder(target.patientName, target.patientID, target.studyUID, target.seriesUID);
    target.fileName = net::hashKeyText(target.sopInstanceUID.empty() ? sourceFileName : target.sopInstanceUID);
}

std::string dcmChooseStoreName(const std::string& folder, const std::string& fileName, const std::string& sopInstanceUID)
{
    for (int n = 0; n < 1000; ++n) {
        std::string name = n == 0 ? fileName : fileName + "_" + std::to_string(n);
        std::string path = net::joinPath(folder, name);
        // A name held by another image on its way into the folder is taken.
        if (!dcmStoreNameFree(path, sopInstanceUID)) continue;
        // A copy of this image is being renamed into place there: what the
        // folder holds now may be the old file or the new one.
        if (dcmStoreNameHeldFor(path, sopInstanceUID)) return name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return name;
        if (S_ISREG(info.st_mode) && !sopInstanceUID.empty() && storedSOPInstanceUID(path) == sopInstanceUID)
            return name;
    }
    return fileName + "_" + std::to_string(1000);
}

DCM_MESSAGE* dcmNewStoreRecord(dcmReadTag& tags, const dcmStoreTarget& target, const std::string& storedName)
{
    DCM_MESSAGE* record = net::allocRecord();
    if (!record) return nullptr;
    auto put = [](char* field, int width, const std::string& text) { copyTextCut(text, field, width); };
    auto first6 = [](const char* text) { return std::string(text).substr(0, 6); };

    put(record->fileName, sizeof(record->fileName), storedName);
    put(record->seriesFolder, sizeof(record->seriesFolder), target.seriesFolder + "/");
    put(record->patientName, 256, target.patientName);
    put(record->patientID, 256, target.mappedPatientID);
    put(record->studyInstanceUID, 256, target.studyUID);
    put(record->seriesInstanceUID, 256, target.seriesUID);
    put(record->modality, 256, tags.getTag(0x0008, 0x0060));
    put(record->studyID, 256, tags.getTag(0x0020, 0x0010));
    put(record->studyDate, 256, tags.getTag(0x0008, 0x0020));
    put(record->studyTime, 256, first6(tags.getTag(0x0008, 0x0030)));
    put(record->seriesDate, 256, tags.getTag(0x0008, 0x0021));
    put(record->seriesTime, 256, first6(tags.getTag(0x0008, 0x0031)));
    put(record->studyDescription, 256, tags.getTag(0x0008, 0x1030));
    put(record->seriesDescription, 256, tags.getTag(0x0008, 0x103E));
    put(record->patientBirthDate, 256, tags.getTag(0x0010, 0x0030));

    std::string instance = tags.getTag(0x0020, 0x0013);
    if (instance.empty()) instance = std::to_string(gInstanceCounter.fetch_add(1));
    put(record->instanceNumber, 256, instance);
    std::string sop = target.sopInstanceUID.empty() ? "unknownImageUID_" + instance : target.sopInstanceUID;
    put(record->sopInstanceUID, 256, sop);
    std::string sex = tags.getTag(0x0010, 0x0040);
    put(record->patientSex, 256, !sex.empty() && (sex[0] == 'F' || sex[0] == 'M') ? sex : "U");
    return record;
}

}  // namespace dcmSDK
