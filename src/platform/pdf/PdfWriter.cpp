/*
 * Builds PDFs through qpdf in two ways. write(), writePlaced(), imagePage() and blankPage()
 * assemble a document in memory and hand back its bytes through writeOut(). joinFiles() and
 * placeFiles() send pages to a PdfStreamWriter, one source at a time, and report the pages written
 * and the sources skipped. The placing functions turn a source page into a form XObject drawn
 * beneath the content of an overlay page. The qpdf work of a call runs under qpdfMutex(), and
 * library exceptions caught here come back as errors in the Result.
 */
#include "platform/pdf/PdfWriter.h"

#include "platform/pdf/PdfFile_p.h"
#include "platform/pdf/PdfStreamWriter.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QColorSpace>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

using namespace pdf_detail;

namespace pdf_detail {

// The sign comes from the offset itself and the digits from its absolute value: -12600 seconds are
// 210 minutes and give -03'30', 5400 seconds give +01'30'. An offset of 0 is written as Z.
static std::string pdfDateString(const QDateTime& date)
{
    const int offset = date.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    QString text = QStringLiteral("D:") + date.toString(QStringLiteral("yyyyMMddHHmmss"));
    if (offset == 0)
        text += QLatin1Char('Z');
    else
        text += QStringLiteral("%1%2'%3'")
                    .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                    .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text.toStdString();
}

// Serves both kinds of output: setDocumentInfo() makes the result an object of its document,
// PdfStreamWriter::finish() writes it out itself. Keys come without the slash, which is added
// here. Values that are neither a text nor a valid date are passed over.
QPDFObjectHandle infoDictionary(const Value::Dictionary& values)
{
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const std::string key = "/" + it.key().toStdString();
        if (it.value().isString())
            info.replaceKey(key, QPDFObjectHandle::newUnicodeString(it.value().stringValue().toStdString()));
        else if (it.value().isDate() && it.value().dateValue().isValid())
            info.replaceKey(key, QPDFObjectHandle::newString(pdfDateString(it.value().dateValue())));
    }
    return info;
}

}  // namespace pdf_detail

namespace {

// Copies the bytes, so the result does not depend on how long the qpdf buffer lives.
QByteArray toBytes(const std::shared_ptr<Buffer>& buffer)
{
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
}

// Fixed notation with four decimals, because PDF numbers have no exponent form: 612 becomes
// 612.0000.
std::string number(double value)
{
    return QByteArray::number(value, 'f', 4).toStdString();
}

// A copy of a direct value of another file that refers to nothing: references and streams in it
// become null.
QPDFObjectHandle directCopy(QPDFObjectHandle foreign, int depth = 0)
{
    // The depth test ends the recursion on deeply nested input: what lies more than 16 levels down
    // becomes null.
    if (foreign.isIndirect() || foreign.isStream() || depth > 16)
        return QPDFObjectHandle::newNull();
    if (foreign.isArray()) {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle item : foreign.aitems())
            array.appendItem(directCopy(item, depth + 1));
        return array;
    }
    if (foreign.isDictionary()) {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        for (const std::string& key : foreign.getKeys())
            dict.replaceKey(key, directCopy(foreign.getKey(key), depth + 1));
        return dict;
    }
    // Plain values are copied as well, so the output does not share an object with the other
    // document.
    return foreign.shallowCopy();
}

// `made` is the caller's handle for the whole output: the first page with an overlay creates the
// font, later pages get the same object, and the file holds it once. An uninitialised handle means
// it has not been made yet.
QPDFObjectHandle overlayFont(QPDF& out, QPDFObjectHandle& made)
{
    if (made.isInitialized())
        return made;
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    made = out.makeIndirectObject(font);
    return made;
}

// Puts the page's own content between q and Q, so the overlay starts from the default graphics
// state; a scaling or colour the page leaves set would otherwise apply to it. The streams run in
// the order q, page, Q, overlay, which paints the overlay on top. The newline before Q keeps it
// apart from the last operator of the page.
void addOverlay(QPDF& out, QPDFObjectHandle page, const QByteArray& overlay, QPDFObjectHandle& font)
{
    QPDFPageObjectHelper helper(page);
    helper.addPageContents(out.newStream(std::string("q\n")), true);
    helper.addPageContents(out.newStream(std::string("\nQ\n") + overlay.toStdString()), false);

    QPDFObjectHandle resources = page.getKey("/Resources");
    // Pages often share one resource dictionary. This page gets its own copy of it and of its
    // /Font part before the new entry goes in; a change in place would reach the other pages too.
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fonts = resources.getKey("/Font");
    fonts = fonts.isDictionary() ? fonts.shallowCopy() : QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/" + PdfWriter::overlayFontName.toStdString(), overlayFont(out, font));
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
}

