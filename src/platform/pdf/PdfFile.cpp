/*
 * Parses a PDF held in memory with two libraries and answers questions about its pages from the
 * parsed state. QPDF supplies the structure (page handles, boxes, info entries, annotations, raw
 * image streams), while Poppler reads text and draws. Loading makes both agree on the page count,
 * rewriting the file through QPDF when they don't, and later calls address pages by the same
 * zero-based index in both. QPDF objects are used under one process-wide mutex; Poppler documents
 * are lent out one thread at a time through leases. Text and drawing calls run under a time and
 * memory budget, which can cut their result short without failing them.
 */
#include "platform/pdf/PdfFile.h"

#include "platform/foundation/VelLogger.h"
#include "platform/pdf/PdfEmbeddedImages.h"
#include "platform/pdf/PdfFile_p.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QTimeZone>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace pdf_detail {

// One mutex serves all files, because copying a page from one QPDF object into another touches
// both. It is recursive, so code that holds it may call a function that takes it again.
std::recursive_mutex& qpdfMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void routePopplerMessages()
{
    // Poppler's message hook is global to the process, so it is set once, however many files are
    // loaded and from whichever threads.
    static std::once_flag once;
    std::call_once(once, [] {
        Poppler::setDebugErrorFunction(
            [](const QString& message, const QVariant&) {
                VelLogger::shared().verbose(QStringLiteral("poppler: ") + message);
            },
            QVariant());
    });
}

// Lends one Poppler document to the calling thread for as long as the lease lives. An idle reader
// is taken first; if all are busy another is parsed from the same bytes, up to the limit; failing
// that, the thread waits for the first one. Several pages can thus be read or drawn at once
// without two threads sharing a document.
ReaderLease leaseReader(PdfFileInternals::Members& m)
{
    // Between one and four readers: 2 ideal threads allow 2 readers, 16 allow 4. Each extra reader
    // is a fully parsed document, hence the upper bound.
    static const size_t maxReaders = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 4));
    PdfFileInternals::Members::Reader* first = nullptr;
    {
        std::lock_guard guard(m.readersMutex);
        // A file without pages loads with no reader at all. The lease then holds a null document,
        // which callers must test for.
        if (m.readers.empty())
            return {};
        for (const std::unique_ptr<PdfFileInternals::Members::Reader>& reader : m.readers) {
            // Trying instead of waiting matters here: the list mutex is held, and blocking on one
            // busy reader would keep other threads from finding an idle one.
            std::unique_lock lock(reader->mutex, std::try_to_lock);
            if (lock.owns_lock())
                return {std::move(lock), reader->document.get()};
        }
        // This pointer stays good after the list mutex is released, even if the vector grows,
        // because the vector holds pointers to readers and not the readers themselves.
        first = m.readers.front().get();
        if (m.readers.size() < maxReaders) {
            std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(m.popplerData);
            // A further reader is accepted when it counts the same pages as the first one, so a
            // page index means the same page in whichever reader is lent.
            if (document && document->numPages() == first->document->numPages()) {
                auto reader = std::make_unique<PdfFileInternals::Members::Reader>();
                reader->document = std::move(document);
                // The mutex is taken before the reader joins the list. Moving the owning pointer
                // leaves the reader where it is, so the lock and the document pointer remain
                // valid.
                std::unique_lock lock(reader->mutex);
                Poppler::Document* made = reader->document.get();
                m.readers.push_back(std::move(reader));
                return {std::move(lock), made};
            }
        }
    }
    // Reached when all readers are busy and no further one could be added. The list mutex has been
    // released by now, so other threads can go on looking while this one waits.
    std::unique_lock lock(first->mutex);
    return {std::move(lock), first->document.get()};
}

// Builds a one-page PDF in memory whose crop box has been removed, so that a reader which draws
// the crop box shows the whole media box. The caller must hold the QPDF mutex, since the page's
// objects are copied out of the shared document.
Result<QByteArray> mediaBoxPage(const PdfFile& file, int index)
{
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();
        QPDFPageDocumentHelper pages(out);
        // The page goes into an empty document, so it is the front page afterwards. An index out
        // of range makes at() throw, which ends in the error below.
        pages.addPage(QPDFPageObjectHelper(PdfFileInternals::of(file).pages.at(static_cast<size_t>(index))), false);
        QPDFObjectHandle page = out.getAllPages().front();
        // Without this key the crop box defaults to the media box. The key is removed from the
        // copy, so the loaded file keeps its own.
        page.removeKey("/CropBox");
        QPDFWriter writer(out);
        writer.setOutputMemory();
        // The file identifier is derived from the content instead of the time, so the same page
        // gives the same bytes. It has to be set before write().
        writer.setDeterministicID(true);
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        // The bytes are copied, as the writer's buffer goes away at the end of this block.
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The page cannot be copied: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace pdf_detail

using namespace pdf_detail;

namespace {

// The name QPDF puts in its messages in place of a file name, as the data comes from memory.
const QString pdfDescription = QStringLiteral("PDF data");

// The end-of-file mark must stand near the end of a complete file.
bool hasEndOfFileMark(const QByteArray& data)
{
    // The mark may stand anywhere in the last 1024 bytes, so trailing line ends or padding don't
    // hide it. Shorter data is searched whole.
    const qsizetype tail = std::min<qsizetype>(data.size(), 1024);
    return data.right(tail).contains("%%EOF");
}

// Turns a PDF rectangle into a QRectF in user space, with corners accepted in any order: [612 792
// 0 0] becomes 0, 0, 612, 792. User space has y growing upwards, so top() of the result is the
// lower edge on the page and bottom() the upper one. The code that uses these boxes relies on
// that.
std::optional<QRectF> rectangleOf(QPDFObjectHandle box)
{
    if (!box.isRectangle())
        return std::nullopt;
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const double x1 = std::min(r.llx, r.urx), x2 = std::max(r.llx, r.urx);
    const double y1 = std::min(r.lly, r.ury), y2 = std::max(r.lly, r.ury);
    // A coordinate that isn't finite would make later comparisons and scale factors meaningless,
    // so the box counts as absent.
    if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2))
        return std::nullopt;
    return QRectF(QPointF(x1, y1), QPointF(x2, y2));
}

