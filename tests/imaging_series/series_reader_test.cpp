// The series cache reader on generated series with exact geometry: opening a
// scanned series, the ".raw" voxel cache, damaged cache files, prioritising,
// failed slices and the rescale rules. Expected pixels come from pydicom and
// numpy (expected_pixels.py), not from the reader.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "../imaging_dicom/test_support.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/series/isPixelLocations.h"
#include "imaging/series/isPrebin.h"
#include "medlink/dcmSDK.h"
#include "nsui/NSLatch.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "child_process.h"

using namespace isImageSDK;
using namespace testsupport;

namespace {

std::string writable() { return workDir() + "/writable/"; }

NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// Everything the reader posts, as delivered on this (the engine) thread.
struct Post {
    unsigned int id;
    cocos2d::Ref* poster;
    float value;
    int32_t number;
    int key;
};

class Recorder : public cocos2d::Ref {
public:
    explicit Recorder(cocos2d::Ref* filter = nullptr)
    {
        for (int id : {NOTIFY_SLICE_LOADED, NOTIFY_DICOM_LOAD_FAILED, NOTIFY_LOAD_PROGRESS, NOTIFY_VOLUME_READY})
            centre()->addObserver(
                this, filter,
                [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
                    posts.push_back({id, poster, data ? data->floatValue : 0.0f, data ? data->intValue2 : 0,
                                     data ? data->getKey() : 0});
                },
                id);
    }
    ~Recorder() override { centre()->removeObserver(this); }
    std::vector<Post> of(unsigned int id) const
    {
        std::vector<Post> out;
        for (const Post& p : posts)
            if (p.id == id) out.push_back(p);
        return out;
    }
    std::vector<Post> posts;
};

// One engine frame: worker completions, then the notification queues.
void pump()
{
    stepFrame();
    for (int i = 0; i < 4; ++i) centre()->dispatchNotifications(0.0f);
}

// Runs frames until the reader's load has ended, then drains the queues.
// Until the load is complete and its ".raw" write, which follows it, is
// over.
bool waitComplete(isBinReader* reader)
{
    for (int i = 0; i < 20000 && (!reader->isLoadComplete() || reader->isRawWritePending()); ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 60; ++i) pump();
    return reader->isLoadComplete() && !reader->isRawWritePending();
}

std::vector<unsigned char> sliceBytesOf(isImageData* image, int index)
{
    isSliceInfo* slice = image->slices[size_t(index)];
    auto* p = static_cast<unsigned char*>(slice->pixels);
    return std::vector<unsigned char>(p, p + slice->bufferBytes());
}

std::vector<unsigned char> allPixels(isImageData* image)
{
    std::vector<unsigned char> out;
    for (int i = 0; i < int(image->slices.size()); ++i) {
        auto s = sliceBytesOf(image, i);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The temporary files of the ".raw" at raw that are in its folder now.
std::vector<std::string> temporariesOf(const std::string& raw)
{
    std::vector<std::string> out;
    const size_t slash = raw.rfind('/');
    if (DIR* dir = opendir(raw.substr(0, slash).c_str())) {
        while (const dirent* e = readdir(dir))
            if (isRawTemporaryOf(e->d_name, raw.substr(slash + 1))) out.push_back(e->d_name);
        closedir(dir);
    }
    return out;
}

template <typename T>
void poke(std::vector<unsigned char>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeTree(writable());
        run("mkdir -p " + writable() + "vo/tmp/dcmbuf");
        cocos2d::FileUtils::getInstance()->setWritablePath(writable());
        headlessDirector(0.25f);
        centre();
        // The queue layouts below are those of four workers, whatever the
        // machine's cores.
        isBinReader::workerCountOverride = 4;
    }
    void TearDown() override
    {
        while (!held.empty()) releaseWorker(held.back().first, held.back().second);
        for (isBinReader* r : readers) r->release();
        readers.clear();
        for (int i = 0; i < 20; ++i) pump();
    }

    // "name instance z [options]" lines as a folder under the writable path.
    static std::string makeSeries(const std::string& folder, const std::string& lines)
    {
        std::string full = writable() + folder;
        run("mkdir -p " + full);
        std::string input = workDir() + "/series_lines.txt";
        std::ofstream(input) << lines;
        EXPECT_TRUE(run((testsupport::dataPython() + " ") + ORVEXA_SOURCE_DIR +
                        "/tests/imaging_dicom/make_series.py " + full + " < " + input));
        return full;
    }
    static std::string evenSeries(int count, const std::string& extra = "")
    {
        std::ostringstream lines;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "img%04d.dcm", i);
            lines << name << " " << i << " " << (i - 1) * 2.5 << (i == 1 ? extra : "") << "\n";
        }
        return lines.str();
    }
    static std::string fileList(const std::string& folder, int count)
    {
        std::string out;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "img%04d.dcm", i);
            out += " " + folder + "/" + name;
        }
        return out;
    }
    // Scans the folder; its ".prebin" path.
    static std::string scan(const std::string& folder)
    {
        isDcmScan scanner;
        EXPECT_TRUE(scanner.createBuffer(folder));
        return isDcmScan::bufferPathFor(folder);
    }
    static std::vector<unsigned char> expected(const std::string& files, int type, float slope, float intercept,
                                               bool isSigned = true)
    {
        std::string out = workDir() + "/expected.bin";
        std::ostringstream command;
        command << testsupport::dataPython() + " " << ORVEXA_SOURCE_DIR << "/tests/imaging_series/expected_pixels.py " << out << " "
                << type << " " << slope << " " << intercept << " " << (isSigned ? 1 : 0) << files;
        EXPECT_TRUE(run(command.str()));
        return readBytes(out);
    }

    // The scanned ".prebin" of a volume of n slices with the volume's pixel
    // type and every slice's rescale replaced, written back; its ".raw" is
    // removed.
    static void writeRescaledCache(const std::string& prebin, std::vector<unsigned char> bytes, int n, int type,
                                   float slope, float intercept, int representation)
    {
        poke<int32_t>(bytes, 68 + 580, type);
        for (int i = 0; i < n; ++i) {
            const size_t at = 68 + 596 + size_t(i) * 96;
            poke<float>(bytes, at + 8, intercept);
            poke<float>(bytes, at + 12, slope);
            poke<int32_t>(bytes, at + 16, representation);
        }
        writeBytes(prebin, bytes);
        run("rm -f " + isBinReader::rawPathFor(prebin));
    }

    // A reader on the folder, set and updated.
    isBinReader* open(const std::string& folder, const std::string& prebin, int key = 777)
    {
        isBinReader* reader = isBinReader::create();
        readers.push_back(reader);
        reader->setKey(key, nullptr);
        EXPECT_TRUE(reader->setFile(folder, prebin));
        reader->name = "series-1";
        reader->update();
        return reader;
    }

    // A reader on the folder, set and updated with its four workers held:
    // they cannot take a request while this thread holds their queues
    // (releaseWorkers, or the tear-down after a failed assertion, lets them
    // go). Worker w loads the slices whose index is w modulo 4. Null when
    // the folder cannot be set.
    isBinReader* openHeld(const std::string& folder, const std::string& prebin)
    {
        isBinReader* reader = isBinReader::create();
        readers.push_back(reader);
        if (!reader->setFile(folder, prebin)) return nullptr;
        for (int w = 0; w < 4; ++w) {
            reader->getWorker(w)->queueMutex.lock();
            held.emplace_back(reader, w);
        }
        reader->update();
        return reader;
    }
    void releaseWorker(isBinReader* reader, int w)
    {
        auto it = std::find(held.begin(), held.end(), std::make_pair(reader, w));
        if (it == held.end()) return;
        held.erase(it);
        reader->getWorker(w)->queueMutex.unlock();
    }
    void releaseWorkers(isBinReader* reader)
    {
        for (int w = 0; w < 4; ++w) releaseWorker(reader, w);
    }

    std::vector<isBinReader*> readers;
    std::vector<std::pair<isBinReader*, int>> held;
};

}  // namespace

