#include "netCommon.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "dcmInternal.h"
#include "medlink/dcmNetwork.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dul.h"

namespace dcmSDK {

namespace {

std::mutex gSettingsMutex;
int gTimeout = -1;
std::string gDefaultCalled = "ANY-SCP";
std::string gLocalAE = "zantivex";

std::mutex gShutdownMutex;
std::map<void*, std::function<void()>>* gShutdown = nullptr;

thread_local int tLastSocket = -1;
thread_local std::string tReadAhead;

// The peer's address as "host:port" for a log line.
std::string peerOf(int socket)
{
    sockaddr_storage address = {};
    socklen_t size = sizeof(address);
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        if (address.ss_family == AF_INET) {
            const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
            port = ntohs(in->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
            port = ntohs(in6->sin6_port);
        }
    }
    return std::string(host) + ":" + std::to_string(port);
}

// Passes the n bytes just read on the socket through the connection's
// command set checker. False when the read has to fail instead: the bytes
// complete a command set DCMTK must not parse (the reason is logged the
// first time), and every read after that. errno then tells DCMTK the
// connection is broken.
bool commandsPass(net::CommandSetChecker& checker, int socket, const void* buf, ssize_t n)
{
    if (!checker.reason()) {
        if (n <= 0 || checker.advance(static_cast<const unsigned char*>(buf), static_cast<size_t>(n))) return true;
        logLine("refused a command from %s: %s; the connection is closed", peerOf(socket).c_str(), checker.reason());
    }
    errno = EPROTO;
    return false;
}

// A TCP connection without Nagle that still fills its segments within a
// message: DUL writes every P-DATA-TF PDU as two calls (its 12 header bytes,
// then the fragment), and with Nagle off each call would leave as a segment
// of its own, a 12-byte one in front of every fragment. Writes that end
// inside a message are handed to the kernel with MSG_MORE, so it waits for
// the rest of the message (or a full segment); the write that ends a message,
// and every PDU other than P-DATA-TF, is sent at once. Nothing is held back
// in the process, and the bytes on the wire are the same.
// Every read passes the command set checker.
class MessageBatchingConnection : public DcmTCPConnection {
public:
    explicit MessageBatchingConnection(DcmNativeSocketType socket) : DcmTCPConnection(socket) {}

    ssize_t read(void* buf, size_t nbyte) override
    {
        const ssize_t n = DcmTCPConnection::read(buf, nbyte);
        if (!commandsPass(checker, static_cast<int>(getSocket()), buf, n)) return -1;
        return n;
    }

    ssize_t write(void* buf, size_t nbyte) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(buf);
        net::PduWriteTracker after = tracker;
        after.advance(bytes, nbyte);
        const int flags = after.insideMessage() ? MSG_MORE : 0;
        ssize_t n = send(static_cast<int>(getSocket()), buf, nbyte, flags);
        if (n == static_cast<ssize_t>(nbyte))
            tracker = after;
        else if (n > 0)
            tracker.advance(bytes, static_cast<size_t>(n));
        return n;
    }

private:
    net::PduWriteTracker tracker;
    net::CommandSetChecker checker;
};

class NodelayLayer : public DcmTransportLayer {
public:
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override
    {
        net::setNoDelay(static_cast<int>(openSocket));
        tLastSocket = static_cast<int>(openSocket);
        // Always a plain TCP connection: the layer is only installed for its
        // socket options, never for TLS.
        return new MessageBatchingConnection(openSocket);
    }
};

// A TCP connection that gives every incoming PDU one deadline: once its
// first byte has been read, the whole PDU has to arrive within the network
// timeout, however slowly it trickles in. A peer that stalls in the middle
// of a PDU is cut off after that one deadline, not after a timeout per read.
// Between PDUs the callers' own timeouts apply.
class PduDeadlineConnection : public DcmTCPConnection {
public:
    PduDeadlineConnection(DcmNativeSocketType socket, int seconds, std::string readAhead)
        : DcmTCPConnection(socket), seconds(seconds), readAhead(std::move(readAhead))
    {
    }

