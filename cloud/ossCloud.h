// The program's access to the cloud object storage: one bucket, five
// blocking operations (put, get, existence test, delete, list to the log).
// The transfer worker derives from it; the cloud database worker uses only
// the existence test through ossUrlBase.
//
// Configuration: the settings "oss_endpoint", "oss_bucketname" (international
// pair), "oss_endpoint_cn", "oss_bucketname_cn" (China pair), and the key id
// "oss_accesskey" and secret "oss_accesskey_secret" (both pairs, read through
// the protected settings). Each setting's default is the "config.ini" entry
// of the same name. The China pair is chosen when the system language is
// Chinese, else when "config.ini"'s cloud_service is exactly "CN".
// An empty value or one longer than 255 characters leaves the object
// unconfigured: every operation fails without a request.
//
// What the shell provides (Environment): the "config.ini" lookup and whether
// the system language is Chinese. Until it sets one with
// setDefaultEnvironment, no "config.ini" entry is known and the language is
// taken from the POSIX locale variables.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nsui/UILocalConfig.h"
#include "objstore/objstore.h"

class ossUrlBase {
public:
    virtual bool objectExists(const std::string& objectName) = 0;
    virtual ~ossUrlBase() = default;
    // Present, absent (the storage said so), or unknown (no answer, or any
    // other status): callers that act on a missing object use this. abort,
    // when set while the answer is awaited, ends the wait as unknown.
    virtual objstore::Presence objectPresence(const std::string& objectName,
                                              const std::atomic<bool>* abort = nullptr) = 0;
};

class ossCloud : public NSUI::UILocalConfig, public ossUrlBase {
public:
    struct Environment {
        // The "config.ini" value of a key; empty when absent.
        std::function<std::string(const std::string& key)> config;
        // True when the system language is Chinese.
        std::function<bool()> chineseLanguage;
    };
    // Start-up sets the process's environment once, before the first ossCloud.
    static void setDefaultEnvironment(const Environment& environment);
    static Environment defaultEnvironment();
    // True when LC_ALL, else LC_MESSAGES, else LANG names a Chinese locale ("zh...").
    static bool localeIsChinese();

    ossCloud();
    explicit ossCloud(const Environment& environment);
    ~ossCloud() override;
    ossCloud(const ossCloud&) = delete;
    ossCloud& operator=(const ossCloud&) = delete;

    // Stores the file's bytes as the object; false for a missing or empty file.
    bool putObject(const std::string& localFile, const std::string& objectName);
    // Writes the object's bytes into the local file; on failure no file is left.
    bool getObject(const std::string& localFile, const std::string& objectName);
    // True when the object exists (present); false when absent or unknown.
    bool objectExists(const std::string& objectName) override;
    // Present, absent, or unknown (no answer, or any other status), for the
    // callers that must tell an outage from a missing object.
    objstore::Presence objectPresence(const std::string& objectName,
                                      const std::atomic<bool>* abort = nullptr) override;
    bool deleteObject(const std::string& objectName);
    // Writes the bucket's first page of object names to the log.
    void listObjects();

    // True when the transport started and the storage settings are usable.
    bool isConfigured() const { return client != nullptr; }
    const std::string& getScratchFolder() const { return scratchFolder; }

    // Transfer progress (bytes done, bytes in all), called on the transferring
    // thread; set by the owner.
    std::function<void(int64_t, int64_t)> progressCallback;
    // The owner's abort flag: when set, running transfers stop and fail.
    const std::atomic<bool>* abortFlag = nullptr;

protected:
    std::string endpoint;
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string bucketName;
    bool initialised = false;
    std::string scratchFolder;

private:
    objstore::TransferOptions transferOptions() const;
    std::unique_ptr<objstore::Client> client;
};
