#include "medlink/dcmSender.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "scuBase.h"

#include "dcmtk/dcmnet/dstorscu.h"

namespace dcmSDK {

namespace {

// Regular files under path (the path itself when it is a file), in name
// order; hidden entries and symbolic links to folders are skipped.
void collectFiles(const std::string& path, std::vector<std::string>& files, int depth)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode)) {
        files.push_back(path);
        return;
    }
    if (!S_ISDIR(info.st_mode) || depth > 32) return;
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string child = net::joinPath(path, name);
        struct stat link;
        if (lstat(child.c_str(), &link) != 0) continue;
        if (S_ISLNK(link.st_mode)) {
            if (stat(child.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.push_back(child);
            continue;
        }
        if (S_ISDIR(link.st_mode))
            collectFiles(child, files, depth + 1);
        else if (S_ISREG(link.st_mode))
            files.push_back(child);
    }
}

class SendSCU : public net::LayerSCU<DcmStorageSCU> {
public:
    SendSCU(int taskID, std::atomic<bool>& stop) : taskID(taskID), stop(stop) {}

    size_t total = 0;
    size_t done = 0;
    size_t accepted = 0;
    bool stopped = false;

protected:
    void notifySOPInstanceSent(const TransferEntry& entry) override
    {
        ++done;
        Uint16 status = entry.ResponseStatusCode;
        if (entry.RequestSent && (status == STATUS_Success || (status & 0xF000) == 0xB000))
            ++accepted;
        else
            logLine("dcmSender: %s not accepted (%s, status 0x%04x)", entry.Filename.getCharPointer(),
                    entry.RequestSent ? "sent" : "no presentation context", status);
        int percent = total ? static_cast<int>(done * 100 / total) : 100;
        net::postMessage(0, net::flatJson({{"taskID", std::to_string(taskID)}, {"value", std::to_string(percent)}}));
    }

    OFBool shouldStopAfterCurrentSOPInstance() override
    {
        if (stop) stopped = true;
        return stop ? OFTrue : OFFalse;
    }

private:
    int taskID;
    std::atomic<bool>& stop;
};

bool runSend(int taskID, const std::string& address, const std::string& port, const std::string& title,
             const std::vector<std::string>& paths, std::atomic<bool>& stop)
{
    std::vector<std::string> files;
    for (const std::string& path : paths) collectFiles(path, files, 0);
    // A file under two of the paths is sent once.
    std::set<std::string> seen;
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&seen](const std::string& file) { return !seen.insert(file).second; }),
                files.end());
    SendSCU scu(taskID, stop);
    if (!scu.setPeer(address.c_str(), port.c_str(), title.c_str())) {
        logLine("dcmSender: invalid node %s:%s (AE title \"%s\")", address.c_str(), port.c_str(), title.c_str());
        return false;
    }
    registerCodecs();
    // Every file is offered in its own syntax and, decoded, in explicit and
    // implicit little endian. A peer that picks an uncompressed syntax for a
    // compressed file (Orthanc prefers them) gets the file decoded: DcmSCU
    // converts a data set to the accepted syntax only when told to, and
    // otherwise fails the C-STORE before sending it.
    scu.setDecompressionMode(DcmStorageSCU::DM_lossyAndLossless);
    scu.setDatasetConversionMode(OFTrue);
    scu.setHaltOnUnsuccessfulStoreMode(OFFalse);
    scu.setHaltOnInvalidFileMode(OFFalse);
    for (const std::string& file : files) {
        // Files the reader refuses (thumbnails, notes) are not part of the send.
        if (scu.addDicomFile(OFFilename(file.c_str()), ERM_autoDetect, OFFalse).bad()) continue;
    }
    scu.total = scu.getNumberOfSOPInstances();
    if (scu.total == 0) {
        const std::string where = paths.size() == 1 ? paths[0] : std::to_string(paths.size()) + " folders";
        logLine("dcmSender: no DICOM file in %s", where.c_str());
        return false;
    }
    // Each association carries at most 128 presentation contexts; more
    // SOP classes and syntaxes than that take further associations.
    for (int round = 0; round < 64 && scu.getNumberOfSOPInstancesToBeSent() > 0 && !scu.stopped; ++round) {
        size_t before = scu.getNumberOfSOPInstancesToBeSent();
        if (scu.addPresentationContexts().bad()) break;
        if (scu.connect("dcmSender", &stop).bad()) return false;
        OFCondition cond = scu.sendSOPInstances();
        if (cond.bad()) {
            logLine("dcmSender: sending to %s failed: %s", scu.peer.c_str(), cond.text());
            scu.closeAssociation(DCMSCU_ABORT_ASSOCIATION);
            return false;
        }
        scu.releaseAssociation();
        if (scu.getNumberOfSOPInstancesToBeSent() >= before) break;
    }
    return !scu.stopped && scu.accepted == scu.total;
}

}  // namespace

dcmSender::dcmSender() : queue(new net::JobQueue(stopFlag))
{
    net::registerShutdown(this, [this] { queue->shutdown(); });
}

dcmSender::~dcmSender()
{
    net::unregisterShutdown(this);
    queue->shutdown();
}

void dcmSender::setIP(const char* a, const char* p, const char* calledTitle)
{
    address = a ? a : "";
    port = p ? p : "";
    title = calledTitle ? calledTitle : "";
}

bool dcmSender::send(int taskID, const char* path)
{
    if (!path || !*path) return false;
    return send(taskID, std::vector<std::string>{path});
}

bool dcmSender::send(int taskID, const std::vector<std::string>& paths)
{
    std::vector<std::string> folders;
    for (const std::string& path : paths)
        if (!path.empty()) folders.push_back(path);
    if (folders.empty() || queue->busy()) return false;
    std::string a = address, p = port, t = title;
    stopFlag = false;
    return queue->post([this, taskID, a, p, t, folders] {
        bool ok = runSend(taskID, a, p, t, folders, stopFlag);
        net::postMessage(ok ? 1 : 2, net::flatJson({{"taskID", std::to_string(taskID)}}));
    });
}

bool dcmSender::isSending() { return queue->busy(); }

}  // namespace dcmSDK