// The boxes as the text reader and the renderer take them: a missing or empty media box is a
// US Letter page, the crop box is clipped to the media box.
PdfPageGeometry geometryOf(QPDFPageObjectHelper page)
{
    PdfPageGeometry g;
    std::optional<QRectF> media = rectangleOf(page.getMediaBox());
    if (!media || media->width() <= 0 || media->height() <= 0)
        media = QRectF(0, 0, 612, 792);
    g.mediaBox = *media;
    // The media box stands in for the crop box unless a usable one follows. A crop box that misses
    // the media box altogether leaves this value in place, so neither box is ever empty and
    // callers can divide by its sides.
    g.cropBox = g.mediaBox;
    // Looking in the page's own dictionary is enough, because load() copies inherited attributes
    // down to the pages first.
    if (std::optional<QRectF> crop = rectangleOf(page.getObjectHandle().getKey("/CropBox"))) {
        const QRectF clipped = crop->intersected(g.mediaBox);
        if (clipped.width() > 0 && clipped.height() > 0)
            g.cropBox = clipped;
    }
    QPDFObjectHandle rotate = page.getObjectHandle().getKey("/Rotate");
    if (rotate.isInteger()) {
        // The second remainder brings negative angles into range: -90 gives -90, then 270, and 450
        // gives 90.
        const long long r = ((rotate.getIntValue() % 360) + 360) % 360;
        // An angle that is no quarter turn, such as 45, counts as unrotated. This differs from
        // pdfQuarterTurn, which rounds down.
        g.rotation = r % 90 == 0 ? static_cast<int>(r) : 0;
    }
    return g;
}

// A PDF date ("D:20240131123000+01'00'") as an instant; nothing when it is none.
std::optional<QDateTime> pdfDate(const QString& text)
{
    QString s = text.trimmed();
    if (s.startsWith(QLatin1String("D:")))
        s = s.mid(2);
    int pos = 0;
    // Reads a field of fixed width at pos and moves past it. There are three outcomes: the
    // fallback when no digit stands there (the field was left out), nothing when the text ends
    // inside the field, otherwise the number. So "2024" means 1 January 2024 at midnight, while
    // "20241" is refused because the month has one digit.
    auto number = [&](int digits, int fallback) -> std::optional<int> {
        if (pos >= s.size() || !s.at(pos).isDigit())
            return fallback;
        if (pos + digits > s.size())
            return std::nullopt;
        bool ok = false;
        const int value = s.mid(pos, digits).toInt(&ok);
        if (!ok)
            return std::nullopt;
        pos += digits;
        return value;
    };
    // The year is the one part that can't be left out, so anything shorter than four characters is
    // no date.
    if (s.size() < 4)
        return std::nullopt;
    // The order of these calls is the order of the fields in the text, as each one moves pos. The
    // year falls back to -1, which the next check turns away, so text that doesn't begin with a
    // digit is no date.
    const auto year = number(4, -1), month = number(2, 1), day = number(2, 1);
    const auto hour = number(2, 0), minute = number(2, 0), second = number(2, 0);
    if (!year || *year < 0 || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // Being two digits long isn't enough: 30 February or hour 24 gives an invalid date or time and
    // is refused below.
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Without a sign, as with "Z" or no zone at all, the offset stays zero and the time is taken
    // as UTC.
    if (pos < s.size()) {
        const QChar sign = s.at(pos);
        if (sign == QLatin1Char('+') || sign == QLatin1Char('-')) {
            ++pos;
            const auto hours = number(2, 0);
            // The apostrophe between hours and minutes is optional, and one after the minutes is
            // not looked at.
            if (pos < s.size() && s.at(pos) == QLatin1Char('\''))
                ++pos;
            const auto minutes = number(2, 0);
            if (!hours || !minutes || *hours > 23 || *minutes > 59)
                return std::nullopt;
            // The sign applies to hours and minutes together: -05'30' gives (5 * 60 + 30) * 60 *
            // -1 = -19800 seconds.
            offsetSeconds = (*hours * 60 + *minutes) * 60 * (sign == QLatin1Char('-') ? -1 : 1);
        }
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds));
}

// Collects the string entries of the trailer's Info dictionary, with the leading slash taken off
// their names. A missing dictionary gives an empty result, not an error.
Value::Dictionary infoOf(QPDF& qpdf)
{
    Value::Dictionary info;
    QPDFObjectHandle dict = qpdf.getTrailer().getKey("/Info");
    if (!dict.isDictionary())
        return info;
    for (const std::string& key : dict.getKeys()) {
        QPDFObjectHandle value = dict.getKey(key);
        // Entries that aren't strings, such as names or numbers, are left out.
        if (!value.isString())
            continue;
        const QString name = QString::fromStdString(key.substr(1));
        const QString text = QString::fromStdString(value.getUTF8Value());
        // These two entries become dates when they can be parsed. Otherwise they fall through and
        // are kept as plain text, so a badly written date is still shown to the caller.
        if (name == QLatin1String("CreationDate") || name == QLatin1String("ModDate")) {
            if (std::optional<QDateTime> date = pdfDate(text)) {
                info.insert(name, *date);
                continue;
            }
        }
        info.insert(name, text);
    }
    return info;
}

// Writes the document as QPDF understands it, with a rebuilt cross-reference table, into bytes
// Poppler can open. load() uses this for damaged files and when the two libraries disagree on the
// page count. The caller must hold the QPDF mutex.
Result<QByteArray> rewrite(QPDF& qpdf)
{
    try {
        QPDFWriter writer(qpdf);
        writer.setOutputMemory();
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The repaired file cannot be written: ") + QString::fromUtf8(e.what()));
    }
}

// The failing exits of load() pass through here, so the reason given to the caller also stands in
// the log.
Error refused(const QString& reason)
{
    logWarn(QStringLiteral("PDF data not loaded: ") + reason);
    return Error::withMessage(reason);
}

// Resident memory of the process in bytes; 0 when it cannot be read.
qint64 residentBytes()
{
    // Linux gives the process's memory here as counts of pages, separated by spaces. The second
    // field is the resident part, taken at 4096 bytes a page: "5000 1200 300" gives 1200 * 4096 =
    // 4915200 bytes.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.read(64).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// How long a page's text or drawing may take and how much memory it may claim. A page whose
// content was made to explode (a small stream that decompresses into millions of operators)
// is cut short instead of taking the machine down.
struct Budget {
    // A steady clock, so setting the system time neither shortens nor extends the allowance.
    std::chrono::steady_clock::time_point deadline;
    // Zero means no memory limit, which is the case when the resident size can't be read; the
    // deadline still applies.
    qint64 memoryLimit = 0;
    int calls = 0;
    // Once set it stays set. The caller reads it after the Poppler call to learn whether the
    // result was cut short.
    bool exceeded = false;

    // Both limits count from construction, so a budget is made right before the call it governs.
    // The memory limit is what the whole process holds now plus the allowance, so growth caused by
    // other threads counts as well.
    explicit Budget(int seconds) : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(seconds))
    {
        if (const qint64 resident = residentBytes())
            memoryLimit = resident + PdfFile::pageMemoryLimit;
    }

    // Poppler passes a QVariant through to the callback, so the budget travels as its own address.
    // It must therefore stay in place, neither moved nor destroyed, until the Poppler call
    // returns.
    QVariant closure() { return QVariant::fromValue(reinterpret_cast<quintptr>(this)); }

    // Poppler calls this now and then while it works and stops when the answer is true.
    static bool spent(const QVariant& closure)
    {
        Budget* budget = reinterpret_cast<Budget*>(closure.value<quintptr>());
        if (budget->exceeded)
            return true;
        // The clock is read at each call, but the memory only at every 64th, as that means opening
        // and parsing a file.
        if (std::chrono::steady_clock::now() > budget->deadline)
            budget->exceeded = true;
        else if (budget->memoryLimit > 0 && ++budget->calls % 64 == 0 && residentBytes() > budget->memoryLimit)
            budget->exceeded = true;
        return budget->exceeded;
    }
};