void addAnnotations(QPDF& out, QPDFObjectHandle page, const QList<PdfAnnotation>& annotations)
{
    if (annotations.isEmpty())
        return;
    QPDFObjectHandle annots = page.getKey("/Annots");
    annots = annots.isArray() ? annots.shallowCopy() : QPDFObjectHandle::newArray();
    // Ids of the annotations the page already has. copyForeignObject() answers with the same copy
    // when an object is brought over again, so an annotation that came along with the page, or is
    // listed twice, is recognised by its id and not added a second time.
    std::set<QPDFObjGen> present;
    for (QPDFObjectHandle annot : annots.aitems())
        present.insert(annot.getObjGen());
    for (const PdfAnnotation& annotation : annotations) {
        if (!annotation.file)
            continue;
        QPDFObjectHandle foreign
            = PdfFileInternals::of(*annotation.file).qpdf->getObjectByID(annotation.ref.objectId, annotation.ref.generation);
        // An object that does not exist reads as null and drops out here, being no dictionary.
        // Pages, page tree nodes and the catalogue are refused because a copy of them would bring
        // the other file's structure along.
        if (!foreign.isDictionary() || foreign.isPageObject() || foreign.isPagesObject()
            || foreign.getKey("/Type").isNameAndEquals("/Catalog"))
            continue;
        QPDFObjectHandle copied = out.copyForeignObject(foreign);
        if (!present.insert(copied.getObjGen()).second)
            continue;
        // The copy has to name the page of this output it now sits on, not the page it was taken
        // from.
        copied.replaceKey("/P", page);
        annots.appendItem(copied);
    }
    page.replaceKey("/Annots", annots);
}

// The embedded files of another file, rebuilt from their data and plain values only: nothing
// of the other file's structure comes along with them.
void carryAttachments(QPDF& out, const PdfFileInternals::Members& from)
{
    QPDFEmbeddedFileDocumentHelper source(*from.qpdf);
    if (!source.hasEmbeddedFiles())
        return;
    QPDFEmbeddedFileDocumentHelper target(out);
    // The new file specifications under the ids of those they replace, for translating the /AF
    // list at the end.
    std::map<QPDFObjGen, QPDFObjectHandle> rebuilt;
    for (const auto& [name, fileSpec] : source.getEmbeddedFiles()) {
        try {
            QPDFObjectHandle stream = fileSpec->getEmbeddedFileStream();
            if (!stream.isStream())
                continue;
            QPDFObjectHandle dict = stream.getDict();
            QPDFObjectHandle copy = out.newStream();
            // The data is taken over still encoded, so its /Filter and /DecodeParms have to come
            // with it; without them a reader could not decode it.
            copy.replaceStreamData(stream.getRawStreamData(), directCopy(dict.getKey("/Filter")),
                                   directCopy(dict.getKey("/DecodeParms")));
            copy.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
            for (const char* key : {"/Subtype", "/Params"})
                if (dict.hasKey(key))
                    copy.getDict().replaceKey(key, directCopy(dict.getKey(key)));

            QPDFObjectHandle original = fileSpec->getObjectHandle();
            QPDFObjectHandle files = QPDFObjectHandle::newDictionary();
            files.replaceKey("/F", copy);
            QPDFObjectHandle newSpec = QPDFObjectHandle::newDictionary();
            newSpec.replaceKey("/Type", QPDFObjectHandle::newName("/Filespec"));
            // Only strings and names are taken. /F and /UF hold the file name; when neither is
            // usable, the name the attachment is listed under stands in below.
            for (const char* key : {"/F", "/UF", "/Desc", "/AFRelationship"}) {
                QPDFObjectHandle value = original.getKey(key);
                if (value.isString() || value.isName())
                    newSpec.replaceKey(key, value.shallowCopy());
            }
            if (!newSpec.hasKey("/F") && !newSpec.hasKey("/UF"))
                newSpec.replaceKey("/F", QPDFObjectHandle::newUnicodeString(name));
            newSpec.replaceKey("/EF", files);
            newSpec = out.makeIndirectObject(newSpec);
            target.replaceEmbeddedFile(name, QPDFFileSpecObjectHelper(newSpec));
            // A direct specification has no id that the /AF list could refer to, so it is not
            // recorded.
            if (original.isIndirect())
                rebuilt[original.getObjGen()] = newSpec;
        } catch (const std::exception&) {
            continue;  // an attachment that cannot be read is left behind
        }
    }
    QPDFObjectHandle associated = from.qpdf->getRoot().getKey("/AF");
    if (!associated.isArray())
        return;
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    // Keeps the order of the original list and leaves out entries whose attachment was not
    // rebuilt. When none is left, the catalogue gets no /AF.
    for (QPDFObjectHandle item : associated.aitems()) {
        const auto it = item.isIndirect() ? rebuilt.find(item.getObjGen()) : rebuilt.end();
        if (it != rebuilt.end())
            list.appendItem(it->second);
    }
    if (list.getArrayNItems() > 0)
        out.getRoot().replaceKey("/AF", list);
}

// Works on UTF-16 units: a character beyond the basic plane consists of two units, both above
// 0x20, which pass through in order. Control characters other than tab, line feed and carriage
// return are dropped, because XML 1.0 does not allow them, even escaped.
QString xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                out += c;
        }
    }
    return out;
}

