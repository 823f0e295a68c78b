// Thin access to one SQLite connection: statements, table checks, transactions
// and queries that collect their rows into an NSDBDataModel.
//
// The owner opens the file itself (sqlite3_open_v2 straight into `db`, result
// into `lastResult`); from then on this object owns the connection and closes
// it when it goes. One connection is used by one thread at a time: the owner
// serialises its use. With no connection every operation answers false.
//
// Values that come from outside (DICOM files, the network, the user) go
// through the bound forms executeSql(sql, params) and query(sql, params,
// model), or through quoteText/quoteIdentifier, never pasted into SQL text.
//
// The bound forms keep their prepared statements (at most kKeptStatements,
// keyed by the statement's text) and run them again with new values. An owner
// that closes `db` itself calls finalizeStatements() first; otherwise a
// sqlite3_close_v2 leaves the connection to go once this object finalizes
// them (at the next bound statement or when it goes).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "nsui/io/db/NSDBDataModel.h"

struct sqlite3;
struct sqlite3_stmt;

namespace NSUI {

// One value bound to a "?" placeholder.
class NSDBParam {
public:
    enum class Kind { Null, Integer, Real, Text };

    NSDBParam() = default;
    NSDBParam(std::nullptr_t) {}
    NSDBParam(const std::string& text) : kind_(Kind::Text), text_(text) {}
    NSDBParam(std::string&& text) : kind_(Kind::Text), text_(std::move(text)) {}
    NSDBParam(const char* text) : kind_(text ? Kind::Text : Kind::Null), text_(text ? text : "") {}
    NSDBParam(int value) : kind_(Kind::Integer), integer_(value) {}
    NSDBParam(long value) : kind_(Kind::Integer), integer_(value) {}
    NSDBParam(long long value) : kind_(Kind::Integer), integer_(value) {}
    NSDBParam(unsigned value) : kind_(Kind::Integer), integer_(value) {}
    NSDBParam(double value) : kind_(Kind::Real), real_(value) {}

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    int64_t integer() const { return integer_; }
    double real() const { return real_; }

private:
    Kind kind_ = Kind::Null;
    std::string text_;
    int64_t integer_ = 0;
    double real_ = 0.0;
};

using NSDBParams = std::vector<NSDBParam>;

class NSDBUtil {
public:
    NSDBUtil();
    virtual ~NSDBUtil();

    NSDBUtil(const NSDBUtil&) = delete;
    NSDBUtil& operator=(const NSDBUtil&) = delete;

    // Runs SQL text (one or more statements). True on SQLITE_OK.
    bool executeSql(std::string sql);
    // Runs one statement with its "?" placeholders bound in order.
    bool executeSql(std::string sql, const NSDBParams& params);

    // Whether a table of exactly that name exists (the name is bound).
    bool isTableExist(std::string name);
    // Drops the table when it exists; a missing table counts as dropped.
    bool dropTable(std::string name);
    // Drops a table of that name first, then runs the CREATE statement.
    bool createTable(std::string createSql, std::string name);

    // "begin IMMEDIATE;", retried every 50 ms while the file is busy: at most
    // 51 attempts.
    bool beginTransaction();
    bool commit();
    bool rollback();

    // Empties the model and fills it with one row of text cells per result
    // row ("None" for NULL). On failure the model is left empty.
    bool query(std::string sql, NSDBDataModel* model);
    // The same for one statement with bound placeholders.
    bool query(std::string sql, const NSDBParams& params, NSDBDataModel* model);

    // 'text' with every ' doubled: a literal for SQL text.
    static std::string quoteText(const std::string& text);
    // "name" with every " doubled: an identifier for SQL text.
    static std::string quoteIdentifier(const std::string& name);

    // Finalizes the kept prepared statements (before the owner closes db).
    void finalizeStatements();

    // Prepared statements kept for the bound forms.
    static constexpr size_t kKeptStatements = 64;

    // Error text of the last failed statement (null when none).
    const char* getErrorMessage() const { return errorMessage; }

    sqlite3* db = nullptr;
    char* errorMessage = nullptr;
    std::string scratchSql;
    int32_t lastResult = 0;

private:
    void setErrorMessage(const char* text);
    void takeErrorMessage(char* sqliteText);
    int runExec(const std::string& sql, int (*callback)(void*, int, char**, char**), void* argument);
    int runBound(const std::string& sql, const NSDBParams& params, NSDBDataModel* model);
    // The kept statement for sql, prepared on first use; null with the
    // result in lastResult (and the error text set) when it cannot be made.
    sqlite3_stmt* keptStatement(const std::string& sql);

    std::unordered_map<std::string, sqlite3_stmt*> statements;
    // The connection the kept statements belong to.
    sqlite3* statementsDb = nullptr;
    template <typename Run>
    bool runStatement(const std::string& sql, Run run);
    template <typename Run>
    bool runQuery(NSDBDataModel* model, Run run);
};

}  // namespace NSUI
