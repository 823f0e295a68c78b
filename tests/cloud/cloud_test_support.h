// Shared set-up of the cloud tests: a private writable path (settings file)
// and key folder, capture of the engine log (stderr), and the loopback cloud
// servers (the fake object store and the web-service stub over https).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CCFileUtils.h"
#include "CCUserDefault.h"
#include "child_process.h"
#include "cloud/ossCloud.h"
#include "fake_servers.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/platform/NSNetwork.h"
#include "objstore/objstore.h"

namespace cloudtest {

// A fresh writable path and key folder for each test.
class Sandbox {
public:
    Sandbox()
    {
        cocos2d::UserDefault::destroyInstance();
        cocos2d::FileUtils::getInstance()->setWritablePath(dir.path() + "/writable/");
        NSUI::UISecretConfig::setSecretKeyFolder(dir.path() + "/config/orvexa");
    }
    ~Sandbox()
    {
        cocos2d::UserDefault::destroyInstance();
        NSUI::UISecretConfig::setSecretKeyFolder("");
    }
    std::string settingsText() const
    {
        cocos2d::UserDefault::getInstance()->flush();
        return fakes::readFile(cocos2d::UserDefault::getFilePath());
    }
    fakes::TempDir dir;
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// n CT images IM1..IMn of one series in the folder, made from pydicom's
// sample with the given UIDs (instances: the series UID, "." and 1..n) and,
// when given, the patient's name and id.
inline testsupport::ProcessResult makeCtSeries(const std::string& folder, int n, const std::string& studyUid,
                                               const std::string& seriesUid, const std::string& patientName = "",
                                               const std::string& patientId = "")
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string script =
        "import sys, pydicom\n"
        "from pydicom.data import get_testdata_file\n"
        "for i in range(int(sys.argv[2])):\n"
        "    ds = pydicom.dcmread(get_testdata_file('CT_small.dcm'))\n"
        "    if sys.argv[3]: ds.PatientName = sys.argv[3]\n"
        "    if sys.argv[4]: ds.PatientID = sys.argv[4]\n"
        "    ds.StudyInstanceUID = sys.argv[5]\n"
        "    ds.SeriesInstanceUID = sys.argv[6]\n"
        "    ds.SOPInstanceUID = sys.argv[6] + '.%d' % (i + 1)\n"
        "    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID\n"
        "    ds.InstanceNumber = i + 1\n"
        "    ds.save_as('%s/IM%d' % (sys.argv[1], i + 1))\n";
    return testsupport::runProcess(
        {testsupport::dataPython(), "-c", script, folder, std::to_string(n), patientName, patientId, studyUid, seriesUid});
}

// The storage account the fake object store checks.
constexpr const char* kKeyId = "TESTKEYID0000001";
constexpr const char* kSecret = "test-secret-0123456789";
constexpr const char* kBucket = "intl-bucket";
constexpr const char* kEndpoint = "oss-intl.test";

// One network adapter that is not loopback (the system source skips those).
class OneAdapter : public NSUI::NetworkInfoSource {
public:
    std::vector<NSUI::NetworkAdapterAddress> adapters() override { return {{"10.77.0.5", "255.255.255.0"}}; }
    bool hostName(std::string& name) override
    {
        name = "cloudhost";
        return true;
    }
};

// Requests go straight to the loopback servers, never through a proxy.
inline void clearProxies()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
}

// The fake object store over https (bucket kBucket at kEndpoint, resolved to
// 127.0.0.1) and, when started with stub knobs, the web-service stub over
// https; one self-signed certificate for both, trusted through the
// "http_ca_file" setting. The destructor stops both and drops the resolve
// override.
class CloudServers {
public:
    // stubKnobs: the stub's initial knobs, or null for no stub.
    bool start(const char* stubKnobs = nullptr)
    {
        clearProxies();
        if (!fakes::makeSelfSignedCert(certs.path(), {std::string("*.") + kEndpoint, "IP:127.0.0.1"}, tls))
            return false;
        fakes::FakeObjectStore::Options options;
        options.endpoints = {kEndpoint};
        options.keyId = kKeyId;
        options.secret = kSecret;
        options.cert = tls.cert;
        options.key = tls.key;
        fake = std::make_unique<fakes::FakeObjectStore>(options);
        if (!fake->ok()) return false;
        trust();
        return !stubKnobs || startStub(stubKnobs);
    }
    // Trusts the certificate and sends the bucket's host to the fake (again
    // after a test cleared either).
    void trust() const
    {
        NSUI::UILocalConfig::setLocalConfig("http_ca_file", tls.cert);
        objstore::testing::setResolveOverride({fake->resolveEntry(kBucket, kEndpoint)});
    }
    // A (new) web-service stub with these initial knobs.
    bool startStub(const char* knobs)
    {
        stub = std::make_unique<fakes::WebServiceStub>(knobs, tls);
        return stub->ok();
    }
    ~CloudServers()
    {
        objstore::testing::setResolveOverride({});
        fake.reset();
        stub.reset();
    }
    // The storage settings naming the fake; the pass phrase only when given
    // (else the protected setting or nothing).
    ossCloud::Environment environment(const std::string& phrase = "") const
    {
        const std::string endpoint = "https://" + std::string(kEndpoint) + ":" + std::to_string(fake->port);
        ossCloud::Environment env;
        env.config = [endpoint, phrase](const std::string& key) -> std::string {
            if (key == "oss_endpoint") return endpoint;
            if (key == "oss_bucketname") return kBucket;
            if (key == "oss_accesskey") return kKeyId;
            if (key == "oss_accesskey_secret") return kSecret;
            if (key == "oss_archive_passphrase") return phrase;
            return "";
        };
        env.chineseLanguage = [] { return false; };
        return env;
    }
    std::string objectFile(const std::string& name) const { return fake->objectPath(kBucket, name); }
    // Puts an object straight into the fake's bucket folder.
    bool storeObject(const std::string& name, const std::string& bytes) const
    {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(objectFile(name)).parent_path(), error);
        return fakes::writeFile(objectFile(name), bytes);
    }

    fakes::TempDir certs;
    fakes::TlsFiles tls;
    std::unique_ptr<fakes::FakeObjectStore> fake;
    std::unique_ptr<fakes::WebServiceStub> stub;
};

}  // namespace cloudtest