// The page's own rotation in degrees clockwise, as Poppler reports it. Callers subtract it,
// because Poppler adds whatever turn it is given to this one.
int popplerRotation(const Poppler::Page& page)
{
    switch (page.orientation()) {
    case Poppler::Page::Portrait:
        return 0;
    case Poppler::Page::Landscape:
        return 90;
    case Poppler::Page::UpsideDown:
        return 180;
    case Poppler::Page::Seascape:
        return 270;
    }
    return 0;
}

Poppler::Page::Rotation popplerTurn(int degrees)
{
    // The value has been brought to 0, 90, 180 or 270 here, so the default branch stands for no
    // turn.
    switch (pdfQuarterTurn(degrees)) {
    case 90:
        return Poppler::Page::Rotate90;
    case 180:
        return Poppler::Page::Rotate180;
    case 270:
        return Poppler::Page::Rotate270;
    default:
        return Poppler::Page::Rotate0;
    }
}

// The affine map from device space back to user space.
struct Inverse {
    // Laid out like a PDF matrix: x becomes a * x + c * y + e, and y becomes b * x + d * y + f.
    double a, b, c, d, e, f;

    static std::optional<Inverse> of(const double m[6])
    {
        // A determinant near zero means the map flattens the page onto a line or point, which
        // can't be undone. Refusing it also keeps the divisions below finite.
        const double det = m[0] * m[3] - m[1] * m[2];
        if (!std::isfinite(det) || std::abs(det) < 1e-12)
            return std::nullopt;
        Inverse inv;
        // The inverse of a 2 x 2 matrix, followed by the shift taken back through it. For {1, 0,
        // 0, -1, 0, 792}, which flips a Letter page, the determinant is -1 and the result is a =
        // 1, d = -1, e = 0, f = 792, so device point (100, 92) maps to (100, 700).
        inv.a = m[3] / det;
        inv.b = -m[1] / det;
        inv.c = -m[2] / det;
        inv.d = m[0] / det;
        inv.e = (m[2] * m[5] - m[3] * m[4]) / det;
        inv.f = (m[1] * m[4] - m[0] * m[5]) / det;
        return inv;
    }

    QPointF map(double x, double y) const { return QPointF(a * x + c * y + e, b * x + d * y + f); }

    QRectF map(const QRectF& r) const
    {
        // All four corners are mapped, because a flip or quarter turn changes which of them is the
        // smallest. The result is the upright box around them.
        const QPointF p1 = map(r.left(), r.top()), p2 = map(r.right(), r.top());
        const QPointF p3 = map(r.left(), r.bottom()), p4 = map(r.right(), r.bottom());
        const double x1 = std::min({p1.x(), p2.x(), p3.x(), p4.x()});
        const double x2 = std::max({p1.x(), p2.x(), p3.x(), p4.x()});
        const double y1 = std::min({p1.y(), p2.y(), p3.y(), p4.y()});
        const double y2 = std::max({p1.y(), p2.y(), p3.y(), p4.y()});
        return QRectF(QPointF(x1, y1), QPointF(x2, y2));
    }
};

// Converts one Poppler word to user space, with one box for every UTF-16 unit of its text, so that
// an index into the string is also an index into the boxes.
PdfTextWord wordOf(const Poppler::TextBox& box, const Inverse& toUser)
{
    PdfTextWord word;
    word.text = box.text();
    word.box = toUser.map(box.boundingBox());
    word.spaceAfter = box.hasSpaceAfter();
    word.unitBoxes.reserve(word.text.size());
    // Character boxes are given per code point.
    int character = 0;
    // Two counters run side by side: i over UTF-16 units and character over code points. A word of
    // a letter, an emoji and a letter has 4 units but 3 characters; the emoji's box is stored
    // twice and i moves by 2 for it.
    for (qsizetype i = 0; i < word.text.size(); ++character) {
        const QRectF device = box.charBoundingBox(character);
        // A character without a box of its own gets the box of the whole word, so the list never
        // has gaps.
        const QRectF user = device.isNull() ? word.box : toUser.map(device);
        // A surrogate without its partner counts as a single unit, which also keeps the look-ahead
        // inside the string.
        const bool pair = word.text.at(i).isHighSurrogate() && i + 1 < word.text.size()
                          && word.text.at(i + 1).isLowSurrogate();
        word.unitBoxes.append(user);
        if (pair)
            word.unitBoxes.append(user);
        i += pair ? 2 : 1;
    }
    return word;
}

}  // namespace

// Brings any angle to 0, 90, 180 or 270, rounding down within the circle: 100 gives 90 and -90
// gives 270.
int pdfQuarterTurn(int degrees)
{
    const int r = ((degrees % 360) + 360) % 360;
    return r - r % 90;
}

PdfFile::PdfFile(std::unique_ptr<Members> members) : m(std::move(members)) {}

PdfFile::~PdfFile()
{
    // The QPDF object is dropped under the lock, as other files may still be copying from it.
    std::lock_guard lock(qpdfMutex());
    // The page handles belong to the QPDF object, so they go before it.
    m->pages.clear();
    m->qpdf.reset();
}

