// Study store benchmark: type-0 and type-1 queries, the lookup of a received
// file and the recording of 2,000 records on a store of 100,000 images,
// then the same statements through Python's sqlite3 on the same file and on
// a copy without indexes; the ratios are printed at the end. Each benchmark
// runs 5 times unless --benchmark_repetitions says otherwise; the ratios use
// the medians (Python's side prints the median of its repeats too).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "nsui/UILocalConfig.h"
#include "store/db/dicomDB.h"

namespace {

std::string writable;
dicomDB* store = nullptr;

std::string shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

void waitFor(bool& flag)
{
    while (!flag) {
        cocos2d::Director::getInstance()->mainLoop();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void setUp()
{
    char pattern[] = "/tmp/orvexa-store-bench-XXXXXX";
    writable = std::string(mkdtemp(pattern)) + "/";
    cocos2d::FileUtils::getInstance()->setWritablePath(writable);
    cocos2d::Director::getInstance()->setFixedDeltaTime(0.0f);
    NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
    const std::string src = ORVEXA_SOURCE_DIR;
    shell("/usr/bin/python3 " + src + "/bench/store/make_store.py " + writable + "vo/dicom " +
          "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm");
    shell("cp " + writable + "vo/dicom/dicomDB " + writable + "noindex.db");
    store = dicomDB::create();
    store->retain();
    store->start();
}

void BM_PatientList(benchmark::State& state)
{
    for (auto _ : state) {
        bool done = false;
        store->queryPatients([&](NSUI::NSDBDataModel* table) { done = table->getRowCount() == 1000; });
        waitFor(done);
    }
}

void BM_StudiesOfPatient(benchmark::State& state)
{
    int owner = 0;
    for (auto _ : state) {
        bool done = false;
        store->queryStudies([&](NSUI::NSDBDataModel*) { done = true; }, "1", &owner);
        waitFor(done);
    }
}

void BM_LookupReceivedFile(benchmark::State& state)
{
    for (auto _ : state) {
        dicomRecordIds ids;
        store->findRecordIds("P^500", "ID500", "1.2.500.1", "1.3.500.1.2", "1.4.500.1.2.3", ids);
        benchmark::DoNotOptimize(ids.imageFound);
    }
}

void BM_Record2000(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            DCM_MESSAGE record;
            snprintf(record.patientName, sizeof record.patientName, "N^%d", i % 50);
            snprintf(record.patientID, sizeof record.patientID, "X%d", i % 50);
            snprintf(record.studyInstanceUID, sizeof record.studyInstanceUID, "9.%d", i % 100);
            snprintf(record.seriesInstanceUID, sizeof record.seriesInstanceUID, "9.%d.%d", i % 100, i % 7);
            snprintf(record.sopInstanceUID, sizeof record.sopInstanceUID, "9.%d.%d", round, i);
            snprintf(record.fileName, sizeof record.fileName, "f%d", i);
            snprintf(record.seriesFolder, sizeof record.seriesFolder, "N_%d/%d/%d/", i % 50, i % 100, i % 7);
            dicomRecordIds ids;
            store->findRecordIds(record.patientName, record.patientID, record.studyInstanceUID,
                                 record.seriesInstanceUID, record.sopInstanceUID, ids);
            if (!ids.imageFound) store->insertDicomRecord(record, ids);
        }
        ++round;
    }
    state.counters["records_per_second"] =
        benchmark::Counter(2000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PatientList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudiesOfPatient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupReceivedFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Record2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps each benchmark's time per run for the ratios: the median of the
// repetitions when there are several.
class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians[run.run_name.str()] = seconds;
            } else {
                times[run.run_name.str()] = seconds;
            }
        }
    }
    double time(const std::string& name) const
    {
        auto median = medians.find(name);
        if (median != medians.end()) return median->second;
        auto single = times.find(name);
        return single != times.end() ? single->second : 0.0;
    }
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
};

std::map<std::string, double> python(const std::string& file, int repeats)
{
    std::map<std::string, double> out;
    const std::string text = shell("/usr/bin/python3 " + std::string(ORVEXA_SOURCE_DIR) + "/bench/store/python_side.py " +
                                   file + " " + std::to_string(repeats));
    char name[64];
    double seconds = 0;
    const char* p = text.c_str();
    int used = 0;
    while (sscanf(p, "%63s %lf%n", name, &seconds, &used) == 2) {
        out[name] = seconds;
        p += used;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program does at its start, before any database opens.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions = true;
    char defaultRepetitions[] = "--benchmark_repetitions=5";
    if (!repetitions) args.push_back(defaultRepetitions);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    setUp();
    benchmark::Initialize(&count, args.data());
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto indexed = python(writable + "vo/dicom/dicomDB", 11);
    auto plain = python(writable + "noindex.db", 1);
    const std::pair<const char*, const char*> pairs[] = {{"BM_PatientList", "patients"},
                                                         {"BM_StudiesOfPatient", "studies"},
                                                         {"BM_LookupReceivedFile", "lookup"}};
    for (const auto& pair : pairs) {
        const double mine = reporter.time(pair.first);
        printf("%-24s store %.6f s | python indexed %.6f s (ratio %.2f) | python without indexes %.6f s "
               "(%.1fx slower than store)\n",
               pair.first, mine, indexed[pair.second], mine / indexed[pair.second], plain[pair.second],
               plain[pair.second] / mine);
    }
    store->release();
    cocos2d::Director::getInstance()->mainLoop();
    const std::string check = shell("sqlite3 " + writable + "vo/dicom/dicomDB 'pragma integrity_check'");
    printf("integrity_check: %s", check.c_str());
    shell("rm -rf " + writable);
    return 0;
}
