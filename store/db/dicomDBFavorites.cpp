// Favourite rows: captured pictures, favourite DICOM images, text and voice
// notes, with a time row before an item that follows a pause.
#include "base64.h"
#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "store/db/dicomDB.h"

using NSUI::NSDBDataModel;
using NSUI::NSDBParams;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

constexpr int64_t kTimeRowPause = 30000000;  // microseconds

const char* const kInsertFavorite =
    "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values ";

// The picture path without the writable path in front.
std::string relativeToWritable(const std::string& path)
{
    const size_t n = cocos2d::FileUtils::getInstance()->getWritablePath().size();
    return path.size() >= n ? path.substr(n) : std::string();
}

double scaleValue(float value) { return atof(NSUI::formatFloat(value, 2).c_str()); }

}  // namespace

int dicomDB::getMaxId(const std::string& table, const std::string& column)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    NSDBDataModel result;
    const std::string sql = "select max(" + NSUI::NSDBUtil::quoteIdentifier(column) + ") from " +
                            NSUI::NSDBUtil::quoteIdentifier(table);
    if (!database.query(sql, &result) || result.getRowCount() == 0 || result.getRowColumnCount(0) == 0) {
        NSUI::debugLog("failed to search DB.");
        return -1;
    }
    return atoi(result.getString(0, 0).c_str());
}

// One favourite row in its own transaction: ID = max + 1, then the insert.
// A failing lookup or insert rolls back and answers -1.
int dicomDB::addFavoriteRow(int type, const std::string& message, const std::string& image, const std::string& scale,
                            bool numericScale)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (!database.beginTransaction()) {
        NSUI::debugLog("failed to insert record into favorite.");
        return -1;
    }
    const int maxId = getMaxId("favorite", "ID");
    if (maxId < 0) {
        database.rollback();
        return -1;
    }
    const int id = maxId + 1;
    NSDBParams params{id, type, message, image, currentTime()};
    std::string sql = std::string(kInsertFavorite) + "(?,?,?,\"\",?,1,?,";
    if (numericScale) {
        sql += "?)";
        params.emplace_back(atof(scale.c_str()));
    } else {
        sql += scale + ")";  // a constant of this file
    }
    if (!database.executeSql(sql, params) || !database.commit()) {
        NSUI::debugLog("failed to insert record into favorite.");
        database.rollback();
        return -1;
    }
    return id;
}

int dicomDB::addTimeFavorite()
{
    if (!isReady()) return -1;
    // The whole clock, not its low 32 bits: those wrap every 72 minutes, and
    // a note after such a pause (or the first after start, when they happen
    // to be small) would get no time row. A clock set back gets one too.
    const int64_t now = clockMicros();
    if (lastFavoriteTime && now >= *lastFavoriteTime && now - *lastFavoriteTime < kTimeRowPause) return -1;
    lastFavoriteTime = now;
    return addFavoriteRow(3, "", "", "1.0", false);
}

int dicomDB::addPictureFavorite(std::string path, float ratio)
{
    if (!isReady()) return -1;
    addTimeFavorite();
    return addFavoriteRow(1, "", relativeToWritable(path), NSUI::formatString("%.17g", scaleValue(ratio)), true);
}

int dicomDB::addImageFavorite(std::string path, float scale)
{
    if (!isReady()) return -1;
    addTimeFavorite();
    return addFavoriteRow(2, "", relativeToWritable(path), NSUI::formatString("%.17g", scaleValue(scale)), true);
}

int dicomDB::addTextFavorite(std::string text)
{
    if (!isReady()) return -1;
    auto* centre = NSNotificationCenter::getInstance();
    const int timeId = addTimeFavorite();
    if (timeId > 0) centre->postInt(this, NOTIFY_FAVORITE_ADDED, timeId, nullptr, true);
    const std::string encoded = cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                                                static_cast<unsigned int>(text.size()));
    const int id = addFavoriteRow(5, encoded, "", "1", false);
    if (id < 0) return -1;
    auto* data = NSNotificationData::create();
    data->text = text;
    data->intValue = id;
    centre->postNotification(this, NOTIFY_FAVORITE_TEXT_ADDED, data, 0, true);
    return id;
}

int dicomDB::addVoiceFavorite(int32_t seconds, std::string voicePath)
{
    if (!isReady()) return -1;
    auto* centre = NSNotificationCenter::getInstance();
    const int timeId = addTimeFavorite();
    if (timeId > 0) centre->postInt(this, NOTIFY_FAVORITE_ADDED, timeId, nullptr, true);
    const int id = addFavoriteRow(6, NSUI::intToString(seconds), voicePath, "1", false);
    if (id < 0) return -1;
    auto* data = NSNotificationData::create();
    data->text = voicePath;
    data->intValue = id;
    data->intValue3 = seconds;
    centre->postNotification(this, NOTIFY_FAVORITE_VOICE_ADDED, data, 0, true);
    return id;
}

bool dicomDB::deleteFavorite(int32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (!database.beginTransaction()) return false;
    if (database.executeSql("delete from favorite where ID=?", {id}) &&
        database.executeSql("delete from favoriteDetail where favoriteID=?", {id}) && database.commit())
        return true;
    database.rollback();
    return false;
}
