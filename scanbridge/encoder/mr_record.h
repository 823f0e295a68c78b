// The MR image record the scanner console passes to EncBWMRToDcm. Plain
// layout, little-endian, natural alignment; texts are NUL-terminated within
// their fields. Shared by the encoder and the host program (no toolkit code).
#ifndef SCANBRIDGE_ENCODER_MR_RECORD_H
#define SCANBRIDGE_ENCODER_MR_RECORD_H

#include <cstddef>
#include <cstdint>

struct MrImageRecord {
  char softwareVersion[12];     //   0
  int32_t columns;              //  12
  int32_t rows;                 //  16
  int32_t bitsPerPixel;         //  20
  char patientName[20];         //  24 free text or DICOM person name
  int32_t patientIdNumber;      //  44
  char patientAge[4];           //  48 years, "Y" appended in place
  char patientSex[8];           //  52
  char stationName[20];         //  60 spaces removed in place
  char institutionName[50];     //  80
  char scanDateTime[18];        // 130 "yy/mm/dd hh:mm:ss"
  int32_t seriesNumber;         // 148
  float repetitionTime;         // 152 ms
  float echoTime;               // 156 ms
  int32_t studyNumber;          // 160
  int32_t imageNumber;          // 164
  int32_t imagesInAcquisition;  // 168
  int32_t acquisitionNumber;    // 172
  int32_t privateValueB;        // 176
  int32_t privateValueA;        // 180
  uint8_t unused184[16];        // 184
  float sliceThickness;         // 200 mm
  float sliceSpacing;           // 204 mm
  uint8_t unused208[12];        // 208
  int32_t windowWidth;          // 220
  int32_t windowCenter;         // 224
  uint8_t unused228[8];         // 228
  float pixelSpacing;           // 236 mm, rows and columns alike
  uint8_t unused240[8];         // 240
  int32_t bodyPartCode;         // 248
  int32_t orientationCode;      // 252
  uint8_t unused256[12];        // 256
  char seriesDescription[24];   // 268
  char privateText[10];         // 292
  char imagePosition[722];      // 302 "x\y\z"
  // 1024: the pixel matrix, row by row, little-endian samples of
  // (bitsPerPixel + 7) / 8 bytes. Allocated by the host with
  // new unsigned char[]; the library releases it with delete[] in every
  // outcome of the call, and the host must not use it afterwards.
  void *pixelData;
};

static_assert(sizeof(void *) == 8, "the record layout assumes 64-bit pointers");
static_assert(offsetof(MrImageRecord, columns) == 12, "layout");
static_assert(offsetof(MrImageRecord, patientName) == 24, "layout");
static_assert(offsetof(MrImageRecord, patientIdNumber) == 44, "layout");
static_assert(offsetof(MrImageRecord, patientAge) == 48, "layout");
static_assert(offsetof(MrImageRecord, stationName) == 60, "layout");
static_assert(offsetof(MrImageRecord, scanDateTime) == 130, "layout");
static_assert(offsetof(MrImageRecord, seriesNumber) == 148, "layout");
static_assert(offsetof(MrImageRecord, privateValueB) == 176, "layout");
static_assert(offsetof(MrImageRecord, privateValueA) == 180, "layout");
static_assert(offsetof(MrImageRecord, sliceThickness) == 200, "layout");
static_assert(offsetof(MrImageRecord, windowWidth) == 220, "layout");
static_assert(offsetof(MrImageRecord, pixelSpacing) == 236, "layout");
static_assert(offsetof(MrImageRecord, bodyPartCode) == 248, "layout");
static_assert(offsetof(MrImageRecord, seriesDescription) == 268, "layout");
static_assert(offsetof(MrImageRecord, privateText) == 292, "layout");
static_assert(offsetof(MrImageRecord, imagePosition) == 302, "layout");
static_assert(offsetof(MrImageRecord, pixelData) == 1024, "layout");
static_assert(sizeof(MrImageRecord) == 1032, "layout");

#endif