// Builds the XMP metadata from the same dictionary that setDocumentInfo() takes, so both tell the
// same title, author and dates. The part and conformance entries declare PDF/A-2b. An empty text
// or an invalid date gets no element at all.
QByteArray xmpPacket(const Value::Dictionary& info)
{
    const auto text = [&](const char* key) { return xmlEscaped(info.value(QString::fromLatin1(key)).stringValue()); };
    const auto date = [&](const char* key) {
        const QDateTime d = info.value(QString::fromLatin1(key)).dateValue();
        return d.isValid() ? d.toString(Qt::ISODate) : QString();
    };
    QString x;
    x += QStringLiteral("<?xpacket begin=\"") + QChar(0xFEFF) + QStringLiteral("\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
    x += QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                        "  <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""
                        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
                        " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
                        "   <pdfaid:part>2</pdfaid:part>\n   <pdfaid:conformance>B</pdfaid:conformance>\n");
    // Each template goes through a single arg() call, so a "%1" inside a title or an author's name
    // stays as it is and is not filled in again.
    if (!text("Title").isEmpty())
        x += QStringLiteral("   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n")
                 .arg(text("Title"));
    if (!text("Author").isEmpty())
        x += QStringLiteral("   <dc:creator><rdf:Seq><rdf:li>%1</rdf:li></rdf:Seq></dc:creator>\n").arg(text("Author"));
    if (!text("Creator").isEmpty())
        x += QStringLiteral("   <xmp:CreatorTool>%1</xmp:CreatorTool>\n").arg(text("Creator"));
    if (!text("Producer").isEmpty())
        x += QStringLiteral("   <pdf:Producer>%1</pdf:Producer>\n").arg(text("Producer"));
    if (!date("CreationDate").isEmpty())
        x += QStringLiteral("   <xmp:CreateDate>%1</xmp:CreateDate>\n").arg(date("CreationDate"));
    if (!date("ModDate").isEmpty())
        x += QStringLiteral("   <xmp:ModifyDate>%1</xmp:ModifyDate>\n").arg(date("ModDate"));
    x += QStringLiteral("  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>");
    return x.toUtf8();
}

// Adds what PDF/A asks for in the catalogue: the XMP packet and an output intent with its colour
// profile. The pages themselves are not touched here.
void markPdfA(QPDF& out, const Value::Dictionary& info)
{
    QPDFObjectHandle metadata = out.newStream(xmpPacket(info).toStdString());
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    out.getRoot().replaceKey("/Metadata", metadata);

    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    QPDFObjectHandle profile = out.newStream(icc.toStdString());
    // The number of colour components of the profile, which must agree with it: 3 for RGB.
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
    intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/DestOutputProfile", profile);
    QPDFObjectHandle intents = QPDFObjectHandle::newArray();
    intents.appendItem(out.makeIndirectObject(intent));
    out.getRoot().replaceKey("/OutputIntents", intents);
}

// The document information dictionary: its texts and dates; nothing when there are none.
void setDocumentInfo(QPDF& out, const Value::Dictionary& values)
{
    if (values.isEmpty())
        return;
    out.getTrailer().replaceKey("/Info", out.makeIndirectObject(infoDictionary(values)));
}

Result<QByteArray> writeOut(QPDF& out, const std::set<std::string>& versions)
{
    QPDFWriter writer(out);
    writer.setOutputMemory();
    // The file's /ID is computed from its content and not from the time, so equal documents get
    // equal ids.
    writer.setDeterministicID(true);
    // A minimum version can only raise the result, so the order does not matter: 1.4 and 1.7
    // together end at 1.7 or above.
    for (const std::string& version : versions)
        writer.setMinimumPDFVersion(version);
    // The buffer fetched in the next step holds the document only once write() has run.
    writer.write();
    return toBytes(writer.getBufferSharedPointer());
}

// Size and component count as the JPEG's own header states them. imagePage() compares them with
// the decoded image before it uses the data.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int components = 0;
};

// The frame header of JPEG data, found by walking its markers.
std::optional<JpegFrame> jpegFrame(const QByteArray& data)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data.at(i)); };
    // JPEG data begins with the start-of-image marker FF D8; anything else is not walked.
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return std::nullopt;
    qsizetype pos = 2;
    while (pos + 4 <= data.size()) {
        if (byte(pos) != 0xFF)
            return std::nullopt;
        const unsigned char marker = byte(pos + 1);
        // FF bytes may be repeated as padding before a marker, so the walk moves on by one byte
        // until the marker's code follows.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // These markers stand alone, with no length field behind them; reading one would take the
        // following bytes for a length.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        const int length = (byte(pos + 2) << 8) | byte(pos + 3);
        // The length counts its own two bytes, so a smaller value means damaged data.
        if (length < 2)
            return std::nullopt;
        // C0 to CF are frame headers, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Ten bytes are read from here: marker 2, length 2, sample precision 1, height 2,
            // width 2 and component count 1. Height comes before width; the bytes 04 38 read as 4
            // * 256 + 56 = 1080.
            if (pos + 10 > data.size())
                return std::nullopt;
            JpegFrame f;
            f.height = (byte(pos + 5) << 8) | byte(pos + 6);
            f.width = (byte(pos + 7) << 8) | byte(pos + 8);
            f.components = byte(pos + 9);
            return f;
        }
        // The scan data or the end of the image came before any frame header. What follows a scan
        // header is coded data and cannot be walked by lengths.
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        // The two bytes of the marker are not part of the length: a segment at 2 with length 16 is
        // followed by the next marker at 20.
        pos += 2 + length;
    }
    return std::nullopt;
}

