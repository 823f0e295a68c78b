// The cloud sync answer: its flat JSON text, then the Base64 layers and the
// flat cells of "spaceinfo", "flowinfo", "serieslist" and "flowlist". Input
// holding NUL bytes is cut there into the four lists directly. Whatever is
// taken must be well formed: the user's own objects only, sizes not
// negative, ids not 0.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cloud/ossDB.h"
#include "nsui/UIJson.h"

namespace {

// "<user>_" and at least one digit, nothing else.
bool usersObject(const std::string& user, const std::string& name)
{
    if (name.size() <= user.size() + 1 || name.compare(0, user.size() + 1, user + "_") != 0) return false;
    return name.find_first_not_of("0123456789", user.size() + 1) == std::string::npos;
}

void check(const cloudSyncAnswer& answer, const std::string& user)
{
    for (const auto& series : answer.series) {
        if (!usersObject(user, series.url) || series.record.size < 0 ||
            series.record.text[cloudSeriesRecord::kObjectName] != series.url ||
            !series.record.text[cloudSeriesRecord::kLocalFolder].empty())
            abort();
    }
    for (int64_t id : answer.trafficIds)
        if (id == 0) abort();
    for (int64_t id : answer.seriesIds)
        if (id == 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string user = "u7";
    if (input.find('\0') != std::string::npos) {
        std::vector<std::string> parts(4);
        size_t from = 0;
        for (int i = 0; i < 4 && from <= input.size(); ++i) {
            const size_t at = input.find('\0', from);
            parts[i] = input.substr(from, at == std::string::npos ? std::string::npos : at - from);
            if (at == std::string::npos) break;
            from = at + 1;
        }
        check(ossDB::parseSyncAnswer(user, parts[0], parts[1], parts[2], parts[3]), user);
        return 0;
    }
    using NSUI::UIJson;
    const std::string answerUser = UIJson::getJsonValue(input, "userid");
    const std::string who = answerUser.empty() ? user : answerUser;
    check(ossDB::parseSyncAnswer(who, UIJson::getJsonValue(input, "flowinfo"), UIJson::getJsonValue(input, "spaceinfo"),
                                 UIJson::getJsonValue(input, "serieslist"), UIJson::getJsonValue(input, "flowlist")),
          who);
    return 0;
}
