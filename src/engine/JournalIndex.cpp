#include "engine/JournalIndex.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <bit>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velmora {

namespace {

// Past the keeping time by this much, the file is cut: about once a week,
// not at every record.
constexpr qint64 kCutSlackSeconds = 7 * 86400;
// A cut that failed is tried again after this long.
constexpr qint64 kCutRetrySeconds = 3600;
constexpr qint64 kReadBlock = 1 << 20;

bool SyncToDisk(QFileDevice &File)
{
    if (!File.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(File.handle()) == 0;
#else
    return ::fsync(File.handle()) == 0;
#endif
}

// Grows a vector by a quarter, not by doubling: a year of documents would
// otherwise leave up to half of it unused.
template <class TVector>
void Room(TVector &V, size_t Extra)
{
    if (V.size() + Extra > V.capacity())
        V.reserve(std::max(V.size() + Extra, V.capacity() + V.capacity() / 4 + 64));
}

quint32 Seconds(qint64 LocalSeconds)
{
    return LocalSeconds > 0 && LocalSeconds <= qint64(UINT32_MAX) ? quint32(LocalSeconds) : 0;
}

} // namespace

// Texts live in one buffer as UTF-8, addressed by offset and length; times
// are local seconds since 1970 (0: none); kinds and sources are a byte each
// into a short list of words.
struct TJournalIndex::TData {
    struct TText {
        quint32 Offset = 0;
        quint32 Size = 0;
    };
    enum TFlag : quint8 { fInvoice = 1, fRefused = 2 };
    struct TDoc {
        TText Key;               // client, "\n", id
        TText PrinterMsg, Number, Text, LastNumber;
        quint32 At = 0;          // of the latest record that changed its row
        quint32 Seen = 0;        // of its latest record
        quint32 PrintedAt = 0;   // of its printed record
        quint32 LastIntent = 0;  // record number of its latest intent
        quint32 Touched = 0;     // record number of the latest record that changed its row
        quint16 ClientSize = 0;
        quint8 Entry = TJournalEntry::Unknown;
        quint8 Row = THistoryRow::Unsettled;
        quint8 Kind = 0, Source = 0, Flags = 0;
    };
    // The number after an interrupted document, and the record that told it.
    struct TAfter {
        TText Number;
        quint32 Record = 0;
    };

    std::vector<char> Text;
    std::vector<TDoc> Docs;
    std::vector<quint32> Slots;        // open addressing: document + 1, 0 free
    qsizetype Hashed = 0;
    quint32 LastDoc = UINT32_MAX;      // of the last record with an id
    std::vector<quint32> RecordDoc;    // the document of every record read, in order
    QHash<quint32, TAfter> After;
    std::vector<std::pair<quint32, quint32>> Pending[2];   // interrupted (document, intent), by kind
    QHash<QByteArray, quint32> OpenWithoutId;   // client -> its open document without an id
    std::vector<QByteArray> Words{QByteArray(), "receipt", "invoice", "api"};
    quint32 Oldest = 0;                // the oldest record's time
    qint64 Offset = 0;                 // bytes read (whole lines)
    qint64 SeenSize = -1;              // the file's size when last looked at
    QByteArray LastLine;               // the last whole line read, with its "\n": tells a replaced file
    qint64 CutFailedAt = 0;
    std::string Scratch, KeyScratch;
    std::vector<char> Buffer;          // of the file's reading

    QByteArrayView View(TText T) const { return QByteArrayView(Text.data() + T.Offset, T.Size); }
    QString String(TText T) const { return QString::fromUtf8(View(T)); }

    TText Store(QByteArrayView V)
    {
        if (V.isEmpty())
            return {};
        Room(Text, size_t(V.size()));
        const TText t{quint32(Text.size()), quint32(V.size())};
        Text.insert(Text.end(), V.begin(), V.end());
        return t;
    }
    // A new value of a document's text, sharing bytes it already has (the
    // number is mostly the start of the printer's message).
    TText StoreFor(const TDoc &D, TText Old, QByteArrayView V)
    {
        if (V == View(Old))
            return Old;
        if (!V.isEmpty() && View(D.PrinterMsg).startsWith(V))
            return {D.PrinterMsg.Offset, quint32(V.size())};
        return Store(V);
    }
    quint8 Word(QByteArrayView V)
    {
        for (size_t i = 0; i < Words.size(); ++i)
            if (Words[i] == V)
                return quint8(i);
        if (Words.size() > 255)
            return 0;
        Words.push_back(V.toByteArray());
        return quint8(Words.size() - 1);
    }

