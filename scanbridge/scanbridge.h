/*
 * scanbridge: DICOM bridge for the MR scanner console.
 *
 * Plain C interface. Every integer is 32 bits. No export throws; every
 * failure is a result value.
 *
 * Memory handed to the host:
 *  - the ScpParams block returned by BeginSVRSCP, released by TermSVRSCP;
 *  - the record array of GetMyWorkList, allocated with malloc(): the host
 *    releases it with free().
 *
 * The background service accepts connections on one thread and negotiates
 * each on a thread of its own. At most 64 connections (16 from one peer
 * address) wait for negotiation; past that the oldest waiting one is closed.
 * Received images are checked before they are parsed: data sets nested
 * deeper than 64 sequence levels, with lengths beyond their bytes, with more
 * than 500,000 items, larger than 512 MiB, or whose pixel description does
 * not fit their Pixel Data get a failure status (C000/C001, A700 for size)
 * and are neither passed to the callback nor written; the reason goes to
 * standard error. The images being received and saved at once, by every
 * service of the process, hold at most 1 GiB (a fixed limit, each image
 * counted by its encoded size from its first byte until it is written; while
 * it is parsed its bytes are held twice for a moment): a store past that gets
 * A700 and is dropped. AddToDCMDir checks both files the same way. The data sets
 * in the answers of worklist and print peers are checked the same way too: a
 * refused answer fails GetMyWorkList (result 0) or the print step it
 * answers, with the reason on standard error.
 *
 * Process-wide effects of the first call into the library: SIGPIPE is set to
 * SIG_IGN by the DICOM network layer, peer addresses are never resolved by
 * name, and DCMTK's dcmdata/dcmnet loggers are set to ERROR.
 *
 * Settings (environment variables, read when first needed):
 *   SCANBRIDGE_PORT             service port (default "104")
 *   SCANBRIDGE_IMAGE_DIR        folder for images whose path the callback
 *                               leaves untouched (default "scanbridge-images",
 *                               relative to the working directory); they are
 *                               written to <folder>/1.dcm
 *   SCANBRIDGE_ALLOWED_PEERS    comma-separated calling AE titles or dotted
 *                               peer addresses the service accepts; empty
 *                               (the default) means any
 *   SCANBRIDGE_CHECK_CALLED_AE  "1": the service accepts only associations
 *                               whose called AE title is the block's
 *                               localAe ("myaet" unless the host writes
 *                               another), and refuses the others
 *                               permanently with the reason "called AE
 *                               title not recognised". Unset or "0" (the
 *                               default): any called AE title is accepted
 *   SCANBRIDGE_MAX_ASSOCIATIONS concurrent associations per service (64)
 *   SCANBRIDGE_CONNECT_TIMEOUT  client connect timeout, seconds (10)
 *   SCANBRIDGE_ACSE_TIMEOUT     association timeout, seconds (30): a client's
 *                               wait for the answer to its request, and the
 *                               service's wait for a connected peer's
 *                               request (a peer silent that long is closed)
 *   SCANBRIDGE_DIMSE_TIMEOUT    client message timeout, seconds (60)
 */
#ifndef SCANBRIDGE_H
#define SCANBRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SCANBRIDGE_BUILDING)
#define SB_EXPORT __attribute__((visibility("default")))
#else
#define SB_EXPORT
#endif

typedef struct ScpParams ScpParams;

/* Called once per received MR image on an association thread, possibly on
 * several threads at once. path272 holds "c:\1.dcm" on entry; the host may
 * write the full path (at most 271 characters) where the image is stored.
 * dataset is only valid during the call. The result is ignored. */
typedef int (*ScpImageCallback)(char *path272, void *dataset, ScpParams *block);

