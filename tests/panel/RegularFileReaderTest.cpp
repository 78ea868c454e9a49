/*
 * Checks RegularFileReader::read, which reads a whole file up to a byte limit and returns false
 * for a directory, a missing file or contents over the limit. The bytes include CR LF and a NUL,
 * so any text conversion or early stop would show. A failed read leaves the output as it was.
 */
#include "RegularFileReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(RegularFileReader, ReadsARegularFileByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    const QByteArray bytes("line\r\nnext\0end", 14);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    QByteArray contents;
    ASSERT_TRUE(RegularFileReader::read(path, bytes.size(), contents));
    EXPECT_EQ(contents, bytes);
    contents = "before";
    // One byte below the file's 14 bytes is too few.
    EXPECT_FALSE(RegularFileReader::read(path, bytes.size() - 1, contents));
    EXPECT_EQ(contents, "before");
    EXPECT_FALSE(RegularFileReader::read(dir.path(), 1 << 20, contents));
    EXPECT_FALSE(RegularFileReader::read(dir.filePath("absent"), 1 << 20, contents));
}

// Such a file reports the size 0 and may hold anything, as a file that grows while it is read does.
TEST(RegularFileReader, BoundsAFileLargerThanItsReportedSize)
{
    const QString path = "/proc/self/status";
    QByteArray contents;
    ASSERT_TRUE(RegularFileReader::read(path, 1 << 20, contents)) << "no /proc here";
    ASSERT_GT(contents.size(), 16);
    // 16 bytes is below what was just read, so the limit must hold while reading, not only against
    // the reported size of 0.
    EXPECT_FALSE(RegularFileReader::read(path, 16, contents));
}

} // namespace