// Opens the data with QPDF, gathers what the accessors later return, then opens it with Poppler
// and checks that both see the same pages. A damaged file is accepted if QPDF can repair it and
// its end is present. On any refusal the half-built members are dropped and no PdfFile exists.
Result<std::shared_ptr<const PdfFile>> PdfFile::load(const QByteArray& data)
{
    if (data.isEmpty())
        return refused(QStringLiteral("the data is empty"));

    auto m = std::make_unique<Members>();
    // QPDF reads from this buffer without copying it, now and later on. It has to live as long as
    // the QPDF object and must not be changed.
    m->data = data;
    {
        std::lock_guard lock(qpdfMutex());
        try {
            m->qpdf = std::make_unique<QPDF>();
            // Warnings are collected instead of printed. They are read below to decide whether the
            // file was damaged.
            m->qpdf->setSuppressWarnings(true);
            m->qpdf->setAttemptRecovery(true);
            m->qpdf->processMemoryFile(pdfDescription.toUtf8().constData(), m->data.constData(),
                                       static_cast<size_t>(m->data.size()));
            m->encrypted = m->qpdf->isEncrypted();
            m->version = QString::fromStdString(m->qpdf->getPDFVersion());
            QPDFPageDocumentHelper helper(*m->qpdf);
            // Resources, boxes and rotation set higher up in the page tree are written into each
            // page's dictionary. geometryOf() depends on this having happened first.
            helper.pushInheritedAttributesToPage();
            for (QPDFPageObjectHelper& page : helper.getAllPages()) {
                // Handles and geometry are added in step, so one index serves both lists.
                m->pages.push_back(page.getObjectHandle());
                m->geometry.push_back(geometryOf(page));
            }
            m->info = infoOf(*m->qpdf);
            // Read last, since walking the pages and the info can add warnings of its own.
            for (const QPDFExc& warning : m->qpdf->getWarnings())
                m->warnings.append(QString::fromUtf8(warning.what()));
        } catch (const QPDFExc& e) {
            // QPDF reports a missing password as an exception with its own code. Its exception
            // type derives from std::exception, so this handler has to stand before the general
            // one.
            if (e.getErrorCode() == qpdf_e_password)
                return refused(QStringLiteral("the file needs a password"));
            return refused(QStringLiteral("the file cannot be read: ") + QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            return refused(QStringLiteral("the file cannot be read: ") + QString::fromUtf8(e.what()));
        }
        // Neither sign is enough alone: a file with warnings but a proper end was repaired, and
        // one without warnings is taken even if the mark is missing. Both together mean that the
        // end of the file is gone.
        if (!m->warnings.isEmpty() && !hasEndOfFileMark(m->data))
            return refused(QStringLiteral("the file is truncated"));
    }

    // Done before Poppler first opens the data, so its messages about this file are routed too.
    routePopplerMessages();
    bool rewritten = false;
    // Poppler starts from the original bytes. This copy may be replaced by a rewritten one below,
    // while data() goes on returning what was passed in.
    m->popplerData = m->data;
    // For a file QPDF had to repair, Poppler gets the repaired version, as its own recovery might
    // find other pages.
    if (!m->warnings.isEmpty()) {
        std::lock_guard lock(qpdfMutex());
        Result<QByteArray> repaired = rewrite(*m->qpdf);
        if (!repaired)
            return refused(repaired.error().message);
        m->popplerData = repaired.value();
        rewritten = true;
    }
    // Runs at most twice. If QPDF counts 10 pages and Poppler 9 in an undamaged file, it is
    // rewritten once and opened again; a second mismatch is refused. A damaged file has been
    // rewritten already, so its first mismatch is final.
    for (;;) {
        std::unique_ptr<Poppler::Document> reader = Poppler::Document::loadFromData(m->popplerData);
        // A locked document has no pages to count yet: asking it for them crashes the reader.
        if (reader && reader->isLocked())
            return refused(QStringLiteral("the file needs a password"));
        // Both libraries agree that there are no pages. The file loads with an empty reader list,
        // and text() then stops at its page check.
        if (m->pages.empty() && (!reader || reader->numPages() == 0))
            break;  // nothing for the text reader to read
        if (!reader)
            return refused(QStringLiteral("the text reader cannot open the file"));
        // The first reader joins the list here. leaseReader() measures later ones against it.
        if (static_cast<size_t>(reader->numPages()) == m->pages.size()) {
            m->readers.push_back(std::make_unique<Members::Reader>());
            m->readers.back()->document = std::move(reader);
            break;
        }
        if (rewritten)
            return refused(QStringLiteral("the page tree cannot be read consistently"));
        std::lock_guard lock(qpdfMutex());
        Result<QByteArray> normalised = rewrite(*m->qpdf);
        if (!normalised)
            return refused(normalised.error().message);
        m->popplerData = normalised.value();
        rewritten = true;
    }
    if (!m->warnings.isEmpty())
        logWarn(QStringLiteral("PDF data repaired while loading (%1 warnings)"), m->warnings.size());

    return std::shared_ptr<const PdfFile>(new PdfFile(std::move(m)));
}

// The bytes given to load(), even when Poppler works on a rewritten copy.
const QByteArray& PdfFile::data() const { return m->data; }

int PdfFile::pageCount() const { return static_cast<int>(m->pages.size()); }

// An index outside the file gives a default geometry instead of an error, so a caller that needs
// to know the difference must check the index itself.
PdfPageGeometry PdfFile::geometry(int page) const
{
    if (page < 0 || page >= pageCount())
        return {};
    return m->geometry[static_cast<size_t>(page)];
}

QString PdfFile::version() const { return m->version; }

bool PdfFile::isEncrypted() const { return m->encrypted; }

QStringList PdfFile::warnings() const { return m->warnings; }

Value::Dictionary PdfFile::info() const { return m->info; }

// Returns the page's words grouped into lines, with boxes in unrotated user space whatever the
// page's own rotation is.
Result<QList<PdfTextLine>> PdfFile::text(int page) const
{
    if (page < 0 || page >= pageCount())
        return Error::withMessage(QStringLiteral("No page at index %1").arg(page));
    // Declared before the page and its boxes, so it is destroyed after them and they are never
    // used without the reader's lock.
    const ReaderLease reader = leaseReader(*m);
    if (!reader.document)
        return Error::withMessage(QStringLiteral("The text reader has no pages"));
    std::unique_ptr<Poppler::Page> p = reader.document->page(page);
    if (!p)
        return Error::withMessage(QStringLiteral("The text reader cannot open page %1").arg(page));

    // Read unrotated: the reader turns by the page's own rotation plus the one asked for.
    const int undo = (360 - popplerRotation(*p)) % 360;
    // Filled with the map from user space to device space at 72 dots an inch, where one unit is
    // one point. A page turned by 90 gets undo = 270, and the two add up to a full circle.
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    // The turn must be the one given to textList() below, or the inverse map would put the boxes
    // in the wrong place. The last argument asks for y growing downwards, as in the boxes Poppler
    // returns.
    p->defaultCTM(ctm, 72, 72, undo, true);
    const std::optional<Inverse> toUser = Inverse::of(ctm);
    if (!toUser)
        return Error::withMessage(QStringLiteral("Page %1 has no usable page space").arg(page));

    Budget budget(textTimeLimit);
    const std::vector<std::unique_ptr<Poppler::TextBox>> boxes
        = p->textList(popplerTurn(undo), Budget::spent, budget.closure());
    // Running out of budget is no failure: the words found so far are returned and a warning is
    // logged.
    if (budget.exceeded)
        logWarn(QStringLiteral("Text of page %1 cut short: it takes too long or too much memory"), page);

    QList<PdfTextLine> lines;
    PdfTextLine line;
    // The word that continues the current line, as named by the word before it. It is compared by
    // address and never followed.
    const Poppler::TextBox* expected = nullptr;
    for (const std::unique_ptr<Poppler::TextBox>& box : boxes) {
        // A word that isn't the expected one begins a new line. If A points to B and B to nothing,
        // then A, B, C gives the lines "A B" and "C".
        if (!line.words.isEmpty() && box.get() != expected) {
            lines.append(std::move(line));
            line = PdfTextLine();
        }
        line.words.append(wordOf(*box, *toUser));
        expected = box->nextWord();
    }
    // The loop stores a line when the next one begins, so the last is still waiting here.
    if (!line.words.isEmpty())
        lines.append(std::move(line));
    return lines;
}

namespace {

// Whether a page of that index can be drawn into a bitmap of that size.
Result<void> usableRenderRequest(int page, int pageCount, QSize pixels)
{
    // Checked before geometry() is asked, because that would answer a wrong index with default
    // values.
    if (page < 0 || page >= pageCount)
        return Error::withMessage(QStringLiteral("No page at index %1").arg(page));
    // The sides are tested before the product, which is computed in 64 bits: 50000 x 50000 would
    // overflow a 32-bit int.
    if (pixels.width() <= 0 || pixels.height() <= 0 || pixels.width() > PdfFile::maxBitmapSide
        || pixels.height() > PdfFile::maxBitmapSide || static_cast<qint64>(pixels.width()) * pixels.height() > PdfFile::maxBitmapPixels)
        return Error::withMessage(QStringLiteral("A bitmap of %1 x %2 pixels cannot be made").arg(pixels.width()).arg(pixels.height()));
    return {};
}

// A drawn page (32 bits a pixel) at exactly the size asked for: the reader may round its size by
// a pixel; what is missing stays white.
QImage sizedTo(QImage image, QSize pixels)
{
    // Usually the size fits and nothing is copied.
    if (image.size() == pixels)
        return image;
    QImage sized(pixels, image.format());
    sized.fill(Qt::white);
    const int rows = std::min(pixels.height(), image.height());
    // The part both sizes share, at 4 bytes a pixel. Copying goes row by row since the two images
    // may differ in bytes per line; what sticks out to the right or below is cut off.
    const size_t bytes = static_cast<size_t>(std::min(pixels.width(), image.width())) * 4;
    for (int y = 0; y < rows; ++y)
        std::memcpy(sized.scanLine(y), image.constScanLine(y), bytes);
    return sized;
}

}  // namespace

// Draws the whole media box, turned by the rotation asked for and stretched to the given pixel
// size. A page whose crop box is smaller is drawn from a temporary one-page copy, others from a
// leased reader.
Result<QImage> PdfFile::render(int page, int rotation, QSize pixels) const
{
    if (const Result<void> usable = usableRenderRequest(page, pageCount(), pixels); !usable)
        return usable.error();

    const PdfPageGeometry g = geometry(page);
    const int turn = pdfQuarterTurn(rotation);
    // At 90 and 270 degrees the page lies on its side, so its width and height change places for
    // the scale below.
    const bool sideways = turn % 180 != 0;
    const double width = sideways ? g.mediaBox.height() : g.mediaBox.width();
    const double height = sideways ? g.mediaBox.width() : g.mediaBox.height();

    std::unique_ptr<Poppler::Document> whole;
    if (g.cropBox != g.mediaBox) {
        // The reader draws the crop box only: draw a copy of the page without it.
        Result<QByteArray> copy = [&] {
            // Held for copying alone. Parsing and drawing the copy need no lock, as no other
            // thread can see it.
            std::lock_guard lock(qpdfMutex());
            return mediaBoxPage(*this, page);
        }();
        if (!copy)
            return copy.error();
        whole = Poppler::Document::loadFromData(copy.value());
        if (!whole || whole->isLocked() || whole->numPages() != 1)
            return Error::withMessage(QStringLiteral("Page %1 cannot be drawn").arg(page));
    }

    ReaderLease lease;
    // The shared reader isn't needed when a copy was made. The lease is declared outside this
    // branch so that it lasts until the drawing is done.
    if (!whole)
        lease = leaseReader(*m);
    const Poppler::Document* reader = whole ? whole.get() : lease.document;
    if (!reader)
        return Error::withMessage(QStringLiteral("The reader has no pages"));
    // The copy has a single page, so the index there is 0.
    std::unique_ptr<Poppler::Page> p = reader->page(whole ? 0 : page);
    if (!p)
        return Error::withMessage(QStringLiteral("Page %1 cannot be drawn").arg(page));
    // The rotation asked for replaces the page's own instead of adding to it. A page stored with
    // 90 and asked for at 0 gets an extra turn of 270, which makes 360.
    const int extra = ((turn - popplerRotation(*p)) % 360 + 360) % 360;
    // The resolution that makes the page exactly as wide as asked: a Letter page on its side is
    // 792 points wide, so 1584 pixels need 1584 * 72 / 792 = 144 dots an inch. The height has its
    // own, so another aspect ratio stretches the page.
    const double xres = pixels.width() * 72.0 / width;
    const double yres = pixels.height() * 72.0 / height;
    Budget budget(textTimeLimit);
    QImage image = p->renderToImage(xres, yres, 0, 0, pixels.width(), pixels.height(), popplerTurn(extra), nullptr,
                                    nullptr, Budget::spent, budget.closure());
    if (image.isNull())
        return Error::withMessage(QStringLiteral("Page %1 cannot be drawn").arg(page));
    // A drawing that was cut short is still returned, with whatever had been painted.
    if (budget.exceeded)
        logWarn(QStringLiteral("Drawing of page %1 cut short: it takes too long or too much memory"), page);
    // This format has 4 bytes a pixel, which sizedTo() needs.
    return sizedTo(image.convertToFormat(QImage::Format_RGBA8888), pixels);
}

// Draws the part inside the crop box, with antialiasing on. Poppler shows that part by itself, so
// the shared reader will do and no copy is made, unlike in render().
Result<QImage> PdfFile::renderCropBox(int page, int rotation, QSize pixels) const
{
    if (const Result<void> usable = usableRenderRequest(page, pageCount(), pixels); !usable)
        return usable.error();

    const PdfPageGeometry g = geometry(page);
    const int turn = pdfQuarterTurn(rotation);
    const bool sideways = turn % 180 != 0;
    // Scaled by the crop box, not the media box, as that is what fills the bitmap here.
    const double width = sideways ? g.cropBox.height() : g.cropBox.width();
    const double height = sideways ? g.cropBox.width() : g.cropBox.height();

    const ReaderLease lease = leaseReader(*m);
    Poppler::Document* reader = lease.document;
    if (!reader)
        return Error::withMessage(QStringLiteral("The reader has no pages"));
    std::unique_ptr<Poppler::Page> p = reader->page(page);
    if (!p)
        return Error::withMessage(QStringLiteral("Page %1 cannot be drawn").arg(page));
    const int extra = ((turn - popplerRotation(*p)) % 360 + 360) % 360;
    const double xres = pixels.width() * 72.0 / width;
    const double yres = pixels.height() * 72.0 / height;
    // The hints belong to the reader, which this thread holds alone until the lease goes; the
    // other callers draw with the reader's own hints.
    const Poppler::Document::RenderHints before = reader->renderHints();
    reader->setRenderHint(Poppler::Document::Antialiasing, true);
    reader->setRenderHint(Poppler::Document::TextAntialiasing, true);
    Budget budget(textTimeLimit);
    QImage image = p->renderToImage(xres, yres, 0, 0, pixels.width(), pixels.height(), popplerTurn(extra), nullptr,
                                    nullptr, Budget::spent, budget.closure());
    // Put back before any of the returns below, so the next holder of this reader finds its hints
    // unchanged even when the drawing failed.
    reader->setRenderHint(Poppler::Document::Antialiasing, before.testFlag(Poppler::Document::Antialiasing));
    reader->setRenderHint(Poppler::Document::TextAntialiasing, before.testFlag(Poppler::Document::TextAntialiasing));
    if (image.isNull())
        return Error::withMessage(QStringLiteral("Page %1 cannot be drawn").arg(page));
    if (budget.exceeded)
        logWarn(QStringLiteral("Drawing of page %1 cut short: it takes too long or too much memory"), page);
    // Poppler's 32-bit formats are kept as they are; others are converted, as sizedTo() counts 4
    // bytes a pixel.
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return sizedTo(std::move(image), pixels);
}

namespace {

// Walks a page's content and finds the one image it draws, with the transformation it is drawn
// with. Anything that could put more on the page than that image, or change how it shows,
// stops the walk: the page then has to be drawn.
class ScanContentReader : public QPDFObjectHandle::ParserCallbacks {
public:
    // The handle may be something other than a dictionary when the page has no XObjects. That is
    // checked when an image is drawn.
    explicit ScanContentReader(QPDFObjectHandle xobjects) : m_xobjects(std::move(xobjects)) {}

    // The result counts when this is false and a name was found. After a refusal, name and
    // placement may be left over from before it.
    bool refused = false;
    std::string image;  // the name of the image drawn ("/Im0")
    // Maps the unit square, which an image fills in PDF, to the page's user space.
    QTransform placement;

    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isInlineImage())
            return refuse();
        if (!object.isOperator()) {
            // Operands come before their operator and wait here. The bound keeps content that
            // never names an operator from filling memory, and cm, the longest one read here,
            // takes six.
            if (m_operands.size() >= 8)
                return refuse();
            m_operands.push_back(std::move(object));
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            // Saving and restoring concern the matrix alone, the one piece of graphics state
            // tracked. The depth is bounded like the operands.
            if (m_saved.size() >= 64)
                return refuse();
            m_saved.push_back(m_ctm);
        } else if (op == "Q") {
            // A restore without a save leaves the matrix in doubt, so the page is drawn instead.
            if (m_saved.empty())
                return refuse();
            m_ctm = m_saved.back();
            m_saved.pop_back();
        } else if (op == "cm") {
            if (m_operands.size() != 6)
                return refuse();
            double v[6];
            for (int i = 0; i < 6; ++i) {
                if (!m_operands[size_t(i)].isNumber())
                    return refuse();
                v[i] = m_operands[size_t(i)].getNumericValue();
                if (!std::isfinite(v[i]))
                    return refuse();
            }
            // The new matrix stands in front, so it applies before the earlier ones. After "2 0 0
            // 2 0 0 cm" and "1 0 0 1 10 0 cm" the origin goes to 10 and then to 20.
            m_ctm = QTransform(v[0], v[1], v[2], v[3], v[4], v[5]) * m_ctm;
        } else if (op == "Do") {
            // A second drawing operator ends the walk, even if it names the same image.
            if (!image.empty() || m_operands.size() != 1 || !m_operands.front().isName())
                return refuse();
            const std::string name = m_operands.front().getName();
            // A missing name yields a null handle, which isn't a stream and is refused next.
            QPDFObjectHandle xobject = m_xobjects.isDictionary() ? m_xobjects.getKey(name) : QPDFObjectHandle();
            if (!xobject.isStream())
                return refuse();
            QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
            // A form XObject has content of its own that this walk doesn't enter, so it is
            // refused.
            if (!subtype.isName() || subtype.getName() != "/Image")
                return refuse();
            image = name;
            placement = m_ctm;
        } else if (!paintsNothing(op)) {
            return refuse();
        }
        // The operands belonged to the operator just handled and must not reach the next one.
        m_operands.clear();
    }

    void handleEOF() override {}

private:
    // Operators that only set colours, line styles and marked content: they change nothing an
    // image shows.
    static bool paintsNothing(const std::string& op)
    {
        // Path, text, shading and clipping operators are absent, and so is gs, which can set
        // transparency. A page that uses one of them is refused, even if the result would have
        // looked the same.
        static const std::set<std::string> harmless = {"w",  "J",   "j",  "M",   "d",   "ri",  "i",  "g",  "G",
                                                       "rg", "RG",  "k",  "K",   "cs",  "CS",  "sc", "scn", "SC",
                                                       "SCN", "BMC", "BDC", "EMC", "MP", "DP", "BX", "EX"};
        return harmless.count(op) > 0;
    }

    void refuse()
    {
        // Set first, because terminateParsing() leaves by an exception that the parser catches.
        refused = true;
        terminateParsing();
    }

    QPDFObjectHandle m_xobjects;
    std::vector<QPDFObjectHandle> m_operands;
    std::vector<QTransform> m_saved;
    // Starts as the identity, so the matrices collected lead straight to user space.
    QTransform m_ctm;
};

