// Adds DICOM files to the DICOMDIR of a media folder (internal).
#ifndef SCANBRIDGE_DICOMDIR_DICOMDIR_WRITER_H
#define SCANBRIDGE_DICOMDIR_DICOMDIR_WRITER_H

#include <cstdint>
#include <string>

// Lists filePath in the DICOMDIR at dicomdirPath: updates an existing
// DICOMDIR, or writes a new one where no file exists. The file must lie in
// the DICOMDIR's folder or below it. Returns 1 when the DICOMDIR was updated
// or written, else 0 (an existing file is then left as it was).
int32_t sbAddToDicomDir(const char *dicomdirPath, const char *filePath);

// The Referenced File ID of filePath for a DICOMDIR at dicomdirPath: its
// path below the DICOMDIR's folder, components separated by '\'. Both paths
// are resolved first; false when the file does not exist or does not lie
// below the folder.
bool sbReferencedFileId(const std::string &dicomdirPath, const std::string &filePath,
                        std::string *fileId);

#endif
