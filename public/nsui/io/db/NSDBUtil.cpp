#include "nsui/io/db/NSDBUtil.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "CCConsole.h"
#include "nsui/NSUtils.h"

namespace NSUI {

namespace {

// The number of failed "begin" attempts after which beginTransaction gives up
// waiting: 50 waits of 50 ms, 51 attempts in all.
constexpr int kBeginRetries = 50;

struct RowSink {
    NSDBDataModel* model = nullptr;
    bool failed = false;
};

// Row callback of query(): one cell per column, "None" for NULL.
int collectRow(void* argument, int columns, char** values, char** /*names*/)
{
    auto* sink = static_cast<RowSink*>(argument);
    try {
        for (int i = 0; i < columns; ++i)
            sink->model->addValue(values[i] ? values[i] : "None");
        sink->model->commitRow();
        return 0;
    } catch (...) {
        // An exception must not cross SQLite's C frames: stop the statement.
        sink->failed = true;
        return 1;
    }
}

bool onlyWhiteSpace(const char* text)
{
    for (; text && *text; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

}  // namespace

NSDBUtil::NSDBUtil() = default;

NSDBUtil::~NSDBUtil()
{
    finalizeStatements();
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
    setErrorMessage(nullptr);
}

void NSDBUtil::setErrorMessage(const char* text)
{
    if (errorMessage) {
        sqlite3_free(errorMessage);
        errorMessage = nullptr;
    }
    if (text)
        errorMessage = sqlite3_mprintf("%s", text);
}

void NSDBUtil::takeErrorMessage(char* sqliteText)
{
    if (errorMessage)
        sqlite3_free(errorMessage);
    errorMessage = sqliteText;
}

int NSDBUtil::runExec(const std::string& sql, int (*callback)(void*, int, char**, char**),
                      void* argument)
{
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), callback, argument, &message);
    takeErrorMessage(message);
    lastResult = rc;
    return rc;
}

sqlite3_stmt* NSDBUtil::keptStatement(const std::string& sql)
{
    if (statementsDb != db) {
        // Statements of another (or a closed) connection are never reused.
        finalizeStatements();
        statementsDb = db;
    }
    auto found = statements.find(sql);
    if (found != statements.end())
        return found->second;

    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1),
                                SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (rc != SQLITE_OK) {
        setErrorMessage(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        lastResult = rc;
        return nullptr;
    }
    if (!statement || !onlyWhiteSpace(tail)) {
        setErrorMessage(statement ? "a statement with bound values must stand alone"
                                  : "no statement");
        sqlite3_finalize(statement);
        lastResult = SQLITE_MISUSE;
        return nullptr;
    }
    if (statements.size() >= kKeptStatements) {
        finalizeStatements();
        statementsDb = db;
    }
    try {
        statements.emplace(sql, statement);
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    return statement;
}

void NSDBUtil::finalizeStatements()
{
    for (auto& entry : statements)
        sqlite3_finalize(entry.second);
    statements.clear();
    statementsDb = nullptr;
}

int NSDBUtil::runBound(const std::string& sql, const NSDBParams& params, NSDBDataModel* model)
{
    sqlite3_stmt* statement = keptStatement(sql);
    if (!statement)
        return lastResult;
    if (static_cast<size_t>(sqlite3_bind_parameter_count(statement)) != params.size()) {
        setErrorMessage("the number of values does not match the placeholders");
        lastResult = SQLITE_RANGE;
        return lastResult;
    }

    // However the run ends (an exception from the model included), the
    // statement is reset, which ends its read, and lets go of the values.
    struct Rewind {
        sqlite3_stmt* statement;
        ~Rewind()
        {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } rewind{statement};

    int rc = SQLITE_OK;
    for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
        const NSDBParam& p = params[i];
        int index = static_cast<int>(i + 1);
        switch (p.kind()) {
        case NSDBParam::Kind::Null:
            rc = sqlite3_bind_null(statement, index);
            break;
        case NSDBParam::Kind::Integer:
            rc = sqlite3_bind_int64(statement, index, p.integer());
            break;
        case NSDBParam::Kind::Real:
            rc = sqlite3_bind_double(statement, index, p.real());
            break;
        case NSDBParam::Kind::Text:
            // The values outlive the run; the bindings are cleared after it.
            rc = sqlite3_bind_text64(statement, index, p.text().data(), p.text().size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
    }

    while (rc == SQLITE_OK) {
        int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        if (!model)
            continue;
        int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                model->addValue("None");
            } else {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                int length = sqlite3_column_bytes(statement, c);
                model->addValue(text ? std::string(text, static_cast<size_t>(length)) : std::string());
            }
        }
        model->commitRow();
    }

    if (rc != SQLITE_OK)
        setErrorMessage(sqlite3_errmsg(db));
    lastResult = rc;
    return rc;
}

bool NSDBUtil::executeSql(std::string sql)
{
    return runStatement(sql, [&] { return runExec(sql, nullptr, nullptr); });
}

bool NSDBUtil::executeSql(std::string sql, const NSDBParams& params)
{
    return runStatement(sql, [&] { return runBound(sql, params, nullptr); });
}

bool NSDBUtil::isTableExist(std::string name)
{
    if (!db)
        return false;
    scratchSql = "select count(*) from sqlite_master where type='table' and name =?;";
    NSDBDataModel result;
    if (runBound(scratchSql, {name}, &result) != SQLITE_OK)
        return false;
    std::string count = result.getString(0, 0);
    return !count.empty() && count[0] != '0';
}

bool NSDBUtil::dropTable(std::string name)
{
    if (!db)
        return false;
    if (!isTableExist(name))
        return true;
    if (runExec("drop table " + quoteIdentifier(name) + ";", nullptr, nullptr) == SQLITE_OK)
        return true;
    debugLog("delete table failure，error code:%d ，resonse:%s\n", lastResult,
             errorMessage ? errorMessage : "");
    return false;
}

bool NSDBUtil::createTable(std::string createSql, std::string name)
{
    if (!db)
        return false;
    if (!dropTable(name))
        return false;
    if (runExec(createSql, nullptr, nullptr) == SQLITE_OK)
        return true;
    debugLog("create table failure，error code:%d ，resonse:%s\n", lastResult,
             errorMessage ? errorMessage : "");
    return false;
}

bool NSDBUtil::beginTransaction()
{
    if (!db)
        return false;
    for (int failed = 0;; ++failed) {
        if (executeSql("begin IMMEDIATE;"))
            return true;
        if (failed >= kBeginRetries)
            return false;
        cocos2d::log(" try to begin");
        sleepFor(0, 50 * 1000 * 1000);
    }
}

bool NSDBUtil::commit()
{
    return executeSql("commit;");
}

bool NSDBUtil::rollback()
{
    return executeSql("rollback;");
}

bool NSDBUtil::query(std::string sql, NSDBDataModel* model)
{
    return runQuery(model, [&] {
        RowSink sink;
        sink.model = model;
        return runExec(sql, collectRow, &sink);
    });
}

bool NSDBUtil::query(std::string sql, const NSDBParams& params, NSDBDataModel* model)
{
    return runQuery(model, [&] { return runBound(sql, params, model); });
}

template <typename Run>
bool NSDBUtil::runStatement(const std::string& sql, Run run)
{
    if (!db)
        return false;
    try {
        if (run() == SQLITE_OK)
            return true;
        debugLog("execute sql failure，error code:%s ，resonse:%s\n", sql.c_str(),
                 errorMessage ? errorMessage : "");
    } catch (...) {
    }
    return false;
}

template <typename Run>
bool NSDBUtil::runQuery(NSDBDataModel* model, Run run)
{
    if (model)
        model->clear();
    if (!db || !model)
        return false;
    try {
        if (run() == SQLITE_OK)
            return true;
        debugLog("get record failure，error code:%d ，resonse:%s\n", lastResult,
                 errorMessage ? errorMessage : "");
    } catch (...) {
    }
    // Rows gathered before the failure are not a result.
    model->clear();
    return false;
}

std::string NSDBUtil::quoteText(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

std::string NSDBUtil::quoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

}  // namespace NSUI
