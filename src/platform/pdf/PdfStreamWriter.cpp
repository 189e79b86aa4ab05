/*
 * Turns pages of qpdf documents into one PDF by writing objects straight to a QSaveFile and
 * remembering the byte offset of each. Pages come in through addPage(), which writes the page and
 * then works off a queue of the objects it refers to, so nothing stays pending between pages.
 * appendFile() does this for a whole source: it opens it, numbers its pages, adds them and
 * releases the source. finish() adds the page tree, catalogue, offset table and trailer, then
 * commits. An exception caught while adding or finishing sets `failed`, after which both are
 * refused.
 */
#include "platform/pdf/PdfStreamWriter.h"

#include "platform/pdf/PdfFile_p.h"

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/Pl_String.hh>

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

using namespace pdf_detail;

namespace {

// Both numbers are fixed in advance, because each page names the page tree as its /Parent long
// before finish() writes that tree. The three starting entries of `offsets` keep them free, so
// newNumber() hands out 3 first.
constexpr int catalogNumber = 1;
constexpr int pageTreeNumber = 2;

std::string objectHeader(int number)
{
    return std::to_string(number) + " 0 obj\n";
}

std::string reference(int number)
{
    return std::to_string(number) + " 0 R";
}

bool isPageTreeNode(QPDFObjectHandle object)
{
    if (!object.isDictionary())
        return false;
    QPDFObjectHandle type = object.getKey("/Type");
    return type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages");
}

}  // namespace

namespace pdf_detail {

bool fileHasEndOfFileMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // Only the last 1024 bytes are searched. For a file of 300 bytes the start would be -724, so
    // it is raised to 0 and the whole file is read.
    file.seek(std::max<qint64>(0, size - 1024));
    return file.read(1024).contains("%%EOF");
}

OpenedSource openSource(const QString& source)
{
    OpenedSource opened;
    opened.pdf = std::make_unique<QPDF>();
    // Recovery lets qpdf rebuild a damaged cross-reference table. The warnings raised on the way
    // are kept without being printed, and are looked at below.
    opened.pdf->setSuppressWarnings(true);
    opened.pdf->setAttemptRecovery(true);
    try {
        auto input = std::make_shared<ClosedFileInputSource>(QFile::encodeName(source).constData());
        // The file stays open while the structure and the page list are read, which saves opening
        // it for each access. stayOpen(false) below returns to opening it per read.
        input->stayOpen(true);
        opened.pdf->processInputSource(input);
        QPDFPageDocumentHelper helper(*opened.pdf);
        helper.pushInheritedAttributesToPage();
        opened.pages = helper.getAllPages();
        input->stayOpen(false);
        // Warnings alone do not refuse a file, since recovery may have mended it, and neither does
        // a missing end mark alone. Both together count as a truncated file.
        if (!opened.pdf->getWarnings().empty() && !fileHasEndOfFileMark(source)) {
            opened.pages.clear();
            opened.problem = QStringLiteral("is cut short");
        } else if (opened.pages.empty()) {
            opened.problem = QStringLiteral("has no pages");
        }
    } catch (const QPDFExc& e) {
        // Callers judge the result by `pages` being empty, so a failure half-way must not leave a
        // partial list.
        opened.pages.clear();
        opened.problem = e.getErrorCode() == qpdf_e_password ? QStringLiteral("needs a password")
                                                             : QStringLiteral("cannot be read: ") + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        opened.pages.clear();
        opened.problem = QStringLiteral("cannot be read: ") + QString::fromUtf8(e.what());
    }
    return opened;
}

}  // namespace pdf_detail

struct PdfStreamWriter::Members {
    QSaveFile file;
    // Bytes written through put(), and so the offset of the next object.
    qint64 position = 0;
    // Runs over the bytes put() writes; finish() makes the file's /ID from it.
    QCryptographicHash hash{QCryptographicHash::Md5};
    bool failed = false;

