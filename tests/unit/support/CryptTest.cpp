/*
 * Tests the .mtl encryption format and the qmcrypt tool that writes it. Hashes are taken over text
 * reduced to 7-bit ASCII, and EncryptData output must have a fixed byte layout. A fixture made on
 * another platform must decrypt. A wrong password, or damaged, truncated, extended or random
 * input, must give no result instead of data. The QmCrypt fixture copies the built tool into a
 * temporary folder so that each test controls the config.ini it reads, then runs the tool as a
 * child process and checks its exit codes and files.
 */
#include "support/Crypt.h"
#include "SupportTestUtil.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

TEST(Hashes, KnownValuesOverSevenBitAscii)
{
    EXPECT_EQ(CRC32Hex("123456789"), "CBF43926");
    EXPECT_EQ(CRC32Hex(""), "00000000");
    EXPECT_EQ(CRC32Hex("a"), "E8B7BE43");
    EXPECT_EQ(CRC32Hex(QStringLiteral("zażółć")), CRC32Hex("za????"));
    EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5Hex(QStringLiteral("ł€")), MD5Hex("??"));
}

TEST(Mtl, RoundTripAndLayout)
{
    const QByteArray pw = randomPassword();
    const QByteArray plain = "<main version=\"1\">zażółć</main>";
    const QByteArray enc = EncryptData(plain, pw);
    EXPECT_TRUE(enc.startsWith(MtlMagic()));
    // Padding always adds 1 to 16 bytes. This 35-byte text pads to 48, and a text of exactly 32
    // bytes would also become 48 because it gains a whole block.
    const qsizetype padded = (plain.size() / 16 + 1) * 16;
    // The magic, salt, IV and padded ciphertext are followed by a fixed 32-byte tail.
    EXPECT_EQ(enc.size(), MtlMagic().size() + MtlSaltSize + MtlIvSize + padded + 32);
    EXPECT_NE(EncryptData(plain, pw), enc);   // fresh salt and IV every time
    EXPECT_EQ(DecryptData(enc, pw), plain);
    // An empty plaintext round-trips to an empty array, not to no result.
    EXPECT_EQ(DecryptData(EncryptData({}, pw), pw), QByteArray());
    // An empty password is refused with an exception rather than used as a key.
    EXPECT_THROW(EncryptData(plain, {}), std::invalid_argument);
}

// A file written by the other platform's crypto library (this one by the
// Linux build, over OpenSSL) reads here: the Windows build decrypts with CNG.
TEST(Mtl, FixtureFromTheLinuxBuildDecrypts)
{
    const QString dir = QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/templates/");
    QFile plain(dir + "fixture.xml");
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(DecryptFile(dir + "fixture.mtl", "fixture-password"), plain.readAll());
    // A password that differs only in its last letter must fail.
    EXPECT_FALSE(DecryptFile(dir + "fixture.mtl", "fixture-passwore"));
}

TEST(Mtl, WrongPasswordOrDamageGivesNone)
{
    const QByteArray pw = randomPassword();
    const QByteArray enc = EncryptData(QByteArray(100, 'x'), pw);
    EXPECT_FALSE(DecryptData(enc, pw + "x"));
    // An empty password on decrypt gives no result instead of throwing, unlike EncryptData.
    EXPECT_FALSE(DecryptData(enc, {}));
    // One flipped bit anywhere: header, salt, IV, ciphertext or MAC.
    for (qsizetype pos : {qsizetype(0), qsizetype(6), qsizetype(25), qsizetype(40), enc.size() - 40, enc.size() - 1}) {
        QByteArray bad = enc;
        bad[pos] = char(bad[pos] ^ 0x01);
        EXPECT_FALSE(DecryptData(bad, pw)) << pos;
    }
    // Every truncation and an extension.
    for (qsizetype n = 0; n < enc.size(); ++n)
        EXPECT_FALSE(DecryptData(enc.left(n), pw)) << n;
    // Sixteen zero bytes, one whole extra block, are still rejected.
    EXPECT_FALSE(DecryptData(enc + QByteArray(16, '\0'), pw));
}

TEST(Mtl, RandomBytesGiveNone)
{
    const QByteArray pw = randomPassword();
    for (int i = 0; i < 300; ++i) {
        // Random lengths from 0 to 199 are used, most of them too short or misaligned to pass the
        // size checks.
        const QByteArray junk = randomBytes(QRandomGenerator::global()->bounded(200));
        EXPECT_FALSE(DecryptData(junk, pw));
    }
    // Junk behind a valid header and of a valid length reaches the MAC check.
    for (int i = 0; i < 5; ++i) {
        const QByteArray junk = MtlMagic() + randomBytes(MtlSaltSize + MtlIvSize + 48 + 32);
        EXPECT_FALSE(DecryptData(junk, pw));
    }
}