// How the stored rows and columns of a page's image come out on the displayed page: the turn
// and mirror that put them there, and whether rows become columns.
struct ScanOrientation {
    bool transposed = false;  // the image's rows run down the displayed page
    int turn = 0;             // 0, 90 or 270 degrees clockwise, applied first
    bool mirrorX = false;     // then mirrored left to right
    bool mirrorY = false;     // and top to bottom
};

// The orientation of an image drawn with `placement` on a page of `media` shown turned by
// `turn`; nothing when the image is drawn skewed or turned by anything but quarter turns.
std::optional<ScanOrientation> scanOrientation(const QTransform& placement, const QRectF& media, int turn)
{
    // A point of user space as a share of the displayed page, from its top left corner.
    const auto displayed = [&](QPointF user) {
        // Shares run from 0 to 1. As bottom() is the largest y of the box, it is the upper edge of
        // the page, and the second share grows downwards.
        const double x = (user.x() - media.left()) / media.width();
        const double y = (media.bottom() - user.y()) / media.height();
        switch (turn) {
        case 90:
            // Turned clockwise by 90, the top left corner (0, 0) lands at (1, 0), the top right.
            return QPointF(1 - y, x);
        case 180:
            return QPointF(1 - x, 1 - y);
        case 270:
            return QPointF(y, 1 - x);
        default:
            return QPointF(x, y);
        }
    };
    // The image's first stored row is the top of its unit square.
    const QPointF origin = displayed(placement.map(QPointF(0, 1)));
    // The steps along a stored row and down a stored column, as seen on the displayed page. An
    // upright image that fills the page gives right = (1, 0) and down = (0, 1).
    const QPointF right = displayed(placement.map(QPointF(1, 1))) - origin;
    const QPointF down = displayed(placement.map(QPointF(0, 0))) - origin;
    // True when a step runs along one axis. scanImage() has already checked that the image fills
    // the page, so the main part is close to 1 or -1, and the small limit on the other part
    // rejects slight skew.
    const auto along = [](double main, double cross) { return std::abs(main) > 0.5 && std::abs(cross) < 1e-3; };
    ScanOrientation o;
    if (along(right.x(), right.y()) && along(down.y(), down.x())) {
        // Both mirrors together make a half turn, so an image lying upside down needs no turn of
        // its own.
        o.mirrorX = right.x() < 0;
        o.mirrorY = down.y() < 0;
        return o;
    }
    if (along(right.y(), right.x()) && along(down.x(), down.y())) {
        // Turned a quarter so that rows run downwards (90) or upwards (270), then mirrored
        // when the columns run the other way.
        o.transposed = true;
        o.turn = right.y() > 0 ? 90 : 270;
        // The direction in which stored columns run once the turn is done: to the left after 90,
        // to the right after 270. With right = (0, 1) and down = (-1, 0) the turn is 90, the
        // columns already run left, and no mirror is needed.
        const double downAfterTurn = o.turn == 90 ? -1 : 1;
        o.mirrorX = (down.x() > 0 ? 1 : -1) != downAfterTurn;
        return o;
    }
    return std::nullopt;
}