/* The parameter block of one background service (864 bytes). */
struct ScpParams {
  void *callbackSlot;       /* 0: the library's forwarding function */
  int32_t lastSocket;       /* 8: most recently accepted connection */
  int32_t stopFlag;         /* 12: 1 asks the service to end; 1 when it could not listen */
  char imageFolder[260];    /* 16: "c:\dicom\imagedir\", for the host */
  char localAe[256];        /* 276: "myaet"; compared with the called AE
                                   title only under SCANBRIDGE_CHECK_CALLED_AE.
                                   The host may write another title (at most
                                   16 characters) before peers connect */
  char port[270];           /* 532: "104" (the service listens on SCANBRIDGE_PORT) */
  char peerAddress[54];     /* 802: dotted address of the most recent peer */
  char reserved[8];         /* 856 */
};

/* One worklist item handed to the host (441 bytes). */
typedef struct WorkListRecord {
  char patientName[20];
  char patientId[20];
  char patientSex[6];
  char birthDate[20];
  char requestedProcedureId[100];
  char otherPatientIds[275];
} WorkListRecord;

/* Printer address for GetPrintParam (80 bytes); each field is read up to
 * its NUL or its 20th byte. */
typedef struct PrintParams {
  char unused[20];
  char calledAe[20];
  char host[20];
  char port[20];
} PrintParams;

/* The MR image record of EncBWMRToDcm (1032 bytes, little-endian, natural
 * alignment, 64-bit pointer). Texts are NUL-terminated within their fields.
 * The call changes two fields in place: patientAge gains "Y" (ages of one or
 * two characters) and stationName loses its spaces.
 *
 * Ownership of pixelData: the buffer passes to the library with the call.
 * The library releases it with the C++ run-time's array delete
 * (operator delete[]) in every outcome, success or failure, including a null
 * outPath or a record it refuses; the host neither uses nor frees it after
 * the call. The host must therefore allocate it with the C++ run-time's array
 * new (operator new[]):
 *  - a C++ host: new unsigned char[bytes] (or SbNewPixelBuffer);
 *  - a C host: SbNewPixelBuffer(bytes) below, which calls the C++ run-time's
 *    nothrow operator new[] by its ABI name, and link the program with the
 *    C++ run-time (-lstdc++). malloc() is not allowed: memory from malloc()
 *    released by delete[] is undefined behaviour (and a fault under
 *    AddressSanitizer).
 * A record with no pixel buffer, rows or columns outside 1..65535 or
 * bitsPerPixel outside 1..16 is refused (result 0). The buffer holds the
 * rows row by row, samples of (bitsPerPixel + 7) / 8 bytes, little-endian:
 * (bitsPerPixel + 7) / 8 * rows * columns bytes at least. */
typedef struct MrImageRecord {
  char softwareVersion[12];     /*    0 */
  int32_t columns;              /*   12 */
  int32_t rows;                 /*   16 */
  int32_t bitsPerPixel;         /*   20 */
  char patientName[20];         /*   24 free text or DICOM person name */
  int32_t patientIdNumber;      /*   44 */
  char patientAge[4];           /*   48 years, "Y" appended in place */
  char patientSex[8];           /*   52 */
  char stationName[20];         /*   60 spaces removed in place */
  char institutionName[50];     /*   80 */
  char scanDateTime[18];        /*  130 "yy/mm/dd hh:mm:ss" */
  int32_t seriesNumber;         /*  148 */
  float repetitionTime;         /*  152 ms */
  float echoTime;               /*  156 ms */
  int32_t studyNumber;          /*  160 */
  int32_t imageNumber;          /*  164 */
  int32_t imagesInAcquisition;  /*  168 */
  int32_t acquisitionNumber;    /*  172 */
  int32_t privateValueB;        /*  176 */
  int32_t privateValueA;        /*  180 */
  uint8_t unused184[16];        /*  184 */
  float sliceThickness;         /*  200 mm */
  float sliceSpacing;           /*  204 mm */
  uint8_t unused208[12];        /*  208 */
  int32_t windowWidth;          /*  220 */
  int32_t windowCenter;         /*  224 */
  uint8_t unused228[8];         /*  228 */
  float pixelSpacing;           /*  236 mm, rows and columns alike */
  uint8_t unused240[8];         /*  240 */
  int32_t bodyPartCode;         /*  248 0 HEAD .. 6 EXTREMITY, else UNKNOW */
  int32_t orientationCode;      /*  252 1 transverse, 2 sagittal, 3 coronal */
  uint8_t unused256[12];        /*  256 */
  char seriesDescription[24];   /*  268 */
  char privateText[10];         /*  292 */
  char imagePosition[722];      /*  302 "x\y\z" */
  void *pixelData;              /* 1024 see the ownership rule above */
} MrImageRecord;