    // Where each object of the output starts; -1 for one not written yet. Index 0 is the
    // head of the free list.
    std::vector<qint64> offsets{-1, -1, -1};
    // Object numbers of the pages in their final order; finish() lists them as /Kids.
    std::vector<int> pages;
    int major = 1, minor = 3;

    // The numbers given to objects of other documents, by document.
    std::map<QPDF*, std::map<QPDFObjGen, int>> numbers;
    // The page objects of documents whose pages are taken.
    std::map<QPDF*, std::set<QPDFObjGen>> takenPages;
    // Objects given a number and not written yet.
    std::vector<std::pair<QPDFObjectHandle, int>> pending;
    // One buffer reused from object to object. That is enough because writing an object only
    // queues what it refers to and never starts another object in between.
    std::string text;

    explicit Members(const QString& target) : file(target) {}

    int newNumber()
    {
        // The index of the new entry is the object number; -1 marks it as owed until writeObject()
        // or writeRaw() sets the offset.
        offsets.push_back(-1);
        return int(offsets.size() - 1);
    }

    void put(const std::string& bytes)
    {
        if (bytes.empty())
            return;
        // A short write throws before the hash and the position move on.
        if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            throw std::runtime_error(file.errorString().toStdString());
        hash.addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        position += qint64(bytes.size());
    }

    bool isTakenPage(QPDF* owner, QPDFObjGen id) const
    {
        const auto it = takenPages.find(owner);
        return it != takenPages.end() && it->second.count(id);
    }

    // A reference to an object of another document: its number, given now (and the object
    // queued) when it is met for the first time.
    void appendReference(QPDFObjectHandle object, std::string& out)
    {
        QPDF* owner = object.getOwningQPDF();
        const QPDFObjGen id = object.getObjGen();
        std::map<QPDFObjGen, int>& known = numbers[owner];
        // This lookup has to come before the page test below: pages numbered by takePagesOf() are
        // found here and keep their reference, where the test would turn them into null.
        if (const auto it = known.find(id); it != known.end()) {
            out += reference(it->second);
            return;
        }
        // A missing object reads as null; a page that is not written (or a page tree node)
        // would bring its document's whole page tree along.
        if (object.isNull() || object.isReserved() || isPageTreeNode(object)) {
            out += "null";
            return;
        }
        // The number is recorded before the object is written, so an object that refers back to
        // itself, directly or through others, gets the same number again and the queue comes to an
        // end.
        const int number = newNumber();
        known.emplace(id, number);
        pending.emplace_back(object, number);
        out += reference(number);
    }

    static void appendName(const std::string& name, std::string& out)
    {
        out += QPDFObjectHandle::newName(name).unparse();
    }

    // A value inside an object: references stay references.
    void appendValue(QPDFObjectHandle value, std::string& out, int depth)
    {
        if (value.isIndirect()) {
            appendReference(value, out);
            return;
        }
        appendDirect(value, out, depth, false);
    }

    // The value of an object itself (direct, or the object a reference names).
    void appendDirect(QPDFObjectHandle value, std::string& out, int depth, bool asPage)
    {
        // Only direct nesting counts, as references are queued and not followed. The limit keeps
        // the recursion from exhausting the stack.
        if (depth > 256)
            throw std::runtime_error("an object is nested too deeply");
        if (value.isArray()) {
            out += '[';
            bool first = true;
            for (QPDFObjectHandle item : value.aitems()) {
                if (!first)
                    out += ' ';
                first = false;
                appendValue(item, out, depth + 1);
            }
            out += ']';
        } else if (value.isDictionary()) {
            out += "<<";
            for (auto& [key, item] : value.ditems()) {
                // A null entry means the same as a missing key and is dropped, unlike in an array,
                // where the places of the items count. A page's own /Parent points into its
                // source's page tree and gives way to the one of this output.
                if ((asPage && key == "/Parent") || item.isNull())
                    continue;
                appendName(key, out);
                out += ' ';
                appendValue(item, out, depth + 1);
                out += '\n';
            }
            if (asPage)
                out += "/Parent " + reference(pageTreeNumber) + "\n";
            out += ">>";
        } else if (value.isStream()) {
            // appendValue() turns references into numbers and writeObject() handles streams
            // itself, so none should arrive here.
            throw std::logic_error("a stream is never direct");
        } else {
            out += value.unparseResolved();
        }
    }