QPDFObjectHandle imageDictionary(int width, int height, const char* colorSpace)
{
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return dict;
}

QPDFObjectHandle imageStream(QPDF& out, std::string bytes, QPDFObjectHandle dict, const char* filter = nullptr)
{
    QPDFObjectHandle stream = out.newStream();
    // Without a filter the bytes count as raw samples. The entries of `dict` are added one by one
    // afterwards, so those qpdf sets for the data itself are kept.
    stream.replaceStreamData(std::move(bytes), filter ? QPDFObjectHandle::newName(filter) : QPDFObjectHandle::newNull(),
                             QPDFObjectHandle::newNull());
    for (const std::string& key : dict.getKeys())
        stream.getDict().replaceKey(key, dict.getKey(key));
    return stream;
}

// A box of the page as a normalised rectangle; nothing when it is missing or empty.
std::optional<QPDFObjectHandle::Rectangle> normalisedBox(QPDFObjectHandle box)
{
    if (!box.isRectangle())
        return std::nullopt;
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    // The corners may come in any order: 612 792 0 0 becomes 0 0 612 792.
    QPDFObjectHandle::Rectangle n(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury));
    // A box without width or height, or with a value that is not finite, counts as missing.
    if (!std::isfinite(n.llx) || !std::isfinite(n.lly) || !std::isfinite(n.urx) || !std::isfinite(n.ury) || n.urx <= n.llx
        || n.ury <= n.lly)
        return std::nullopt;
    return n;
}

// The part of a page that shows: its crop box (the media box without one) intersected with its
// media box. A crop box that misses the media box counts as none.
QPDFObjectHandle::Rectangle visibleBox(QPDFPageObjectHelper& page)
{
    const std::optional<QPDFObjectHandle::Rectangle> media = normalisedBox(page.getMediaBox());
    // 612 by 792 points, US Letter, stands in when the page has no usable media box.
    const QPDFObjectHandle::Rectangle fallback = media.value_or(QPDFObjectHandle::Rectangle(0, 0, 612, 792));
    const std::optional<QPDFObjectHandle::Rectangle> crop = normalisedBox(page.getCropBox());
    if (!crop)
        return fallback;
    // A media box of 0 0 600 800 and a crop box of -10 20 300 900 leave 0 20 300 800.
    const QPDFObjectHandle::Rectangle both(std::max(crop->llx, fallback.llx), std::max(crop->lly, fallback.lly),
                                           std::min(crop->urx, fallback.urx), std::min(crop->ury, fallback.ury));
    if (both.urx <= both.llx || both.ury <= both.lly)
        return fallback;
    return both;
}

// A page size qpdf and viewers take: finite, positive, at most 200 inches.
bool usablePageSize(QSizeF size)
{
    // At 72 points to the inch, 200 inches are 14400 points; the limit itself is still allowed.
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0
        && size.width() <= 14400 && size.height() <= 14400;
}

}  // namespace

Result<QByteArray> PdfWriter::write(const QList<PdfWritePage>& pages, const PdfWriteOptions& options)
{
    std::lock_guard lock(qpdfMutex());
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();
        // The versions of the files in use, from which writeOut() raises the output's version far
        // enough for each of them.
        std::set<std::string> versions;
        QPDFObjectHandle font;
        for (const PdfWritePage& part : pages) {
            // An error here drops the whole document; the caller never gets a part of the pages.
            if (!part.file || part.index < 0 || part.index >= part.file->pageCount())
                return Error::withMessage(QStringLiteral("A page to write is missing"));
            versions.insert(PdfFileInternals::of(*part.file).version.toStdString());
            // The page belongs to another document, so addPage() brings in a copy and appends it,
            // and the last page is then the one to work on. The changes below go to that copy and
            // not to the loaded file.
            out.addPage(PdfFileInternals::of(*part.file).pages[static_cast<size_t>(part.index)], false);
            QPDFObjectHandle page = out.getAllPages().back();
            // The given rotation replaces the page's own /Rotate and is not added to it. No turn
            // is expressed by leaving the key out, since 0 is its default.
            const int rotation = pdfQuarterTurn(part.rotation);
            if (rotation == 0)
                page.removeKey("/Rotate");
            else
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
            if (!part.overlay.isEmpty())
                addOverlay(out, page, part.overlay, font);
            addAnnotations(out, page, part.addedAnnotations);
        }
        setDocumentInfo(out, options.info);
        if (options.attachmentsFrom) {
            carryAttachments(out, PdfFileInternals::of(*options.attachmentsFrom));
            versions.insert(PdfFileInternals::of(*options.attachmentsFrom).version.toStdString());
        }
        if (options.pdfA) {
            markPdfA(out, options.info);
            // PDF/A-2 is built on PDF 1.7.
            versions.insert("1.7");
        }
        return writeOut(out, versions);
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + QString::fromUtf8(e.what()));
    }
}

