#pragma once
// The XML packet protocol of the virtual printer ("novitus"): one command
// element inside <packet crc="XXXXXXXX">...</packet>, the CRC-32 taken over
// the command text. Queries are answered with a packet; printing commands
// are not answered at all, and their outcome is kept for <error action="get">.

#include "SimPrinter.h"
#include "SimProtocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace qmsim {

// A parsed command element.
struct NovitusNode {
    QString name;
    QList<QPair<QString, QString>> attributes;   // in document order
    QString text;                                // own text, white space kept
    QList<NovitusNode> children;

    bool Has(const QString &attribute) const;
    QString Attr(const QString &attribute) const;  // empty when missing
};

// CRC-32 (IEEE 802.3) of bytes where every byte above 0x7F counts as '?',
// as 8 upper-case hex digits.
QByteArray NovitusCrc(const QByteArray &bytes);
// Parses one well-formed element with nothing around it; false with a reason.
bool ParseNovitusCommand(const QString &xml, NovitusNode &root, QString *error);
QString NovitusEscape(const QString &text);

class NovitusSim : public SimProtocol {
public:
    explicit NovitusSim(SimContext &ctx);

    QByteArray Feed(const QByteArray &bytes) override;
    void Reset() override;

    // Error codes the printer reports for its own checks.
    enum Code {
        CodeOk = 0,
        CodeBadParameter = 4,
        CodeBadDate = 7,
        CodeBadName = 16,
        CodeBadQuantity = 17,
        CodeBadRate = 18,
        CodeBadPrice = 19,
        CodeBadValue = 20,
        CodeNotStarted = 21,
        CodeBadStorno = 22,
        CodeBadPayment = 26,
        CodeBadTotal = 27,
        CodeBadCash = 34,
        CodeBadCharge = 56,
        CodeInTransaction = 95,
        CodeBadCrc = 2,
        CodeUnknownCommand = 254,
        CodeBadDiscount = 1004,
        CodeNotWellFormed = 1023,
        CodeWrongMode = 1031,
        CodeNoLines = 1092,
        CodeBadTaxNumber = 1098,
    };

private:
    QByteArray HandlePacket(const QByteArray &packet);
    // A query's answer (the packet's content), or nullopt for a printing
    // command; *code is the outcome.
    std::optional<QString> Execute(const NovitusNode &cmd, int *code);
    int Receipt(const NovitusNode &cmd);
    int Invoice(const NovitusNode &cmd);
    int Close(const NovitusNode &cmd, SimDocKind kind);
    int Item(const NovitusNode &cmd);
    int Container(const NovitusNode &cmd);
    int Payment(const NovitusNode &cmd);
    int Discount(const NovitusNode &cmd);
    int Cash(const NovitusNode &cmd);
    int Report(const NovitusNode &cmd);
    int Control(const NovitusNode &cmd);
    int Cashier(const NovitusNode &cmd);
    int Clock(const NovitusNode &cmd);
    int Header(const NovitusNode &cmd);
    int FiscalMemoryGet(const NovitusNode &cmd);
    QString Info(const NovitusNode &cmd, int *code);
    QString TaxRates() const;
    QString NextFiscalRecord(const NovitusNode &cmd, int *code);
    void DropCommand(const QString &reason);

    static bool IsQuery(const QString &name, const QString &action);
    static int MapError(SimError e, bool begin = false);
    QByteArray Packet(const QString &content) const;
    void Record(QJsonObject o);

    QByteArray input;
    int lastError = 0;
    bool silentErrors = false;

    // What the model keeps beyond SimPrinter.
    bool pharmaceutical = false;
    bool barcode = false;
    Grosze charge = 0;
    QString paymentName;
    QList<QJsonObject> lineExtras;       // parallel to printer.doc.lines
    int fiscalCursor = -1;                     // next record for <fiscalmemory action="next">
};

} // namespace qmsim
