#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "io_test_support.h"
#include "nsui/io/archive/NSCipher.h"

using iotest::quote;
using iotest::readFile;
using iotest::runCommand;
using iotest::writeFile;

namespace {

const char* kPassPhrase = "pass phrase";

class CipherTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(passFile(), std::string(kPassPhrase) + "\n"); }

    std::string passFile() const { return dir / "PP"; }

    // Deciphers with the openssl command; the pass phrase comes from a file.
    iotest::CommandResult opensslDecrypt(const std::string& in, const std::string& out)
    {
        return runCommand("openssl enc -d -des3 -a -md md5 -pass file:" + quote(passFile()) +
                          " -in " + quote(in) + " -out " + quote(out) + " 2>&1");
    }

    static std::string sampleBytes(size_t size)
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        return bytes;
    }

    iotest::TempDir dir;
};

}  // namespace

TEST_F(CipherTest, OurFilesAreDecipheredByOpenssl)
{
    for (size_t size : {size_t(0), size_t(7), size_t(8), size_t(100000)}) {
        SCOPED_TRACE(size);
        std::string plain = sampleBytes(size);
        writeFile(dir / "plain", plain);
        ASSERT_TRUE(NSUI::encryptFile(dir / "plain", dir / "sealed", kPassPhrase));

        std::string sealed = readFile(dir / "sealed");
        EXPECT_EQ(sealed.rfind("U2FsdGVkX1", 0), 0u) << "Base64 of \"Salted__\"";
        std::istringstream lines(sealed);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_LE(line.size(), 64u);
        EXPECT_EQ(sealed.back(), '\n');

        auto result = opensslDecrypt(dir / "sealed", dir / "opened");
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(readFile(dir / "opened"), plain);
    }
}

TEST_F(CipherTest, OpensslFilesAreDecipheredByUs)
{
    std::string plain = sampleBytes(5000);
    writeFile(dir / "plain", plain);
    auto result = runCommand("openssl enc -des3 -a -salt -md md5 -pass file:" + quote(passFile()) +
                             " -in " + quote(dir / "plain") + " -out " + quote(dir / "sealed") + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_TRUE(NSUI::decryptFile(dir / "sealed", dir / "opened", kPassPhrase));
    EXPECT_EQ(readFile(dir / "opened"), plain);

    // The same text with CRLF line ends.
    std::string crlf;
    for (char c : readFile(dir / "sealed")) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    writeFile(dir / "sealed-crlf", crlf);
    ASSERT_TRUE(NSUI::decryptFile(dir / "sealed-crlf", dir / "opened-crlf", kPassPhrase));
    EXPECT_EQ(readFile(dir / "opened-crlf"), plain);
}

TEST_F(CipherTest, LargeFilesReadInPiecesDecipherExactly)
{
    // Several MiB: the text is read in pieces whose ends split lines and
    // four-character groups.
    std::string plain = sampleBytes(3 * 1024 * 1024 + 5);
    writeFile(dir / "plain", plain);
    auto result = runCommand("openssl enc -des3 -a -salt -md md5 -pass file:" + quote(passFile()) +
                             " -in " + quote(dir / "plain") + " -out " + quote(dir / "sealed") + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string sealed = readFile(dir / "sealed");
    std::string crlf;
    for (char c : sealed) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    // A character that is not Base64, and a cut, both well past the first piece.
    std::string bad = sealed;
    bad[sealed.size() / 2] = '*';
    const struct {
        const char* name;
        std::string text;
        bool opens;
    } cases[] = {
        {"as openssl wrote it", sealed, true},
        {"CRLF line ends", crlf, true},
        {"a bad character", bad, false},
        {"cut inside a group", sealed.substr(0, sealed.size() / 2 + 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "opened");
        writeFile(dir / "in", c.text);
        EXPECT_EQ(NSUI::decryptFile(dir / "in", dir / "opened", kPassPhrase), c.opens);
        if (c.opens)
            EXPECT_TRUE(readFile(dir / "opened") == plain);
        else
            EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
    }
}

TEST_F(CipherTest, FixedVectorDecryptsExactly)
{
    // Salt 01..08; key F92CDE46..., IV CE464427D37C51AD.
    writeFile(dir / "vector", "U2FsdGVkX18BAgMEBQYHCBjl/kqlXXXNqzD7lBTOueA=\n");
    ASSERT_TRUE(NSUI::decryptFile(dir / "vector", dir / "opened", kPassPhrase));
    EXPECT_EQ(readFile(dir / "opened"), "hello DICOM\n");
}

TEST_F(CipherTest, WrongPassPhraseNeverYieldsThePlainText)
{
    std::string plain = sampleBytes(3000);
    writeFile(dir / "plain", plain);
    ASSERT_TRUE(NSUI::encryptFile(dir / "plain", dir / "sealed", kPassPhrase));
    writeFile(dir / "opened", "kept");
    bool opened = NSUI::decryptFile(dir / "sealed", dir / "opened", "another phrase");
    if (opened)
        EXPECT_NE(readFile(dir / "opened"), plain);
    else
        EXPECT_EQ(readFile(dir / "opened"), "kept") << "a failure leaves the existing file alone";
}

TEST_F(CipherTest, MalformedInputFailsAndWritesNothing)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not base64", "U2FsdGVk*X18BAgMEBQYHCBjl\n"},
        {"no salt header", "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ=\n"},
        {"cut short", "U2FsdGVkX18BAgMEBQYHCBjl/kqlXXXNqzD7lBTO\n"},
        {"data after padding", "U2FsdGVkX18BAgMEBQYHCBjl/kqlXXXNqzD7lBTOueA=QQ==\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "bad", c.text);
        EXPECT_FALSE(NSUI::decryptFile(dir / "bad", dir / "out", kPassPhrase));
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
    EXPECT_FALSE(NSUI::decryptFile(dir / "missing", dir / "out", kPassPhrase));
    EXPECT_FALSE(NSUI::encryptFile(dir / "missing", dir / "out", kPassPhrase));
    EXPECT_FALSE(NSUI::encryptFile(dir / "PP", dir / "no-such-folder/out", kPassPhrase));
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // Nothing but the pass-phrase file and the last bad input is left over.
    size_t entries = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}
