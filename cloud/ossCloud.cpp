#include "cloud/ossCloud.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "CCConsole.h"
#include "CCFileUtils.h"
#include "nsui/io/UISecretConfig.h"

namespace {

// Longest setting value the storage configuration takes.
constexpr size_t kMaxSettingLength = 255;
// Setting naming an extra CA file, shared with the HTTP client.
const char* const kCAFileSetting = "http_ca_file";

std::mutex environmentMutex;
ossCloud::Environment processEnvironment;

}  // namespace

void ossCloud::setDefaultEnvironment(const Environment& environment) {
    std::lock_guard<std::mutex> lock(environmentMutex);
    processEnvironment = environment;
}

ossCloud::Environment ossCloud::defaultEnvironment() {
    std::lock_guard<std::mutex> lock(environmentMutex);
    return processEnvironment;
}

bool ossCloud::localeIsChinese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value[0] == 'z' && value[1] == 'h';
    }
    return false;
}

ossCloud::ossCloud() : ossCloud(defaultEnvironment()) {}

ossCloud::ossCloud(const Environment& environment) {
    scratchFolder = cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/resumable/";
    std::error_code error;
    std::filesystem::create_directories(scratchFolder, error);

    initialised = objstore::globalInit();
    if (!initialised) {
        cocos2d::log("ossCloud: the network transport did not start; cloud storage is off");
        return;
    }
    auto config = [&environment](const char* key) {
        return environment.config ? environment.config(key) : std::string();
    };
    const bool china = environment.chineseLanguage ? environment.chineseLanguage() : localeIsChinese();
    const bool chinaPair = china || config("cloud_service") == "CN";

    const char* endpointKey = chinaPair ? "oss_endpoint_cn" : "oss_endpoint";
    const char* bucketKey = chinaPair ? "oss_bucketname_cn" : "oss_bucketname";
    endpoint = getLocalConfig(endpointKey, config(endpointKey));
    bucketName = getLocalConfig(bucketKey, config(bucketKey));
    accessKeyId = NSUI::UISecretConfig::getSecretConfig("oss_accesskey", config("oss_accesskey"));
    accessKeySecret = NSUI::UISecretConfig::getSecretConfig("oss_accesskey_secret", config("oss_accesskey_secret"));

    const std::pair<const char*, const std::string*> settings[] = {
        {endpointKey, &endpoint},
        {"oss_accesskey", &accessKeyId},
        {"oss_accesskey_secret", &accessKeySecret},
        {bucketKey, &bucketName},
    };
    for (const auto& setting : settings) {
        if (setting.second->empty() || setting.second->size() > kMaxSettingLength) {
            cocos2d::log("ossCloud: the setting %s is %s; cloud storage is off", setting.first,
                         setting.second->empty() ? "empty" : "longer than 255 characters");
            return;
        }
    }
    objstore::ClientConfig clientConfig;
    clientConfig.endpoint = endpoint;
    clientConfig.bucket = bucketName;
    clientConfig.keyId = accessKeyId;
    clientConfig.secret = accessKeySecret;
    clientConfig.caFile = getLocalConfig(kCAFileSetting, "");
    auto made = std::make_unique<objstore::Client>(clientConfig);
    if (!made->configured()) {
        const std::string& problem = made->configurationProblem();
        const char* key = problem == "endpoint" ? endpointKey
                          : problem == "bucket" ? bucketKey
                          : problem == "key id" ? "oss_accesskey"
                                                : "oss_accesskey_secret";
        cocos2d::log("ossCloud: the setting %s is not usable; cloud storage is off", key);
        return;
    }
    client = std::move(made);
}

ossCloud::~ossCloud() {
    // libcurl's global state is shared with the HTTP client and lives as long
    // as the process; only the scratch folder is emptied here.
    std::error_code error;
    for (std::filesystem::directory_iterator it(scratchFolder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

objstore::TransferOptions ossCloud::transferOptions() const {
    objstore::TransferOptions options;
    options.progress = progressCallback;
    options.abort = abortFlag;
    return options;
}

bool ossCloud::putObject(const std::string& localFile, const std::string& objectName) {
    if (!client) return false;
    return client->putFile(localFile, objectName, transferOptions()).ok();
}

bool ossCloud::getObject(const std::string& localFile, const std::string& objectName) {
    if (!client) return false;
    return client->getToFile(localFile, objectName, transferOptions()).ok();
}

objstore::Presence ossCloud::objectPresence(const std::string& objectName, const std::atomic<bool>* abort) {
    if (!client) return objstore::Presence::Unknown;
    return client->head(objectName, nullptr, abort);
}

bool ossCloud::objectExists(const std::string& objectName) {
    return objectPresence(objectName) == objstore::Presence::Present;
}

bool ossCloud::deleteObject(const std::string& objectName) {
    if (!client) return false;
    return client->remove(objectName).ok();
}

void ossCloud::listObjects() {
    std::vector<objstore::ObjectEntry> entries;
    if (!client || !client->list(entries).ok()) {
        cocos2d::log("list object failed");
        return;
    }
    cocos2d::log("Object\tSize\tLastModified");
    for (const auto& e : entries)
        cocos2d::log("%.*s\t%.*s\t%.*s", static_cast<int>(e.key.size()), e.key.data(),
                     static_cast<int>(e.size.size()), e.size.data(), static_cast<int>(e.lastModified.size()),
                     e.lastModified.data());
    cocos2d::log("Total %d", static_cast<int>(entries.size()));
    cocos2d::log("List object ok");
}
