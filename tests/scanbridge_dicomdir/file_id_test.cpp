// The Referenced File ID of a file below a DICOMDIR's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dicomdir/dicomdir_writer.h"

namespace {

class FileIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/sb-fileid-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    mkdir((root_ + "/FS").c_str(), 0755);
    mkdir((root_ + "/FS/A").c_str(), 0755);
    mkdir((root_ + "/FS/A/B").c_str(), 0755);
    touch("/FS/IM1");
    touch("/FS/A/B/IM2");
    touch("/OUT");
    touch("/FS/A/back\\slash");
    ASSERT_EQ(symlink((root_ + "/OUT").c_str(), (root_ + "/FS/LINK").c_str()), 0);
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void touch(const std::string &rel) { std::ofstream(root_ + rel) << "x"; }
  std::string root_;
};

TEST_F(FileIdTest, PathBelowTheFolderWithBackslashes) {
  const struct {
    const char *dicomdir, *file, *id;  // id null: refused
  } cases[] = {
      {"/FS/DICOMDIR", "/FS/IM1", "IM1"},
      {"/FS/DICOMDIR", "/FS/A/B/IM2", "A\\B\\IM2"},
      {"/FS/DICOMDIR", "/FS/A/../IM1", "IM1"},
      {"/FS/A/DICOMDIR", "/FS/A/B/IM2", "B\\IM2"},
      {"/FS/DICOMDIR", "/OUT", nullptr},
      {"/FS/DICOMDIR", "/FS/../OUT", nullptr},
      {"/FS/DICOMDIR", "/FS/LINK", nullptr},         // leads outside
      {"/FS/DICOMDIR", "/FS/MISSING", nullptr},
      {"/FS/DICOMDIR", "/FS/A/back\\slash", nullptr},  // would split a component
      {"/FS/A/B/DICOMDIR", "/FS/IM1", nullptr},        // above the folder
      {"/FS/", "/FS/IM1", nullptr},                    // no DICOMDIR name
      {"/NOFOLDER/DICOMDIR", "/FS/IM1", nullptr},
  };
  for (const auto &c : cases) {
    std::string id = "untouched";
    const bool ok = sbReferencedFileId(root_ + c.dicomdir, root_ + c.file, &id);
    if (c.id) {
      EXPECT_TRUE(ok) << c.dicomdir << " " << c.file;
      EXPECT_EQ(id, c.id) << c.dicomdir << " " << c.file;
    } else {
      EXPECT_FALSE(ok) << c.dicomdir << " " << c.file;
      EXPECT_EQ(id, "untouched");
    }
  }
}

TEST_F(FileIdTest, RelativeDicomdirPathUsesTheWorkingFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((root_ + "/FS").c_str()), 0);
  std::string id;
  EXPECT_TRUE(sbReferencedFileId("DICOMDIR", "A/B/IM2", &id));
  EXPECT_EQ(id, "A\\B\\IM2");
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