// Whether a stream's filters are all general ones, undone without an image codec.
bool generallyFiltered(QPDFObjectHandle filter)
{
    static const std::set<std::string> general = {"/FlateDecode", "/LZWDecode", "/ASCIIHexDecode", "/ASCII85Decode",
                                                  "/RunLengthDecode"};
    // No filter at all means the samples are stored plainly.
    if (filter.isNull())
        return true;
    if (filter.isName())
        return general.count(filter.getName()) > 0;
    if (!filter.isArray())
        return false;
    // One codec anywhere in the chain is enough to fail: [/ASCII85Decode /DCTDecode] gives false.
    for (int i = 0; i < filter.getArrayNItems(); ++i)
        if (!filter.getArrayItem(i).isName() || general.count(filter.getArrayItem(i).getName()) == 0)
            return false;
    return true;
}

// Whether JPEG data in this colour space can go to the image reader as it is. Grey and RGB
// families pass; CMYK, indexed and missing colour spaces don't, and such a page has to be drawn.
bool acceptableJpegSpace(QPDFObjectHandle space)
{
    if (space.isName())
        return space.getName() == "/DeviceGray" || space.getName() == "/DeviceRGB";
    if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName())
        return false;
    const std::string family = space.getArrayItem(0).getName();
    if (family == "/CalGray" || family == "/CalRGB")
        return true;
    if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
        // The number of components in the ICC profile: 1 for grey and 3 for colour pass, 4
        // doesn't.
        QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
        return n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3);
    }
    return false;
}

}  // namespace

