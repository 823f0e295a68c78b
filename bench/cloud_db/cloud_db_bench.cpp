// One side of bench/cloud_db: applies a sync answer of N series items, each
// an object of the user that the storage has and the database has not, to
// the user's cloud database under WRITABLE, and prints the time spent asking
// the storage ("heads_s") and the rest of the apply ("db_s") as
// "name value" lines.
//
//   cloud_db_bench prepare WRITABLE USER
//   cloud_db_bench apply WRITABLE USER N ENDPOINT BUCKET KEY_ID SECRET_FILE CA_FILE RESOLVE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCUserDefault.h"
#include "base64.h"
#include "cloud/ossCloud.h"
#include "cloud/ossDB.h"
#include "nsui/UILocalConfig.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string b64(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}

// Times every existence test it passes on.
class TimedStorage : public ossUrlBase {
public:
    explicit TimedStorage(ossUrlBase* inner) : inner(inner) {}
    bool objectExists(const std::string& name) override { return objectPresence(name) == objstore::Presence::Present; }
    objstore::Presence objectPresence(const std::string& name, const std::atomic<bool>* abort = nullptr) override
    {
        const auto start = Clock::now();
        const objstore::Presence presence = inner->objectPresence(name, abort);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++calls;
        if (presence != objstore::Presence::Present) ++notPresent;
        return presence;
    }
    double seconds = 0;
    int calls = 0;
    int notPresent = 0;

private:
    ossUrlBase* inner;
};

// The same series rows as run_bench.py's: 100 patients, 10 studies each,
// series numbered on.
std::string spaceinfo(const std::string& user, int count)
{
    std::string items;
    for (int i = 0; i < count; ++i) {
        const int patient = i % 100, study = (i / 100) % 10;
        const std::string p = std::to_string(patient), s = std::to_string(study), n = std::to_string(i);
        const std::vector<std::string> cells = {"H" + p,
                                                "PATIENT^" + p,
                                                "F",
                                                "19800101",
                                                "2024-01-02 03:04:05",
                                                "1",
                                                "20240101",
                                                "120000",
                                                "S" + s,
                                                "STUDY " + s,
                                                "1." + p + "." + s,
                                                "0",
                                                n,
                                                "20240101",
                                                "120100",
                                                "SERIES " + n,
                                                "512 x 512",
                                                "120kV 200mA",
                                                "1." + p + "." + s + "." + n,
                                                "Inst",
                                                "CT",
                                                user + "_" + std::to_string(1000000 + i),
                                                std::to_string(1048576 + i),
                                                "1",
                                                "0"};
        std::string row;
        for (size_t c = 0; c < cells.size(); ++c) row += (c ? "," : "") + cells[c];
        items += (i ? "," : "") + b64(row);
    }
    return b64(items);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    const std::string mode = argv[1], writable = argv[2], user = argv[3];
    cocos2d::UserDefault::destroyInstance();
    cocos2d::FileUtils::getInstance()->setWritablePath(writable);
    cocos2d::Director::getInstance();
    auto* db = new ossDB();
    if (mode == "prepare") {
        const bool ok = db->open(user);
        db->release();
        return ok ? 0 : 1;
    }
    if (mode != "apply" || argc < 11) return 2;
    const int count = std::atoi(argv[4]);
    const std::string endpoint = argv[5], bucket = argv[6], keyId = argv[7];
    std::ifstream secretFile(argv[8]);
    std::string secret;
    std::getline(secretFile, secret);
    objstore::testing::setResolveOverride({argv[10]});
    NSUI::UILocalConfig::setLocalConfig("http_ca_file", argv[9]);
    ossCloud::Environment env;
    env.config = [&](const std::string& key) -> std::string {
        if (key == "oss_endpoint") return endpoint;
        if (key == "oss_bucketname") return bucket;
        if (key == "oss_accesskey") return keyId;
        if (key == "oss_accesskey_secret") return secret;
        return "";
    };
    env.chineseLanguage = [] { return false; };
    ossCloud cloud(env);
    if (!cloud.isConfigured()) return 3;
    TimedStorage storage(&cloud);
    const std::string items = spaceinfo(user, count);

    const auto start = Clock::now();
    const bool applied = db->applySyncAnswer(user, 80, "", items, "2026-12-13 10:00:00", "", "", &storage);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    int64_t space = 0, flow = 0;
    db->getCloudInfo(user, space, flow);
    db->release();
    if (!applied || storage.notPresent) {
        std::fprintf(stderr, "the answer was not applied (%d objects not present)\n", storage.notPresent);
        return 4;
    }
    std::printf("heads_s %.6f\ndb_s %.6f\napply_s %.6f\nheads %d\n", storage.seconds, total - storage.seconds, total,
                storage.calls);
    return 0;
}
