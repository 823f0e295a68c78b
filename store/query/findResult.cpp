#include "store/query/findResult.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace findResult {

namespace {

// The items of an answer, first occurrence of each tag kept. Reading stops
// at the first text that is not an item, so a value can never be read as a
// tag, whatever it holds.
std::map<std::string, std::string> readItems(const std::string& answer)
{
    std::map<std::string, std::string> items;
    size_t at = 0;
    while (at + 10 <= answer.size()) {
        const std::string tag = answer.substr(at, 9);
        if (tag[4] != ',' || answer[at + 9] != '[') break;
        const size_t close = answer.find(']', at + 10);
        if (close == std::string::npos) break;
        items.emplace(tag, answer.substr(at + 10, close - at - 10));
        at = close + 1;
    }
    return items;
}

// Copies text into a 256-byte field, cut on a UTF-8 character boundary.
void put(char* field, const std::string& text)
{
    size_t length = text.size() < 255 ? text.size() : 255;
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    memcpy(field, text.data(), length);
    field[length] = 0;
}

std::string valueOf(const std::map<std::string, std::string>& items, const char* tag)
{
    auto found = items.find(tag);
    return found == items.end() ? std::string() : found->second;
}

}  // namespace

std::string itemValue(const std::string& answer, const char* tag, bool* found)
{
    const auto items = readItems(answer);
    auto it = items.find(tag);
    if (found) *found = it != items.end();
    return it == items.end() ? std::string() : it->second;
}

std::string dateTimeText(const std::string& date, const std::string& time)
{
    const std::string text = date + time;
    if (text.size() < 14) return text;
    return text.substr(0, 4) + "." + text.substr(4, 2) + "." + text.substr(6, 2) + " " + text.substr(8, 2) + ":" +
           text.substr(10, 2) + ":" + text.substr(12, 2);
}

Kind parse(const std::string& answer, findStudyRecord** study, findSeriesRecord** series)
{
    if (study) *study = nullptr;
    if (series) *series = nullptr;
    const auto items = readItems(answer);
    if (items.count("0008,0060")) {
        if (valueOf(items, "0020,000d").empty() || valueOf(items, "0020,000e").empty() || !series) return kNone;
        auto* record = static_cast<findSeriesRecord*>(calloc(1, sizeof(findSeriesRecord)));
        if (!record) return kNone;
        put(record->seriesDateTime, dateTimeText(valueOf(items, "0008,0021"), valueOf(items, "0008,0031")));
        put(record->modality, valueOf(items, "0008,0060"));
        put(record->seriesDescription, valueOf(items, "0008,103e"));
        put(record->studyUID, valueOf(items, "0020,000d"));
        put(record->seriesUID, valueOf(items, "0020,000e"));
        put(record->seriesNumber, valueOf(items, "0020,0011"));
        put(record->instanceCount, valueOf(items, "0020,1209"));
        *series = record;
        return kSeries;
    }
    if (items.count("0010,0010")) {
        if (valueOf(items, "0010,0010").empty() || valueOf(items, "0020,000d").empty() || !study) return kNone;
        auto* record = static_cast<findStudyRecord*>(calloc(1, sizeof(findStudyRecord)));
        if (!record) return kNone;
        put(record->studyDateTime, dateTimeText(valueOf(items, "0008,0020"), valueOf(items, "0008,0030")));
        put(record->institution, valueOf(items, "0008,0080"));
        put(record->studyDescription, valueOf(items, "0008,1030"));
        put(record->patientName, valueOf(items, "0010,0010"));
        put(record->patientID, valueOf(items, "0010,0020"));
        put(record->birthDate, valueOf(items, "0010,0030"));
        put(record->sex, valueOf(items, "0010,0040"));
        put(record->studyUID, valueOf(items, "0020,000d"));
        put(record->studyID, valueOf(items, "0020,0010"));
        *study = record;
        return kStudy;
    }
    return kNone;
}

}  // namespace findResult