    void writeObject(int number, QPDFObjectHandle object, bool asPage)
    {
        // Taken before any byte of the object goes out, since put() moves `position`.
        offsets[size_t(number)] = position;
        text = objectHeader(number);
        if (!object.isStream()) {
            appendDirect(object, text, 0, asPage);
            text += "\nendobj\n";
            put(text);
            return;
        }
        // Stream data goes out as it is, in its filters; data without one is compressed.
        std::string data;
        Pl_String collected("stream data", nullptr, data);
        bool compressed = false;
        // The data is collected whole before the dictionary is written, because /Length stands in
        // front of the data and must match it.
        if (!object.pipeStreamData(&collected, &compressed, qpdf_ef_compress, qpdf_dl_none, true, false))
            throw std::runtime_error("the data of object " + std::to_string(object.getObjectID()) + " cannot be read");
        QPDFObjectHandle dict = object.getDict();
        text += "<<";
        for (auto& [key, item] : dict.ditems()) {
            // The source's /Length may be a reference, which would queue an object of no use here,
            // so the length comes from the collected size. After compression the old /Filter and
            // /DecodeParms no longer describe the data and /FlateDecode takes their place.
            if (key == "/Length" || (compressed && (key == "/Filter" || key == "/DecodeParms")) || item.isNull())
                continue;
            appendName(key, text);
            text += ' ';
            appendValue(item, text, 1);
            text += '\n';
        }
        if (compressed)
            text += "/Filter /FlateDecode\n";
        text += "/Length " + std::to_string(data.size()) + ">>\nstream\n";
        put(text);
        put(data);
        put("\nendstream\nendobj\n");
    }

    // Writes every object queued, and what they refer to.
    void drain()
    {
        while (!pending.empty()) {
            // Taken off the queue before it is written, because writeObject() may add to
            // `pending`. The order of objects in the file does not matter: readers find them by
            // their offsets.
            auto [object, number] = std::move(pending.back());
            pending.pop_back();
            writeObject(number, object, false);
        }
    }

    void writeRaw(int number, const std::string& body)
    {
        // `body` goes out as it stands, so the numbers it names must already be numbers of this
        // output.
        offsets[size_t(number)] = position;
        put(objectHeader(number) + body + "\nendobj\n");
    }
};

PdfStreamWriter::PdfStreamWriter() = default;
PdfStreamWriter::~PdfStreamWriter() = default;

Result<std::unique_ptr<PdfStreamWriter>> PdfStreamWriter::create(const QString& target)
{
    std::unique_ptr<PdfStreamWriter> writer(new PdfStreamWriter);
    writer->m = std::make_unique<Members>(target);
    if (!writer->m->file.open(QIODevice::WriteOnly))
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + writer->m->file.errorString());
    try {
        // The version is settled at the end, in place: it keeps its length.
        writer->m->put("%PDF-1.3\n%\xbf\xf7\xa2\xfe\n");
    } catch (const std::exception& e) {
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + QString::fromUtf8(e.what()));
    }
    return writer;
}

int PdfStreamWriter::pageCount() const
{
    return int(m->pages.size());
}

bool PdfStreamWriter::failed() const
{
    return m->failed;
}

void PdfStreamWriter::requireVersion(const std::string& version)
{
    // Only versions of the form "d.d"; anything else is left out.
    if (version.size() != 3 || version[1] != '.' || !std::isdigit(static_cast<unsigned char>(version[0]))
        || !std::isdigit(static_cast<unsigned char>(version[2])))
        return;
    const int major = version[0] - '0', minor = version[2] - '0';
    // Compared as a pair, so 2.0 ranks above 1.7, and a lower version never pulls the output back.
    // Single digits are what lets finish() overwrite the version in place.
    if (std::pair(major, minor) > std::pair(m->major, m->minor)) {
        m->major = major;
        m->minor = minor;
    }
}