    static size_t Hash(QByteArrayView Key) { return qHash(Key, 0); }
    // The slot of Key: its document's, or the free one where it would go.
    size_t Slot(QByteArrayView Key) const
    {
        const size_t mask = Slots.size() - 1;
        for (size_t i = Hash(Key) & mask;; i = (i + 1) & mask)
            if (Slots[i] == 0 || View(Docs[Slots[i] - 1].Key) == Key)
                return i;
    }
    void Rehash(size_t Size)
    {
        Slots.assign(Size, 0);
        for (quint32 d = 0; d < Docs.size(); ++d)
            if (Docs[d].Key.Size > Docs[d].ClientSize + 1u)   // has an id
                Slots[Slot(View(Docs[d].Key))] = d + 1;
    }
    std::optional<quint32> Lookup(QByteArrayView Key) const
    {
        if (Slots.empty())
            return std::nullopt;
        const quint32 s = Slots[Slot(Key)];
        return s ? std::optional<quint32>(s - 1) : std::nullopt;
    }

    quint32 NewDoc(QByteArrayView Client, QByteArrayView Id)
    {
        TDoc d;
        Room(Text, size_t(Client.size() + 1 + Id.size()));
        d.Key = {quint32(Text.size()), quint32(Client.size() + 1 + Id.size())};
        Text.insert(Text.end(), Client.begin(), Client.end());
        Text.push_back('\n');
        Text.insert(Text.end(), Id.begin(), Id.end());
        d.ClientSize = quint16(std::min<qsizetype>(Client.size(), 0xFFFF));
        Room(Docs, 1);
        Docs.push_back(d);
        return quint32(Docs.size() - 1);
    }

    // The document a record is about. One without an id has no key: its
    // intent opens a document of its own, which its outcome then closes.
    quint32 DocFor(const TJournalLine &L)
    {
        if (L.DocumentID.isEmpty()) {
            const QByteArray client = L.Client.toByteArray();
            if (L.Kind != TJournalKind::Intent)
                if (const auto open = OpenWithoutId.find(client); open != OpenWithoutId.end()) {
                    const quint32 d = open.value();
                    OpenWithoutId.erase(open);
                    return d;
                }
            const quint32 d = NewDoc(L.Client, {});
            if (L.Kind == TJournalKind::Intent)
                OpenWithoutId.insert(client, d);
            return d;
        }
        std::string &key = KeyScratch;
        key.assign(L.Client.data(), size_t(L.Client.size()));
        key += '\n';
        key.append(L.DocumentID.data(), size_t(L.DocumentID.size()));
        // A document's records mostly follow each other.
        if (LastDoc < Docs.size() && View(Docs[LastDoc].Key) == QByteArrayView(key))
            return LastDoc;
        if (const auto found = Lookup(key))
            return LastDoc = *found;
        if (size_t(Hashed + 1) * 2 > Slots.size())
            Rehash(std::max<size_t>(1024, Slots.size() * 2));
        const quint32 d = NewDoc(L.Client, L.DocumentID);
        Slots[Slot(key)] = d + 1;
        ++Hashed;
        return LastDoc = d;
    }