Result<QByteArray> PdfWriter::imagePage(const QImage& image, QSizeF pointSize, const QByteArray& jpeg)
{
    if (image.isNull())
        return Error::withMessage(QStringLiteral("An empty image makes no page"));
    // Widened before multiplying: 50000 by 50000 pixels are 2500000000, more than a 32-bit int
    // holds.
    if (static_cast<qint64>(image.width()) * image.height() > PdfFile::maxBitmapPixels)
        return Error::withMessage(QStringLiteral("The image is too large for a page"));
    if (!usablePageSize(pointSize))
        return Error::withMessage(QStringLiteral("The page size of the image is not usable"));

    std::lock_guard lock(qpdfMutex());
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();

        // Gives four bytes per pixel in the order red, green, blue, alpha, whatever the image's
        // own format, so alpha sits at x * 4 + 3.
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        bool opaque = true;
        bool gray = image.allGray();
        // The first pixel that is not fully opaque settles the question and ends both loops.
        for (int y = 0; y < rgba.height() && opaque; ++y) {
            const uchar* row = rgba.constScanLine(y);
            for (int x = 0; x < rgba.width(); ++x)
                if (row[x * 4 + 3] != 0xFF) {
                    opaque = false;
                    break;
                }
        }

        QPDFObjectHandle xobject;
        const std::optional<JpegFrame> frame = jpeg.isEmpty() ? std::nullopt : jpegFrame(jpeg);
        // The JPEG data goes in as it is, which is far smaller than unpacked pixels. It is used
        // only when its size agrees with the image, and not for an image with transparency, which
        // JPEG cannot carry. Data with another number of components, such as the four of CMYK,
        // takes the way over the pixels.
        if (opaque && frame && frame->width == image.width() && frame->height == image.height()
            && (frame->components == 1 || frame->components == 3)) {
            xobject = imageStream(out, jpeg.toStdString(),
                                  imageDictionary(frame->width, frame->height,
                                                  frame->components == 1 ? "/DeviceGray" : "/DeviceRGB"),
                                  "/DCTDecode");
        } else {
            // In a gray image red, green and blue are equal, so the first of them is stored alone:
            // 1000 by 500 pixels take 500000 bytes and not 1500000.
            const int channels = gray ? 1 : 3;
            std::string pixels;
            pixels.reserve(static_cast<size_t>(rgba.width()) * rgba.height() * channels);
            std::string alpha;
            for (int y = 0; y < rgba.height(); ++y) {
                const uchar* row = rgba.constScanLine(y);
                for (int x = 0; x < rgba.width(); ++x) {
                    const uchar* p = row + x * 4;
                    pixels.push_back(static_cast<char>(p[0]));
                    if (!gray) {
                        pixels.push_back(static_cast<char>(p[1]));
                        pixels.push_back(static_cast<char>(p[2]));
                    }
                    if (!opaque)
                        alpha.push_back(static_cast<char>(p[3]));
                }
            }
            QPDFObjectHandle dict = imageDictionary(rgba.width(), rgba.height(), gray ? "/DeviceGray" : "/DeviceRGB");
            // PDF keeps transparency apart from the colours, as a gray image of the same size
            // under /SMask. The alpha values were gathered in the same loop as the colours, so
            // both have the same pixel order.
            if (!opaque) {
                QPDFObjectHandle mask
                    = imageStream(out, std::move(alpha), imageDictionary(rgba.width(), rgba.height(), "/DeviceGray"));
                dict.replaceKey("/SMask", mask);
            }
            xobject = imageStream(out, std::move(pixels), dict);
        }

        const std::string w = number(pointSize.width()), h = number(pointSize.height());
        // An image is drawn into a square of 1 by 1, and the matrix stretches that to the whole
        // page from its lower left corner. The page size alone decides the proportions, not the
        // pixel counts.
        QPDFObjectHandle content = out.newStream("q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", xobject);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, pointSize.width(),
                                                                                          pointSize.height())));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", content);
        out.addPage(out.makeIndirectObject(page), false);
        return writeOut(out, {});
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The image page cannot be written: ") + QString::fromUtf8(e.what()));
    }
}

