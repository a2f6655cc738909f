// Free text helpers used by the drivers, the facade, the XML loader and the window.
#pragma once

#include "support/CodePage.h"
#include "support/StringList.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace velmora {

// A text that is not a number ("StrToFloat invalid Float value " + text).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// File cannot be written.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Splits Text at Delimiter into Out (cleared first). Parts are stripped of
// blanks and control characters; a part with '=' becomes a named entry.
// Without KeepEmpty an empty part stops the split and the rest becomes the
// last entry as it stands (' a ; b ;;c' gives 'a', 'b', ';c').
void SplitToRecord(const QString &Text, const QString &Delimiter, bool KeepEmpty,
                   TStringListRecord &Out);
TStringListRecord SplitToRecord(const QString &Text, const QString &Delimiter,
                                bool KeepEmpty = false);
// The same split into a plain list; without AllowDuplicates a part already in
// the list (case-insensitive) is skipped.
QStringList SplitToListEx(const QString &Text, const QString &Delimiter, bool KeepEmpty,
                          bool AllowDuplicates);
QStringList SplitToList(const QString &Text, const QString &Delimiter);

QString DigitsOnly(const QString &Text);

// Invariant decimal number; one ',' where reading stops is taken as '.'.
// Throws EConvertError.
double ParseFloat(const QString &Text);
double ParseFloatDef(const QString &Text, double Default);

// Case-insensitive with Unicode folding ('Ą' matches 'ą').
bool TextContains(const QString &Sub, const QString &Text);
int TextIndex(const QString &Text, const QStringList &Values);
// Case-insensitive for A-Z only ('Ą' differs from 'ą').
bool TextEquals(const QString &A, const QString &B);
bool TextEqualsAny(const QString &Text, const QStringList &Values);
int CharIndex(const QString &Chars, QChar Ch);

QString TextBefore(const QString &Text, QChar Ch);   // empty when Ch is missing
QString TextAfter(const QString &Text, QChar Ch);    // at most 999 chars; empty when missing

void TrimLastChar(QString &Text, QChar Ch);
void DeleteLastChar(QString &Text);
QString EnsureLastChar(const QString &Text, QChar Ch);
void TrimFirstChar(QString &Text, QChar Ch);
void DeleteFirstChar(QString &Text);
inline QString IfText(bool Condition, const QString &A, const QString &B) { return Condition ? A : B; }
template <typename T>
inline T IfValue(bool Condition, T A, T B) { return Condition ? A : B; }
inline void AppendText(QString &Text, const QString &Add) { Text += Add; }

// Blanks and control characters stripped from both ends (as Delphi's Trim).
QString TrimText(const QString &Text);

// Text stripped, then Pad added until the length is at least Len (never cut).
QString PadRightWith(const QString &Text, const QString &Pad, int Len);
QString PadLeftWith(const QString &Text, const QString &Pad, int Len);
inline QString PadZerosRight(const QString &Text, int Len) { return PadRightWith(Text, QStringLiteral("0"), Len); }
inline QString PadZerosLeft(const QString &Text, int Len) { return PadLeftWith(Text, QStringLiteral("0"), Len); }

// Strips Text, then deletes from its start through the first character of the
// first occurrence of Sub (all of a one-character Sub); nothing when missing.
void DeleteThrough(QString &Text, const QString &Sub);

// Flags empty: all occurrences, case ignored. Otherwise "ra" = all (else the
// first only) and "ic" = ignore case.
QString TextReplace(const QString &Text, const QString &Old, const QString &New,
                    const QString &Flags = {});

QChar LowerChar(QChar Ch);            // A-Z only
QString LowerText(const QString &Text);
QChar UpperCharPL(QChar Ch);          // a-z and ą ć ę ł ń ó ś ź ż
QString UpperTextPL(const QString &Text);

enum class TTextEncoding { UTF8NoBOM, UTF8, Win1250 };
// Writes Text line by line (split at CR LF, LF or CR), each line ended by
// CR LF, replacing an existing file. Throws EFileError.
void SaveTextFile(const QString &Text, const QString &FileName,
                  TTextEncoding Encoding = TTextEncoding::UTF8NoBOM);
inline void SaveTextFileUTF8(const QString &Text, const QString &FileName)
{
    SaveTextFile(Text, FileName, TTextEncoding::UTF8NoBOM);
}

// To the debugger output (the "velmora.debug" logging category).
void DebugLog(const QString &Text);

// Runs a procedure when leaving a scope, whatever happens.
template <typename F>
struct OnLeave {
    F f;
    ~OnLeave() { f(); }
};
template <typename F>
OnLeave(F) -> OnLeave<F>;

} // namespace velmora