TEST_F(ReaderTest, OpenFillsVolumeReportsProgressAndWritesRaw)
{
    const int n = 12;
    std::string folder = makeSeries("study/s1", evenSeries(n));
    std::string prebin = scan(folder);
    Recorder log;

    isBinReader* reader = open(folder, prebin);
    ASSERT_TRUE(reader->isValid());
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_FALSE(reader->hasLoadFailures());

    isImageData* image = reader->getOutputImage();
    ASSERT_EQ(image->getSliceCount(), n);
    EXPECT_TRUE(image->isVolume());
    int32_t dims[3];
    image->getDimensions(dims);
    EXPECT_EQ(dims[0], 128);
    EXPECT_EQ(dims[1], 128);
    // HFS maps patient (x, y, z) to (x, z, -y): the slices climb world y.
    const cocos2d::Vec3 first = image->getSlice(0)->getPosition();
    for (int i = 0; i < n; ++i) {
        isSliceInfo* s = image->getSlice(i);
        EXPECT_NEAR(s->getPosition().y - first.y, 2.5 * i, 1e-3) << i;
        EXPECT_NEAR(s->getPosition().x, first.x, 1e-4);
        EXPECT_EQ(s->instanceNumber, i + 1);
        EXPECT_TRUE(s->loaded);
        EXPECT_EQ(s->filePath, folder + "/" + s->filePath.substr(folder.size() + 1));
    }
    EXPECT_EQ(image->key, int32_t(NSUI::hashKey(std::string("1CT1,1"))));

    auto progress = log.of(NOTIFY_LOAD_PROGRESS);
    ASSERT_EQ(progress.size(), size_t(n));
    EXPECT_FLOAT_EQ(progress.back().value, 1.0f);
    for (const Post& p : progress) {
        EXPECT_EQ(p.number, image->key);
        EXPECT_EQ(p.poster, reader);
    }
    auto ready = log.of(NOTIFY_VOLUME_READY);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].key, 777);
    EXPECT_TRUE(log.of(NOTIFY_DICOM_LOAD_FAILED).empty());
    EXPECT_TRUE(reader->rawCachedNow());

    // The ".raw": stored values - 1024 of each file in volume order.
    auto raw = readBytes(isBinReader::rawPathFor(prebin));
    ASSERT_EQ(raw.size(), size_t(n) * 128 * 128 * 2);
    EXPECT_TRUE(raw == expected(fileList(folder, n), 1, 1.0f, -1024.0f));
    EXPECT_TRUE(raw == allPixels(image));

    // The same path again changes nothing.
    EXPECT_TRUE(reader->setFile(folder, prebin));
    EXPECT_TRUE(reader->isLoadComplete());
}

// A slice whose spacing the scan assumed (1 mm for a missing one) says it
// has no pixel spacing, in a volume and in a stack of separate slices;
// a spacing read from the files is kept as one.
TEST_F(ReaderTest, SlicesOfAnAssumedSpacingHaveNoPixelSpacing)
{
    const struct {
        const char* name;
        const char* lines;
        bool volume, hasSpacing;
    } cases[] = {
        {"volume", "a.dcm 1 0 spacing=none\nb.dcm 2 2.5 spacing=none\n", true, false},
        {"stack", "a.dcm 1 0 noposition spacing=none\nb.dcm 2 0 noposition spacing=none\n", false, false},
        {"volume, spacing read", "a.dcm 1 0 spacing=0.5\\0.5\nb.dcm 2 2.5 spacing=0.5\\0.5\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = makeSeries("study/spacing" + std::to_string(&c - cases), c.lines);
        isBinReader* reader = open(folder, scan(folder));
        ASSERT_TRUE(reader->isValid());
        ASSERT_TRUE(waitComplete(reader));
        isImageData* image = reader->getOutputImage();
        ASSERT_EQ(image->getSliceCount(), 2);
        EXPECT_EQ(image->isVolume(), c.volume);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(image->getSlice(i)->hasPixelSpacing, c.hasSpacing) << i;
    }
}

TEST_F(ReaderTest, ReopensFromRawWithoutDicomFiles)
{
    const int n = 6;
    std::string folder = makeSeries("study/s2", evenSeries(n));
    std::string prebin = scan(folder);
    isBinReader* first = open(folder, prebin);
    ASSERT_TRUE(waitComplete(first));
    std::vector<std::vector<unsigned char>> slices;
    for (int i = 0; i < n; ++i) slices.push_back(sliceBytesOf(first->getOutputImage(), i));

    run("mkdir -p " + workDir() + "/moved && mv " + folder + "/*.dcm " + workDir() + "/moved/");
    Recorder log;
    isBinReader* second = open(folder, prebin, 778);
    // Restored in the update itself.
    EXPECT_TRUE(second->isLoadComplete());
    for (int i = 0; i < 20; ++i) pump();
    EXPECT_TRUE(log.of(NOTIFY_DICOM_LOAD_FAILED).empty());
    EXPECT_FALSE(second->hasLoadFailures());
    ASSERT_EQ(second->getOutputImage()->getSliceCount(), n);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(sliceBytesOf(second->getOutputImage(), i) == slices[size_t(i)]) << i;
    run("mv " + workDir() + "/moved/*.dcm " + folder + "/");
}

TEST_F(ReaderTest, RawOneByteShortIsReplaced)
{
    const int n = 5;
    std::string folder = makeSeries("study/s3", evenSeries(n));
    std::string prebin = scan(folder);
    ASSERT_TRUE(waitComplete(open(folder, prebin)));
    std::string raw = isBinReader::rawPathFor(prebin);
    auto good = readBytes(raw);
    ASSERT_TRUE(run("truncate -s -1 " + raw));

    Recorder log;
    isBinReader* reader = open(folder, prebin);
    EXPECT_FALSE(reader->rawCachedNow());
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_EQ(log.of(NOTIFY_LOAD_PROGRESS).size(), size_t(n));
    EXPECT_EQ(log.of(NOTIFY_VOLUME_READY).size(), 1u);
    EXPECT_TRUE(readBytes(raw) == good);
    EXPECT_TRUE(reader->rawCachedNow());
}

TEST_F(ReaderTest, ReleasedVoxelsComeBackFromRaw)
{
    // A volume held in one block, and a "series" (one slice lacks its
    // position) with one buffer per slice.
    std::string volumeFolder = makeSeries("study/v", evenSeries(4));
    std::string seriesFolder = makeSeries("study/sr", evenSeries(3) + "odd.dcm 9 50 noposition\n");
    for (const std::string& folder : {volumeFolder, seriesFolder}) {
        isBinReader* reader = open(folder, scan(folder));
        ASSERT_TRUE(waitComplete(reader));
        isImageData* image = reader->getOutputImage();
        EXPECT_EQ(image->isVolume(), folder == volumeFolder);
        auto before = allPixels(image);
        image->releaseVoxels();
        ASSERT_TRUE(image->allocateVoxels());
        EXPECT_TRUE(reader->loadRawCache());
        EXPECT_TRUE(allPixels(image) == before) << folder;
        for (isSliceInfo* s : image->slices) EXPECT_TRUE(s->loaded);
    }
}

TEST_F(ReaderTest, WrongMagicIsInvalidAndQueuesNothing)
{
    std::string folder = makeSeries("study/m", evenSeries(3));
    std::string prebin = scan(folder);
    auto bytes = readBytes(prebin);
    bytes[0] = 'X';
    writeBytes(prebin, bytes);
    Recorder log;
    isBinReader* reader = open(folder, prebin);
    EXPECT_FALSE(reader->isValid());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(reader->getWorker(i)->pendingSliceIndices().empty());
    EXPECT_FALSE(reader->getWorker(0)->isStarted());
    EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 0);
    EXPECT_FALSE(reader->isLoadComplete());
    EXPECT_FALSE(reader->loadRawCache());
    for (int i = 0; i < 10; ++i) pump();
    EXPECT_TRUE(log.posts.empty());
    // Not the reader's to delete.
    EXPECT_TRUE(cocos2d::FileUtils::getInstance()->isFileExist(prebin));
}

