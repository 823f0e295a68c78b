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

namespace {

// The value without the spaces that pad it to an even length.
std::string trimmedValue(const std::string& value) {
    size_t end = value.size();
    while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\0')) --end;
    return value.substr(0, end);
}

bool digitsAt(const std::string& text, size_t from, size_t count, int& number) {
    if (from + count > text.size()) return false;
    number = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string dicomDateText(const std::string& value) {
    const std::string date = trimmedValue(value);
    const bool plain = date.size() == 8;
    const bool dotted = date.size() == 10 && date[4] == '.' && date[7] == '.';
    if (!plain && !dotted) return std::string();
    int year = 0, month = 0, day = 0;
    if (!digitsAt(date, 0, 4, year) || !digitsAt(date, plain ? 4 : 5, 2, month) ||
        !digitsAt(date, plain ? 6 : 8, 2, day))
        return std::string();
    if (day < 1 || day > daysInMonth(year, month)) return std::string();
    if (dotted) return date;
    return date.substr(0, 4) + "." + date.substr(4, 2) + "." + date.substr(6, 2);
}

bool dicomTimeFields(const std::string& value, int& hour, int& minute, int& second) {
    std::string time = trimmedValue(value);
    if (time.size() == 8 && time[2] == ':' && time[5] == ':')
        time = time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2);
    const size_t point = time.find('.');
    if (point != std::string::npos) {
        // A fraction follows whole seconds only.
        if (point != 6 || point + 1 >= time.size() || time.size() > 13) return false;
        int fraction = 0;
        if (!digitsAt(time, point + 1, time.size() - point - 1, fraction)) return false;
        time.resize(point);
    }
    if (time.size() != 2 && time.size() != 4 && time.size() != 6) return false;
    int h = 0, m = -1, s = -1;
    if (!digitsAt(time, 0, 2, h) || h > 23) return false;
    if (time.size() >= 4 && (!digitsAt(time, 2, 2, m) || m > 59)) return false;
    if (time.size() == 6 && (!digitsAt(time, 4, 2, s) || s > 60)) return false;
    hour = h;
    minute = m;
    second = s;
    return true;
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
