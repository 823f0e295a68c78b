#include "store_test_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "child_process.h"
#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "scratch.h"
#include "store/db/storeNotifications.h"

namespace storetest {

void setUpEngine()
{
    static bool done = false;
    if (done) return;
    done = true;
    testsupport::headlessDirector(kFrameTime);
    NSUI::NSNotificationCenter::getInstance();
    // The settings file stays in one folder for the whole run.
    static const testsupport::ScratchDir settings("store-settings");
    cocos2d::FileUtils::getInstance()->setWritablePath(settings.path() + "/");
    NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
}

std::string makeTempDir() { return testsupport::makeScratchDir("store"); }

void removeTree(const std::string& path) { testsupport::removeTree(path); }

void makeFolder(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
}

std::string run(const std::vector<std::string>& argv, int* status)
{
    const testsupport::ProcessResult result = testsupport::runProcess(argv);
    EXPECT_FALSE(result.timedOut) << argv.front() << " did not end within its time limit";
    if (status) *status = result.status;
    return result.output;
}

namespace {
std::string chomp(std::string text)
{
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}
}  // namespace

std::string sqlite(const std::string& dbPath, const std::string& sql)
{
    return chomp(run({"sqlite3", "-readonly", "-cmd", ".timeout 5000", dbPath, sql}));
}

std::string sqliteWrite(const std::string& dbPath, const std::string& sql)
{
    return chomp(run({"sqlite3", "-cmd", ".timeout 5000", dbPath, sql}));
}

std::string samplePath(const std::string& name)
{
    return "/usr/lib/python3/dist-packages/pydicom/data/test_files/" + name;
}

namespace {

using TagMap = std::map<std::string, std::string>;

std::map<std::string, TagMap>& sampleTagCache()
{
    static std::map<std::string, TagMap> cache;
    return cache;
}

// The script's answer for the paths: one block of "keyword<TAB>value" lines
// a file, each ended by an empty line; empty unless every file answered.
std::vector<TagMap> readSampleTags(const std::vector<std::string>& paths)
{
    std::vector<std::string> argv = {testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/store/sample_tags.py"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    int status = -1;
    std::istringstream lines(run(argv, &status));
    std::vector<TagMap> blocks(1);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) blocks.back()[line.substr(0, tab)] = line.substr(tab + 1);
    }
    if (blocks.back().empty()) blocks.pop_back();  // after the last file's empty line
    if (status != 0 || blocks.size() != paths.size()) return {};
    return blocks;
}

}  // namespace

std::map<std::string, std::string> sampleTags(const std::string& path)
{
    auto& cache = sampleTagCache();
    auto found = cache.find(path);
    if (found != cache.end()) return found->second;
    std::vector<TagMap> read = readSampleTags({path});
    TagMap tags = read.empty() ? TagMap() : read.front();
    cache[path] = tags;
    return tags;
}

void prefetchSampleTags(const std::vector<std::string>& paths)
{
    auto& cache = sampleTagCache();
    std::vector<std::string> missing;
    for (const std::string& path : paths)
        if (!cache.count(path)) missing.push_back(path);
    for (size_t first = 0; first < missing.size(); first += 200) {
        const std::vector<std::string> batch(missing.begin() + first,
                                             missing.begin() + std::min(missing.size(), first + 200));
        // A file the script cannot read leaves the batch to sampleTags, one
        // file at a time, as without the prefetch.
        const std::vector<TagMap> read = readSampleTags(batch);
        for (size_t i = 0; i < read.size(); ++i) cache[batch[i]] = read[i];
    }
}

void setField(char* field, size_t width, const std::string& value)
{
    memset(field, 0, width);
    memcpy(field, value.data(), std::min(value.size(), width - 1));
}

namespace {

// The storage service's folder-name mapping, as far as these tests need it.
std::string mapCharacter(std::string text)
{
    for (char& c : text)
        if (strchr("/\\:*?\"<>|", c)) c = '_';
    return text;
}

}  // namespace

