// sbhost: loads libscanbridge with dlopen and calls one export per
// subcommand, printing "result=<n>" and the outputs. The library path comes
// from SBHOST_LIB, else the build's own copy.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/sbhost.h"
#include "scanbridge.h"

namespace {

void *gLib = nullptr;
std::mutex gPrintLock;

template <typename F>
F sym(const char *name) {
  void *p = dlsym(gLib, name);
  if (!p) {
    std::fprintf(stderr, "sbhost: missing export %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(p);
}

int usage() {
  std::fprintf(stderr,
               "usage: sbhost store CALLED HOST PORT FILE\n"
               "       sbhost worklist CALLING HOST PORT CALLED\n"
               "       sbhost serve SECONDS OUTDIR [--keep-path] [--second] [--until FILE] [--linger FILE]\n"
               "       sbhost encode RECORD.txt OUT.dcm\n"
               "       sbhost print HOST PORT CALLING CALLED PATHS COPIES FORMAT PRIO MEDIUM DEST "
               "ORIENT SIZE MAG POL\n"
               "       sbhost printparam CALLED HOST PORT\n"
               "       sbhost adddir DICOMDIR FILE\n"
               "       sbhost abuse DICOM_FILE\n");
  return 2;
}

int cmdStore(int argc, char **argv) {
  if (argc != 6) return usage();
  auto fn = sym<decltype(&StoreToServer)>("StoreToServer");
  std::printf("result=%d\n", fn(argv[2], argv[3], argv[4], argv[5]));
  return 0;
}

int cmdWorklist(int argc, char **argv) {
  if (argc != 6) return usage();
  auto fn = sym<decltype(&GetMyWorkList)>("GetMyWorkList");
  int32_t count = -1;
  void *records = reinterpret_cast<void *>(1);
  const int result = fn(argv[2], argv[3], argv[4], argv[5], &count, &records);
  std::printf("result=%d\n", result);
  std::printf("count=%d\n", count);
  if (records == nullptr) std::printf("records=null\n");
  const WorkListRecord *r = static_cast<const WorkListRecord *>(records);
  for (int i = 0; result == 1 && r && i < count; ++i)
    std::printf("%s|%s|%s|%s|%s|%s\n", r[i].patientName, r[i].patientId, r[i].patientSex,
                r[i].birthDate, r[i].requestedProcedureId, r[i].otherPatientIds);
  std::free(records);
  return 0;
}

std::string gOutDir;
bool gKeepPath = false;
std::atomic<int> gReceived{0};

int onImage(const char *tag, char *path, ScpParams *block) {
  if (!gKeepPath) {
    const int k = ++gReceived;
    std::snprintf(path, 272, "%s/recv-%d.dcm", gOutDir.c_str(), k);
  }
  std::lock_guard<std::mutex> guard(gPrintLock);
  std::printf("%s %s from %s\n", tag, path, block ? block->peerAddress : "?");
  std::fflush(stdout);
  return 1;
}
int onImageFirst(char *path, void *, ScpParams *block) { return onImage("received", path, block); }
int onImageSecond(char *path, void *, ScpParams *block) {
  return onImage("received-by-second", path, block);
}

int cmdServe(int argc, char **argv) {
  if (argc < 4) return usage();
  const int seconds = std::atoi(argv[2]);
  gOutDir = argv[3];
  bool second = false;
  const char *until = nullptr;  // ends early once this file exists
  // After the stop, the process stays until this file exists (at most
  // 120 s): associations running at the stop go on to their end, and the
  // process's end would cut them. It then ends without its exit handlers:
  // an association that outlived the stop ran on a thread nobody joins,
  // and the libraries' static objects must not be destroyed under it.
  const char *linger = nullptr;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-path") == 0) gKeepPath = true;
    else if (std::strcmp(argv[i], "--second") == 0) second = true;
    else if (std::strcmp(argv[i], "--until") == 0 && i + 1 < argc) until = argv[++i];
    else if (std::strcmp(argv[i], "--linger") == 0 && i + 1 < argc) linger = argv[++i];
    else return usage();
  }
  auto begin = sym<decltype(&BeginSVRSCP)>("BeginSVRSCP");
  auto term = sym<decltype(&TermSVRSCP)>("TermSVRSCP");
  ScpParams *block = begin(&onImageFirst);
  {
    std::lock_guard<std::mutex> guard(gPrintLock);
    if (!block) std::printf("begin=null\n");
    else std::printf("started stopflag=%d\n", static_cast<int>(block->stopFlag));
    std::fflush(stdout);
  }
  if (!block) return 1;
  ScpParams *other = nullptr;
  if (second) {
    other = begin(&onImageSecond);
    std::lock_guard<std::mutex> guard(gPrintLock);
    if (!other) std::printf("second begin=null\n");
    else std::printf("second started stopflag=%d\n", static_cast<int>(other->stopFlag));
    std::fflush(stdout);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end && !(until && access(until, F_OK) == 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The block is released by TermSVRSCP: read the flag before.
  if (other) {
    const int flag = other->stopFlag;
    const int r = term(other);
    std::lock_guard<std::mutex> guard(gPrintLock);
    std::printf("second stopflag=%d term=%d\n", flag, r);
  }
  const int flag = block->stopFlag;
  const int r = term(block);
  {
    std::lock_guard<std::mutex> guard(gPrintLock);
    std::printf("stopflag=%d term=%d\n", flag, r);
    std::printf("termnull=%d\n", term(nullptr));
    std::fflush(stdout);
  }
  if (linger) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit && access(linger, F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  return 0;
}

int cmdPrint(int argc, char **argv) {
  if (argc != 16) return usage();
  auto fn = sym<decltype(&PrintImageToServer)>("PrintImageToServer");
  const int result = fn("", argv[2], argv[3], argv[4], argv[5], argv[6], std::atoi(argv[7]),
                        argv[8], std::atoi(argv[9]), std::atoi(argv[10]), std::atoi(argv[11]),
                        std::atoi(argv[12]), std::atoi(argv[13]), std::atoi(argv[14]),
                        std::atoi(argv[15]));
  std::printf("result=%d\n", result);
  return 0;
}

int cmdPrintParam(int argc, char **argv) {
  if (argc != 5) return usage();
  PrintParams p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.calledAe, sizeof p.calledAe, "%s", argv[2]);
  std::snprintf(p.host, sizeof p.host, "%s", argv[3]);
  std::snprintf(p.port, sizeof p.port, "%s", argv[4]);
  auto fn = sym<decltype(&GetPrintParam)>("GetPrintParam");
  std::printf("result=%d\n", fn(&p));
  return 0;
}

int cmdAddDir(int argc, char **argv) {
  if (argc != 4) return usage();
  auto fn = sym<decltype(&AddToDCMDir)>("AddToDCMDir");
  std::printf("result=%d\n", fn(argv[2], argv[3]));
  return 0;
}

// Every export called with null pointers and over-long texts; one line
// "<case> result=<n>" per call. DICOM_FILE is a readable image.
int cmdAbuse(int argc, char **argv) {
  if (argc != 3) return usage();
  const char *file = argv[2];
  const std::string longText(100000, 'A');
  const char *huge = longText.c_str();
  auto report = [](const char *name, long result) {
    std::printf("%s result=%ld\n", name, result);
    std::fflush(stdout);
  };
  auto enc = sym<decltype(&EncBWMRToDcm)>("EncBWMRToDcm");
  auto store = sym<decltype(&StoreToServer)>("StoreToServer");
  auto begin = sym<decltype(&BeginSVRSCP)>("BeginSVRSCP");
  auto term = sym<decltype(&TermSVRSCP)>("TermSVRSCP");
  auto print = sym<decltype(&PrintImageToServer)>("PrintImageToServer");
  auto printParam = sym<decltype(&GetPrintParam)>("GetPrintParam");
  auto worklist = sym<decltype(&GetMyWorkList)>("GetMyWorkList");
  auto addDir = sym<decltype(&AddToDCMDir)>("AddToDCMDir");

  MrImageRecord record;
  auto freshRecord = [&record](bool pixels) {
    std::memset(&record, 0, sizeof record);
    record.rows = 4;
    record.columns = 4;
    record.bitsPerPixel = 12;
    std::memset(record.patientName, 'N', sizeof record.patientName);  // no terminator
    std::memset(record.imagePosition, '1', sizeof record.imagePosition);
    record.pixelData = pixels ? SbNewPixelBuffer(4 * 4 * 2) : nullptr;
    if (record.pixelData) std::memset(record.pixelData, 0, 4 * 4 * 2);
  };
  report("encode-null-record-null-path", enc(nullptr, nullptr));
  report("encode-null-record", enc(nullptr, "abuse.dcm"));
  freshRecord(false);
  report("encode-null-pixels", enc(&record, "abuse.dcm"));
  freshRecord(true);
  report("encode-null-path", enc(&record, nullptr));
  freshRecord(true);
  report("encode-empty-path", enc(&record, ""));
  freshRecord(true);
  report("encode-long-path", enc(&record, huge));
  freshRecord(true);
  record.rows = -5;
  report("encode-negative-rows", enc(&record, "abuse.dcm"));

  report("store-all-null", store(nullptr, nullptr, nullptr, nullptr));
  report("store-null-host", store("PEER", nullptr, "104", file));
  report("store-long-called", store(huge, "127.0.0.1", "104", file));
  report("store-long-host", store("PEER", huge, "104", file));
  report("store-long-port", store("PEER", "127.0.0.1", huge, file));
  report("store-port-out-of-range", store("PEER", "127.0.0.1", "99999999999999999999", file));
  report("store-long-path", store("PEER", "127.0.0.1", "104", huge));

  ScpParams notOurs;
  std::memset(&notOurs, 0, sizeof notOurs);
  report("term-null", term(nullptr));
  report("term-foreign-block", term(&notOurs));
  ScpParams *block = begin(nullptr);
  report("begin-null-callback", block != nullptr);
  report("term-that-block", term(block));
  report("term-that-block-again", term(block));

  report("print-all-null", print(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr,
                                 0, 0, 0, 0, 0, 0, 0));
  report("print-long-texts", print(huge, huge, huge, huge, huge, huge, 1, huge, 0, 0, 0, 0, 0, 0,
                                   0));
  report("print-long-port", print("", "127.0.0.1", huge, "ME", "PRINTER", "a.bmp,", 1,
                                  "STANDARD\\1,1", 0, 0, 0, 0, 0, 0, 0));
  report("printparam-null", printParam(nullptr));
  PrintParams unterminated;
  std::memset(&unterminated, '9', sizeof unterminated);
  report("printparam-unterminated", printParam(&unterminated));

  int32_t count = -1;
  void *records = nullptr;
  report("worklist-all-null", worklist(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  report("worklist-null-outputs", worklist("ME", "127.0.0.1", "104", "WL", nullptr, nullptr));
  report("worklist-long-texts", worklist(huge, huge, huge, huge, &count, &records));
  std::free(records);

  report("adddir-all-null", addDir(nullptr, nullptr));
  report("adddir-null-file", addDir("DICOMDIR", nullptr));
  report("adddir-empty", addDir("", ""));
  report("adddir-long", addDir(huge, huge));
  report("adddir-long-file", addDir("DICOMDIR", huge));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return usage();
  const char *libPath = std::getenv("SBHOST_LIB");
  if (!libPath || !*libPath) libPath = SBHOST_DEFAULT_LIB;
  gLib = dlopen(libPath, RTLD_NOW | RTLD_LOCAL);
  if (!gLib) {
    std::fprintf(stderr, "sbhost: cannot load %s: %s\n", libPath, dlerror());
    return 2;
  }
  const std::string cmd = argv[1];
  int rc;
  if (cmd == "store") rc = cmdStore(argc, argv);
  else if (cmd == "worklist") rc = cmdWorklist(argc, argv);
  else if (cmd == "serve") rc = cmdServe(argc, argv);
  else if (cmd == "print") rc = cmdPrint(argc, argv);
  else if (cmd == "printparam") rc = cmdPrintParam(argc, argv);
  else if (cmd == "adddir") rc = cmdAddDir(argc, argv);
  else if (cmd == "abuse") rc = cmdAbuse(argc, argv);
  else if (cmd == "encode") {
    rc = sbhostEncode(argc - 1, argv + 1, gLib);
  } else {
    rc = usage();
  }
  std::fflush(stdout);
  // The library is left loaded: service threads of a failed stop may remain.
  return rc;
}
