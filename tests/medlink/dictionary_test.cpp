// DCMTK's data dictionary loaded ahead on a thread of its own: once, from
// any number of callers, and known to every reader afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "medlink/dcmSDK.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dctag.h"

TEST(Dictionary, LoadedInBackgroundForEveryReader)
{
    // Nothing in this process has used DCMTK yet.
    EXPECT_FALSE(dcmSDK::dictionaryPreloaded());
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([] { dcmSDK::loadDictionaryInBackground(); });
    for (auto& caller : callers) caller.join();

    const auto start = std::chrono::steady_clock::now();
    while (!dcmSDK::dictionaryPreloaded() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(dcmSDK::dictionaryPreloaded());

    // Readers on other threads find public and retired names.
    std::vector<std::thread> readers;
    std::vector<std::string> names(4);
    for (int i = 0; i < 4; ++i)
        readers.emplace_back(
            [&names, i] { names[i] = DcmTag(i % 2 ? DCM_PatientName : DCM_SeriesInstanceUID).getTagName(); });
    for (auto& reader : readers) reader.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(names[i], i % 2 ? "PatientName" : "SeriesInstanceUID");

    // Another call starts nothing new; the library's end waits for the loader.
    dcmSDK::loadDictionaryInBackground();
    dcmSDK::dcmsdk_destroy();
}
