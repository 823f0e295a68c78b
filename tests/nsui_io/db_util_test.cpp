#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "io_test_support.h"
#include "nsui/io/db/NSDBUtil.h"

using NSUI::NSDBDataModel;
using NSUI::NSDBUtil;

namespace {

class DBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir / "test.db";
        util.lastResult = sqlite3_open_v2(path.c_str(), &util.db,
                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        ASSERT_EQ(util.lastResult, SQLITE_OK);
    }

    iotest::TempDir dir;
    std::string path;
    NSDBUtil util;
};

int countLines(const std::string& text, const std::string& line)
{
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// Starts a second process that holds a write lock on the database until its
// input closes (ChildProcess::stop); returns once the lock is taken.
bool holdWriteLock(testsupport::ChildProcess& holder, const std::string& path)
{
    const std::string script =
        "import sqlite3,sys\n"
        "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
        "c.execute('BEGIN IMMEDIATE')\n"
        "print('locked',flush=True)\n"
        "sys.stdin.read()\n"
        "c.execute('COMMIT')\n";
    std::string line;
    return holder.start({"/usr/bin/python3", "-c", script, path}) && holder.readLine(line) && line == "locked";
}

}  // namespace

TEST(NSDBDataModelTest, CellsRowsAndOutOfRangeReads)
{
    NSDBDataModel model;
    EXPECT_EQ(model.getColumnCount(), 0);
    model.addValue("12abc");
    model.addIntValue(-7);
    model.addValue("None");
    model.commitRow();
    model.addValue("only");
    model.commitRow();
    model.addValue("pending");

    EXPECT_EQ(model.getRowCount(), 2);
    EXPECT_EQ(model.getColumnCount(), 3);
    EXPECT_EQ(model.getRowColumnCount(1), 1);
    EXPECT_EQ(model.getRowColumnCount(2), 0);
    EXPECT_EQ(model.getRowColumnCount(-1), 0);
    EXPECT_EQ(model.getString(0, 1), "-7");
    EXPECT_EQ(model.getInt(0, 0), 12);
    EXPECT_EQ(model.getInt(0, 2), 0);
    EXPECT_EQ(model.getString(-1, 0), "");
    EXPECT_EQ(model.getString(0, -1), "");
    EXPECT_EQ(model.getString(1, 1), "");
    EXPECT_EQ(model.getInt(5, 0), 0);

    model.clear();
    EXPECT_EQ(model.getRowCount(), 0);
    model.commitRow();
    EXPECT_EQ(model.getRowColumnCount(0), 0) << "clear also empties the row under construction";
}

TEST(NSDBUtilNoConnection, EveryOperationAnswersFalse)
{
    NSDBUtil util;
    NSDBDataModel model;
    model.addValue("stale");
    model.commitRow();
    EXPECT_FALSE(util.executeSql("select 1;"));
    EXPECT_FALSE(util.executeSql("select ?;", {1}));
    EXPECT_FALSE(util.isTableExist("t"));
    EXPECT_FALSE(util.dropTable("t"));
    EXPECT_FALSE(util.createTable("create table t(a);", "t"));
    EXPECT_FALSE(util.beginTransaction());
    EXPECT_FALSE(util.commit());
    EXPECT_FALSE(util.rollback());
    EXPECT_FALSE(util.query("select 1;", &model));
    EXPECT_EQ(model.getRowCount(), 0) << "query empties the model even without a connection";
}

TEST_F(DBTest, DatabaseIsReadableByTheSqliteShell)
{
    ASSERT_TRUE(util.createTable("create table patient(id integer, name text, note text);", "patient"));
    ASSERT_TRUE(util.beginTransaction());
    ASSERT_TRUE(util.executeSql("insert into patient values(1,'Ann',NULL);"));
    ASSERT_TRUE(util.executeSql("insert into patient values(?,?,?);", {2, "Bob", 3.5}));
    ASSERT_TRUE(util.commit());

    auto shell = iotest::runCommand("sqlite3 -batch -separator '|' " + iotest::quote(path) +
                                    " 'select id,name,note from patient order by id;'");
    ASSERT_EQ(shell.status, 0);
    EXPECT_EQ(shell.output, "1|Ann|\n2|Bob|3.5\n");
}

TEST_F(DBTest, QueryGivesTextCellsAndNoneForNull)
{
    ASSERT_TRUE(util.executeSql("create table t(a integer, b text, c real, d blob);"
                                "insert into t values(42,'x',NULL,NULL);"
                                "insert into t values(NULL,'',1.25,x'4142');"));
    NSDBDataModel model;
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound form" : "text form");
        ASSERT_TRUE(bound ? util.query("select * from t where a is ? or a is null order by rowid;",
                                       {42}, &model)
                          : util.query("select * from t order by rowid;", &model));
        ASSERT_EQ(model.getRowCount(), 2);
        EXPECT_EQ(model.getString(0, 0), "42");
        EXPECT_EQ(model.getString(0, 2), "None");
        EXPECT_EQ(model.getInt(0, 2), 0);
        EXPECT_EQ(model.getString(1, 0), "None");
        EXPECT_EQ(model.getString(1, 1), "");
        EXPECT_EQ(model.getString(1, 2), "1.25");
        EXPECT_EQ(model.getString(1, 3), "AB");
    }

    ASSERT_TRUE(util.query("select * from t where a = 7;", &model));
    EXPECT_EQ(model.getRowCount(), 0);
    EXPECT_EQ(model.getColumnCount(), 0);
}