    void Apply(const TJournalLine &L)
    {
        const quint32 record = quint32(RecordDoc.size());
        const quint32 at = Seconds(JournalLocalSeconds(L.At));
        if (at && (Oldest == 0 || at < Oldest))
            Oldest = at;
        // The printer counts for every client alike: any later intent of the
        // same kind with a number tells the number after an interrupted one.
        if (L.Kind == TJournalKind::Intent && !L.LastNumber.isEmpty()) {
            auto &pending = Pending[L.Invoice];
            TText number;
            for (const auto &[doc, intent] : pending) {
                const TDoc &d = Docs[doc];
                if (d.Entry == TJournalEntry::Interrupted && d.LastIntent == intent && !After.contains(doc)) {
                    if (!number.Size)
                        number = Store(L.LastNumber);
                    After.insert(doc, TAfter{number, record});
                }
            }
            pending.clear();
        }
        const quint32 doc = DocFor(L);
        Room(RecordDoc, 1);
        RecordDoc.push_back(doc);
        TDoc &d = Docs[doc];
        if (at)
            d.Seen = at;

        // Print once: a printed record wins over anything after it; outcome
        // records decide nothing.
        if (!L.DocumentID.isEmpty()) {
            if (L.Kind == TJournalKind::Printed) {
                d.Entry = TJournalEntry::Printed;
                d.PrinterMsg = StoreFor(d, d.PrinterMsg, L.PrinterMsg);
                d.PrintedAt = at;
            } else if (d.Entry != TJournalEntry::Printed && L.Kind == TJournalKind::Intent) {
                d.Entry = TJournalEntry::Interrupted;
                d.Flags = L.Invoice ? d.Flags | fInvoice : d.Flags & ~fInvoice;
                d.LastNumber = StoreFor(d, d.LastNumber, L.LastNumber);
                d.LastIntent = record;
                After.remove(doc);
                Room(Pending[L.Invoice], 1);
                Pending[L.Invoice].emplace_back(doc, record);
            } else if (d.Entry != TJournalEntry::Printed && L.Kind == TJournalKind::Failed) {
                d.Entry = TJournalEntry::Unknown;
            }
        }

        const THistoryStep step = HistoryStep(THistoryRow::TState(d.Row), L);
        if (!step.Applies)
            return;
        d.Row = quint8(step.State);
        if (step.Kind)
            d.Kind = Word(*step.Kind);
        if (step.Number)
            d.Number = StoreFor(d, d.Number, *step.Number);
        if (step.Text)
            d.Text = StoreFor(d, d.Text, *step.Text);
        if (at)
            d.At = at;
        if (!L.Source.isEmpty())
            d.Source = Word(L.Source);
        d.Flags = L.Kind == TJournalKind::Outcome && L.Refused ? d.Flags | fRefused : d.Flags & ~fRefused;
        d.Touched = record;
    }

    // Complete lines of Bytes; returns how many bytes they took.
    qsizetype Read(QByteArrayView Bytes)
    {
        qsizetype from = 0;
        for (qsizetype to; (to = Bytes.indexOf('\n', from)) >= 0; from = to + 1) {
            TJournalLine line;
            if (ScanJournalLine(Bytes.sliced(from, to - from).trimmed(), line, Scratch))
                Apply(line);
        }
        if (from > 0) {
            const qsizetype start = from >= 2 ? Bytes.lastIndexOf('\n', from - 2) + 1 : 0;
            LastLine = Bytes.sliced(start, from - start).toByteArray();
        }
        return from;
    }

    THistoryRow Row(const TDoc &D) const
    {
        THistoryRow r;
        const QByteArrayView key = View(D.Key);
        r.Client = QString::fromUtf8(key.first(D.ClientSize));
        r.DocumentID = QString::fromUtf8(key.sliced(D.ClientSize + 1));
        r.At = JournalDateTime(D.At);
        r.Kind = QString::fromUtf8(Words[D.Kind]);
        r.Number = String(D.Number);
        r.State = THistoryRow::TState(D.Row);
        r.Text = String(D.Text);
        r.Source = QString::fromUtf8(Words[D.Source]);
        return r;
    }

    TJournalEntry Entry(quint32 Doc) const
    {
        const TDoc &d = Docs[Doc];
        TJournalEntry e;
        e.State = TJournalEntry::TState(d.Entry);
        if (e.State == TJournalEntry::Printed)
            e.PrinterMsg = String(d.PrinterMsg);
        if (e.State == TJournalEntry::Interrupted) {
            e.Invoice = d.Flags & fInvoice;
            e.LastNumber = String(d.LastNumber);
            if (const auto after = After.constFind(Doc); after != After.constEnd())
                e.NumberAfter = String(after->Number);
        }
        return e;
    }