void PdfStreamWriter::takePagesOf(QPDF& document)
{
    std::map<QPDFObjGen, int>& known = m->numbers[&document];
    std::set<QPDFObjGen>& taken = m->takenPages[&document];
    // The pages are numbered before any of them is written, so a link on the first page can
    // already name the number of the ninth. A page numbered earlier keeps its number.
    for (const QPDFObjectHandle& page : document.getAllPages()) {
        if (known.count(page.getObjGen()))
            continue;
        known.emplace(page.getObjGen(), m->newNumber());
        taken.insert(page.getObjGen());
    }
}

void PdfStreamWriter::addPage(const QPDFObjectHandle& page)
{
    if (m->failed)
        throw std::runtime_error("the output failed before");
    try {
        int number = 0;
        QPDFObjectHandle object = page;
        if (object.isIndirect()) {
            // References to a taken page already use the number given to it, so it must be written
            // under that one. An offset of 0 or more shows that it has been written; a second time
            // would put two objects under one number.
            QPDF* owner = object.getOwningQPDF();
            if (!m->isTakenPage(owner, object.getObjGen()))
                throw std::logic_error("a page of a document whose pages were not taken");
            number = m->numbers[owner][object.getObjGen()];
            if (m->offsets[size_t(number)] >= 0)
                throw std::logic_error("a page written twice");
        } else {
            number = m->newNumber();
        }
        m->writeObject(number, object, true);
        m->pages.push_back(number);
        // Emptying the queue here leaves no handle into the source document behind, which is what
        // allows release() right after the last page.
        m->drain();
    } catch (...) {
        m->failed = true;
        throw;
    }
}

void PdfStreamWriter::release(QPDF& document)
{
    // The maps are keyed by address. A later QPDF at the same address would otherwise inherit
    // these numbers and refer to the wrong objects.
    m->numbers.erase(&document);
    m->takenPages.erase(&document);
}

Result<void> PdfStreamWriter::appendBlankPage(QSizeF size)
{
    // The mutex is recursive, so calls from appendFile() and joinFiles(), which hold it already,
    // get through.
    std::lock_guard lock(qpdfMutex());
    if (m->failed)
        return Error::withMessage(QStringLiteral("The PDF cannot be written: it failed before"));
    try {
        const int contents = m->newNumber();
        m->writeRaw(contents, "<</Length 0>>\nstream\n\nendstream");
        const int page = m->newNumber();
        QPDFObjectHandle box = QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, size.width(), size.height()));
        m->writeRaw(page, "<</Type /Page\n/MediaBox " + box.unparse() + "\n/Resources <<>>\n/Contents " + reference(contents)
                              + "\n/Parent " + reference(pageTreeNumber) + ">>");
        m->pages.push_back(page);
        return {};
    } catch (const std::exception& e) {
        m->failed = true;
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + QString::fromUtf8(e.what()));
    }
}

Result<int> PdfStreamWriter::appendFile(const QString& source, std::optional<QSizeF> blankAfterOdd)
{
    std::lock_guard lock(qpdfMutex());
    if (m->failed)
        return Error::withMessage(QStringLiteral("The PDF cannot be written: it failed before"));
    OpenedSource read = openSource(source);
    // Nothing has been written yet, so `failed` stays false; joinFiles() relies on that to skip
    // this source and go on.
    if (read.pages.empty())
        return Error::withMessage(QStringLiteral("The PDF %1 %2").arg(source, read.problem));
    try {
        requireVersion(read.pdf->getPDFVersion());
        takePagesOf(*read.pdf);
        for (QPDFPageObjectHelper& page : read.pages)
            addPage(page.getObjectHandle());
        release(*read.pdf);
    } catch (const std::exception& e) {
        m->failed = true;
        return Error::withMessage(QStringLiteral("The PDF cannot be written from %1: %2").arg(source, QString::fromUtf8(e.what())));
    }
    int added = int(read.pages.size());
    // With `blankAfterOdd` a source of 3 pages adds 4, and one of 4 pages adds 4.
    if (blankAfterOdd && added % 2) {
        if (const Result<void> blank = appendBlankPage(*blankAfterOdd); !blank)
            return blank.error();
        ++added;
    }
    return added;
}