TEST_F(DBTest, FailingStatementsReportAndEmptyTheModel)
{
    NSDBDataModel model;
    model.addValue("old");
    model.commitRow();
    EXPECT_FALSE(util.query("select * from missing;", &model));
    EXPECT_EQ(model.getRowCount(), 0);
    EXPECT_EQ(util.lastResult, SQLITE_ERROR);
    ASSERT_NE(util.getErrorMessage(), nullptr);
    EXPECT_NE(std::string(util.getErrorMessage()).find("missing"), std::string::npos);

    // A second failure replaces the first text (the old one is freed).
    EXPECT_FALSE(util.executeSql("insert into nowhere values(1);"));
    EXPECT_NE(std::string(util.getErrorMessage()).find("nowhere"), std::string::npos);

    EXPECT_FALSE(util.executeSql("select ?;", {}));
    EXPECT_EQ(util.lastResult, SQLITE_RANGE);
    EXPECT_FALSE(util.executeSql("select ?; select 2;", {1})) << "a bound statement stands alone";
    EXPECT_TRUE(util.executeSql("select 1;"));
    EXPECT_EQ(util.lastResult, SQLITE_OK);
}

TEST_F(DBTest, OutsideValuesCannotChangeTheStatement)
{
    const std::string hostile = "O'Brien\"; drop table t;--";
    ASSERT_TRUE(util.executeSql("create table t(name text);"));
    ASSERT_TRUE(util.executeSql("insert into t values(?);", {hostile}));
    ASSERT_TRUE(util.executeSql("insert into t values(" + NSDBUtil::quoteText(hostile) + ");"));

    NSDBDataModel model;
    ASSERT_TRUE(util.query("select name from t where name = ?;", {hostile}, &model));
    ASSERT_EQ(model.getRowCount(), 2);
    EXPECT_EQ(model.getString(0, 0), hostile);
    EXPECT_EQ(model.getString(1, 0), hostile);
    EXPECT_TRUE(util.isTableExist("t"));

    EXPECT_FALSE(util.isTableExist("x' or '1'='1"));
    EXPECT_FALSE(util.isTableExist("T2"));
}

TEST_F(DBTest, CreateAndDropTables)
{
    ASSERT_TRUE(util.executeSql("create table t(a); insert into t values(1);"));
    ASSERT_TRUE(util.createTable("create table t(b, c);", "t"));
    NSDBDataModel model;
    ASSERT_TRUE(util.query("select count(*) from t;", &model));
    EXPECT_EQ(model.getString(0, 0), "0") << "the old table and its rows are gone";

    EXPECT_TRUE(util.dropTable("never made"));
    ASSERT_TRUE(util.executeSql("create table \"odd \"\"name\"(a);"));
    EXPECT_TRUE(util.isTableExist("odd \"name"));
    EXPECT_TRUE(util.dropTable("odd \"name"));
    EXPECT_FALSE(util.isTableExist("odd \"name"));

    EXPECT_FALSE(util.createTable("create table u(;", "u"));
    EXPECT_FALSE(util.isTableExist("u"));
}

TEST_F(DBTest, BeginTransactionWaitsForABusyFile)
{
    testsupport::ChildProcess holder;
    ASSERT_TRUE(holdWriteLock(holder, path));
    // The other writer lets go a second after this thread starts to wait.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        holder.stop();
    });
    testing::internal::CaptureStderr();
    bool begun = util.beginTransaction();
    std::string log = testing::internal::GetCapturedStderr();
    release.join();
    ASSERT_TRUE(begun);
    int waits = countLines(log, " try to begin\n");
    EXPECT_GE(waits, 10);
    EXPECT_LE(waits, 40);
    EXPECT_TRUE(util.commit());
}

TEST_F(DBTest, BeginTransactionGivesUpAfter51Attempts)
{
    testsupport::ChildProcess holder;
    ASSERT_TRUE(holdWriteLock(holder, path));
    testing::internal::CaptureStderr();
    bool begun = util.beginTransaction();
    std::string log = testing::internal::GetCapturedStderr();
    holder.stop();
    EXPECT_FALSE(begun);
    EXPECT_EQ(countLines(log, " try to begin\n"), 50);
    EXPECT_EQ(util.lastResult, SQLITE_BUSY);
}
