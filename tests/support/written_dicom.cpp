#include "written_dicom.h"

#include <dirent.h>

#include <cstring>
#include <sstream>

#include "child_process.h"

namespace testsupport {

std::map<std::string, std::string> readWrittenDicom(const std::string& path)
{
    const ProcessResult result = runProcess({testsupport::dataPython(), ORVEXA_SUPPORT_DIR "/read_written.py", path});
    std::map<std::string, std::string> values;
    if (!result.ok()) return values;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::vector<long> numberList(const std::string& list)
{
    std::vector<long> out;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::stol(item));
    return out;
}

std::vector<double> decimalList(const std::string& list)
{
    std::vector<double> out;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, '\\')) out.push_back(std::stod(item));
    return out;
}

std::string dciodvfyErrors(const std::string& path)
{
    ProcessOptions options;
    options.mergeStderr = true;
    const ProcessResult result = runProcess({"dciodvfy", "-new", path}, options);
    if (result.output.find("SCImage") == std::string::npos) return "not read as SC: " + result.output;
    std::string errors;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("Error") != std::string::npos) errors += line + "\n";
    return errors;
}

std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace testsupport