TEST_F(ReaderTest, DamagedCacheIsDeletedAndRescanned)
{
    const int n = 3;
    std::string folder = makeSeries("study/d", evenSeries(n));
    std::string seriesFolder = makeSeries("study/ds", evenSeries(2) + "odd.dcm 9 50 noposition\n");
    const std::string prebin = scan(folder);
    const std::string seriesPrebin = scan(seriesFolder);
    const auto volumeGood = readBytes(prebin);
    const auto seriesGood = readBytes(seriesPrebin);
    const size_t namesAt = 68 + 596 + n * 96;

    // The names text of the volume file replaced.
    auto withNames = [&](const std::string& names) {
        std::vector<unsigned char> b(volumeGood.begin(), volumeGood.begin() + namesAt + 16);
        poke<int32_t>(b, namesAt, int32_t(names.size()));
        b.insert(b.end(), names.begin(), names.end());
        return b;
    };
    struct Case {
        const char* what;
        bool series;
        std::function<std::vector<unsigned char>()> make;
    };
    const std::vector<Case> cases = {
        {"names cut short", false, [&] { return std::vector<unsigned char>(volumeGood.begin(), volumeGood.end() - 1); }},
        {"header only", false, [&] { return std::vector<unsigned char>(volumeGood.begin(), volumeGood.begin() + 68); }},
        {"names length 0", false, [&] { auto b = volumeGood; poke<int32_t>(b, namesAt, 0); return b; }},
        {"names length past the end", false, [&] { auto b = volumeGood; poke<int32_t>(b, namesAt, 0x7fffffff); return b; }},
        {"one name too many", false, [&] { return withNames("img0001.dcm,img0002.dcm,img0003.dcm,x.dcm"); }},
        {"absurd slice count", false, [&] { auto b = volumeGood; poke<int32_t>(b, 76, 1000000); return b; }},
        {"negative slice count", false, [&] { auto b = volumeGood; poke<int32_t>(b, 76, -5); return b; }},
        {"absurd size", false, [&] { auto b = volumeGood; poke<int32_t>(b, 68, 100000); poke<int32_t>(b, 72, 100000); return b; }},
        {"unknown pixel type", false, [&] { auto b = volumeGood; poke<int32_t>(b, 68 + 580, 9); return b; }},
        {"name with ..", false, [&] { return withNames("img0001.dcm,../s1/img0002.dcm,img0003.dcm"); }},
        {"absolute name", false, [&] { return withNames("img0001.dcm,/etc/passwd,img0003.dcm"); }},
        {"series count negative", true, [&] { auto b = seriesGood; poke<int16_t>(b, 64, -1); return b; }},
        {"series count above the records", true, [&] { auto b = seriesGood; poke<int16_t>(b, 64, 30000); return b; }},
        {"series frames 0", true, [&] { auto b = seriesGood; poke<int16_t>(b, 68 + 16, 0); return b; }},
    };
    for (const Case& c : cases) {
        const std::string& path = c.series ? seriesPrebin : prebin;
        const std::string& dir = c.series ? seriesFolder : folder;
        writeBytes(path, c.make());
        isBinReader* reader = open(dir, path);
        EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 0) << c.what;
        EXPECT_FALSE(reader->getWorker(0)->isStarted()) << c.what;
        EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(path)) << c.what;
        EXPECT_FALSE(reader->isLoadComplete()) << c.what;
    }

    // The next opening scans again and loads.
    isDcmScan scanner;
    EXPECT_EQ(scanner.getBufferPath(folder), "");
    isBinReader* reader = open(folder, scan(folder));
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_EQ(reader->getOutputImage()->getSliceCount(), n);
}

TEST_F(ReaderTest, NamesWithCommasReadBack)
{
    std::string folder = makeSeries("study/c", "a,1.dcm 1 0\nb%2.dcm 2 2.5\nc.dcm 3 5\n");
    isBinReader* reader = open(folder, scan(folder));
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_FALSE(reader->hasLoadFailures());
    ASSERT_EQ(reader->getOutputImage()->getSliceCount(), 3);
    EXPECT_EQ(reader->getOutputImage()->getSlice(0)->filePath, folder + "/a,1.dcm");
    EXPECT_EQ(reader->getOutputImage()->getSlice(1)->filePath, folder + "/b%2.dcm");
}

TEST_F(ReaderTest, PrioritizeFansOutFromTheSliceAndAnswersItsOwnerOnce)
{
    const int n = 40;
    std::string folder = makeSeries("study/p", evenSeries(n));
    std::string prebin = scan(folder);
    isBinReader* reader = openHeld(folder, prebin);
    ASSERT_NE(reader, nullptr);
    isImageData* image = reader->getOutputImage();
    ASSERT_EQ(image->getSliceCount(), n);
    const std::string path7 = image->slices[7]->filePath;

    Recorder owner;  // an owner: it receives only posts addressed to it
    Recorder ownerInbox(&owner);
    reader->prioritize(&owner, path7);
    reader->prioritize(&owner, path7);
    EXPECT_EQ(reader->waiters.size(), 1u);

    std::vector<int32_t> expected3 = {7, 3};
    for (int i = 11; i < n; i += 4) expected3.push_back(i);
    EXPECT_EQ(reader->getWorker(3)->pendingSliceIndices(), expected3);
    for (int w = 0; w < 3; ++w) {
        std::vector<int32_t> descending;
        for (int i = n - 4 + w; i >= 0; i -= 4) descending.push_back(i);
        EXPECT_EQ(reader->getWorker(w)->pendingSliceIndices(), descending) << w;
    }
    releaseWorkers(reader);

    ASSERT_TRUE(waitComplete(reader));
    auto answers = ownerInbox.of(NOTIFY_SLICE_LOADED);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].number, sliceKeyOf(path7));
    EXPECT_EQ(answers[0].poster, reader);
    EXPECT_TRUE(reader->waiters.empty());

    // A slice asked for after it arrived (an owner that made its picture
    // while the slice was missing) is answered at once, once.
    const std::string path9 = image->slices[9]->filePath;
    Recorder late;
    Recorder lateInbox(&late);
    reader->prioritize(&late, path9);
    for (int i = 0; i < 10; ++i) pump();
    auto lateAnswers = lateInbox.of(NOTIFY_SLICE_LOADED);
    ASSERT_EQ(lateAnswers.size(), 1u);
    EXPECT_EQ(lateAnswers[0].number, sliceKeyOf(path9));
    EXPECT_TRUE(reader->waiters.empty());
}