namespace {

// Adds one page of `size` to `out`: the overlay page (its content and resources) or an empty
// one, with the source page (if any) placed in `target` as a form XObject. The source comes in
// through `scratch` first, so its resources are copied with it.
void addPlacedPage(QPDF& out, QPDF* scratch, QSizeF size, QPDFObjectHandle overlayPage, QPDFObjectHandle sourcePage,
                   const QRectF& target)
{
    const QPDFObjectHandle mediaBox = QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, size.width(), size.height()));
    // Pages are copied in before they are added, so the added page is known without asking for
    // the whole page list (which costs time in the number of pages, per page).
    QPDFObjectHandle page;
    if (overlayPage.isInitialized()) {
        page = out.copyForeignObject(overlayPage);
        // The size comes from `size`; a crop box or rotation left over from the overlay page would
        // cut or turn the new page.
        page.removeKey("/CropBox");
        page.removeKey("/Rotate");
    } else {
        QPDFObjectHandle blank = QPDFObjectHandle::newDictionary();
        blank.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        blank.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        blank.replaceKey("/Contents", out.newStream(std::string()));
        page = out.makeIndirectObject(blank);
    }
    page.replaceKey("/MediaBox", mediaBox);
    out.addPage(page, false);
    if (!sourcePage.isInitialized())
        return;
    // A source page of a file shared with others comes in through a scratch file first, so that
    // file stays as it is; the page's resources are copied with it. With `out` as the scratch
    // file, the page is copied straight in (not as a page) and its form made there, so nothing
    // of the output depends on the source document any more.
    QPDFObjectHandle ownPage = sourcePage;
    if (scratch) {
        ownPage = scratch->copyForeignObject(sourcePage);
        if (scratch != &out)
            scratch->addPage(ownPage, false);
    }
    QPDFPageObjectHelper source(ownPage);
    // What shows of the page is its crop box inside its media box; the form takes its box (and
    // the turn of /Rotate around it) from the trim box, so that is set to it.
    ownPage.replaceKey("/TrimBox", QPDFObjectHandle::newArray(visibleBox(source)));
    QPDFObjectHandle form = source.getFormXObjectForPage(true);
    // A form made in the scratch document belongs to that document, and has to be copied before a
    // page of `out` can refer to it.
    if (scratch != &out)
        form = out.copyForeignObject(form);
    QPDFPageObjectHelper placed(page);
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Resources", resources);
    } else if (resources.isIndirect()) {
        // Overlay pages share their resources; each page gets its own.
        resources = resources.shallowCopy();
        page.replaceKey("/Resources", resources);
    }
    // This dictionary too may be shared with other overlay pages. Since the form has the same name
    // on each page, an entry made in the shared one would replace the form of another page.
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) {
        xobjects = QPDFObjectHandle::newDictionary();
    } else {
        xobjects = xobjects.shallowCopy();
    }
    resources.replaceKey("/XObject", xobjects);
    const std::string name = "/VtPlaced";
    xobjects.replaceKey(name, form);
    // QRectF's top() is its smaller y and is passed as the lower edge, so `target` is read in PDF
    // coordinates with y growing upwards: a rectangle at (50, 100) of 200 by 300 becomes 50 100
    // 250 400.
    const QRectF r = target.normalized();
    // The flags allow shrinking but not enlarging, and the proportions are kept: a page of 600 by
    // 800 in a target of 300 by 300 is scaled by 0.375 to 225 by 300, while a smaller one keeps
    // its size.
    const std::string placement
        = placed.placeFormXObject(form, name, QPDFObjectHandle::Rectangle(r.left(), r.top(), r.right(), r.bottom()), true, true, false);
    // Put in front of the overlay's content, so the placed page lies beneath it; q and Q keep its
    // matrix from reaching the overlay.
    placed.addPageContents(out.newStream("q\n" + placement + "\nQ\n"), true);
}

}  // namespace

Result<QByteArray> PdfWriter::writePlaced(const QList<PdfPlacedPage>& pages, const PdfWriteOptions& options)
{
    std::lock_guard lock(qpdfMutex());
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();
        std::set<std::string> versions;
        // Takes in the source pages, so that the change of their trim box and the making of the
        // form happen on copies. It lives until writeOut() has run, because qpdf can leave reading
        // copied stream data until the output is written.
        QPDF scratch;
        scratch.setSuppressWarnings(true);
        scratch.emptyPDF();
        for (const PdfPlacedPage& part : pages) {
            if (!usablePageSize(part.pageSize))
                return Error::withMessage(QStringLiteral("The page size is not usable"));
            // This handle and `source` stay uninitialised when their file is not given.
            // addPlacedPage() then starts from an empty page or places nothing; with neither file
            // the page is blank.
            QPDFObjectHandle overlay;
            if (part.overlayFile) {
                if (part.overlayIndex < 0 || part.overlayIndex >= part.overlayFile->pageCount())
                    return Error::withMessage(QStringLiteral("A page to write is missing"));
                overlay = PdfFileInternals::of(*part.overlayFile).pages[static_cast<size_t>(part.overlayIndex)];
            }
            QPDFObjectHandle source;
            if (part.file) {
                if (part.index < 0 || part.index >= part.file->pageCount())
                    return Error::withMessage(QStringLiteral("A page to write is missing"));
                versions.insert(PdfFileInternals::of(*part.file).version.toStdString());
                source = PdfFileInternals::of(*part.file).pages[static_cast<size_t>(part.index)];
            }
            addPlacedPage(out, &scratch, part.pageSize, overlay, source, part.target);
        }
        setDocumentInfo(out, options.info);
        return writeOut(out, versions);
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + QString::fromUtf8(e.what()));
    }
}

Result<QByteArray> PdfWriter::blankPage(QSizeF pointSize)
{
    // Tested before the lock is taken, as this touches no qpdf object.
    if (!usablePageSize(pointSize))
        return Error::withMessage(QStringLiteral("The page size is not usable"));
    std::lock_guard lock(qpdfMutex());
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, pointSize.width(),
                                                                                          pointSize.height())));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        page.replaceKey("/Contents", out.newStream(std::string()));
        out.addPage(out.makeIndirectObject(page), false);
        return writeOut(out, {});
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The page cannot be written: ") + QString::fromUtf8(e.what()));
    }
}