/* Encodes the MrImageRecord at mrImageRecord as an MR Image Storage file at
 * outPath. 1 written, 0 not written. The pixel buffer is released in every
 * outcome (see MrImageRecord). */
SB_EXPORT int32_t EncBWMRToDcm(void *mrImageRecord, const char *outPath);
SB_EXPORT int32_t StoreToServer(const char *calledAe, const char *host,
                                const char *port, const char *path);
SB_EXPORT ScpParams *BeginSVRSCP(ScpImageCallback cb);
SB_EXPORT int32_t TermSVRSCP(ScpParams *block);
/* Prints the bitmaps of imagePaths ("a.bmp,b.bmp,": every path followed by a
 * comma) on one film. Option values outside their tables are left out, so
 * the printer's defaults apply. Uncompressed bottom-up bitmaps of 8, 24 or 32
 * bits are printed; other files are skipped and keep their image position.
 * Printer failure statuses fail the film (-38); warnings are reported and the
 * job goes on. Operator notices are lines "DICOMERROR: <text>" on standard
 * error. Results: 1, -16 no association, -18 print class refused, -38 film
 * failed, -40 / -44 film box / session not deleted, -999 unexpected. */
SB_EXPORT int32_t PrintImageToServer(const char *reserved, const char *host,
                                     const char *port, const char *callingAe,
                                     const char *calledAe, const char *imagePaths,
                                     int32_t copies, const char *imageDisplayFormat,
                                     int32_t priority, int32_t medium,
                                     int32_t destination, int32_t orientation,
                                     int32_t filmSize, int32_t magnification,
                                     int32_t polarity);
/* 1 when the printer accepted the Printer Configuration Retrieval context
 * (its answer to the configuration request is not passed on), else 0. */
SB_EXPORT int32_t GetPrintParam(void *printParams80);
/* records441: set to NULL on entry; on success *count is set and, when it is
 * above 0, *records441 points to count WorkListRecords from malloc(). */
SB_EXPORT int32_t GetMyWorkList(const char *callingAe, const char *host,
                                const char *port, const char *calledAe,
                                int32_t *count, void **records441);
/* Lists filePath, which must lie in the DICOMDIR's folder or below it, in the
 * DICOMDIR at dicomdirPath. A new DICOMDIR is written only where no file
 * exists; an existing file that is not a DICOMDIR, or cannot be updated, is
 * left as it was and 0 returned. The file is replaced through a temporary
 * file in the same folder. Calls on one DICOMDIR take turns, from any thread
 * or process: each holds an exclusive flock(2) of the DICOMDIR's folder from
 * its read to its rename (0 when the folder cannot be locked). */
SB_EXPORT int32_t AddToDCMDir(const char *dicomdirPath, const char *filePath);

#ifdef __cplusplus
}
#endif

/* A pixel buffer that EncBWMRToDcm may release: the C++ run-time's nothrow
 * array new. Null when memory runs out. */
#ifdef __cplusplus
#include <new>
static inline void *SbNewPixelBuffer(size_t bytes) {
  return new (std::nothrow) unsigned char[bytes];
}
#else
/* operator new[](size_t, const std::nothrow_t &) and std::nothrow, by their
 * C++ ABI names; the program links the C++ run-time (-lstdc++). */
extern void *_ZnamRKSt9nothrow_t(size_t, const void *);
extern const char _ZSt7nothrow;
static inline void *SbNewPixelBuffer(size_t bytes) {
  return _ZnamRKSt9nothrow_t(bytes, &_ZSt7nothrow);
}
#endif

#endif
