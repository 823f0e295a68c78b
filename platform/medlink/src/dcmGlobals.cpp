#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dcmInternal.h"
#include "dcmJ2kCodec.h"

#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dcmtk/oflog/oflog.h"

namespace dcmSDK {

namespace {

std::atomic<dcmMsgCallback> gMsg{nullptr};
std::atomic<dcmLogCallback> gLog{nullptr};
std::atomic<dcmTextConvertCallback> gTextConvert{nullptr};
std::atomic<dcmReadFileCallback> gReadFile{nullptr};
std::atomic<dcmSavePngCallback> gSavePng{nullptr};

std::mutex gCodecMutex;
bool gCodecsRegistered = false;

std::mutex gPoolMutex;
std::vector<std::unique_ptr<DicomTags>>* gTagPool = nullptr;

}  // namespace

void setMsgCallback(dcmMsgCallback callback) { gMsg = callback; }
void setLogCallback(dcmLogCallback callback) { gLog = callback; }
void setgb2utf8Callback(dcmTextConvertCallback callback) { gTextConvert = callback; }
void setReadFileCallback(dcmReadFileCallback callback) { gReadFile = callback; }
void setSavePngCallback(dcmSavePngCallback callback) { gSavePng = callback; }

dcmSavePngCallback savePngCallback() { return gSavePng.load(); }
dcmMsgCallback msgCallback() { return gMsg.load(); }

void logLine(const char* format, ...)
{
    dcmLogCallback log = gLog.load();
    if (!log) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    log(line);
}

void registerCodecs()
{
    std::lock_guard<std::mutex> lock(gCodecMutex);
    if (gCodecsRegistered) return;
    // The layer reports through its own callbacks; DCMTK's console logger
    // would otherwise print a line for every odd file a scan meets.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    DcmRLEDecoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    registerJ2kDecoder();
    gCodecsRegistered = true;
}

namespace {

void unregisterCodecs()
{
    std::lock_guard<std::mutex> lock(gCodecMutex);
    if (!gCodecsRegistered) return;
    DcmRLEDecoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    unregisterJ2kDecoder();
    gCodecsRegistered = false;
}

// Tools and tests that end without dcmsdk_destroy still hand the decoders
// back to DCMTK before the process's globals go.
struct CodecsReleasedAtExit {
    ~CodecsReleasedAtExit() { unregisterCodecs(); }
} gCodecsReleasedAtExit;

}  // namespace

namespace {

std::mutex gDictionaryMutex;
std::thread gDictionaryThread;
bool gDictionaryStarted = false;
std::atomic<bool> gDictionaryLoaded{false};

void joinDictionaryThread()
{
    std::thread joining;
    {
        std::lock_guard<std::mutex> lock(gDictionaryMutex);
        joining = std::move(gDictionaryThread);
    }
    if (joining.joinable()) joining.join();
}

// A process that ends without dcmsdk_destroy still waits for the loader
// before DCMTK's globals go.
struct DictionaryJoinedAtExit {
    ~DictionaryJoinedAtExit() { joinDictionaryThread(); }
} gDictionaryJoinedAtExit;

}  // namespace

void loadDictionaryInBackground()
{
    std::lock_guard<std::mutex> lock(gDictionaryMutex);
    if (gDictionaryStarted) return;
    gDictionaryStarted = true;
    gDictionaryThread = std::thread([] {
        // The global dictionary loads itself under its own write lock on
        // first use; a reader on another thread waits for it.
        if (dcmDataDict.isDictionaryLoaded()) gDictionaryLoaded = true;
    });
}

bool dictionaryPreloaded() { return gDictionaryLoaded.load(); }

DicomTags* newPooledTagRecord()
{
    std::unique_ptr<DicomTags> record(new DicomTags());
    DicomTags* raw = record.get();
    std::lock_guard<std::mutex> lock(gPoolMutex);
    if (!gTagPool) gTagPool = new std::vector<std::unique_ptr<DicomTags>>();
    gTagPool->push_back(std::move(record));
    return raw;
}

void dcmsdk_destroy()
{
    joinDictionaryThread();
    shutdownNetwork();
    {
        std::lock_guard<std::mutex> lock(gPoolMutex);
        delete gTagPool;
        gTagPool = nullptr;
    }
    unregisterCodecs();
}

}  // namespace dcmSDK
