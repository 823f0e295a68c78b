// Fixture helpers of the DICOM reader and scanner tests: a private work
// folder, commands (through tests/support), files made from pydicom's CT
// sample.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "medlink/dcmSDK.h"
#include "scratch.h"

namespace testsupport {

inline const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

inline std::string workDir()
{
    static const std::string dir = [] {
        std::string made = makeScratchDir("imaging-dicom");
        made.pop_back();
        return made;
    }();
    return dir;
}

inline bool run(const std::string& command) { return runShell(command + " >/dev/null 2>&1").ok(); }

inline std::string capture(const std::string& command) { return runShell(command).output; }

inline std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of a sample, changed with dcmodify arguments.
inline std::string modifiedSample(const std::string& name, const std::string& sample, const std::string& arguments)
{
    std::string out = workDir() + "/" + name;
    run("cp " + kSamples + sample + " " + out);
    if (!arguments.empty() && !run("dcmodify -nb " + arguments + " " + out)) return "";
    return out;
}

// The hostile files of tests/medlink_net/hostile.py, made once into a
// folder of the work directory; the folder, with a slash.
inline const std::string& hostileFiles()
{
    static std::string dir;
    if (dir.empty()) {
        dir = workDir() + "/hostile/";
        if (!run((testsupport::dataPython() + " ") + ORVEXA_SOURCE_DIR + "/tests/medlink_net/hostile.py make " + dir))
            abort();
    }
    return dir;
}

// The lines the DICOM layer logged (its log callback, installed on first
// use) since the last clearLayerLog, copied.
std::vector<std::string> layerLog();
void clearLayerLog();

// Once every test of the program has run: the DICOM layer is ended and the
// work folder removed. Registered once per program by this header.
class DicomLayerCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        dcmSDK::dcmsdk_destroy();
        removeTree(workDir());
    }
};
inline ::testing::Environment* const kDicomLayerCleanup =
    ::testing::AddGlobalTestEnvironment(new DicomLayerCleanup());

}  // namespace testsupport
