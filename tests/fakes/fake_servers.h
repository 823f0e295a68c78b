// Starters for the loopback test servers of this folder: the fake object
// store (objstore_fake.py) and the web-service stub (webservice_stub.py), run
// with /usr/bin/python3 on 127.0.0.1 on ports the OS picks. Each object
// stops its server in the destructor. Plus small helpers the cloud tests share.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "scratch.h"

namespace fakes {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents by the destructor.
using TempDir = testsupport::ScratchDir;

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Runs the command with /bin/sh (at most a minute); its exit status (-1 when
// it did not run or end).
int shell(const std::string& command);
// The command's standard output.
std::string shellOutput(const std::string& command);

// A self-signed certificate for the given DNS names (wildcards allowed; a
// name written "IP:<address>" is an IP address), made with
// `openssl req -x509`; the certificate is its own CA.
struct TlsFiles {
    std::string cert;
    std::string key;
};
bool makeSelfSignedCert(const std::string& folder, const std::vector<std::string>& dnsNames,
                        TlsFiles& files);

// A child process with pipes to its standard input and output.
using ChildProcess = testsupport::ChildProcess;

class FakeObjectStore {
public:
    struct Options {
        std::vector<std::string> endpoints;  // e.g. "oss-intl.test"
        std::string keyId;
        std::string secret;
        std::string cert;  // TLS when set
        std::string key;
        std::string knobs;  // initial knob JSON
    };
    explicit FakeObjectStore(const Options& options);
    ~FakeObjectStore();

    bool ok() const { return port > 0; }
    // Sets knobs (a JSON object, see objstore_fake.py); true when accepted.
    bool knobs(const std::string& json);
    // The request log, one JSON text per request.
    std::vector<std::string> log() const;
    // The paths of the HEADs that began to wait while "hold_heads" was set.
    std::vector<std::string> waitingHeads() const;
    // Stored object file.
    std::string objectPath(const std::string& bucket, const std::string& key) const;
    // "host:port:127.0.0.1" for the bucket host of an endpoint.
    std::string resolveEntry(const std::string& bucket, const std::string& endpoint) const;

    int port = 0;
    TempDir dir;
    std::string root;
    std::string logPath;

private:
    ChildProcess process;
};

class WebServiceStub {
public:
    // knobs: initial knob JSON (see webservice_stub.py).
    explicit WebServiceStub(const std::string& knobs = "");
    // The same speaking https only, with the certificate and key.
    WebServiceStub(const std::string& knobs, const TlsFiles& tls);
    ~WebServiceStub();
    bool ok() const { return port > 0; }
    bool knobs(const std::string& json);
    std::vector<std::string> log() const;
    // "http://127.0.0.1:<port>", or "https://..." under TLS.
    std::string baseUrl() const;

    int port = 0;
    bool tls = false;
    TempDir dir;
    std::string logPath;

private:
    void start(const std::string& knobs, const TlsFiles* tlsFiles);
    ChildProcess process;
};

// The path of a file of this folder.
std::string fakesFile(const std::string& name);

}  // namespace fakes
