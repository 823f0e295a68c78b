// sbhost encode RECORD.txt OUT.dcm: fills an MR image record from key=value
// lines, gives it a ramp of pixels, calls EncBWMRToDcm and prints the result
// and the two record fields the call changes.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "scanbridge.h"
#include "host/sbhost.h"

namespace {

using EncodeFn = int (*)(void *, const char *);

template <size_t N>
void SetText(char (&field)[N], const std::string &value) {
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), value.size() < N - 1 ? value.size() : N - 1);
}

bool ParseInt(const std::string &value, int32_t *out) {
  char *end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool ParseFloat(const std::string &value, float *out) {
  char *end = nullptr;
  const float v = std::strtof(value.c_str(), &end);
  if (end == value.c_str() || *end) return false;
  *out = v;
  return true;
}

bool SetField(MrImageRecord &r, const std::string &key, const std::string &value) {
  struct IntField { const char *name; int32_t MrImageRecord::*member; };
  struct FloatField { const char *name; float MrImageRecord::*member; };
  static const IntField kInts[] = {
      {"columns", &MrImageRecord::columns},
      {"rows", &MrImageRecord::rows},
      {"bitsPerPixel", &MrImageRecord::bitsPerPixel},
      {"patientIdNumber", &MrImageRecord::patientIdNumber},
      {"seriesNumber", &MrImageRecord::seriesNumber},
      {"studyNumber", &MrImageRecord::studyNumber},
      {"imageNumber", &MrImageRecord::imageNumber},
      {"imagesInAcquisition", &MrImageRecord::imagesInAcquisition},
      {"acquisitionNumber", &MrImageRecord::acquisitionNumber},
      {"privateValueA", &MrImageRecord::privateValueA},
      {"privateValueB", &MrImageRecord::privateValueB},
      {"windowWidth", &MrImageRecord::windowWidth},
      {"windowCenter", &MrImageRecord::windowCenter},
      {"bodyPartCode", &MrImageRecord::bodyPartCode},
      {"orientationCode", &MrImageRecord::orientationCode},
  };
  static const FloatField kFloats[] = {
      {"repetitionTime", &MrImageRecord::repetitionTime},
      {"echoTime", &MrImageRecord::echoTime},
      {"sliceThickness", &MrImageRecord::sliceThickness},
      {"sliceSpacing", &MrImageRecord::sliceSpacing},
      {"pixelSpacing", &MrImageRecord::pixelSpacing},
  };
  for (const IntField &f : kInts)
    if (key == f.name) return ParseInt(value, &(r.*f.member));
  for (const FloatField &f : kFloats)
    if (key == f.name) return ParseFloat(value, &(r.*f.member));
  if (key == "softwareVersion") SetText(r.softwareVersion, value);
  else if (key == "patientName") SetText(r.patientName, value);
  else if (key == "patientAge") SetText(r.patientAge, value);
  else if (key == "patientSex") SetText(r.patientSex, value);
  else if (key == "stationName") SetText(r.stationName, value);
  else if (key == "institutionName") SetText(r.institutionName, value);
  else if (key == "scanDateTime") SetText(r.scanDateTime, value);
  else if (key == "seriesDescription") SetText(r.seriesDescription, value);
  else if (key == "privateText") SetText(r.privateText, value);
  else if (key == "imagePosition") SetText(r.imagePosition, value);
  else return false;
  return true;
}

// A horizontal ramp over the stored bits, little-endian samples.
unsigned char *RampPixels(const MrImageRecord &r) {
  if (r.rows < 1 || r.columns < 1 || r.bitsPerPixel < 1) return nullptr;
  const size_t bytesPerSample = (static_cast<size_t>(r.bitsPerPixel) + 7) / 8;
  const size_t bytes = bytesPerSample * static_cast<size_t>(r.rows) * r.columns;
  if (bytes > (size_t{1} << 28)) return nullptr;
  auto *pixels = new unsigned char[bytes];
  const unsigned long maxValue =
      r.bitsPerPixel >= 32 ? 0xffffffffUL : (1UL << r.bitsPerPixel) - 1;
  for (int32_t y = 0; y < r.rows; ++y) {
    for (int32_t x = 0; x < r.columns; ++x) {
      const unsigned long v = r.columns > 1 ? x * maxValue / (r.columns - 1) : 0;
      unsigned char *p = pixels + (static_cast<size_t>(y) * r.columns + x) * bytesPerSample;
      for (size_t b = 0; b < bytesPerSample; ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
    }
  }
  return pixels;
}

}  // namespace

int sbhostEncode(int argc, char **argv, void *lib) {
  if (argc > 0 && std::strcmp(argv[0], "encode") == 0) {
    --argc;
    ++argv;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: sbhost encode RECORD.txt OUT.dcm\n");
    return 2;
  }
  auto encode = reinterpret_cast<EncodeFn>(dlsym(lib, "EncBWMRToDcm"));
  if (!encode) {
    std::fprintf(stderr, "sbhost: EncBWMRToDcm not found\n");
    return 2;
  }
  std::ifstream in(argv[0]);
  if (!in) {
    std::fprintf(stderr, "sbhost: cannot read %s\n", argv[0]);
    return 2;
  }
  MrImageRecord record;
  std::memset(&record, 0, sizeof record);
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !SetField(record, line.substr(0, eq), line.substr(eq + 1))) {
      std::fprintf(stderr, "sbhost: %s:%d: bad record line: %s\n", argv[0], lineNumber,
                   line.c_str());
      return 2;
    }
  }
  record.pixelData = RampPixels(record);  // the library releases it
  const int result = encode(&record, argv[1]);
  std::printf("result=%d\n", result);
  std::printf("age=%.*s\n", static_cast<int>(sizeof record.patientAge), record.patientAge);
  std::printf("station=%.*s\n", static_cast<int>(sizeof record.stationName), record.stationName);
  return 0;
}
