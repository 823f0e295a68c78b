// Shared pieces of the network classes: settings, the message callback,
// the texts handed to it, the per-object job thread and the transport layer
// that switches Nagle off on every association socket.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "medlink/DCM_MESSAGE.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/ofstd/ofcond.h"

class DcmDataset;
struct T_ASC_Association;

namespace dcmSDK {
namespace net {

// ACSE and DIMSE timeout in seconds: dcmSetNetworkTimeout, else the
// environment variable ORVEXA_DICOM_TIMEOUT read once, else 30. It bounds
// the wait for a TCP connection too (see ConnectAttempts).
int timeoutSeconds();

// DCMTK waits for a TCP connection at most one slice (its process-wide
// connection timeout, set from here): a peer that drops packets keeps
// DCMTK's connect until its timeout, and nothing else ends that wait.
constexpr int kConnectSliceSeconds = 1;

// The attempts of one association request. An attempt whose connection was
// not answered within its slice is made again (a fresh socket, so a fresh
// SYN) until the job's stop flag is raised or the network timeout has
// passed since the first: a stop ends a connecting job within a slice.
class ConnectAttempts {
public:
    // stop may be null (nothing stops the attempts but the timeout).
    explicit ConnectAttempts(const std::atomic<bool>* stop);
    // True when the request that failed with cond is to be made again.
    bool again(const OFCondition& cond) const;

private:
    const std::atomic<bool>* stop;
    std::chrono::steady_clock::time_point deadline;
};
// The called AE title for a peer: the given one without leading and
// trailing spaces, or the default for an empty one ("ANY-SCP" unless
// changed). Check it first with dcmIsValidAETitle.
std::string calledAETitle(const char* given);
// The text without leading and trailing spaces.
std::string trimAETitle(const char* text);
// Our own AE title, used as calling title by every client ("zantivex"
// until the storage service is given another).
std::string localAETitle();
void setLocalAETitle(const std::string& title);

// A port text as a TCP port; 0 when it is not a number in 1..65535.
unsigned short parsePort(const char* text);

// The transport layer that sets TCP_NODELAY on every socket it wraps; its
// connections let the kernel fill segments within a DIMSE message (writes
// that end inside one are sent with MSG_MORE, see PduWriteTracker).
DcmTransportLayer* nodelayLayer();
// The same, and each incoming PDU has to arrive whole within one network
// timeout from its first byte (for the storage service's associations).
DcmTransportLayer* pduDeadlineLayer();
// Bytes already read from the next socket that pduDeadlineLayer wraps on the
// calling thread: its connection hands them out before reading the socket.
void setReadAhead(std::string bytes);
void setNoDelay(int socket);
// The socket the layer wrapped last on the calling thread, -1 before.
int lastWrappedSocket();

// Follows the PDUs written on an association: whether the bytes so far stop
// inside a DIMSE message, so that more of it follows before anything is read
// (inside a PDU, or after a P-DATA-TF whose last PDV is not the message's
// last fragment).
class PduWriteTracker {
public:
    void advance(const unsigned char* data, size_t length);
    bool insideMessage() const;

private:
    unsigned char header[6] = {};
    size_t headerBytes = 0;
    uint64_t pduLeft = 0;  // bytes of the current PDU's body still to come
    unsigned char type = 0;
    unsigned char pdvHeader[6] = {};
    size_t pdvHeaderBytes = 0;
    uint64_t pdvLeft = 0;  // bytes of the current PDV's fragment still to come
    bool lastFragment = true;
};

// Checks the command sets in the bytes read on an association before DCMTK
// sees them. DCMTK parses a command set as its fragments arrive, nesting
// into any sequence it holds, so a peer could make it recurse without
// bound. A real command set is a flat list of group 0000 elements of
// defined length, a few hundred bytes long. The checker follows the
// P-DATA-TF PDUs and their PDV items, and walks the element headers
// (implicit VR little endian: tag, 32-bit length) of each command set,
// however its bytes are split across reads and fragments. It refuses a
// command set that holds an element of undefined length, an element that
// runs past the command set's end, or more than kMaxCommandBytes; and a
// P-DATA-TF whose PDV items do not fit it, as then the command bytes in it
// cannot be told. Data sets and every other PDU pass unchecked.
class CommandSetChecker {
public:
    static constexpr uint64_t kMaxCommandBytes = 16384;

    // Checks the next bytes read. False when they complete a refused
    // command set (reason() tells why); once false, false for good.
    bool advance(const unsigned char* data, size_t length);
    const char* reason() const { return failure; }

private:
    bool fail(const char* why);
    bool commandBytes(const unsigned char* data, size_t length, bool endsCommand);

    const char* failure = nullptr;
    unsigned char header[6] = {};
    size_t headerBytes = 0;
    uint64_t pduLeft = 0;  // bytes of the current PDU's body still to come
    unsigned char type = 0;
    unsigned char pdvHeader[6] = {};
    size_t pdvHeaderBytes = 0;
    uint64_t pdvLeft = 0;  // bytes of the current PDV's fragment still to come
    bool pdvCommand = false;
    bool pdvLast = false;
    uint64_t commandTotal = 0;  // bytes of the current command set so far
    unsigned char element[8] = {};
    size_t elementBytes = 0;  // of the current element's header
    uint64_t valueLeft = 0;   // bytes of the current element's value still to come
};

// Hands a text to the message callback.
void postMessage(unsigned int type, const std::string& text);
// Hands a new record to the message callback as type 3 (the receiver
// frees it with free()). Frees it when no callback is set.
void postRecord(DCM_MESSAGE* record);
// A zeroed record allocated with calloc, as the receiver frees it.
DCM_MESSAGE* allocRecord();

// Peer values inside "|", "," and "@" separated texts and "[...]" items.
std::string cleanField(const std::string& value);
// {"k1":"v1","k2":"v2"}; a double quote or backslash in a value becomes "'".
std::string flatJson(const std::vector<std::pair<std::string, std::string>>& members);

// The value of a response attribute as UTF-8 with trailing blanks and NULs
// removed (several values joined by "\"); empty when absent.
std::string datasetText(DcmDataset* dataset, unsigned short group, unsigned short element);
// Converts the text attributes of a data set to UTF-8 in place (by its
// Specific Character Set; Latin-1 when conversion is not possible).
void datasetToUtf8(DcmDataset* dataset);

// The peer's AE title as the association acknowledged it.
std::string respondingAETitle(T_ASC_Association* assoc);

// The store's hash key of a text: 64-bit FNV-1a folded to 32 bits, decimal.
std::string hashKeyText(const std::string& text);

// Joins folder and name with one "/".
std::string joinPath(const std::string& folder, const std::string& name);
// Creates the folder and its parents; true when it exists afterwards.
bool makeFolders(const std::string& folder);
// Removes a folder tree (no links followed).
void removeTree(const std::string& path);

// One thread per network object, running its jobs in the order queued.
// The thread starts with the first job.
class JobQueue {
public:
    explicit JobQueue(std::atomic<bool>& ownerStop);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // False once the queue was shut down.
    bool post(std::function<void()> job);
    // True while a job runs or waits.
    bool busy();
    // Raises the owner's stop flag, drops the waiting jobs, waits for the
    // running one and joins the thread. Idempotent.
    void shutdown();

private:
    void loop();

    std::atomic<bool>& stop;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::thread worker;
    bool running = false;
    bool closed = false;
};

// Objects that dcmsdk_destroy stops.
void registerShutdown(void* key, std::function<void()> stop);
void unregisterShutdown(void* key);

}  // namespace net
}  // namespace dcmSDK
