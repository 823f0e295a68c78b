// Modality worklist requester (internal).
#ifndef SCANBRIDGE_WORKLIST_H
#define SCANBRIDGE_WORKLIST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

class DcmDataset;
struct T_ASC_RejectParameters;

// One worklist item: 31 NUL-terminated texts in fixed fields (3174 bytes).
struct WorkListInfo {
  unsigned char bytes[3174];
};

struct WorkListField {
  DcmTagKey tag;
  size_t offset;
  size_t width;
  bool scheduledStep;  // also asked inside the Scheduled Procedure Step Sequence
};
const std::vector<WorkListField> &sbWorkListFields();

// Query result codes.
enum : int { SB_WL_COMPLETE = 0, SB_WL_OTHER = 255 };
// Code for a final C-FIND response status: 0000 -> 0, A700 -> 1, A900 -> 2,
// Cxxx -> 3, FE00 -> 4, anything else 255.
int sbWorklistStatusCode(uint16_t status);
// Code for a rejected association: 3..9 permanent, 10..16 transient, 255 else.
int sbWorklistRejectCode(int result, int source, int reason);

// The request identifier from a key record (top-level keys plus the scheduled
// step keys inside a Scheduled Procedure Step Sequence item).
void sbWorklistIdentifier(const WorkListInfo &keys, DcmDataset *identifier);
// Parses a pending response identifier. False when Patient ID is missing or
// empty (the item is dropped).
bool sbWorklistParseItem(DcmDataset *identifier, WorkListInfo *item);

// Runs the query; items are appended in arrival order (at most maxItems).
int sbWorklistQuery(const char *callingAe, const char *calledAe, const char *host,
                    const char *port, const WorkListInfo &keys, std::vector<WorkListInfo> *items,
                    size_t maxItems = 10000);

int sbGetMyWorkList(const char *callingAe, const char *host, const char *port,
                    const char *calledAe, int32_t *count, void **records);

#endif
