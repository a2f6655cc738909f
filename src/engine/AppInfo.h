#pragma once
// What "main.xml" (or its encrypted "main.mtl") says about this program: the
// caption, the series and version shown in dialogs, and the ID and series
// that name the update's setup file.

#include <QList>
#include <QString>

namespace velmora {

struct TConfig {
    QString Section;
    QString Name;
    QString Value;
};

class TAPPINFO {
public:
    QList<TConfig> FConfigs;    // nothing in this program fills it
    QString FMODULES;
    QString FVERSION;
    QString FMAINFORM;
    QString FNAME;
    int FSERIES = 0;
    QString FCONNECTION;
    QString FTITLE;
    int FID = 0;
    int FICON = 0;
    QString FKIND;
    bool FMULTIPLE_INSTANCES = false;

    void SetMODULES(const QString &v) { FMODULES = v; }
    void SetVERSION(const QString &v) { FVERSION = v; }
    void SetMAINFORM(const QString &v) { FMAINFORM = v; }
    void SetNAME(const QString &v) { FNAME = v; }
    void SetSERIES(int v) { FSERIES = v; }
    void SetCONNECTION(const QString &v) { FCONNECTION = v; }
    void SetTITLE(const QString &v) { FTITLE = v; }
    void SetID(int v) { FID = v; }
    void SetICON(int v) { FICON = v; }
    void SetKIND(const QString &v) { FKIND = v; }
    void SetMULTIPLE_INSTANCES(bool v) { FMULTIPLE_INSTANCES = v; }

    QString FullName() const { return FTITLE + QLatin1Char(' ') + FNAME; }
    QString UniqueName() const { return FNAME + QLatin1Char('_') + QString::number(FID); }

    // TITLE + " " + SERIES + " v" + VERSION: the caption of the window and dialogs.
    // An empty TITLE or VERSION is the build's ("Quillmark", its version);
    // with neither a TITLE nor a SERIES it is "Quillmark v<version>".
    QString Caption() const;

    // Reads "main.xml" in Dir (or "main.mtl" when the .xml is missing).
    // False when neither file exists or the loader returns no document;
    // the fields are then left alone. Parse errors pass to the caller.
    bool Load(const QString &Dir);
};

} // namespace velmora