    static QByteArray Key(const QString &Client, const QString &DocumentID)
    {
        return Client.toUtf8() + '\n' + DocumentID.toUtf8();
    }
};

std::shared_ptr<TJournalIndex> TJournalIndex::Of(const QString &Path)
{
    // Kept while anyone holds it: the engine holds it for the run.
    static std::mutex lock;
    static QHash<QString, std::weak_ptr<TJournalIndex>> indexes;
    const QString path = QFileInfo(Path).absoluteFilePath();
    std::lock_guard guard(lock);
    std::shared_ptr<TJournalIndex> index = indexes.value(path).lock();
    if (!index) {
        indexes.removeIf([](const auto &i) { return i.value().expired(); });
        index = std::make_shared<TJournalIndex>(path);
        indexes.insert(path, index);
    }
    return index;
}

TJournalIndex::TJournalIndex(QString Path)
    : FPath(std::move(Path)), FFile(FPath.toStdU16String()), D(std::make_unique<TData>())
{
}

TJournalIndex::~TJournalIndex() = default;

void TJournalIndex::Refresh()
{
    // The common case, nothing new, costs one look at the file's size (0
    // when there is no file).
    std::error_code error;
    const auto found = std::filesystem::file_size(FFile, error);
    const qint64 size = error ? 0 : qint64(found);
    if (size == D->SeenSize)
        return;
    QFile f(FPath);
    if (!f.open(QIODevice::ReadOnly)) {
        if (D->Offset > 0 || !D->Docs.empty())
            D = std::make_unique<TData>();
        D->SeenSize = size;
        return;
    }
    // A file cut down (replaced as a whole) no longer holds what was read
    // where it was read: then it is read anew.
    bool replaced = f.size() < D->Offset;
    if (!replaced && !D->LastLine.isEmpty()) {
        f.seek(D->Offset - D->LastLine.size());
        replaced = f.read(D->LastLine.size()) != D->LastLine;
    }
    if (replaced)
        D = std::make_unique<TData>();
    const bool first = D->Offset == 0;
    if (first && f.size() > kReadBlock) {
        // Records are about 110 bytes, 3 a document, a document's texts about
        // a third of a record.
        const size_t records = size_t(f.size() / 105);
        D->RecordDoc.reserve(records);
        D->Docs.reserve(records / 3);
        D->Text.reserve(records / 3 * 40);
        D->Rehash(std::max<size_t>(1024, std::bit_ceil(records / 3 * 2)));
    }
    f.seek(D->Offset);
    // One buffer: what a block leaves of a line moves to its front.
    std::vector<char> &buffer = D->Buffer;
    qsizetype carry = 0;
    for (;;) {
        if (buffer.size() < size_t(carry + kReadBlock))
            buffer.resize(size_t(carry + kReadBlock));
        const qint64 got = f.read(buffer.data() + carry, kReadBlock);
        if (got <= 0)
            break;
        const QByteArrayView block(buffer.data(), carry + got);
        const qsizetype used = D->Read(block);
        D->Offset += used;
        carry = block.size() - used;
        std::memmove(buffer.data(), buffer.data() + used, size_t(carry));
    }
    D->SeenSize = D->Offset + carry;
    if (first) {
        // The reading's estimates, when far off, give back what is unused.
        const auto fit = [](auto &v) {
            if (v.capacity() > v.size() + v.size() / 8 + 64)
                v.shrink_to_fit();
        };
        fit(D->Docs);
        fit(D->RecordDoc);
        fit(D->Text);
    }
    std::vector<char>().swap(buffer);
}

TJournalEntry TJournalIndex::Find(const QString &Client, const QString &DocumentID)
{
    if (DocumentID.isEmpty())
        return {};
    std::lock_guard guard(FLock);
    Refresh();
    const auto doc = D->Lookup(TData::Key(Client, DocumentID));
    return doc ? D->Entry(*doc) : TJournalEntry{};
}

std::optional<TJournalDocument> TJournalIndex::Document(const QString &Client, const QString &DocumentID)
{
    if (DocumentID.isEmpty())
        return std::nullopt;
    std::lock_guard guard(FLock);
    Refresh();
    const auto doc = D->Lookup(TData::Key(Client, DocumentID));
    if (!doc)
        return std::nullopt;
    const TData::TDoc &d = D->Docs[*doc];
    TJournalDocument j;
    j.Entry = D->Entry(*doc);
    j.Row = D->Row(d);
    j.PrintedAt = JournalDateTime(d.PrintedAt);
    j.Refused = d.Flags & TData::fRefused;
    return j;
}

QList<THistoryRow> TJournalIndex::Latest(int Limit, const QDateTime &Since)
{
    std::lock_guard guard(FLock);
    Refresh();
    const qint64 since = Since.isValid() ? JournalLocalSeconds(Since) : 0;
    QList<THistoryRow> rows;
    for (size_t i = D->RecordDoc.size(); i-- > 0 && rows.size() < Limit;) {
        const TData::TDoc &d = D->Docs[D->RecordDoc[i]];
        if (d.Touched != i || (since && d.At < since))
            continue;
        rows << D->Row(d);
    }
    return rows;
}

bool TJournalIndex::Append(const QByteArray &Record, QString &Error)
{
    std::lock_guard guard(FLock);
    Refresh();
    QFile f(FPath);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append)) {
        Error = f.errorString();
        return false;
    }
    QByteArray line = Record + '\n';
    // A line cut off by a crash must not swallow the record after it.
    if (const qint64 size = f.size(); size > 0) {
        f.seek(size - 1);
        if (f.read(1) != "\n")
            line.prepend('\n');
    }
    if (f.write(line) != line.size() || !SyncToDisk(f)) {
        Error = f.errorString();
        return false;
    }
    f.close();
    Refresh();
    // The record is on disk already; a failed cut is tried again later.
    const qint64 now = JournalNow();
    if (D->Oldest && D->Oldest < now - TPrintedJournal::kKeepDays * 86400 - kCutSlackSeconds &&
        now - D->CutFailedAt > kCutRetrySeconds)
        Compact();
    return true;
}

