/*
 * Converts between Unicode text and the single-byte Windows-1250 and ISO-8859-2 code pages, and
 * folds text to best-fit 7-bit ASCII. Decoding is a direct table lookup per byte. Encoding walks
 * code points and looks each one up in a reverse map built once from the Windows-1250 table.
 * Anything not in the map falls back to the ASCII folding, and code points above U+FFFF become
 * '?'.
 */
#include "support/CodePage.h"

#include <array>
#include <unordered_map>

namespace velmora {

namespace {

// Windows-1250, bytes 0x80..0xFF. The five bytes the code page leaves
// unassigned map to the C1 control of the same number, as Windows does.
constexpr std::array<char16_t, 128> kWin1250High = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Best-fit ASCII for U+00A0..U+017F (Latin-1 Supplement and Latin
// Extended-A): letters to their base letters, the rest to '?'.
constexpr char kLatinToAscii[] =
    " ???????????????????????????????"
    "AAAAAAACEEEEIIIIDNOOOOO?OUUUUY?s"
    "aaaaaaaceeeeiiiidnooooo?ouuuuy?y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGg"
    "GgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSs"
    "SsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// The string must hold exactly 0x180 - 0xA0 = 224 characters, not counting its terminating NUL.
// This keeps the index in asciiFor inside the table.
static_assert(sizeof(kLatinToAscii) - 1 == 0x180 - 0xA0);

// Punctuation that product names from the web carry often (Polish quotes,
// dashes); mapped as the Windows best-fit table does.
char punctuationToAscii(char32_t c)
{
    // Any code point not listed here becomes '?'.
    switch (c) {
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2212: return '-';
    case 0x2018: case 0x2019: case 0x201A: case 0x2032: return '\'';
    case 0x201C: case 0x201D: case 0x201E: case 0x2033: return '"';
    case 0x2039: return '<';
    case 0x203A: return '>';
    case 0x2002: case 0x2003: case 0x2009: case 0x202F: return ' ';
    default: return '?';
    }
}

// ASCII passes through unchanged, then the Latin table is tried, then the punctuation switch. So
// U+0080..U+009F and lone surrogates end up as '?'.
char asciiFor(char32_t c)
{
    if (c < 0x80)
        return char(c);
    if (c >= 0xA0 && c < 0x180)
        return kLatinToAscii[c - 0xA0];
    return punctuationToAscii(c);
}

const std::unordered_map<char16_t, char> &win1250Encoder()
{
    // Built once on first use: each table entry i maps back to byte 0x80 + i, so entry 0 gives
    // byte 0x80.
    static const std::unordered_map<char16_t, char> map = [] {
        std::unordered_map<char16_t, char> m;
        for (int i = 0; i < 128; ++i)
            m.emplace(kWin1250High[size_t(i)], char(0x80 + i));
        return m;
    }();
    return map;
}

// Walks UTF-16 as code points. A valid surrogate pair is combined and its low unit skipped; a lone
// surrogate is passed on as its own unit value.
template <typename Emit>
void forEachCodePoint(const QString &text, Emit fn)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        fn(c);
    }
}

} // namespace

QByteArray ToWin1250(const QString &text)
{
    QByteArray out;
    // Every code point yields exactly one byte, and there is never more than one code point per
    // UTF-16 unit.
    out.reserve(text.size());
    const auto &enc = win1250Encoder();
    forEachCodePoint(text, [&](char32_t c) {
        // Bytes below 0x80 are the same in Windows-1250 as in ASCII.
        if (c < 0x80) {
            out.append(char(c));
        } else if (c <= 0xFFFF) {
            auto it = enc.find(char16_t(c));
            out.append(it != enc.end() ? it->second : asciiFor(c));
        } else {
            // Characters outside the BMP have no byte in the code page and no best-fit letter.
            out.append('?');
        }
    });
    return out;
}

QString FromWin1250(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        // Bytes 0x80..0xFF index the 128-entry table with u - 0x80, so byte 0x80 reads entry 0.
        out.append(u < 0x80 ? QChar(u) : QChar(kWin1250High[u - 0x80]));
    }
    return out;
}

QByteArray ToAsciiBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c) { out.append(asciiFor(c)); });
    return out;
}

QString ToAscii(const QString &text)
{
    // Every byte is 7-bit, so decoding as Latin-1 gives the same characters.
    return QString::fromLatin1(ToAsciiBytes(text));
}

// ISO-8859-2 from 0xA0 on; below it the bytes are the same as Unicode.
namespace {
const char16_t kIso88592High[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
} // namespace

QString FromIso88592(const QByteArray &Bytes)
{
    QString text;
    text.reserve(Bytes.size());
    for (const char c : Bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Below 0xA0 the byte value is the code point itself. From 0xA0 on, b - 0xA0 indexes the
        // 96 entries, so 0xFF reads entry 95.
        text.append(QChar(b < 0xA0 ? char16_t(b) : kIso88592High[b - 0xA0]));
    }
    return text;
}

} // namespace velmora