    ssize_t read(void* buf, size_t nbyte) override
    {
        ssize_t n = 0;
        if (taken < readAhead.size()) {
            n = static_cast<ssize_t>(std::min(nbyte, readAhead.size() - taken));
            memcpy(buf, readAhead.data() + taken, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            if (taken == readAhead.size()) {
                std::string().swap(readAhead);
                taken = 0;
            }
        } else if (insidePdu()) {
            // Bytes already waiting are taken at once; only an empty socket
            // is waited for, and then at most until the PDU's deadline.
            for (;;) {
                n = recv(static_cast<int>(getSocket()), buf, nbyte, MSG_DONTWAIT);
                if (n >= 0) break;
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
                if (!waitReadable()) {
                    errno = ETIMEDOUT;
                    return -1;
                }
            }
        } else {
            n = DcmTCPConnection::read(buf, nbyte);
        }
        if (n > 0) advance(static_cast<const unsigned char*>(buf), static_cast<size_t>(n));
        if (!commandsPass(checker, static_cast<int>(getSocket()), buf, n)) return -1;
        return n;
    }

    // Inside a PDU the wait ends at the PDU's deadline; the read that
    // follows then fails.
    OFBool networkDataAvailable(int timeout) override
    {
        if (taken < readAhead.size()) return OFTrue;
        // Between PDUs no wait is longer than the network timeout: DCMTK's
        // wait for the peer's close after a release or abort (180 s) too.
        if (!insidePdu())
            return DcmTCPConnection::networkDataAvailable(timeout > 0 ? std::min(timeout, seconds) : timeout);
        waitReadable();
        return OFTrue;
    }

private:
    bool insidePdu() const { return headerBytes > 0 || bodyLeft > 0; }

    // True when data (or the end of the connection) is waiting before the
    // deadline.
    bool waitReadable()
    {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry = {static_cast<int>(getSocket()), POLLIN, 0};
            int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return true;  // the read reports it
        }
    }

    // Follows the PDU boundaries over the bytes read.
    void advance(const unsigned char* data, size_t length)
    {
        while (length > 0) {
            if (bodyLeft > 0) {
                size_t take = static_cast<size_t>(std::min<uint64_t>(bodyLeft, length));
                bodyLeft -= take;
                data += take;
                length -= take;
                if (bodyLeft == 0) headerBytes = 0;
                continue;
            }
            if (headerBytes == 0) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            header[headerBytes++] = *data++;
            --length;
            if (headerBytes == 6) {
                bodyLeft = uint64_t(header[2]) << 24 | uint64_t(header[3]) << 16 | uint64_t(header[4]) << 8 | header[5];
                if (bodyLeft == 0) headerBytes = 0;
            }
        }
    }

    const int seconds;
    std::string readAhead;  // bytes read from the socket before the connection was made
    size_t taken = 0;       // of readAhead
    unsigned char header[6] = {};
    size_t headerBytes = 0;  // of the current PDU's header; 6 while its body is read
    uint64_t bodyLeft = 0;
    std::chrono::steady_clock::time_point deadline;
    net::CommandSetChecker checker;
};

class PduDeadlineLayer : public DcmTransportLayer {
public:
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool) override
    {
        net::setNoDelay(static_cast<int>(openSocket));
        tLastSocket = static_cast<int>(openSocket);
        std::string readAhead;
        readAhead.swap(tReadAhead);
        return new PduDeadlineConnection(openSocket, net::timeoutSeconds(), std::move(readAhead));
    }
};

}  // namespace

void dcmSetNetworkTimeout(int seconds)
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gTimeout = seconds > 0 ? seconds : 30;
    dcmConnectionTimeout.set(std::min(gTimeout, net::kConnectSliceSeconds));
}

bool dcmIsValidAETitle(const char* title)
{
    const std::string trimmed = net::trimAETitle(title);
    if (trimmed.size() > 16) return false;
    // The default character repertoire without control characters and
    // without the value separator "\\".
    for (unsigned char c : trimmed)
        if (c < 0x20 || c > 0x7e || c == '\\') return false;
    return true;
}

void dcmSetDefaultCalledAETitle(const char* title)
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gDefaultCalled = title && *title ? std::string(title).substr(0, 16) : "ANY-SCP";
}

void shutdownNetwork()
{
    std::map<void*, std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> lock(gShutdownMutex);
        if (gShutdown) copy = *gShutdown;
    }
    for (auto& entry : copy) entry.second();
    std::lock_guard<std::mutex> lock(gShutdownMutex);
    delete gShutdown;
    gShutdown = nullptr;
}

