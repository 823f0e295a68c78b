#include "fake_servers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fakes {

std::string fakesFile(const std::string& name) { return std::string(ORVEXA_FAKES_DIR) + "/" + name; }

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

int shell(const std::string& command) { return testsupport::runShell(command).status; }

std::string shellOutput(const std::string& command) { return testsupport::runShell(command).output; }

bool makeSelfSignedCert(const std::string& folder, const std::vector<std::string>& dnsNames,
                        TlsFiles& files) {
    files.cert = folder + "/cert.pem";
    files.key = folder + "/key.pem";
    std::string san;
    for (const auto& name : dnsNames) {
        if (!san.empty()) san += ",";
        san += name.compare(0, 3, "IP:") == 0 ? name : "DNS:" + name;
    }
    const std::string first = dnsNames.at(0);
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" +
                                (first.compare(0, 3, "IP:") == 0 ? first.substr(3) : first) + " -addext 'subjectAltName=" + san + "' -keyout '" +
                                files.key + "' -out '" + files.cert + "' >/dev/null 2>&1";
    return shell(command) == 0;
}

// ---------------------------------------------------------------------------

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

std::vector<std::string> FakeObjectStore::waitingHeads() const { return lines(readFile(logPath + ".waiting")); }

std::string FakeObjectStore::objectPath(const std::string& bucket, const std::string& key) const {
    return root + "/" + bucket + "/" + key;
}

std::string FakeObjectStore::resolveEntry(const std::string& bucket, const std::string& endpoint) const {
    return bucket + "." + endpoint + ":" + std::to_string(port) + ":127.0.0.1";
}

// ---------------------------------------------------------------------------

WebServiceStub::WebServiceStub(const std::string& knobs) { start(knobs, nullptr); }

WebServiceStub::WebServiceStub(const std::string& knobs, const TlsFiles& tlsFiles) { start(knobs, &tlsFiles); }

void WebServiceStub::start(const std::string& knobs, const TlsFiles* tlsFiles) {
    logPath = dir.file("requests.log");
    std::vector<std::string> argv = {"/usr/bin/python3", fakesFile("webservice_stub.py"), "--root",
                                     dir.file("state"), "--log", logPath, "--stdin-control"};
    if (!knobs.empty()) argv.insert(argv.end(), {"--knobs", knobs});
    if (tlsFiles) {
        argv.insert(argv.end(), {"--cert", tlsFiles->cert, "--key", tlsFiles->key});
        tls = true;
    }
    if (process.start(argv)) port = readPort(process);
}

WebServiceStub::~WebServiceStub() { process.stop(); }

bool WebServiceStub::knobs(const std::string& json) { return sendKnobs(process, json); }

std::vector<std::string> WebServiceStub::log() const { return lines(readFile(logPath)); }

std::string WebServiceStub::baseUrl() const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

}  // namespace fakes