// A plane over a series still loading (the viewer's pipeline) reads a
// slice's pixels only once the slice is in: the workers write a slice while
// it is not loaded. An axial copy made before stays blank and not loaded
// until the actor asks again; a plane across a volume reads the slices not
// yet loaded as zeros. Under ThreadSanitizer a read of a slice being written
// is a race.
TEST_F(ReaderTest, APlaneReadsASliceOnlyOnceItIsLoaded)
{
    const int n = 16;
    for (bool volume : {false, true}) {
        SCOPED_TRACE(volume ? "volume" : "stack of slices");
        std::ostringstream lines;  // uneven steps make a stack of slices
        for (int i = 1; i <= n; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "img%04d.dcm", i);
            lines << name << " " << i << " " << (i - 1) * 2.5 + (!volume && i % 3 == 0 ? 0.7 : 0.0) << "\n";
        }
        std::string folder = makeSeries(volume ? "study/volume" : "study/stack", lines.str());
        std::string prebin = scan(folder);
        isBinReader* reader = openHeld(folder, prebin);
        ASSERT_NE(reader, nullptr);
        isImageData* image = reader->getOutputImage();
        ASSERT_EQ(image->getSliceCount(), n);
        ASSERT_EQ(image->isVolume(), volume);

        isImagePlane* plane = isImagePlane::create();  // one reference, ours
        plane->setInputImage(image);
        auto copyOf = [plane](int orientation, int k) -> isSliceInfo* {
            plane->orientation = orientation;
            plane->sliceIndex = k;
            plane->modified = plane->informationModified = true;
            isImageData* out = plane->getOutputImage();
            out->update();
            return out->getSliceCount() == 1 ? out->getSlice(0) : nullptr;
        };
        auto blank = [](const isSliceInfo* s) {
            const auto* p = static_cast<const unsigned char*>(s->pixels);
            return std::all_of(p, p + s->bufferBytes(), [](unsigned char b) { return b == 0; });
        };

        // Nothing read yet.
        isSliceInfo* early = copyOf(0, 5);
        ASSERT_NE(early, nullptr);
        EXPECT_FALSE(early->loaded);
        EXPECT_TRUE(blank(early));

        // While the workers write: each axial copy is loaded, or not loaded
        // and blank, or not loaded with the pixels of a slice that arrived
        // between the plane's two steps (flagged at the first, read at the
        // second); a volume's sagittal planes are read across them. Two
        // workers go first: the slices of the two still held are blank and
        // not loaded all along.
        auto readWhileLoading = [&](const std::function<bool()>& done, bool halfHeld) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            do {  // at least one round, however fast the workers
                for (int k = 0; k < n; ++k) {
                    isSliceInfo* copy = copyOf(0, k);
                    ASSERT_NE(copy, nullptr);
                    if (halfHeld && k % 4 >= 2) {
                        EXPECT_FALSE(copy->loaded) << k;
                        EXPECT_TRUE(blank(copy)) << k;
                    } else if (!copy->loaded && !blank(copy)) {
                        EXPECT_TRUE(image->slices[size_t(k)]->loaded) << k;
                        const auto* p = static_cast<const unsigned char*>(copy->pixels);
                        EXPECT_EQ(std::vector<unsigned char>(p, p + copy->bufferBytes()), sliceBytesOf(image, k))
                            << k;
                    }
                    if (volume) ASSERT_NE(copyOf(1, 64), nullptr);
                }
                pump();
            } while (!done() && std::chrono::steady_clock::now() < deadline);
            EXPECT_TRUE(done());
        };
        releaseWorker(reader, 0);
        releaseWorker(reader, 1);
        readWhileLoading(
            [&] {
                for (int k = 0; k < n; ++k)
                    if (k % 4 < 2 && !image->slices[size_t(k)]->loaded) return false;
                return true;
            },
            true);
        releaseWorkers(reader);
        readWhileLoading([&] { return reader->isLoadComplete(); }, false);
        ASSERT_TRUE(waitComplete(reader));

        // Loaded: every copy holds its slice's pixels.
        for (int k = 0; k < n; ++k) {
            isSliceInfo* copy = copyOf(0, k);
            ASSERT_NE(copy, nullptr);
            EXPECT_TRUE(copy->loaded) << k;
            const auto* p = static_cast<const unsigned char*>(copy->pixels);
            EXPECT_EQ(std::vector<unsigned char>(p, p + copy->bufferBytes()), sliceBytesOf(image, k)) << k;
            EXPECT_FALSE(blank(copy)) << k;
        }
        if (volume) {
            // A sagittal plane once every slice is in.
            isSliceInfo* across = copyOf(1, 64);
            ASSERT_NE(across, nullptr);
            EXPECT_FALSE(blank(across));
        }
        plane->release();
    }
}

