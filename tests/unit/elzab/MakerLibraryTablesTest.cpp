// The pure parts of the Elzab and Farex drivers: amount conversion, device
// names, the Farex error texts and rate keys.
#include "drivers/ElzabLibrary.h"
#include "drivers/FarexLibrary.h"
#include "drivers/FarexPrinter.h"

#include <gtest/gtest.h>

using namespace velmora;

// ToHundredths drops the fraction toward zero rather than rounding: 12.345 gives 1234, 9.999 gives
// 999 and 0.125 gives 12. Amounts that are exact in cents, such as 19.99 and 1234.56, must still
// come out as 1999 and 123456.
TEST(ElzabTables, ToHundredthsDropsTheFraction)
{
    const QList<QPair<double, int64_t>> cases = {
        {12.50, 1250}, {12.345, 1234}, {1.5, 150}, {9.999, 999}, {0, 0}, {0.01, 1}, {1234.56, 123456},
        {0.125, 12}, {19.99, 1999},
    };
    for (const auto &[value, hundredths] : cases)
        EXPECT_EQ(ToHundredths(value), hundredths) << value;
}

// The named constants map to their texts, and so does the raw value 29. NEW_DEVICE and a value
// past every known device, such as 200, share the same fallback text.
TEST(ElzabTables, DeviceNames)
{
    EXPECT_EQ(ElzabDeviceName(FP6A5ST), "FP6A5ST");
    EXPECT_EQ(ElzabDeviceName(OMEGA_F), "OMEGA F");
    EXPECT_EQ(ElzabDeviceName(D10), "D10");
    EXPECT_EQ(ElzabDeviceName(S10_3FFV), "S10 3FFV");
    EXPECT_EQ(ElzabDeviceName(29), "MERA ONLINE");
    EXPECT_EQ(ElzabDeviceName(NEW_DEVICE), "NIEZNANE URZĄDZENIE");
    EXPECT_EQ(ElzabDeviceName(200), "NIEZNANE URZĄDZENIE");
}

// ErrorText chooses by p0 first. -1 and -2 give the port text whatever p1 is, and -3 ignores p1.
// -4, -5 and -6 look p1 up in their own tables, giving an empty text for a p1 they lack. The
// exception is -4 with 48, where the case pins the number itself as the text. A p0 outside these
// gives an empty text.
TEST(FarexTables, ErrorTextByP0AndP1)
{
    struct Case {
        int32_t p0, p1;
        const char *text;
    };
    const Case cases[] = {
        {-1, 0, "Comm Port not Opened "},
        {-2, 7, "Comm Port not Opened "},
        {-3, 0, "Time Out"},
        {-4, 1, "operation code is wrong"},
        {-4, 31, "total which is expected to be paid out from drawer is more than total in drawer"},
        {-4, 48, "48"},
        {-4, 62, "check Eprom ID code ('PECR') error"},
        {-4, 73, "in time programming message,time changed exceed + / - 1 hour"},
        {-4, 89, "plu in nand flash full"},
        {-4, 90, ""},
        {-4, 0, ""},
        {-5, 1, "Printer error, printer is busy."},
        {-5, 2, ""},
        {-6, 1, "cannot be reached to the fiscal memory"},
        {-6, 7, "microprocessor ROM checksum error (software is damaged)"},
        {-6, 8, ""},
        {-7, 1, ""},
        {0, 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorText(c.p0, c.p1), QString::fromUtf8(c.text)) << c.p0 << "/" << c.p1;
}

TEST(FarexTables, RateKeysAndLookup)
{
    EXPECT_EQ(TvlFarexPrinter::RateKey(23), "2300");
    EXPECT_EQ(TvlFarexPrinter::RateKey(8), "800");
    EXPECT_EQ(TvlFarexPrinter::RateKey(0), "0");
    EXPECT_EQ(TvlFarexPrinter::RateKey(5.5), "550");
    EXPECT_EQ(TvlFarexPrinter::RateKey(0.07), "7");

    // FindRate returns the index of the first field that matches the key, or -1. Numeric fields
    // match by value, so 800 finds 0800 at 1 and 0 finds 0000 at 3. The repeated text field
    // matches itself at its first place, 4.
    const QStringList rates = {"2300", "0800", "0500", "0000", "----", "----", "----"};
    EXPECT_EQ(TvlFarexPrinter::FindRate(rates, "2300"), 0);
    EXPECT_EQ(TvlFarexPrinter::FindRate(rates, "800"), 1);    // same number, padded field
    EXPECT_EQ(TvlFarexPrinter::FindRate(rates, "0"), 3);
    EXPECT_EQ(TvlFarexPrinter::FindRate(rates, "700"), -1);
    EXPECT_EQ(TvlFarexPrinter::FindRate(rates, "----"), 4);   // the same text
    // Trailing zero characters of a field are not part of its value, so "23" still matches at
    // index 0.
    const QString padded = QStringLiteral("23") + QChar(0) + QChar(0);   // a reply padded with zero bytes
    EXPECT_EQ(TvlFarexPrinter::FindRate({padded}, "23"), 0);
}

// The library file name gets the platform's form: a .dll suffix on Windows, otherwise a lib prefix
// and a .so suffix.
TEST(MakerLibraries, FileNameFollowsThePlatform)
{
#if defined(Q_OS_WIN)
    EXPECT_EQ(MakerLibraryFile("elzabdr"), "elzabdr.dll");
#else
    EXPECT_EQ(MakerLibraryFile("elzabdr"), "libelzabdr.so");
    EXPECT_EQ(MakerLibraryFile("fprnuser"), "libfprnuser.so");
#endif
}
