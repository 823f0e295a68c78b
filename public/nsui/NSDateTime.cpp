// Time texts, date arithmetic, file creation times and sleeping.
#include "nsui/NSUtils.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace NSUI {

namespace {

std::string timeText(const struct tm& t) {
    return formatString("%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                        t.tm_hour, t.tm_min, t.tm_sec);
}

int fieldAt(const std::string& text, size_t pos, size_t length) {
    return std::atoi(text.substr(pos, length).c_str());
}

}  // namespace

std::string currentTimeText() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return timeText(local);
}

bool parseDateTime(const std::string& text, DateTimeFields& fields) {
    if (text.size() < 19) return false;
    fields.year = fieldAt(text, 0, 4);
    fields.month = fieldAt(text, 5, 2);
    fields.day = fieldAt(text, 8, 2);
    fields.hour = fieldAt(text, 11, 2);
    fields.minute = fieldAt(text, 14, 2);
    fields.second = fieldAt(text, 17, 2);
    return true;
}

std::string formatDateTime(const DateTimeFields& f) {
    auto two = [](int32_t v) {
        std::string s = formatString("%i", v);
        if (s.size() < 2) s.insert(0, "0");
        return s;
    };
    return formatString("%i", f.year) + "-" + two(f.month) + "-" + two(f.day) + " " + two(f.hour) +
           ":" + two(f.minute) + ":" + two(f.second);
}

bool isDateTimeAtOrAfter(const std::string& a, const std::string& b) {
    DateTimeFields x, y;
    if (!parseDateTime(a, x) || !parseDateTime(b, y)) return false;
    if (x.year != y.year) return x.year > y.year;
    if (x.month != y.month) return x.month > y.month;
    if (x.day != y.day) return x.day > y.day;
    if (x.hour != y.hour) return x.hour > y.hour;
    if (x.minute != y.minute) return x.minute > y.minute;
    return x.second >= y.second;
}

int daysInMonth(int year, int month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        default:
            return 0;
    }
}

void nextDay(int& year, int& month, int& day) {
    if (day < daysInMonth(year, month)) {
        ++day;
        return;
    }
    day = 1;
    if (month >= 12) {
        month = 1;
        ++year;
    } else {
        ++month;
    }
}

std::string fileCreationTimeText(const std::string& path) {
    if (path.empty()) return std::string();
    time_t seconds = 0;
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        seconds = (sx.stx_mask & STATX_BTIME) ? static_cast<time_t>(sx.stx_btime.tv_sec)
                                              : static_cast<time_t>(sx.stx_mtime.tv_sec);
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return currentTimeText();
        seconds = st.st_mtime;
    }
    struct tm utc {};
    if (!gmtime_r(&seconds, &utc)) return currentTimeText();
    return timeText(utc);
}

void sleepFor(uint64_t seconds, uint64_t nanoseconds) {
    // Sleep in chunks whose millisecond count fits 32 bits.
    constexpr uint64_t kChunkSeconds = 4294966;
    while (seconds > kChunkSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kChunkSeconds * 1000));
        seconds -= kChunkSeconds;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + nanoseconds / 1000000));
}

}  // namespace NSUI