DCM_MESSAGE importRecord(const std::string& file, std::map<std::string, std::string> tags, const std::string& root)
{
    static int counter = 0;
    auto get = [&](const char* key, const char* def) {
        const std::string value = tags[key];
        return value.empty() ? std::string(def) : value;
    };
    const std::string studyUID = get("StudyInstanceUID", "unknownStudy");
    const std::string seriesUID = get("SeriesInstanceUID", "unknownSeries");
    const std::string name = get("PatientName", "ANONYMOUS");
    const std::string patientID = mapCharacter(get("PatientID", "EmptyID"));
    std::string base = tags["SOPInstanceUID"];
    if (base.empty()) base = file.substr(file.rfind('/') + 1);
    const std::string folder = mapCharacter(name + "_" + get("PatientID", "EmptyID")) + "/" +
                               NSUI::hashString(studyUID) + "/" + NSUI::hashString(seriesUID) + "/";
    const std::string target = NSUI::hashString(base);
    makeFolder(root + folder);
    std::error_code error;
    std::filesystem::copy_file(file, root + folder + target, std::filesystem::copy_options::overwrite_existing,
                               error);

    DCM_MESSAGE record;
    SET_FIELD(record, fileName, target);
    SET_FIELD(record, seriesFolder, folder);
    SET_FIELD(record, patientName, name);
    SET_FIELD(record, patientID, patientID);
    SET_FIELD(record, studyInstanceUID, studyUID);
    SET_FIELD(record, seriesInstanceUID, seriesUID);
    SET_FIELD(record, modality, tags["Modality"]);
    SET_FIELD(record, studyID, tags["StudyID"]);
    SET_FIELD(record, studyDate, tags["StudyDate"]);
    SET_FIELD(record, studyTime, tags["StudyTime"].substr(0, 6));
    SET_FIELD(record, seriesDate, tags["SeriesDate"]);
    SET_FIELD(record, seriesTime, tags["SeriesTime"].substr(0, 6));
    SET_FIELD(record, studyDescription, tags["StudyDescription"]);
    SET_FIELD(record, seriesDescription, tags["SeriesDescription"]);
    SET_FIELD(record, patientBirthDate, tags["PatientBirthDate"]);
    std::string instance = tags["InstanceNumber"];
    if (instance.empty()) instance = std::to_string(counter++);
    SET_FIELD(record, instanceNumber, instance);
    std::string sop = tags["SOPInstanceUID"];
    if (sop.empty()) sop = "unknownImageUID_" + instance;
    SET_FIELD(record, sopInstanceUID, sop);
    const std::string sex = tags["PatientSex"];
    SET_FIELD(record, patientSex, (!sex.empty() && (sex[0] == 'F' || sex[0] == 'M')) ? sex : "U");
    return record;
}

void postRecord(const DCM_MESSAGE& record)
{
    auto* data = NSUI::NSNotificationData::create();
    auto* copy = static_cast<DCM_MESSAGE*>(malloc(sizeof(DCM_MESSAGE)));
    memcpy(copy, &record, sizeof(DCM_MESSAGE));
    data->buffer = copy;
    data->ownsBuffer = true;
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_DICOM_RECORD_NEW, data, 0, true);
}

std::string writeVariant(const std::string& source, const std::string& target,
                         const std::map<std::string, std::string>& changes)
{
    const std::string code =
        "import pydicom,sys\n"
        "ds=pydicom.dcmread(sys.argv[1])\n"
        "a=sys.argv[3:]\n"
        "for k,v in zip(a[0::2],a[1::2]):\n"
        "    delattr(ds,k) if v=='-' else setattr(ds,k,v)\n"
        "ds.save_as(sys.argv[2])\n";
    std::vector<std::string> argv = {testsupport::dataPython(), "-c", code, source, target};
    for (const auto& change : changes) {
        argv.push_back(change.first);
        argv.push_back(change.second);
    }
    makeFolder(target.substr(0, target.rfind('/')));
    run(argv);
    return target;
}

isImageSDK::isSliceInfo* makeSlice(int type, int w, int h, const std::vector<double>& values)
{
    auto* slice = new isImageSDK::isSliceInfo();
    slice->pixelType = type;
    slice->width = w;
    slice->height = h;
    const size_t n = size_t(w) * size_t(h) * (type == 4 ? 3 : 1);
    const int bytes = type == 4 ? 1 : isImageSDK::bytesPerPixel(type);
    slice->pixels = std::malloc(n * size_t(bytes));
    slice->pixelBytes = n * size_t(bytes);
    for (size_t i = 0; i < n; ++i) {
        const double v = values[i % values.size()];
        switch (type) {
        case 0:
        case 4:
            static_cast<uint8_t*>(slice->pixels)[i] = static_cast<uint8_t>(v);
            break;
        case 1:
            static_cast<int16_t*>(slice->pixels)[i] = static_cast<int16_t>(v);
            break;
        case 3:
            static_cast<uint16_t*>(slice->pixels)[i] = static_cast<uint16_t>(v);
            break;
        default:
            static_cast<float*>(slice->pixels)[i] = static_cast<float>(v);
            break;
        }
    }
    return slice;
}

Recorder::Recorder(const std::vector<int>& ids)
{
    for (int id : ids) {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, nullptr,
            [this](cocos2d::Ref*, unsigned int key, NSUI::NSNotificationData* data) {
                Received item;
                item.id = key;
                if (data) {
                    item.text = data->text;
                    item.intValue = data->intValue;
                    item.floatValue = data->floatValue;
                    item.intValue3 = data->intValue3;
                    if (key == NOTIFY_DB_STUDY_LIST_UPDATE && data->getBuffer()) {
                        item.hasTable = true;
                        item.table = static_cast<NSUI::NSDBDataModel*>(data->getBuffer())->rows;
                    }
                }
                all.push_back(item);
            },
            id);
    }
}

Recorder::~Recorder() { NSUI::NSNotificationCenter::getInstance()->removeObserver(this); }

size_t Recorder::count(unsigned int id) const
{
    size_t n = 0;
    for (const auto& item : all)
        if (item.id == id) ++n;
    return n;
}

const Received* Recorder::last(unsigned int id) const
{
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

}  // namespace storetest
