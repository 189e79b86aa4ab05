/*
 * Reads a PDF on a worker thread and reports it in two steps: first the document, so it can be
 * shown early, then the words, search hits and found values, which take longer. Each load or
 * cancel raises a shared counter. A job compares its own number with that counter between its
 * steps, and the number is checked once more on delivery, so an overtaken job ends early and its
 * results are dropped.
 */
#include "ui/window/QBPDFLoader.h"

#include "import/JavascriptFeaturesAPI.h"
#include "pdf/SmartPDFDocument.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>

QBPDFLoader::QBPDFLoader(QObject* parent)
    : QObject(parent),
      m_generation(std::make_shared<std::atomic<quint64>>(0))
{
    // With one thread the jobs run one after another, so a new load waits until the overtaken one
    // reaches its next check.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("pdf-load"));
}

QBPDFLoader::~QBPDFLoader()
{
    // Raising the counter before the wait lets a running job return at its next check and queued
    // ones at their first, so the wait lasts about as long as the step in progress.
    cancel();
    m_pool.waitForDone();
}

void QBPDFLoader::cancel()
{
    m_generation->fetch_add(1);
}

void QBPDFLoader::waitForIdle()
{
    m_pool.waitForDone();
}

quint64 QBPDFLoader::load(const QUrl& url, const QString& searchString)
{
    // fetch_add returns the old value, so the first load gets 1. An empty URL still takes a
    // number, which makes earlier jobs stale, but starts no job and is followed by no signal.
    const quint64 generation = m_generation->fetch_add(1) + 1;
    if (url.isEmpty())
        return generation;
    const std::shared_ptr<std::atomic<quint64>> newest = m_generation;
    QPointer<QBPDFLoader> self(this);
    m_pool.start([self, newest, generation, url, searchString] {
        const auto stale = [&] { return newest->load() != generation; };
        if (stale())
            return;
        QBPDFLoadedFile file;
        file.generation = generation;
        file.url = url;
        // A URL that is not local or a file that can't be opened leaves the document null.
        // fileLoaded is still emitted then, but contentLoaded does not follow.
        if (url.isLocalFile()) {
            QFile in(url.toLocalFile());
            if (in.open(QIODevice::ReadOnly))
                file.document = SmartPDFDocument::fromData(in.readAll());
        }
        if (stale())
            return;
        // The shown document belongs to the main thread from now on (page edits change it):
        // the rest is read from pages of our own over the same file.
        std::shared_ptr<SmartPDFDocument> document;
        if (file.document && file.document->file()) {
            const std::shared_ptr<const PdfFile>& pdf = file.document->file();
            document = std::make_shared<SmartPDFDocument>();
            document->setDocumentAttributes(file.document->documentAttributes());
            for (int i = 0; i < pdf->pageCount(); ++i)
                document->insertPage(std::make_shared<SmartPDFPage>(pdf, i), i);
        }
        // The call runs later on the loader's own thread, and a load or cancel may come in
        // between, hence the second check there. The loader still exists at this point because its
        // destructor waits for the pool.
        QMetaObject::invokeMethod(self.data(), [self, file] {
            if (self && self->generation() == file.generation)
                emit self->fileLoaded(file);
        }, Qt::QueuedConnection);
        if (!document)
            return;

        QBPDFLoadedContent content;
        content.generation = generation;
        for (int page = 0; page < document->pageCount(); ++page) {
            if (stale())
                return;
            // One list is added per page, even an empty one for a page without readable text, so
            // the index in words stays the page number.
            content.words.append(wordsOfPage(*document, page));
            if (!searchString.isEmpty())
                for (const QRectF& box : searchPage(content.words.last(), searchString))
                    content.highlights.append(QBPDFHighlight{page, box});
        }
        if (stale())
            return;
        JavascriptFeaturesAPI api;
        content.found = foundEntries(api.parseFeaturesFromPdfDocumentWithPdfDocument(document.get()));
        if (stale())
            return;
        QMetaObject::invokeMethod(self.data(), [self, content] {
            if (self && self->generation() == content.generation)
                emit self->contentLoaded(content);
        }, Qt::QueuedConnection);
    });
    return generation;
}

QList<QBPDFWord> QBPDFLoader::wordsOfPage(const SmartPDFDocument& document, int page)
{
    QList<QBPDFWord> words;
    const std::shared_ptr<SmartPDFPage> p = document.page(page);
    if (!p || !p->file())
        return words;
    const Result<QList<PdfTextLine>> lines = p->file()->text(p->fileIndex());
    if (!lines)
        return words;
    for (const PdfTextLine& line : lines.value()) {
        for (qsizetype i = 0; i < line.words.size(); ++i) {
            const PdfTextWord& w = line.words[i];
            // The last word of a line carries the line end mark, by which searchPage splits the
            // flat list into lines again.
            words.append(QBPDFWord{w.text, w.box, w.unitBoxes, w.spaceAfter, i + 1 == line.words.size()});
        }
    }
    return words;
}

