// What every fuzz target needs around the code it feeds: a Qt application
// object (sockets and threads want one), quiet logging, and a scratch folder
// for the readers that take a file. Everything runs on the one thread that
// calls LLVMFuzzerTestOneInput.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Call first in LLVMFuzzerTestOneInput; does its work once.
void Start();

// A folder of its own for this process, on a memory file system when there
// is one, removed at exit.
QString ScratchDir();

// Writes Data to Path, replacing the file; false on failure.
bool WriteFile(const QString &Path, const QByteArray &Data);

inline QByteArray Bytes(const uint8_t *Data, size_t Size)
{
    return QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size));
}

// Stops the run with a message when a property of the reader does not hold.
[[noreturn]] void Fail(const char *What, const QString &Detail = {});

// The operations a target picks from its input's first byte, by name, and
// which of them an input ran to their end. Replaying the corpus (ctest)
// fails when one never does: a seed of a whole good conversation for each
// operation keeps every reply it reads within the fuzzer's reach. An empty
// name is an operation the reader refuses by design (not checked).
void DeclareOperations(const QStringList &Names);
void Completed(int Op);
// The declared operations no input completed, as "number name".
QStringList OperationsNeverCompleted();

} // namespace fuzz