// Returns the stored image itself when the page shows nothing but one image that fills it, which
// avoids drawing it and losing sharpness. No value isn't an error: it tells the caller to draw the
// page. A maxDPI of zero or less keeps the full resolution.
std::optional<QImage> PdfFile::scanImage(int page, int rotation, int maxDPI) const
{
    if (page < 0 || page >= pageCount())
        return std::nullopt;
    const PdfPageGeometry g = geometry(page);
    const int turn = pdfQuarterTurn(rotation);
    const QRectF& media = g.mediaBox;

    // What is read of the file, under the library lock; decoding happens outside it.
    std::string imageName;
    ScanOrientation orientation;
    QSize stored;
    // Stays empty unless the image is a JPEG; further down that decides which way it is decoded.
    QByteArray jpeg;
    {
        std::lock_guard lock(qpdfMutex());
        try {
            QPDFObjectHandle pageObject = m->pages[static_cast<size_t>(page)];
            QPDFObjectHandle annots = pageObject.getKey("/Annots");
            // Annotations can be drawn on top of the page, and the stored image wouldn't show
            // them.
            if (annots.isArray() && annots.getArrayNItems() > 0)
                return std::nullopt;
            QPDFPageObjectHelper helper(pageObject);
            QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
            if (!resources.isDictionary())
                return std::nullopt;
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            ScanContentReader reader(xobjects);
            helper.parseContents(&reader);
            if (reader.refused || reader.image.empty())
                return std::nullopt;

            // The box around the placed image has to match the media box at all four edges. It
            // can't tell how the image is turned, which is why the orientation is worked out
            // separately.
            const QRectF placed = reader.placement.mapRect(QRectF(0, 0, 1, 1));
            if (std::abs(placed.left() - media.left()) > scanTolerance ||
                std::abs(placed.right() - media.right()) > scanTolerance ||
                std::abs(placed.top() - media.top()) > scanTolerance ||
                std::abs(placed.bottom() - media.bottom()) > scanTolerance)
                return std::nullopt;
            const std::optional<ScanOrientation> o = scanOrientation(reader.placement, media, turn);
            if (!o)
                return std::nullopt;
            orientation = *o;

            QPDFObjectHandle dict = xobjects.getKey(reader.image).getDict();
            QPDFObjectHandle imageMask = dict.getKey("/ImageMask");
            // Masks, a decode array and optional content change which pixels show or what colour
            // they have. The plain samples wouldn't match the drawn page, so it is left to be
            // drawn.
            if ((imageMask.isBool() && imageMask.getBoolValue()) || dict.hasKey("/SMask") || dict.hasKey("/Mask") ||
                dict.hasKey("/Decode") || dict.hasKey("/OC") || dict.hasKey("/SMaskInData"))
                return std::nullopt;
            // The sides are bounded before they are multiplied. These are the values the file
            // states; a JPEG's own header is checked again before decoding.
            QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
            if (!w.isInteger() || !h.isInteger() || w.getIntValue() <= 0 || h.getIntValue() <= 0 ||
                w.getIntValue() > maxBitmapSide || h.getIntValue() > maxBitmapSide ||
                w.getIntValue() * h.getIntValue() > maxBitmapPixels)
                return std::nullopt;
            stored = QSize(int(w.getIntValue()), int(h.getIntValue()));
            imageName = reader.image;

            QPDFObjectHandle filter = dict.getKey("/Filter");
            // The filter may be written as a name or as an array of one. A longer chain that ends
            // in JPEG isn't taken here, and the general filters below don't cover it either.
            const bool dct = (filter.isName() && filter.getName() == "/DCTDecode") ||
                             (filter.isArray() && filter.getArrayNItems() == 1 && filter.getArrayItem(0).isName() &&
                              filter.getArrayItem(0).getName() == "/DCTDecode");
            if (dct) {
                if (!acceptableJpegSpace(dict.getKey("/ColorSpace")))
                    return std::nullopt;
                QPDFObjectHandle stream = xobjects.getKey(reader.image);
                // The stream as stored, with the JPEG filter not undone. It is copied out so that
                // it can be decoded after the lock is released.
                std::shared_ptr<Buffer> raw = stream.getRawStreamData();
                if (!raw || raw->getSize() == 0 || raw->getSize() > size_t(PdfEmbeddedImages::maxEncodedBytes))
                    return std::nullopt;
                jpeg = QByteArray(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize()));
            } else if (xobjects.getKeys().size() != 1 || !generallyFiltered(filter)) {
                // Other images are decoded with every image of the page's resources: only
                // worth it when this is the only one, and when it is stored in a way that
                // decodes without an image codec (fax and JBIG2 scans are drawn).
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The pixel size on the displayed page, and the size it is brought down to.
    const QSize shown = orientation.transposed ? stored.transposed() : stored;
    // The page's size in points as displayed, so that it can be compared with the pixel size
    // above.
    const QSizeF points = turn % 180 == 0 ? media.size() : media.size().transposed();
    QSize target = shown;
    if (maxDPI > 0) {
        // The finer of the two directions decides. An image of 2480 x 3508 on a page of 595 x 842
        // points has 300 dots an inch; with maxDPI = 150 the target is floor(1239.58) x
        // floor(1754.17) = 1239 x 1754. A coarser image is never enlarged.
        const long dpi = std::max(std::lround(shown.width() * 72.0 / points.width()),
                                  std::lround(shown.height() * 72.0 / points.height()));
        if (dpi > maxDPI)
            target = QSize(std::max(1, int(std::floor(points.width() * maxDPI / 72.0))),
                           std::max(1, int(std::floor(points.height() * maxDPI / 72.0))));
    }
    // Scaling comes before turning, so the target is also needed in the stored orientation.
    const QSize storedTarget = orientation.transposed ? target.transposed() : target;

    QImage image;
    if (!jpeg.isEmpty()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        // Taken from the JPEG's header, before any pixels are decoded. It may differ from the size
        // in the PDF dictionary, so it has to pass the same limits.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > maxBitmapSide || size.height() > maxBitmapSide ||
            qint64(size.width()) * size.height() > maxBitmapPixels)
            return std::nullopt;
        // The limit is given in megabytes: 4 bytes for each allowed pixel, plus one for rounding.
        reader.setAllocationLimit(int(std::min<qint64>(maxBitmapPixels * 4 / (1024 * 1024) + 1, 1 << 20)));
        // Decoded straight at the smaller size: libjpeg skips most of the work.
        if (storedTarget != size)
            reader.setScaledSize(storedTarget);
        // Failure gives a null image, which is caught below together with the other branch's.
        image = reader.read();
    } else {
        const Result<void> read =
            PdfEmbeddedImages::extractImagesFromPage(*this, page, [&](const EmbeddedImage& found, const QString& name) {
                // The handler is called for the page's images by name, without the slash that
                // imageName begins with. An image handed over as encoded data is passed by, which
                // leaves the bitmap null.
                if (found.kind == EmbeddedImage::Kind::image && name.toStdString() == imageName.substr(1))
                    image = found.image;
            });
        if (!read)
            return std::nullopt;
    }
    if (image.isNull())
        return std::nullopt;
    // The page was found to have no masks, so an alpha channel carries nothing to keep.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    // Covers a JPEG reader that didn't deliver the scaled size, and the other images, which are
    // decoded at full size.
    if (image.size() != storedTarget)
        image = image.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The turn has to come before the mirrors, because scanOrientation() worked them out in that
    // order.
    if (orientation.turn != 0)
        image = image.transformed(QTransform().rotate(orientation.turn));
    if (orientation.mirrorX || orientation.mirrorY)
        image = image.mirrored(orientation.mirrorX, orientation.mirrorY);
    // A failed conversion or a turn that came out a pixel off is refused, so a returned image has
    // exactly the target size.
    if (image.isNull() || image.size() != target)
        return std::nullopt;
    // Dots an inch divided by 0.0254 metres: 1239 pixels across 595 points are 149.93 dots an
    // inch, or 5903 a metre. The width's value serves both directions.
    const int dpm = int(std::lround(target.width() * 72.0 / points.width() / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

// Lists the page's annotations by object number and generation. A bad index, or a page without
// annotations, gives an empty list.
QList<PdfAnnotationRef> PdfFile::annotations(int page) const
{
    QList<PdfAnnotationRef> result;
    if (page < 0 || page >= pageCount())
        return result;
    std::lock_guard lock(qpdfMutex());
    try {
        QPDFObjectHandle annots = m->pages[static_cast<size_t>(page)].getKey("/Annots");
        if (!annots.isArray())
            return result;
        for (QPDFObjectHandle annot : annots.aitems()) {
            // An annotation written directly into the array has no object number to refer to it
            // by, so it is left out. Page objects that turn up in the array are skipped as well.
            if (!annot.isIndirect() || !annot.isDictionary() || annot.isPageObject() || annot.isPagesObject())
                continue;
            PdfAnnotationRef ref;
            ref.objectId = annot.getObjectID();
            ref.generation = annot.getGeneration();
            QPDFObjectHandle subtype = annot.getKey("/Subtype");
            // An annotation without a subtype is still listed, with that field left empty.
            if (subtype.isName())
                ref.subtype = QString::fromStdString(subtype.getName().substr(1));
            result.append(ref);
        }
    } catch (const std::exception& e) {
        // The annotations collected before the failure are still returned.
        logWarn(QStringLiteral("Annotations of page %1 cannot be read: ").arg(page) + QString::fromUtf8(e.what()));
    }
    return result;
}
