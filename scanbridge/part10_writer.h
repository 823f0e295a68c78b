// Part-10 file writer with scanbridge's own file meta group (internal).
#ifndef SCANBRIDGE_PART10_WRITER_H
#define SCANBRIDGE_PART10_WRITER_H

#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcxfer.h>

class DcmDataset;
class DcmFileFormat;
class DcmMetaInfo;

// Identity every association and file of the library carries.
extern const char *const SB_IMPLEMENTATION_CLASS_UID;    // "2.25.208154020"
extern const char *const SB_IMPLEMENTATION_VERSION_NAME; // "QRVLINK_V0100"
extern const char *const SB_DEFAULT_SOURCE_AE;           // "ZANTIVEX"

// Transfer syntax of a writer format code: 2,3 implicit LE; 4 explicit LE;
// 6 big endian; 70/80/81/90 the JPEG family. EXS_Unknown otherwise.
E_TransferSyntax sbFormatCodeTransferSyntax(int formatCode);

// Fills meta with the library's group 0002 for ds: version 00 01, media
// storage SOP class/instance from (0008,0016)/(0008,0018) when present, the
// transfer syntax, the identity, and the source AE title (trailing spaces
// removed; "ZANTIVEX" when nothing is left or sourceAe is null). Any group
// 0002 element inside ds is removed. Group length (0002,0000) included.
bool sbBuildFileMeta(DcmMetaInfo *meta, DcmDataset *ds, E_TransferSyntax xfer,
                     const char *sourceAe, std::string *error);

// Writes file, its meta group as it stands, to a new file beside path, and
// renames that over path only once every byte has reached the disk (each
// write checked, then fsync and close); then syncs the folder, so that true
// means the file and its name are on stable storage. On a failure before the
// rename the new file is removed, a file at path is left as it was, and
// false returned with a message; when only the folder sync fails the new
// file is in place but false is returned all the same.
bool sbSaveReplacing(DcmFileFormat *file, const char *path, E_TransferSyntax xfer,
                     E_EncodingType encoding, E_GrpLenEncoding groupLength, std::string *error);

// Writes ds as a Part-10 file (preamble, "DICM", the meta above, the data set
// in xfer), replacing any file at path. Returns false with a message on any
// failure; a failed write leaves no partial file behind. ds itself is
// written, not a copy; it stays the caller's (its group 0002 elements are
// removed and its group lengths recalculated).
bool sbWritePart10(const char *path, DcmDataset *ds, E_TransferSyntax xfer,
                   std::string *error, const char *sourceAe = nullptr);

#endif
