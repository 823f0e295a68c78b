#include "imaging/series/isPixelLocations.h"

#include <mutex>
#include <unordered_map>

namespace isImageSDK {

namespace isPixelLocations {

namespace {

std::mutex& tableMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::string, dcmSDK::dcmPixelLocation>& table()
{
    static auto* locations = new std::unordered_map<std::string, dcmSDK::dcmPixelLocation>();
    return *locations;
}

}  // namespace

void put(const std::string& path, const dcmSDK::dcmPixelLocation& where)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    auto& locations = table();
    if (locations.size() >= kMaxEntries && locations.find(path) == locations.end()) locations.clear();
    locations[path] = where;
}

void forget(const std::string& path)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    table().erase(path);
}

bool find(const std::string& path, dcmSDK::dcmPixelLocation& where)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    const auto& locations = table();
    const auto found = locations.find(path);
    if (found == locations.end()) return false;
    where = found->second;
    return true;
}

size_t size()
{
    std::lock_guard<std::mutex> lock(tableMutex());
    return table().size();
}

void clear()
{
    std::lock_guard<std::mutex> lock(tableMutex());
    table().clear();
}

}  // namespace isPixelLocations

}  // namespace isImageSDK