// An oblique cut across a volume still loading (the viewer's oblique view)
// reads the slices not yet loaded as zeros while the workers write them, and
// tells that it is to be made again; once the load is over it is the cut of
// the whole volume. Under ThreadSanitizer a read of a slice being written is
// a race.
TEST_F(ReaderTest, AnObliqueCutReadsASliceOnlyOnceItIsLoaded)
{
    const int n = 16;
    std::string folder = makeSeries("study/oblique", evenSeries(n));
    std::string prebin = scan(folder);
    isBinReader* reader = openHeld(folder, prebin);
    ASSERT_NE(reader, nullptr);
    isImageData* image = reader->getOutputImage();
    ASSERT_EQ(image->getSliceCount(), n);
    ASSERT_TRUE(image->isVolume());

    // Tilted 30 degrees about the volume's x axis through its centre: each
    // row of the cut crosses several slices.
    cocos2d::Mat4 tilt;
    cocos2d::Mat4::createRotationX(30.0f * 3.14159265f / 180.0f, &tilt);
    for (int a = 0; a < 3; ++a) tilt.m[12 + a] = 0.5f * float(image->dimensions[a] - 1) * image->spacing[a];
    auto resliceOf = [&](isImageData* v) {
        isImageReslice2D* r = isImageReslice2D::create();  // one reference, the caller's
        r->setInputImage(v);
        r->setResliceMatrix(tilt);
        return r;
    };
    auto cutOf = [](isImageReslice2D* r) {
        r->informationModified = true;
        isImageData* out = r->getOutputImage();
        out->update();
        const isSliceInfo* s = out->getSlice(0);
        const auto* p = static_cast<const unsigned char*>(s->pixels);
        return std::vector<unsigned char>(p, p + s->bufferBytes());
    };
    // The cut of a copy of the volume as it stands, slices not loaded as zeros.
    auto cutOfLoaded = [&] {
        isImageData* copy = isImageData::create();
        copy->initVolume(image->dimensions, image->spacing, image->pixelType, 0, 0, cocos2d::Mat4::IDENTITY);
        for (int k = 0; k < n; ++k)
            if (image->slices[size_t(k)]->loaded)
                std::memcpy(copy->slices[size_t(k)]->pixels, image->slices[size_t(k)]->pixels,
                            size_t(copy->slices[size_t(k)]->bufferBytes()));
        isImageReslice2D* r = resliceOf(copy);
        auto cut = cutOf(r);
        r->release();
        copy->release();
        return cut;
    };

    isImageReslice2D* oblique = resliceOf(image);
    cutOf(oblique);
    EXPECT_TRUE(oblique->readSlicesLoading);

    // Two workers go first and the cut is made again and again while they
    // write; then, with the slices of the two still held not loaded, the cut
    // reads those as zeros.
    auto cutWhileLoading = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {  // at least one round, however fast the workers
            cutOf(oblique);
            pump();
        } while (!done() && std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(done());
    };
    releaseWorker(reader, 0);
    releaseWorker(reader, 1);
    cutWhileLoading([&] {
        for (int k = 0; k < n; ++k)
            if (k % 4 < 2 && !image->slices[size_t(k)]->loaded) return false;
        return true;
    });
    const auto halfCut = cutOf(oblique);
    EXPECT_TRUE(oblique->readSlicesLoading);
    EXPECT_EQ(halfCut, cutOfLoaded());
    releaseWorkers(reader);
    cutWhileLoading([&] { return reader->isLoadComplete(); });
    ASSERT_TRUE(waitComplete(reader));

    // Every slice in: the cut of the whole volume, nothing more to make.
    const auto wholeCut = cutOf(oblique);
    EXPECT_FALSE(oblique->readSlicesLoading);
    isImageReslice2D* fresh = resliceOf(image);
    EXPECT_EQ(wholeCut, cutOf(fresh));
    EXPECT_NE(wholeCut, halfCut);
    fresh->release();
    oblique->release();
}

TEST_F(ReaderTest, MissingFileFailsTheSliceAndTheLoadStillEnds)
{
    const int n = 6;
    std::string folder = makeSeries("study/f", evenSeries(n));
    std::string prebin = scan(folder);
    run("rm " + folder + "/img0004.dcm");
    Recorder log;
    isBinReader* reader = open(folder, prebin);
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_TRUE(reader->hasLoadFailures());
    EXPECT_EQ(log.of(NOTIFY_DICOM_LOAD_FAILED).size(), 1u);
    EXPECT_EQ(log.of(NOTIFY_LOAD_PROGRESS).size(), size_t(n - 1));
    EXPECT_EQ(log.of(NOTIFY_VOLUME_READY).size(), 1u);
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(isBinReader::rawPathFor(prebin)));
    EXPECT_FALSE(reader->rawCachedNow());
    isImageData* image = reader->getOutputImage();
    for (int i = 0; i < n; ++i) EXPECT_EQ(image->slices[size_t(i)]->loaded, i != 3) << i;
}

TEST_F(ReaderTest, RescaleRulesOnCraftedCaches)
{
    const int n = 3;
    std::string folder = makeSeries("study/r", evenSeries(n));
    const std::string prebin = scan(folder);
    const auto good = readBytes(prebin);
    const std::string raw = isBinReader::rawPathFor(prebin);
    struct Case {
        int type;
        float slope;
        float intercept;
        int representation;
    };
    const Case cases[] = {
        {1, 1.0f, -1024.0f, 1},   // the usual CT rescale
        {1, 20.0f, 0.0f, 1},      // above 32767: saturates
        {1, -20.0f, 5.0f, 1},     // below -32768: saturates
        {1, 1.5f, 0.7f, 1},       // truncates to 1 and 0, still rescaled
        {3, 1.0f, -1024.0f, 1},   // negative results saturate at 0
        {3, 40.0f, 0.0f, 0},      // unsigned source, above 65535
        {2, 0.5f, -1024.25f, 1},  // float
        {0, 1.0f, 0.0f, 1},       // 16-bit pixels for an 8-bit slice: nothing written
    };
    for (const Case& c : cases) {
        writeRescaledCache(prebin, good, n, c.type, c.slope, c.intercept, c.representation);
        isBinReader* reader = open(folder, prebin);
        ASSERT_TRUE(waitComplete(reader));
        EXPECT_FALSE(reader->hasLoadFailures());
        auto want = expected(fileList(folder, n), c.type, c.slope, c.intercept, c.representation == 1);
        EXPECT_TRUE(allPixels(reader->getOutputImage()) == want)
            << "type " << c.type << " slope " << c.slope << " intercept " << c.intercept;
        EXPECT_TRUE(readBytes(raw) == want) << c.type;
    }
}

TEST_F(ReaderTest, RescaleTableOnEveryPixelType)
{
    // Every slope and intercept, on every pixel type, against numpy: only
    // slope 1 with intercept 0 may keep the stored values. A slope or an
    // intercept that merely truncates to 1 or 0 is still applied; 8-bit and
    // RGB slices take no 16-bit pixels whatever the rescale.
    const int n = 2;
    std::string folder = makeSeries("study/rt", evenSeries(n));
    const std::string prebin = scan(folder);
    const auto scanned = readBytes(prebin);
    const float slopes[] = {1.0f, 1.5f, 0.5f};
    const float intercepts[] = {0.0f, 0.4f, -1024.0f};
    const int types[] = {0, 1, 2, 3, 4};
    struct Case {
        int type;
        float slope;
        float intercept;
    };
    std::vector<Case> cases;
    std::ostringstream table;
    for (int type : types)
        for (float slope : slopes)
            for (float intercept : intercepts) {
                cases.push_back({type, slope, intercept});
                table << type << "," << slope << "," << intercept << ",1;";
            }
    const std::string prefix = workDir() + "/rescale_table_";
    ASSERT_TRUE(run(testsupport::dataPython() + " " + std::string(ORVEXA_SOURCE_DIR) +
                    "/tests/imaging_series/expected_pixels.py --table " + prefix + " '" + table.str() + "'" +
                    fileList(folder, n)));
    const auto stored = expected(fileList(folder, n), 1, 1.0f, 0.0f);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        writeRescaledCache(prebin, scanned, n, c.type, c.slope, c.intercept, 1);
        isBinReader* reader = open(folder, prebin);
        ASSERT_TRUE(waitComplete(reader));
        const auto want = readBytes(prefix + std::to_string(k));
        ASSERT_FALSE(want.empty()) << k;
        const auto got = allPixels(reader->getOutputImage());
        EXPECT_TRUE(got == want) << "type " << c.type << " slope " << c.slope << " intercept " << c.intercept;
        // On the integer types the identity gives back the stored bytes, and
        // any other slope changes them.
        if (c.type == 1 || c.type == 3) {
            if (c.slope == 1.0f && c.intercept == 0.0f) {
                EXPECT_TRUE(got == stored) << c.type;
            }
            if (c.slope != 1.0f) {
                EXPECT_FALSE(got == stored) << "type " << c.type << " slope " << c.slope;
            }
        }
    }
}