Result<void> PdfStreamWriter::finish(const Value::Dictionary& info)
{
    std::lock_guard lock(qpdfMutex());
    if (m->failed)
        return Error::withMessage(QStringLiteral("The PDF cannot be written: it failed before"));
    try {
        // 0 stands for no information dictionary; it cannot be a real number, being the head of
        // the free list.
        int infoNumber = 0;
        if (!info.isEmpty()) {
            infoNumber = m->newNumber();
            m->writeObject(infoNumber, infoDictionary(info), false);
        }
        std::string kids;
        kids.reserve(m->pages.size() * 10);
        for (size_t i = 0; i < m->pages.size(); ++i)
            kids += reference(m->pages[i]) + (i % 10 == 9 ? "\n" : " ");
        m->writeRaw(pageTreeNumber, "<</Type /Pages\n/Count " + std::to_string(m->pages.size()) + "\n/Kids [" + kids + "]>>");
        m->writeRaw(catalogNumber, "<</Type /Catalog\n/Pages " + reference(pageTreeNumber) + ">>");
        // A number given and never written (a page taken and not added) is an empty object.
        for (size_t number = 1; number < m->offsets.size(); ++number)
            if (m->offsets[number] < 0)
                m->writeRaw(int(number), "null");

        // Each number from 1 on has an offset by now, so number 0 is the only free entry of the
        // table.
        const qint64 startXref = m->position;
        std::string table = "xref\n0 " + std::to_string(m->offsets.size()) + "\n0000000000 65535 f \n";
        char entry[24];
        for (size_t number = 1; number < m->offsets.size(); ++number) {
            // The PDF format fixes an entry at 20 bytes with its line end: 10 digits, a space, 5
            // digits, a space, the letter, a space and a newline. An object right after the
            // 15-byte header gets 0000000015.
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(m->offsets[number]));
            table += entry;
        }
        m->put(table);
        const std::string version = std::to_string(m->major) + "." + std::to_string(m->minor);
        // The header that was hashed still says 1.3, so the settled version is added. No time or
        // random value goes in: the same bytes and version give the same /ID.
        m->hash.addData(QByteArrayView(version.data(), qsizetype(version.size())));
        const std::string id = m->hash.result().toHex().toStdString();
        std::string trailer = "trailer\n<</Size " + std::to_string(m->offsets.size()) + "\n/Root " + reference(catalogNumber);
        if (infoNumber)
            trailer += "\n/Info " + reference(infoNumber);
        trailer += "\n/ID [<" + id + "><" + id + ">]>>\nstartxref\n" + std::to_string(startXref) + "\n%%EOF\n";
        m->put(trailer);
        // Byte 5 follows "%PDF-". Three characters replace three, so the offsets still hold.
        // Writing past put() leaves the position and the hash alone.
        if (!m->file.seek(5) || m->file.write(version.data(), qint64(version.size())) != qint64(version.size()))
            throw std::runtime_error(m->file.errorString().toStdString());
    } catch (const std::exception& e) {
        m->failed = true;
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + QString::fromUtf8(e.what()));
    }
    // The temporary file takes the target's place only here; until then an existing target stays
    // as it was.
    if (!m->file.commit()) {
        m->failed = true;
        return Error::withMessage(QStringLiteral("The PDF cannot be written: ") + m->file.errorString());
    }
    return {};
}