namespace net {

int timeoutSeconds()
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    if (gTimeout < 0) {
        gTimeout = 30;
        const char* env = getenv("ORVEXA_DICOM_TIMEOUT");
        if (env && *env) {
            int value = atoi(env);
            if (value > 0 && value <= 3600) gTimeout = value;
        }
        // The TCP connect timeout is process-wide in DCMTK: one slice of
        // the wait (ConnectAttempts makes the attempts up to the timeout).
        dcmConnectionTimeout.set(std::min(gTimeout, kConnectSliceSeconds));
    }
    return gTimeout;
}

ConnectAttempts::ConnectAttempts(const std::atomic<bool>* stop)
    : stop(stop), deadline(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds()))
{
}

bool ConnectAttempts::again(const OFCondition& cond) const
{
    // Only a connection left unanswered: a refusal, an unknown host, a
    // rejection or a failure after the connection ends the request at once.
    if (cond.good() || cond.module() != OFM_dcmnet || cond.code() != DULC_TCPINITERROR ||
        !strstr(cond.text(), "(Timeout)"))
        return false;
    if (stop && stop->load()) return false;
    return std::chrono::steady_clock::now() < deadline;
}

std::string trimAETitle(const char* text)
{
    std::string title = text ? text : "";
    const size_t first = title.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return title.substr(first, title.find_last_not_of(' ') - first + 1);
}

std::string calledAETitle(const char* given)
{
    const std::string title = trimAETitle(given);
    if (!title.empty()) return title.substr(0, 16);
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    return gDefaultCalled;
}

std::string localAETitle()
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    return gLocalAE;
}

void setLocalAETitle(const std::string& title)
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gLocalAE = title.empty() ? "zantivex" : title.substr(0, 16);
}

unsigned short parsePort(const char* text)
{
    if (!text || !*text) return 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535) return 0;
    return static_cast<unsigned short>(value);
}

namespace {

uint64_t bigEndian32(const unsigned char* p)
{
    return uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
}

}  // namespace

void PduWriteTracker::advance(const unsigned char* data, size_t length)
{
    while (length > 0) {
        if (pduLeft == 0) {
            // The PDU header: type, reserved byte, 32-bit length.
            header[headerBytes++] = *data++;
            --length;
            if (headerBytes == 6) {
                headerBytes = 0;
                type = header[0];
                pduLeft = bigEndian32(header + 2);
                pdvHeaderBytes = 0;
                pdvLeft = 0;
                // A P-DATA-TF without a complete PDV item ends the message.
                lastFragment = true;
            }
            continue;
        }
        if (type == 0x04 && pdvLeft == 0) {
            // A PDV item header: 32-bit item length, context ID, message
            // control header (bit 1: last fragment of the message).
            pdvHeader[pdvHeaderBytes++] = *data++;
            --length;
            --pduLeft;
            if (pdvHeaderBytes == 6) {
                pdvHeaderBytes = 0;
                uint64_t itemLength = bigEndian32(pdvHeader);
                pdvLeft = itemLength >= 2 ? itemLength - 2 : 0;
                lastFragment = (pdvHeader[5] & 0x02) != 0;
            }
            if (pduLeft == 0) pdvHeaderBytes = 0;
            continue;
        }
        uint64_t take = std::min<uint64_t>(pduLeft, length);
        if (type == 0x04) take = std::min<uint64_t>(take, pdvLeft);
        data += take;
        length -= static_cast<size_t>(take);
        pduLeft -= take;
        if (type == 0x04) pdvLeft -= take;
        if (pduLeft == 0) pdvLeft = 0;
    }
}

bool PduWriteTracker::insideMessage() const
{
    if (headerBytes > 0 || pduLeft > 0) return true;
    return type == 0x04 && !lastFragment;
}

namespace {

uint64_t littleEndian32(const unsigned char* p)
{
    return uint64_t(p[3]) << 24 | uint64_t(p[2]) << 16 | uint64_t(p[1]) << 8 | p[0];
}

const char* const kBadPdvItems = "a P-DATA-TF whose PDV items do not fit it";
const char* const kUndefinedLength = "a command set holding an element of undefined length";
const char* const kTooLong = "a command set longer than 16384 bytes";
const char* const kPastEnd = "a command set whose last element runs past its end";

}  // namespace

constexpr uint64_t CommandSetChecker::kMaxCommandBytes;

bool CommandSetChecker::fail(const char* why)
{
    if (!failure) failure = why;
    return false;
}