TEST_F(ReaderTest, RawIsWrittenAfterTheLoadUnderATemporaryName)
{
    // The load completes before its ".raw" is written; the write goes to a
    // temporary name and is renamed whole. A new file set right after the
    // load ends abandons a write still running: no temporary file and no
    // partial ".raw" remain, and the new series loads.
    const int n = 40;
    std::string a = makeSeries("study/wa", evenSeries(n));
    std::string b = makeSeries("study/wb", evenSeries(3));
    const std::string prebinA = scan(a);
    const std::string prebinB = scan(b);
    const std::string rawA = isBinReader::rawPathFor(prebinA);
    const uint64_t whole = uint64_t(n) * 128 * 128 * 2;

    isBinReader* reader = open(a, prebinA);
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_EQ(readBytes(rawA).size(), whole);
    EXPECT_TRUE(temporariesOf(rawA).empty());
    EXPECT_TRUE(reader->rawCachedNow());

    run("rm -f " + rawA);
    isBinReader* second = open(a, prebinA, 778);
    for (int i = 0; i < 20000 && !second->isLoadComplete(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(second->isLoadComplete());
    ASSERT_TRUE(second->setFile(b, prebinB));
    second->update();
    ASSERT_TRUE(waitComplete(second));
    EXPECT_EQ(second->getOutputImage()->getSliceCount(), 3);
    EXPECT_TRUE(temporariesOf(rawA).empty());
    const auto left = readBytes(rawA);
    EXPECT_TRUE(left.empty() || left.size() == whole) << left.size();
}

TEST_F(ReaderTest, SetFileAgainWhileLoadingStartsOver)
{
    // A second series set while the first still loads: no completion of the
    // first load counts for the second.
    std::string a = makeSeries("study/ga", evenSeries(8));
    std::string b = makeSeries("study/gb", evenSeries(4));
    std::string prebinA = scan(a);
    std::string prebinB = scan(b);
    isBinReader* reader = open(a, prebinA);
    ASSERT_TRUE(reader->setFile(b, prebinB));
    reader->update();
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 4);
    EXPECT_FALSE(reader->hasLoadFailures());
    EXPECT_EQ(readBytes(isBinReader::rawPathFor(prebinB)).size(), 4u * 128 * 128 * 2);
}

TEST_F(ReaderTest, RescaleFastPathsMatchTheFormula)
{
    // Rescales the loaders compute with integers (slope 1, whole intercept)
    // or with clamped single-precision values, against numpy's formula.
    const int n = 2;
    std::string folder = makeSeries("study/rf", evenSeries(n));
    const std::string prebin = scan(folder);
    const auto scanned = readBytes(prebin);
    struct Rescale {
        int type;
        float slope;
        float intercept;
        int representation;
    };
    const Rescale rescales[] = {
        {1, 1.0f, 31000.0f, 1},     // integers, partly above 32767
        {1, 1.0f, -33000.0f, 1},    // integers, partly below -32768
        {1, 1.0f, -1024.0f, 0},     // integers, unsigned source
        {3, 1.0f, 7.0f, 0},         // integers into uint16
        {3, 1.0f, 64000.0f, 0},     // integers, partly above 65535
        {3, 1.0f, -1500.0f, 1},     // integers, partly below 0
        {1, 1.0f, 20000000.0f, 1},  // intercept too large for exact integers
        {1, 0.5f, -1100.3f, 1},     // negatives truncated toward zero
        {3, 0.25f, -300.0f, 1},     // negatives clamped at 0
        {2, 1.0f, -1024.0f, 0},     // float from an unsigned source
    };
    for (const Rescale& r : rescales) {
        writeRescaledCache(prebin, scanned, n, r.type, r.slope, r.intercept, r.representation);
        isBinReader* reader = open(folder, prebin);
        ASSERT_TRUE(waitComplete(reader));
        const auto want = expected(fileList(folder, n), r.type, r.slope, r.intercept, r.representation == 1);
        EXPECT_TRUE(allPixels(reader->getOutputImage()) == want)
            << "type " << r.type << " slope " << r.slope << " intercept " << r.intercept;
    }
}

TEST_F(ReaderTest, RestoreOnParallelThreadsGivesTheSameBytes)
{
    // Small ranges per thread, so that these small caches are read on
    // several threads, with the ends of the ranges inside slices.
    const uint64_t saved = isBinReader::restoreBytesPerThread;
    isBinReader::restoreBytesPerThread = 40000;
    std::string volumeFolder = makeSeries("study/tv", evenSeries(8));
    std::string seriesFolder = makeSeries("study/ts", evenSeries(5) + "odd.dcm 9 50 noposition\n");
    for (const std::string& folder : {volumeFolder, seriesFolder}) {
        const std::string prebin = scan(folder);
        isBinReader* first = open(folder, prebin);
        ASSERT_TRUE(waitComplete(first));
        const auto raw = readBytes(isBinReader::rawPathFor(prebin));
        ASSERT_FALSE(raw.empty());
        if (folder == volumeFolder) {
            EXPECT_TRUE(raw == expected(fileList(folder, 8), 1, 1.0f, -1024.0f));
        }

        isImageData* image = first->getOutputImage();
        image->releaseVoxels();
        ASSERT_TRUE(image->allocateVoxels());
        EXPECT_TRUE(first->loadRawCache());
        EXPECT_TRUE(allPixels(image) == raw) << folder;

        // A new reader restores in its update.
        isBinReader* second = open(folder, prebin, 779);
        EXPECT_TRUE(second->isLoadComplete());
        EXPECT_FALSE(second->hasLoadFailures());
        EXPECT_TRUE(allPixels(second->getOutputImage()) == raw) << folder;
    }
    isBinReader::restoreBytesPerThread = saved;
}

// Files replaced after the scan by hostile ones (10,000-deep nesting, a
// record DCMTK throws on, odd 4:2:2 sizes) fail their slices; the load ends
// and the other slices load.
TEST_F(ReaderTest, HostileFilesFailTheirSlicesAndTheLoadStillEnds)
{
    const int n = 6;
    std::string folder = makeSeries("study/h", evenSeries(n));
    std::string prebin = scan(folder);
    const std::string hostile = hostileFiles();
    run("cp " + hostile + "deep_undefined.dcm " + folder + "/img0002.dcm");
    run("cp " + hostile + "throws.dcm " + folder + "/img0004.dcm");
    run("cp " + hostile + "odd422.dcm " + folder + "/img0005.dcm");
    Recorder log;
    isBinReader* reader = open(folder, prebin);
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_TRUE(reader->hasLoadFailures());
    EXPECT_EQ(log.of(NOTIFY_DICOM_LOAD_FAILED).size(), 3u);
    EXPECT_EQ(log.of(NOTIFY_VOLUME_READY).size(), 1u);
    isImageData* image = reader->getOutputImage();
    for (int i = 0; i < n; ++i) EXPECT_EQ(image->slices[size_t(i)]->loaded, i != 1 && i != 3 && i != 4) << i;
}

// The first load after a scan reads each file at the pixel offset the scan
// found. A file rewritten after the scan, its pixels moved and changed, is
// read whole instead and gives its new pixels; a file cut short fails its
// slice alone.
TEST_F(ReaderTest, PixelsAreReadAtTheScannedOffsetsUnlessTheFileChanged)
{
    const int n = 6;
    std::string folder = makeSeries("study/o", evenSeries(n));
    isPixelLocations::clear();
    std::string prebin = scan(folder);
    auto name = [&](int i) {
        char text[32];
        snprintf(text, sizeof(text), "/img%04d.dcm", i);
        return folder + text;
    };
    for (int i = 1; i <= n; ++i) {
        dcmSDK::dcmPixelLocation where;
        EXPECT_TRUE(isPixelLocations::find(name(i), where)) << i;
    }
    ASSERT_TRUE(run(testsupport::dataPython() + " -c \"import pydicom, sys; ds = pydicom.dcmread(sys.argv[1]); "
                    "ds.StudyDescription = 'x' * 301; ds.PixelData = (ds.pixel_array + 7).tobytes(); "
                    "ds.save_as(sys.argv[1])\" " +
                    name(3)));
    ASSERT_TRUE(run("truncate -s -1000 " + name(5)));

    Recorder log;
    isBinReader* reader = open(folder, prebin);
    ASSERT_TRUE(waitComplete(reader));
    EXPECT_TRUE(reader->hasLoadFailures());
    EXPECT_EQ(log.of(NOTIFY_DICOM_LOAD_FAILED).size(), 1u);
    EXPECT_EQ(log.of(NOTIFY_VOLUME_READY).size(), 1u);
    isImageData* image = reader->getOutputImage();
    for (int i = 1; i <= n; ++i) {
        EXPECT_EQ(image->slices[size_t(i - 1)]->loaded, i != 5) << i;
        if (i == 5) continue;
        EXPECT_TRUE(sliceBytesOf(image, i - 1) == expected(" " + name(i), 1, 1.0f, -1024.0f)) << i;
    }
    // The rewritten file's values are not the others'.
    EXPECT_FALSE(sliceBytesOf(image, 2) == sliceBytesOf(image, 1));
}

// A reader makes one worker per core its creating thread may run on; one
// worker alone still loads the whole series.
TEST_F(ReaderTest, WorkersFollowTheCoresTheThreadMayUse)
{
    const int n = 5;
    std::string folder = makeSeries("study/w", evenSeries(n));
    std::string prebin = scan(folder);
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) cpus.push_back(c);
    ASSERT_FALSE(cpus.empty());
    isBinReader::workerCountOverride = 0;
    for (size_t cores : {size_t(1), size_t(2)}) {
        if (cores > cpus.size()) break;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t i = 0; i < cores; ++i) CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
        EXPECT_EQ(isBinReader::availableCores(), int32_t(cores));
        run("rm -f " + isBinReader::rawPathFor(prebin));
        isBinReader* reader = open(folder, prebin);
        ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
        EXPECT_EQ(reader->workerCount, int32_t(cores));
        EXPECT_TRUE(reader->getWorker(int(cores) - 1) != nullptr);
        EXPECT_TRUE(reader->getWorker(int(cores)) == nullptr);
        ASSERT_TRUE(waitComplete(reader));
        EXPECT_FALSE(reader->hasLoadFailures());
        EXPECT_TRUE(allPixels(reader->getOutputImage()) == expected(fileList(folder, n), 1, 1.0f, -1024.0f)) << cores;
    }
    EXPECT_EQ(isBinReader::availableCores(), int32_t(cpus.size()));
}