void TJournalIndex::Compact()
{
    const qint64 before = JournalNow() - qint64(TPrintedJournal::kKeepDays) * 86400;
    std::vector<bool> keep(D->RecordDoc.size());
    for (size_t r = 0; r < keep.size(); ++r) {
        const quint32 at = D->Docs[D->RecordDoc[r]].Seen;
        keep[r] = at == 0 || at >= before;
    }
    // An interrupted document kept keeps the record that tells its number after.
    for (auto a = D->After.constBegin(); a != D->After.constEnd(); ++a) {
        const quint32 at = D->Docs[a.key()].Seen;
        if (at == 0 || at >= before)
            keep[a->Record] = true;
    }
    QFile in(FPath);
    QSaveFile out(FPath);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        D->CutFailedAt = JournalNow();
        return;
    }
    // The same lines as the index read, in the same order.
    size_t record = 0;
    TJournalLine line;
    std::string scratch;
    QByteArray carry;
    qint64 left = D->Offset;
    while (left > 0) {
        QByteArray block = in.read(std::min(left, kReadBlock));
        if (block.isEmpty())
            break;
        left -= block.size();
        block.prepend(carry);
        qsizetype from = 0;
        for (qsizetype to; (to = block.indexOf('\n', from)) >= 0; from = to + 1) {
            const QByteArrayView text = QByteArrayView(block).sliced(from, to - from).trimmed();
            if (!ScanJournalLine(text, line, scratch))
                continue;
            if (record < keep.size() && keep[record]) {
                out.write(text.data(), text.size());
                out.write("\n", 1);
            }
            ++record;
        }
        carry = block.sliced(from);
    }
    if (record != keep.size() || !SyncToDisk(out) || !out.commit()) {
        out.cancelWriting();
        D->CutFailedAt = JournalNow();
        return;
    }
    D = std::make_unique<TData>();
    Refresh();
}

TJournalIndex::TStats TJournalIndex::Stats()
{
    std::lock_guard guard(FLock);
    Refresh();
    TStats s;
    s.Documents = qsizetype(D->Docs.size());
    s.Records = qsizetype(D->RecordDoc.size());
    s.Bytes = qsizetype(D->Text.capacity() + D->Docs.capacity() * sizeof(TData::TDoc) +
                        (D->Slots.capacity() + D->RecordDoc.capacity()) * sizeof(quint32) +
                        D->After.capacity() * (sizeof(quint32) + sizeof(TData::TAfter) + 8) +
                        (D->Pending[0].capacity() + D->Pending[1].capacity()) * sizeof(std::pair<quint32, quint32>));
    return s;
}

} // namespace velmora