// Finds matches inside one line, also across its words, and joins the boxes of the matched units
// into one. With the words "ab" and "123" on a line, "b 12" is found at index 1 of "ab 123", and
// the boxes of b, 1 and 2 are united. A term broken over two lines is not found.
QList<QRectF> QBPDFLoader::searchPage(const QList<QBPDFWord>& words, const QString& search)
{
    QList<QRectF> boxes;
    if (search.isEmpty())
        return boxes;
    qsizetype first = 0;
    while (first < words.size()) {
        // One line: its text with a box (or none, for the blanks) per unit.
        qsizetype last = first;
        while (last < words.size() && !words[last].lineEnd)
            ++last;
        // Without a line end mark on the final word the scan runs past the list, so it steps back
        // to the last word.
        if (last == words.size())
            --last;
        QString text;
        QList<QRectF> units;
        QList<int> wordOfUnit;
        for (qsizetype i = first; i <= last; ++i) {
            const QBPDFWord& w = words[i];
            text += w.text;
            for (qsizetype u = 0; u < w.text.size(); ++u) {
                // A unit without a box of its own takes the whole word's box, because text and
                // units must keep the same length for a match index to fit both.
                units.append(u < w.unitBoxes.size() ? w.unitBoxes[u] : w.box);
                wordOfUnit.append(int(i));
            }
            if (w.spaceAfter && i < last) {
                text += QLatin1Char(' ');
                units.append(QRectF());
                wordOfUnit.append(-1);
            }
        }
        // The search goes on behind each match, so hits do not overlap: "aa" in "aaaa" is found at
        // 0 and 2.
        for (qsizetype at = text.indexOf(search, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(search, at + std::max<qsizetype>(1, search.size()), Qt::CaseInsensitive)) {
            QRectF box;
            for (qsizetype u = at; u < at + search.size() && u < units.size(); ++u)
                if (!units[u].isNull())
                    box = box.isNull() ? units[u] : box.united(units[u]);
            if (!box.isNull())
                boxes.append(box);
        }
        first = last + 1;
    }
    return boxes;
}

// An empty optional means the answer had no usable list, while an empty list means it held no
// valid entry. A malformed entry is skipped without losing the others.
std::optional<QList<QBPDFFoundEntry>> QBPDFLoader::foundEntries(const std::optional<Value::Dictionary>& answer)
{
    if (!answer)
        return std::nullopt;
    const Value info = answer->value(QStringLiteral("info"));
    if (!info.isDictionary())
        return std::nullopt;
    const Value found = info.dictionaryValue().value(QStringLiteral("found"));
    if (!found.isArray())
        return std::nullopt;
    QList<QBPDFFoundEntry> entries;
    for (const Value& item : found.arrayValue()) {
        if (!item.isDictionary())
            continue;
        const Value::Dictionary& d = item.dictionaryValue();
        const Value type = d.value(QStringLiteral("type"));
        const Value box = d.value(QStringLiteral("box"));
        if (!type.isString() || !box.isDictionary())
            continue;
        const Value::Dictionary& b = box.dictionaryValue();
        bool complete = true;
        double r[4] = {0, 0, 0, 0};
        const char* keys[4] = {"x", "y", "w", "h"};
        for (int k = 0; k < 4; ++k) {
            const Value n = b.value(QString::fromLatin1(keys[k]));
            // One missing or non-numeric side is enough to drop the entry, whatever the other
            // three hold.
            complete = complete && n.isNumber();
            r[k] = n.isDecimal() ? n.decimalValue().toDouble() : n.realValue(double(n.integerValue()));
        }
        if (!complete)
            continue;
        QBPDFFoundEntry entry;
        const QString kind = type.stringValue();
        const Value value = d.value(QStringLiteral("value"));
        // The value must fit the type, a number for amount and day and a string for iban; any
        // other pairing is skipped.
        if (kind == QLatin1String("amount") && value.isNumber())
            entry.type = QBPDFFoundEntry::Type::amount;
        else if (kind == QLatin1String("day") && value.isNumber())
            entry.type = QBPDFFoundEntry::Type::day;
        else if (kind == QLatin1String("iban") && value.isString())
            entry.type = QBPDFFoundEntry::Type::iban;
        else
            continue;
        entry.value = value;
        entry.box = QRectF(r[0], r[1], r[2], r[3]);
        const Value page = d.value(QStringLiteral("page"));
        // A negative page becomes 0 and a fraction is cut off, 2.7 to 2. An entry without a
        // numeric page counts as on page 0.
        entry.page = page.isNumber() ? int(std::max<std::int64_t>(0, page.isInteger() ? page.integerValue()
                                                                                     : std::int64_t(page.realValue())))
                                     : 0;
        entries.append(entry);
    }
    return entries;
}