namespace {

// A new page of `size` for the written file: the overlay page (its content and resources, as a
// direct dictionary), with the source page (if any) placed in `target` as a form XObject. The
// form and the placing content are made in the source's own document, so they go with it.
QPDFObjectHandle placedPage(QSizeF size, QPDFObjectHandle overlayPage, QPDFObjectHandle sourcePage, const QRectF& target)
{
    // The copy is a direct dictionary, so the keys changed below are the new page's own, while the
    // content and resources it refers to stay in the overlay's document.
    // PdfStreamWriter::addPage() gives such a page a number and its /Parent.
    QPDFObjectHandle page = overlayPage.shallowCopy();
    page.removeKey("/CropBox");
    page.removeKey("/Rotate");
    page.removeKey("/Parent");
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, size.width(), size.height())));
    if (!sourcePage.isInitialized())
        return page;
    // Unlike addPlacedPage(), this changes the source page itself, though only in memory. That is
    // possible because placeFiles() opens each source for its own use and drops it after its
    // pages.
    QPDFPageObjectHelper source(sourcePage);
    // What shows of the page is its crop box inside its media box; the form takes its box (and
    // the turn of /Rotate around it) from the trim box, so that is set to it.
    sourcePage.replaceKey("/TrimBox", QPDFObjectHandle::newArray(visibleBox(source)));
    QPDFObjectHandle form = source.getFormXObjectForPage(true);

    // The overlay's own dictionaries stay as they are: the page gets copies.
    QPDFObjectHandle resources = page.getKey("/Resources");
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    const std::string name = "/VtPlaced";
    xobjects.replaceKey(name, form);
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);

    // The target is read as in addPlacedPage(): y grows upwards, and the form may shrink to fit
    // but is not enlarged.
    const QRectF r = target.normalized();
    const std::string placement = QPDFPageObjectHelper(page).placeFormXObject(
        form, name, QPDFObjectHandle::Rectangle(r.left(), r.top(), r.right(), r.bottom()), true, true, false);
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    // The placing stream comes first in the array and so is painted beneath the overlay's content.
    // Made in the source's document, it is numbered under that document and forgotten with it in
    // release().
    contents.appendItem(sourcePage.getOwningQPDF()->newStream("q\n" + placement + "\nQ\n"));
    QPDFObjectHandle overlayContents = page.getKey("/Contents");
    // /Contents may be one stream or an array of them. An array is taken over item by item, since
    // it may not contain another array; without either, the placed page is the only content.
    if (overlayContents.isArray()) {
        for (QPDFObjectHandle item : overlayContents.aitems())
            contents.appendItem(item);
    } else if (overlayContents.isStream()) {
        contents.appendItem(overlayContents);
    }
    page.replaceKey("/Contents", contents);
    return page;
}

}  // namespace

Result<PdfJoined> PdfWriter::joinFiles(const QString& target, const QStringList& sources, std::optional<QSizeF> blankAfterOdd,
                                       const PdfWriteOptions& options)
{
    // Checked once up front, because appendBlankPage() takes the size as given.
    if (blankAfterOdd && !usablePageSize(*blankAfterOdd))
        return Error::withMessage(QStringLiteral("The page size is not usable"));
    PdfJoined joined;
    std::lock_guard lock(qpdfMutex());
    // Each source is read from its file, its pages written out and the source closed before
    // the next: only one source's objects are in memory at a time.
    Result<std::unique_ptr<PdfStreamWriter>> writer = PdfStreamWriter::create(target);
    if (!writer)
        return writer.error();
    for (const QString& source : sources) {
        const Result<int> appended = (*writer)->appendFile(source, blankAfterOdd);
        if (!appended) {
            // An error without failed() means the source was refused before anything of it was
            // written, so the output is intact and the next source can follow. Otherwise the
            // return drops the writer, and the target is left as it was.
            if ((*writer)->failed())
                return appended.error();
            joined.skipped.append(source);
            continue;
        }
        // Blank pages are included in the count: sources of 3 and 4 pages, with blanks after odd
        // ones, make 4 + 4 = 8.
        joined.pages += *appended;
    }
    if (joined.pages == 0)
        return joined;  // the writer goes without putting anything in place
    if (const Result<void> finished = (*writer)->finish(options.info); !finished)
        return finished.error();
    return joined;
}