TEST_F(ReaderTest, PhasesSplitRightAfterTheLoadWhileTheRawIsStillWritten)
{
    // A 3-phase stack of 60 slices of 512 x 512 (30 MB: the ".raw" is
    // written in several steps after the load completes). Splitting the
    // output into its phases at once, as the viewer does at the load's end,
    // abandons or waits for that write: three chained volumes of 20 slices
    // holding the stack's slices, and either no ".raw" or a whole one, never
    // a temporary file.
    const std::string folder = workDir() + "/study/phases";
    ASSERT_TRUE(run("mkdir -p " + folder + " && " + testsupport::dataPython() + " " + std::string(ORVEXA_SOURCE_DIR) +
                    "/bench/imaging_series/make_ct.py " + folder + " 60 512 3"));
    const std::string prebin = scan(folder);
    const std::string raw = isBinReader::rawPathFor(prebin);
    std::set<std::vector<unsigned char>> slices;
    {
        isBinReader* first = open(folder, prebin, 899);
        ASSERT_TRUE(waitComplete(first));
        for (int i = 0; i < 60; ++i) slices.insert(sliceBytesOf(first->getOutputImage(), i));
    }
    ASSERT_EQ(slices.size(), 60u);
    const size_t whole = 60 * slices.begin()->size();
    for (int round = 0; round < 3; ++round) {
        run("rm -f " + raw);
        isBinReader* reader = open(folder, prebin, 900 + round);
        for (int i = 0; i < 20000 && !reader->isLoadComplete(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(reader->isLoadComplete());
        reader->buildOutputPhases();
        isImageData* head = reader->getOutputImage();
        ASSERT_EQ(head->phaseCount, 3);
        std::set<std::vector<unsigned char>> seen;
        for (int p = 0; p < 3; ++p) {
            isImageData* phase = head->getPhase(p);
            ASSERT_NE(phase, nullptr) << p;
            ASSERT_EQ(phase->getSliceCount(), 20) << p;
            for (int j = 0; j < 20; ++j) {
                std::vector<unsigned char> bytes = sliceBytesOf(phase, j);
                EXPECT_EQ(slices.count(bytes), 1u) << "phase " << p << " slice " << j;
                seen.insert(std::move(bytes));
            }
        }
        EXPECT_EQ(seen.size(), 60u);
        EXPECT_TRUE(waitComplete(reader));
        EXPECT_TRUE(temporariesOf(raw).empty());
        const auto left = readBytes(raw);
        EXPECT_TRUE(left.empty() || left.size() == whole) << left.size();
    }
}

// A raised cancel flag abandons the scan, small (inline) or large (four
// threads): no cache is written, the answer is false; an old cache stays
// removed so that nothing half-made is read later. Lowered, the same folder
// scans.
TEST_F(ReaderTest, ACancelledScanWritesNoCache)
{
    for (int n : {3, 60}) {
        std::string folder = makeSeries("study/cancel" + std::to_string(n), evenSeries(n));
        const std::string cache = isDcmScan::bufferPathFor(folder);
        std::atomic<bool> cancel{true};
        isDcmScan scanner;
        scanner.setCancelFlag(&cancel);
        EXPECT_FALSE(scanner.createBuffer(folder)) << n;
        EXPECT_FALSE(std::filesystem::exists(cache)) << n;
        cancel = false;
        EXPECT_TRUE(scanner.createBuffer(folder)) << n;
        EXPECT_TRUE(std::filesystem::exists(cache)) << n;
    }
}

// A reader let go (the engine thread drops a series from the viewer) while
// its ".raw" is being written, right after its load: the write is abandoned
// at the stop request, not waited out. The writer, held in its first piece
// (a slow or stalled disk) until that request comes, sees it and writes
// nothing more; no ".raw" and no temporary file remain, and the next
// opening loads from the DICOM files and writes the ".raw".
TEST_F(ReaderTest, ReleasingAReaderAbandonsItsRawWrite)
{
    const int n = 40;
    const std::string folder = makeSeries("study/let-go", evenSeries(n));
    const std::string prebin = scan(folder);
    const std::string raw = isBinReader::rawPathFor(prebin);
    NSUI::NSLatch writing(1);
    std::atomic<int> pieces{0};
    std::atomic<bool> stopSeen{false};
    isBinReader::rawWritePieceHook = [&](NSUI::NSLatch& stop) {
        if (pieces++ > 0) return;
        writing.countDown();
        // Bounded: a release that never asks the write to stop waits 10 s
        // for this piece, then for the rest of the file.
        stopSeen = stop.waitFor(std::chrono::seconds(10));
    };
    isBinReader* reader = isBinReader::create();
    reader->setKey(1, nullptr);
    ASSERT_TRUE(reader->setFile(folder, prebin));
    reader->update();
    const bool started = writing.waitFor(std::chrono::seconds(60));
    reader->release();
    isBinReader::rawWritePieceHook = nullptr;
    ASSERT_TRUE(started) << "the .raw write never began";
    EXPECT_TRUE(stopSeen.load()) << "the release waited for the write instead of stopping it";
    EXPECT_EQ(pieces.load(), 1) << "pieces written after the stop request";
    EXPECT_FALSE(std::filesystem::exists(raw));
    EXPECT_TRUE(temporariesOf(raw).empty());

    Recorder log;
    isBinReader* again = open(folder, prebin);
    EXPECT_FALSE(again->rawCachedNow()) << "restored from a .raw that should not exist";
    ASSERT_TRUE(waitComplete(again));
    EXPECT_EQ(log.of(NOTIFY_LOAD_PROGRESS).size(), size_t(n));
    EXPECT_EQ(readBytes(raw).size(), size_t(n) * 128 * 128 * 2);
}

// A reader let go while one worker is stuck in a slice read (its file on a
// stalled share; a FIFO here, which blocks the open until a writer comes):
// the other workers' queued slices are cancelled at once, before the stuck
// one is waited for, instead of going on loading meanwhile.
TEST_F(ReaderTest, ReleasingAReaderCancelsEveryWorkerBeforeWaiting)
{
    const int n = 8;  // two slices per worker: each stuck in its first
    const std::string folder = makeSeries("study/stuck", evenSeries(n));
    const std::string prebin = scan(folder);
    std::vector<std::string> files;
    for (int i = 1; i <= n; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "/img%04d.dcm", i);
        files.push_back(folder + name);
        ASSERT_EQ(unlink(files.back().c_str()), 0);
        ASSERT_EQ(mkfifo(files.back().c_str(), 0600), 0);
    }
    isBinReader* reader = isBinReader::create();
    ASSERT_TRUE(reader->setFile(folder, prebin));
    reader->update();
    std::vector<dcmLoadingThread*> workers;
    for (int w = 0; w < 4; ++w) workers.push_back(reader->getWorker(w));
    auto pending = [&](int w) { return workers[size_t(w)]->pendingSliceIndices().size(); };
    // Every worker took its first slice and waits in its open.
    ASSERT_TRUE(testsupport::stepUntil([&] { return pending(0) + pending(1) + pending(2) + pending(3) == 4; }, 5000));

    std::thread releasing([reader] { reader->release(); });
    // Worker 0 is waited for first; the others' queues are emptied by then.
    const bool cancelled = testsupport::stepUntil([&] { return pending(1) + pending(2) + pending(3) == 0; }, 3000);
    // The stuck reads end: a writer for every FIFO lets its open go on, the
    // names become plain files that are no DICOM, and the writers' end gives
    // the reads their end of file.
    std::vector<int> unblock;
    for (const std::string& file : files) unblock.push_back(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    for (const std::string& file : files) {
        unlink(file.c_str());
        std::ofstream(file) << "gone";
    }
    for (int fd : unblock)
        if (fd >= 0) ::close(fd);
    releasing.join();
    EXPECT_TRUE(cancelled) << "queued slices of other workers were kept while worker 0 was waited for";
}

// Two writers of one series' ".raw" at once (two readers of the series; or
// two instances of the program on the same data) each write a temporary
// file of their own: neither truncates nor renames the other's, and the
// ".raw" left holds the series' pixels.
TEST_F(ReaderTest, TwoWritersOfOneRawWriteTheirOwnFiles)
{
    const int n = 12;
    const std::string folder = makeSeries("study/two-writers", evenSeries(n));
    const std::string prebin = scan(folder);
    const std::string raw = isBinReader::rawPathFor(prebin);
    NSUI::NSLatch bothWriting(2);
    NSUI::NSLatch go(1);
    std::atomic<int> arrived{0};
    isBinReader::rawWritePieceHook = [&](NSUI::NSLatch&) {
        thread_local bool seen = false;
        if (seen) return;
        seen = true;
        ++arrived;
        bothWriting.countDown();
        go.waitFor(std::chrono::seconds(20));
    };
    isBinReader* first = open(folder, prebin);
    isBinReader* second = open(folder, prebin, 778);
    const bool together = bothWriting.waitFor(std::chrono::seconds(60));
    const std::vector<std::string> temporaries = temporariesOf(raw);
    go.countDown();
    EXPECT_TRUE(waitComplete(first));
    EXPECT_TRUE(waitComplete(second));
    isBinReader::rawWritePieceHook = nullptr;
    ASSERT_TRUE(together) << arrived.load() << " writer(s) began";
    EXPECT_EQ(temporaries.size(), 2u) << "the writers share a temporary file";
    EXPECT_TRUE(readBytes(raw) == expected(fileList(folder, n), 1, 1.0f, -1024.0f));
    EXPECT_TRUE(temporariesOf(raw).empty());
}

// A restore from the ".raw" stops when the updating thread's owner cancels
// it (a viewer scene left while it loads): nothing after the cancel is read,
// no load from the DICOM files starts, and the output stays incomplete. The
// next update restores it whole.
TEST_F(ReaderTest, ACancelledRestoreStopsAndTheNextUpdateStartsOver)
{
    // A stack of separate slices (one lacks its position): a step per slice.
    const std::string folder =
        makeSeries("study/restore-cancel", evenSeries(12) + "odd.dcm 13 50 noposition\n");
    const std::string prebin = scan(folder);
    isBinReader* first = open(folder, prebin);
    ASSERT_TRUE(waitComplete(first));
    const std::vector<unsigned char> pixels = allPixels(first->getOutputImage());

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> steps{0};
    std::atomic<int> stepsAfterCancel{0};
    isBinReader::restoreStepHook = [&](const std::atomic<bool>& flag) {
        if (flag.load()) ++stepsAfterCancel;
        if (++steps == 3) cancel->store(true);
    };
    Recorder log;
    isBinReader* second = isBinReader::create();
    readers.push_back(second);
    ASSERT_TRUE(second->setFile(folder, prebin));
    second->setCancelFlag(cancel);
    second->update();
    const int stepsRead = steps.load();
    for (int i = 0; i < 20; ++i) pump();
    EXPECT_EQ(stepsRead, 3) << "the restore went on after the cancel";
    EXPECT_LE(stepsAfterCancel.load(), 1) << "only the check that saw the cancel";
    EXPECT_FALSE(second->isLoadComplete());
    EXPECT_TRUE(log.of(NOTIFY_LOAD_PROGRESS).empty()) << "a load from the DICOM files started";

    cancel->store(false);
    second->update();
    isBinReader::restoreStepHook = nullptr;
    EXPECT_TRUE(second->isLoadComplete());
    EXPECT_TRUE(allPixels(second->getOutputImage()) == pixels);
}
