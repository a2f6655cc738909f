#pragma once
// Where Quillmark writes its own files: "settings.ini", the journal of printed
// documents "printed.jsonl" and the folder "log" of error files. They live
// beside the program, as designed, whenever that folder can be written. A
// program installed read-only (a system folder, another user's folder) uses
// the user's data folder instead, so that settings are kept and the journal
// still guards against printing a document twice:
//   Linux    $XDG_DATA_HOME/Quillmark, or ~/.local/share/Quillmark
//   Windows  %APPDATA%\Quillmark
// Installed files (main.xml, config.ini, logo.png, the printer makers'
// libraries) are always read from the program's folder.
//
// Plain functions without state; the window calls them on its own (UI)
// thread, the print-job code on whichever thread runs the job.

#include <QString>
#include <QStringList>

namespace velmora {

enum class TDataFolderKind {
    dkProgram,   // the program's folder, as designed
    dkUser,      // the user's data folder: the program's folder cannot be written
    dkNone,      // neither can be written; Path is the program's folder
};

struct TDataFolder {
    QString Path;          // with a trailing '/'
    TDataFolderKind Kind = TDataFolderKind::dkProgram;
    QString ProgramDir;    // with a trailing '/'
    QString UserDir;       // with a trailing '/'; empty when the system names none

    bool Writable() const { return Kind != TDataFolderKind::dkNone; }
    // The log line telling where the files go; empty for the program's folder.
    QString Description() const;
};

// "settings.ini" and "printed.jsonl": when the user's data folder is chosen
// and lacks one of them, the copy the program's folder holds (an installer's
// preset settings, a journal written while the folder was still writable) is
// copied there, so nothing earlier is forgotten.
QStringList CarriedOverFiles();

// The user's data folder for Quillmark (see above), with a trailing '/';
// empty when the environment names no home. A relative $XDG_DATA_HOME is
// ignored, as the XDG rules say.
QString UserDataFolder();

// True when a new file can be created in Dir (created when missing). Checked
// by creating and removing a file, since permission bits and access lists do
// not tell the whole truth (an administrator, a read-only volume).
bool FolderWritable(const QString &Dir);

// ProgramDir when writable, else UserDir when writable (with the copies
// above), else dkNone on ProgramDir. Blocks on the file system only.
TDataFolder ChooseDataFolder(const QString &ProgramDir, const QString &UserDir = UserDataFolder());

// Empty when records can be appended to the file at Path (created and removed
// again when it did not exist); otherwise the system's reason.
QString CannotAppend(const QString &Path);

// The print-job guard: a sale document may be printed only when its record
// can be kept in the journal at JournalPath, or a document the cloud hands
// out again would be printed a second time. Empty when printing may go on;
// otherwise the Polish message that refuses the print.
QString PrintRefusal(const QString &JournalPath);

} // namespace velmora