Result<PdfJoined> PdfWriter::placeFiles(const QString& file, const QStringList& sources, QSizeF pageSize,
                                        const QRectF& target,
                                        const std::function<Result<QByteArray>(qsizetype first, const QList<int>& pageCounts)>& overlays,
                                        bool blankAfterOdd, const PdfWriteOptions& options)
{
    if (!usablePageSize(pageSize))
        return Error::withMessage(QStringLiteral("The page size is not usable"));
    PdfJoined placed;
    std::lock_guard lock(qpdfMutex());
    try {
        // Every source is read twice: once for its page count, which the overlay needs, and again
        // while its pages are placed. Its pages are written out then and it is closed, so only
        // the objects of one source and of one run's overlay are in memory at a time.
        QList<int> pageCounts;
        // One entry per source: its number of pages, -1 when it cannot be used, and 1 for an empty
        // path, which stands for a page with the overlay alone.
        pageCounts.reserve(sources.size());
        int pages = 0;
        for (const QString& source : sources) {
            int count = 1;
            if (!source.isEmpty()) {
                const OpenedSource read = openSource(source);
                count = read.pages.empty() ? -1 : int(read.pages.size());
            }
            pageCounts.append(count);
            // Counts of 2, -1 and 1 make 3 pages. Blank pages are not part of this sum, as no
            // overlay is drawn for them.
            pages += std::max(count, 0);
        }
        // With nothing to write, no output is opened and `overlays` is not called; the result only
        // names the sources left out.
        if (pages == 0) {
            for (qsizetype i = 0; i < sources.size(); ++i)
                if (pageCounts[i] < 0)
                    placed.skipped.append(sources[i]);
            return placed;
        }

        Result<std::unique_ptr<PdfStreamWriter>> opened = PdfStreamWriter::create(file);
        if (!opened)
            return opened.error();
        PdfStreamWriter& out = **opened;
        // The overlays are drawn and read a run of sources at a time, so the drawing's own
        // document never holds more than a run's pages.
        constexpr qsizetype sourcesPerRun = 512;
        for (qsizetype first = 0; first < sources.size(); first += sourcesPerRun) {
            // mid() stops at the end of the list, so 1000 sources make runs of 512 and 488.
            const QList<int> runCounts = pageCounts.mid(first, sourcesPerRun);
            int runPages = 0;
            for (int count : runCounts)
                runPages += std::max(count, 0);
            // The drawing's document reads its bytes while it is used: both live for the run.
            QByteArray overlayBytes;
            std::unique_ptr<QPDF> overlay;
            std::vector<QPDFPageObjectHelper> overlayPageList;
            // A run of nothing but unusable sources has no pages to draw on; the loop below then
            // only records them as skipped.
            if (runPages > 0) {
                // The callback sees the -1 entries as well. It must answer a PDF with one page for
                // each page counted, in the order of the sources. An error returned from here on
                // drops the writer before finish(), so no file is put in place.
                Result<QByteArray> drawn = overlays(first, runCounts);
                if (!drawn)
                    return drawn.error();
                overlayBytes = std::move(*drawn);
                overlay = std::make_unique<QPDF>();
                overlay->setSuppressWarnings(true);
                // qpdf works on these bytes without copying them, so `overlayBytes` must not
                // change from here on. Being declared before `overlay`, it is also destroyed after
                // it.
                overlay->processMemoryFile("overlay", overlayBytes.constData(), static_cast<size_t>(overlayBytes.size()));
                QPDFPageDocumentHelper overlayHelper(*overlay);
                overlayHelper.pushInheritedAttributesToPage();
                overlayPageList = overlayHelper.getAllPages();
                // The count has to match exactly, because the pages are handed out below by a
                // running index that is not checked again.
                if (overlayPageList.size() != static_cast<size_t>(runPages))
                    return Error::withMessage(QStringLiteral("A page to write is missing"));
            }
            // Runs on across the sources of the run. A skipped source does not move it, since the
            // overlay has no pages for one.
            size_t nextOverlay = 0;
            for (qsizetype i = first; i < first + runCounts.size(); ++i) {
                if (pageCounts[i] < 0) {
                    placed.skipped.append(sources[i]);
                    continue;
                }
                OpenedSource source;
                if (!sources[i].isEmpty()) {
                    source = openSource(sources[i]);
                    // A file changed between the two readings would shift every overlay after it.
                    if (int(source.pages.size()) != pageCounts[i])
                        return Error::withMessage(QStringLiteral("A document's PDF changed while it was written: ") + sources[i]);
                    out.requireVersion(source.pdf->getPDFVersion());
                }
                for (int p = 0; p < pageCounts[i]; ++p) {
                    // For an empty path there is no source document; the uninitialised handle
                    // makes placedPage() return the overlay page with nothing placed on it.
                    const QPDFObjectHandle page = source.pdf ? source.pages[static_cast<size_t>(p)].getObjectHandle() : QPDFObjectHandle();
                    // These pages are direct dictionaries, so takePagesOf() is not needed before.
                    // What several of them refer to, such as a font of the overlay, is still
                    // written once per document.
                    out.addPage(placedPage(pageSize, overlayPageList[nextOverlay++].getObjectHandle(), page, target));
                    ++placed.pages;
                }
                // The numbers have to be forgotten before `source` goes at the end of this pass,
                // as they are kept under its address.
                if (source.pdf)
                    out.release(*source.pdf);
                // Decided by each source's own count: one of 3 pages gets a blank page, and so
                // does an empty path with its single page.
                if (blankAfterOdd && pageCounts[i] % 2) {
                    if (const Result<void> blank = out.appendBlankPage(pageSize); !blank)
                        return blank.error();
                    ++placed.pages;
                }
            }
            // The overlay document ends with its run, so objects its pages share are written once
            // per run and not once for the whole output.
            if (overlay)
                out.release(*overlay);
        }
        // Reached only when each run went through; this is the step that puts the finished file at
        // `file`.
        if (const Result<void> finished = out.finish(options.info); !finished)
            return finished.error();
        return placed;
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + QString::fromUtf8(e.what()));
    }
}