bool CommandSetChecker::advance(const unsigned char* data, size_t length)
{
    if (failure) return false;
    while (length > 0) {
        if (pduLeft == 0) {
            // The PDU header: type, reserved byte, 32-bit length.
            header[headerBytes++] = *data++;
            --length;
            if (headerBytes == 6) {
                headerBytes = 0;
                type = header[0];
                pduLeft = bigEndian32(header + 2);
                pdvHeaderBytes = 0;
                pdvLeft = 0;
            }
            continue;
        }
        if (type != 0x04) {
            const uint64_t take = std::min<uint64_t>(pduLeft, length);
            data += take;
            length -= static_cast<size_t>(take);
            pduLeft -= take;
            continue;
        }
        if (pdvLeft == 0) {
            // A PDV item header: 32-bit item length, context ID, message
            // control header (bit 0: command, bit 1: last fragment).
            pdvHeader[pdvHeaderBytes++] = *data++;
            --length;
            --pduLeft;
            if (pdvHeaderBytes < 6) {
                if (pduLeft == 0) return fail(kBadPdvItems);
                continue;
            }
            pdvHeaderBytes = 0;
            const uint64_t itemLength = bigEndian32(pdvHeader);
            if (itemLength < 2 || itemLength - 2 > pduLeft) return fail(kBadPdvItems);
            pdvLeft = itemLength - 2;
            pdvCommand = (pdvHeader[5] & 0x01) != 0;
            pdvLast = (pdvHeader[5] & 0x02) != 0;
            if (pdvCommand && pdvLeft == 0 && !commandBytes(data, 0, pdvLast)) return false;
            continue;
        }
        const uint64_t take = std::min<uint64_t>(pdvLeft, length);
        if (pdvCommand && !commandBytes(data, static_cast<size_t>(take), pdvLast && take == pdvLeft)) return false;
        data += take;
        length -= static_cast<size_t>(take);
        pduLeft -= take;
        pdvLeft -= take;
    }
    return true;
}

// Walks the element headers in the next bytes of a command set;
// endsCommand when they end its last fragment.
bool CommandSetChecker::commandBytes(const unsigned char* data, size_t length, bool endsCommand)
{
    // Only the bytes up to the bound are walked; the rest refuse the
    // command set unless a header before them already did.
    const bool tooLong = commandTotal + length > kMaxCommandBytes;
    if (tooLong) length = static_cast<size_t>(kMaxCommandBytes - commandTotal);
    commandTotal += length;
    while (length > 0) {
        if (valueLeft > 0) {
            const uint64_t take = std::min<uint64_t>(valueLeft, length);
            data += take;
            length -= static_cast<size_t>(take);
            valueLeft -= take;
            continue;
        }
        // An element header: group, element, 32-bit value length.
        element[elementBytes++] = *data++;
        --length;
        if (elementBytes == 8) {
            elementBytes = 0;
            valueLeft = littleEndian32(element + 4);
            if (valueLeft == 0xFFFFFFFF) return fail(kUndefinedLength);
        }
    }
    if (tooLong) return fail(kTooLong);
    if (endsCommand) {
        const bool whole = elementBytes == 0 && valueLeft == 0;
        commandTotal = 0;
        elementBytes = 0;
        valueLeft = 0;
        if (!whole) return fail(kPastEnd);
    }
    return true;
}

DcmTransportLayer* nodelayLayer()
{
    static NodelayLayer* layer = new NodelayLayer();
    return layer;
}

DcmTransportLayer* pduDeadlineLayer()
{
    static PduDeadlineLayer* layer = new PduDeadlineLayer();
    return layer;
}

void setReadAhead(std::string bytes) { tReadAhead = std::move(bytes); }

int lastWrappedSocket() { return tLastSocket; }

void setNoDelay(int socket)
{
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void postMessage(unsigned int type, const std::string& text)
{
    dcmMsgCallback callback = msgCallback();
    if (callback) callback(type, text.c_str());
}

DCM_MESSAGE* allocRecord() { return static_cast<DCM_MESSAGE*>(calloc(1, sizeof(DCM_MESSAGE))); }

void postRecord(DCM_MESSAGE* record)
{
    if (!record) return;
    dcmMsgCallback callback = msgCallback();
    if (callback)
        callback(3, reinterpret_cast<const char*>(record));
    else
        free(record);
}

std::string cleanField(const std::string& value)
{
    std::string out = value;
    for (char& c : out)
        if (c == '[' || c == ']' || c == '|' || c == ',' || c == '@') c = '_';
    return out;
}

std::string flatJson(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ",";
        out += "\"" + members[i].first + "\":\"";
        for (char c : members[i].second) out += (c == '"' || c == '\\') ? '\'' : c;
        out += "\"";
    }
    return out + "}";
}

