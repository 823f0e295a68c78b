// The query-answer parser.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/query/findResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string answer(reinterpret_cast<const char*>(data), size);
    findStudyRecord* study = nullptr;
    findSeriesRecord* series = nullptr;
    findResult::parse(answer, &study, &series);
    free(study);
    free(series);
    findResult::itemValue(answer, "0010,0010");
    if (size >= 8) findResult::dateTimeText(answer.substr(0, size / 2), answer.substr(size / 2));
    return 0;
}
