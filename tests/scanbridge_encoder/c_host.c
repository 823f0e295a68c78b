/* A scanner console written in C: fills an MR image record through the
 * public header alone, allocates the pixels as the header asks and encodes
 * one 12-bit image. Usage: scanbridge_c_host OUT.dcm
 * Prints "result=<n>" and the two record fields the call changes. */
#include <stdio.h>
#include <string.h>

#include "scanbridge.h"

static void setText(char *field, size_t width, const char *text) {
  memset(field, 0, width);
  strncpy(field, text, width - 1);
}

int main(int argc, char **argv) {
  MrImageRecord record;
  unsigned char *pixels;
  size_t x, y;
  int32_t result;
  const int32_t rows = 64, columns = 80;

  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.dcm\n", argv[0]);
    return 2;
  }
  memset(&record, 0, sizeof record);
  setText(record.softwareVersion, sizeof record.softwareVersion, "C1.0");
  record.columns = columns;
  record.rows = rows;
  record.bitsPerPixel = 12;
  setText(record.patientName, sizeof record.patientName, "Jane Q. Doe");
  record.patientIdNumber = 4711;
  setText(record.patientAge, sizeof record.patientAge, "37");
  setText(record.patientSex, sizeof record.patientSex, "F");
  setText(record.stationName, sizeof record.stationName, "MR C 1");
  setText(record.institutionName, sizeof record.institutionName, "C Host Clinic");
  setText(record.scanDateTime, sizeof record.scanDateTime, "24/03/05 09:08:07");
  record.seriesNumber = 3;
  record.repetitionTime = 450.0f;
  record.echoTime = 12.0f;
  record.studyNumber = 21;
  record.imageNumber = 1;
  record.imagesInAcquisition = 1;
  record.acquisitionNumber = 1;
  record.sliceThickness = 4.0f;
  record.sliceSpacing = 5.0f;
  record.windowWidth = 4095;
  record.windowCenter = 2048;
  record.pixelSpacing = 0.5f;
  record.bodyPartCode = 0;
  record.orientationCode = 1;
  setText(record.seriesDescription, sizeof record.seriesDescription, "T1 AX");
  setText(record.privateText, sizeof record.privateText, "C");
  setText(record.imagePosition, sizeof record.imagePosition, "-20\\-16\\0");

  /* Two bytes per 12-bit sample, little-endian: a diagonal ramp. */
  pixels = (unsigned char *)SbNewPixelBuffer((size_t)rows * (size_t)columns * 2u);
  if (!pixels) return 1;
  for (y = 0; y < (size_t)rows; ++y) {
    for (x = 0; x < (size_t)columns; ++x) {
      const unsigned v = (unsigned)((x + y) * 4095u / (size_t)(rows + columns - 2));
      pixels[(y * (size_t)columns + x) * 2] = (unsigned char)(v & 0xff);
      pixels[(y * (size_t)columns + x) * 2 + 1] = (unsigned char)(v >> 8);
    }
  }
  record.pixelData = pixels; /* the library's from here on */

  result = EncBWMRToDcm(&record, argv[1]);
  printf("result=%d\n", (int)result);
  printf("age=%.4s\n", record.patientAge);
  printf("station=%.20s\n", record.stationName);
  printf("record=%u\n", (unsigned)sizeof(MrImageRecord));
  return result == 1 ? 0 : 1;
}