TEST(Mtl, DecryptFileFailuresGiveNone)
{
    QTemporaryDir dir;
    const QByteArray pw = randomPassword();
    EXPECT_FALSE(DecryptFile(dir.filePath("missing.mtl"), pw));
    // A folder opens but holds no file data; it must give no result rather than throw.
    EXPECT_FALSE(DecryptFile(dir.path(), pw));   // a folder
    writeFile(dir.filePath("empty.mtl"), {});
    EXPECT_FALSE(DecryptFile(dir.filePath("empty.mtl"), pw));
    writeFile(dir.filePath("ok.mtl"), EncryptData("<a/>", pw));
    EXPECT_EQ(DecryptFile(dir.filePath("ok.mtl"), pw), QByteArray("<a/>"));
    EXPECT_FALSE(DecryptFile(dir.filePath("ok.mtl"), "not-" + pw));
}

class QmCrypt : public ::testing::Test {
protected:
    // The tool reads config.ini beside itself: run a copy in a folder of its own.
    void SetUp() override
    {
#ifdef Q_OS_WIN
        const QString name = QStringLiteral("qmcrypt.exe");
#else
        const QString name = QStringLiteral("qmcrypt");
#endif
        tool = dir.filePath(name);
        // The test stops if the copy fails, since every run would otherwise start a program that
        // is not there.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_BIN_DIR "/") + name, tool));
    }

    int run(const QStringList &args)
    {
        QProcess p;
        p.start(tool, args);
        // A run that hangs for a minute, or that crashes, reports -1, so neither is mistaken for
        // an exit code of the tool.
        if (!p.waitForFinished(60000))
            return -1;
        stderrText = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir dir;
    QString tool;
    QByteArray stderrText;
};

TEST_F(QmCrypt, EncryptsWithThePasswordOfConfigIni)
{
    const QByteArray pw = randomPassword();
    // The password line has spaces around '=' and follows another key, so the tool must parse the
    // ini file rather than read one fixed line.
    writeFile(dir.filePath("config.ini"), "cloud=example\ntemplatepassword = " + pw + "\n");
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<main name=\"Quillmark\"/>\n";
    writeFile(dir.filePath("main.xml"), xml);

    ASSERT_EQ(run({"encrypt", dir.filePath("main.xml"), dir.filePath("main.mtl")}), 0) << stderrText.constData();
    EXPECT_EQ(DecryptFile(dir.filePath("main.mtl"), pw), xml);
    // The password must never appear in the tool's error output.
    EXPECT_FALSE(stderrText.contains(pw));

    ASSERT_EQ(run({"decrypt", dir.filePath("main.mtl"), dir.filePath("back.xml")}), 0);
    EXPECT_EQ(readFile(dir.filePath("back.xml")), xml);
}

TEST_F(QmCrypt, PasswordFileAndFailures)
{
    const QByteArray pw = randomPassword();
    // The trailing CRLF must be stripped before use; otherwise the key would not match pw and
    // DecryptFile would fail.
    writeFile(dir.filePath("pw.txt"), pw + "\r\n");
    writeFile(dir.filePath("in.xml"), "<a/>");

    ASSERT_EQ(run({"encrypt", dir.filePath("in.xml"), dir.filePath("out.mtl"), "--password-file", dir.filePath("pw.txt")}), 0);
    EXPECT_EQ(DecryptFile(dir.filePath("out.mtl"), pw), QByteArray("<a/>"));

    // No config.ini beside the tool: no password, no output.
    EXPECT_EQ(run({"encrypt", dir.filePath("in.xml"), dir.filePath("none.mtl")}), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("none.mtl")));
    // Wrong password on decrypt, missing input, bad usage.
    writeFile(dir.filePath("other.txt"), "other");
    EXPECT_EQ(run({"decrypt", dir.filePath("out.mtl"), dir.filePath("x.xml"), "--password-file", dir.filePath("other.txt")}), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("x.xml")));
    EXPECT_EQ(run({"encrypt", dir.filePath("missing.xml"), dir.filePath("y.mtl"), "--password-file", dir.filePath("pw.txt")}), 1);
    // Exit code 2 marks bad usage, such as a missing output path or an unknown command, while 1
    // marks an operation that failed.
    EXPECT_EQ(run({"encrypt", dir.filePath("in.xml")}), 2);
    EXPECT_EQ(run({"scramble", "a", "b"}), 2);
}