void datasetToUtf8(DcmDataset* dataset)
{
    if (!dataset) return;
    OFString charset;
    if (dataset->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).bad() || charset.empty()) return;
    if (charset == "ISO_IR 192") return;
    if (dataset->convertToUTF8().good()) return;
    // A single code-extension term of a one-byte set: the same repertoire
    // under its ISO_IR term, which the converter knows.
    const std::string sameSet = isoIrTermOfSingleExtension(charset.c_str());
    if (sameSet.empty()) return;
    dataset->putAndInsertString(DCM_SpecificCharacterSet, sameSet.c_str());
    if (dataset->convertToUTF8().bad()) dataset->putAndInsertString(DCM_SpecificCharacterSet, charset.c_str());
}

std::string datasetText(DcmDataset* dataset, unsigned short group, unsigned short element)
{
    if (!dataset) return std::string();
    OFString value;
    if (dataset->findAndGetOFStringArray(DcmTagKey(group, element), value, OFFalse).bad()) return std::string();
    std::string text(value.c_str(), value.length());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    // Japanese extensions that the conversion to UTF-8 refused: their own
    // decoder (the declared set is still the answer's own then).
    OFString charset;
    if (dataset->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good() &&
        isJapaneseIso2022(charset.c_str())) {
        DcmElement* found = nullptr;
        const bool personName = dataset->findAndGetElement(DcmTagKey(group, element), found, OFFalse).good() && found &&
                                found->ident() == EVR_PN;
        std::string decoded;
        if (japaneseIso2022ToUtf8(charset.c_str(), text, personName, decoded)) return decoded;
    }
    if (!isValidUtf8(text)) text = latin1ToUtf8(text);
    return text;
}

std::string respondingAETitle(T_ASC_Association* assoc)
{
    if (!assoc || !assoc->params) return std::string();
    std::string title(assoc->params->DULparams.respondingAPTitle);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    size_t start = title.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : title.substr(start);
}

std::string hashKeyText(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    uint32_t folded = static_cast<uint32_t>(hash ^ (hash >> 32));
    char buffer[16];
    snprintf(buffer, sizeof(buffer), "%" PRIu32, folded);
    return buffer;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool makeFolders(const std::string& folder)
{
    if (folder.empty()) return false;
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = folder.find('/', pos + 1);
        path = folder.substr(0, next);
        if (!path.empty() && path != "/") mkdir(path.c_str(), 0755);
        pos = next;
    }
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void removeTree(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
                removeTree(path + "/" + entry->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

JobQueue::JobQueue(std::atomic<bool>& ownerStop) : stop(ownerStop) {}

JobQueue::~JobQueue() { shutdown(); }

bool JobQueue::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return false;
    jobs.push_back(std::move(job));
    if (!worker.joinable()) worker = std::thread(&JobQueue::loop, this);
    wake.notify_one();
    return true;
}

bool JobQueue::busy()
{
    std::lock_guard<std::mutex> lock(mutex);
    return running || !jobs.empty();
}

void JobQueue::shutdown()
{
    std::thread joining;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        closed = true;
        jobs.clear();
        wake.notify_all();
        joining = std::move(worker);
    }
    if (joining.joinable()) joining.join();
}

void JobQueue::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return closed || !jobs.empty(); });
        if (closed) return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        running = true;
        lock.unlock();
        // A job guards its own parses; an exception that still leaves one
        // ends that job, never the process.
        try {
            job();
        } catch (const std::exception& e) {
            logLine("network job ended by an exception: %s", e.what());
        } catch (...) {
            logLine("network job ended by an exception");
        }
        lock.lock();
        running = false;
    }
}

void registerShutdown(void* key, std::function<void()> stopFunction)
{
    std::lock_guard<std::mutex> lock(gShutdownMutex);
    if (!gShutdown) gShutdown = new std::map<void*, std::function<void()>>();
    (*gShutdown)[key] = std::move(stopFunction);
}

void unregisterShutdown(void* key)
{
    std::lock_guard<std::mutex> lock(gShutdownMutex);
    if (gShutdown) gShutdown->erase(key);
}

}  // namespace net
}  // namespace dcmSDK
