#include "FakeServers.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fakes {

std::string fakesFile(const std::string& name) { return std::string(ORVEXA_FAKES_DIR) + "/" + name; }

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvexa-cloud-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) dir = buffer.data();
}

TempDir::~TempDir() {
    if (dir.empty()) return;
    ::nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string shellOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool makeSelfSignedCert(const std::string& folder, const std::vector<std::string>& dnsNames,
                        TlsFiles& files) {
    files.cert = folder + "/cert.pem";
    files.key = folder + "/key.pem";
    std::string san;
    for (const auto& name : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + name;
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" +
                                dnsNames.at(0) + " -addext 'subjectAltName=" + san + "' -keyout '" +
                                files.key + "' -out '" + files.cert + "' >/dev/null 2>&1";
    return shell(command) == 0;
}

// ---------------------------------------------------------------------------

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    if (child < 0) {
        ::close(toChild);
        ::close(fromChild);
        toChild = fromChild = -1;
        return false;
    }
    return true;
}

bool ChildProcess::readLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        if (fromChild < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fromChild, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buffer[512];
        const ssize_t n = ::read(fromChild, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::writeLine(const std::string& line) {
    if (toChild < 0) return false;
    const std::string text = line + "\n";
    return ::write(toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::stop() {
    if (toChild >= 0) ::close(toChild);
    toChild = -1;
    if (child > 0) {
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            if (::waitpid(child, &status, WNOHANG) == child)
                gone = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        child = -1;
    }
    if (fromChild >= 0) ::close(fromChild);
    fromChild = -1;
}

namespace {

int readPort(ChildProcess& process) {
    std::string line;
    if (!process.readLine(line, 15000)) return 0;
    if (line.compare(0, 5, "PORT ") != 0) return 0;
    return std::atoi(line.c_str() + 5);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

bool sendKnobs(ChildProcess& process, const std::string& json) {
    std::string reply;
    return process.writeLine(json) && process.readLine(reply, 10000) && reply == "OK";
}

}  // namespace

// ---------------------------------------------------------------------------

FakeObjectStore::FakeObjectStore(const Options& options) {
    root = dir.file("objects");
    logPath = dir.file("requests.log");
    const std::string secretFile = dir.file("secret");
    writeFile(secretFile, options.secret);
    std::vector<std::string> argv = {"/usr/bin/python3", fakesFile("objstore_fake.py"),
                                     "--root", root, "--key-id", options.keyId, "--secret-file",
                                     secretFile, "--log", logPath, "--stdin-control"};
    for (const auto& e : options.endpoints) {
        argv.push_back("--endpoint");
        argv.push_back(e);
    }
    if (!options.cert.empty()) {
        argv.insert(argv.end(), {"--cert", options.cert, "--key", options.key});
    }
    if (!options.knobs.empty()) argv.insert(argv.end(), {"--knobs", options.knobs});
    if (process.start(argv)) port = readPort(process);
}

FakeObjectStore::~FakeObjectStore() { process.stop(); }

bool FakeObjectStore::knobs(const std::string& json) { return sendKnobs(process, json); }

std::vector<std::string> FakeObjectStore::log() const { return lines(readFile(logPath)); }

std::string FakeObjectStore::objectPath(const std::string& bucket, const std::string& key) const {
    return root + "/" + bucket + "/" + key;
}

std::string FakeObjectStore::resolveEntry(const std::string& bucket, const std::string& endpoint) const {
    return bucket + "." + endpoint + ":" + std::to_string(port) + ":127.0.0.1";
}

// ---------------------------------------------------------------------------

WebServiceStub::WebServiceStub(const std::string& knobs) {
    logPath = dir.file("requests.log");
    std::vector<std::string> argv = {"/usr/bin/python3", fakesFile("webservice_stub.py"), "--root",
                                     dir.file("state"), "--log", logPath, "--stdin-control"};
    if (!knobs.empty()) argv.insert(argv.end(), {"--knobs", knobs});
    if (process.start(argv)) port = readPort(process);
}

WebServiceStub::~WebServiceStub() { process.stop(); }

bool WebServiceStub::knobs(const std::string& json) { return sendKnobs(process, json); }

std::vector<std::string> WebServiceStub::log() const { return lines(readFile(logPath)); }

std::string WebServiceStub::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace fakes
