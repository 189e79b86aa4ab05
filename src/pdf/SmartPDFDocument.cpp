/*
 * Builds a document from PDF data, edits its page list and attributes in memory, and hands
 * everything to PdfWriter when data is wanted. fromUrl() reads the bytes for fromData(), which
 * parses them for fromFile(), where the pages are made. Each page refers to a file and an index in
 * it, so an edit changes only the list until dataRepresentation() collects the parts. The
 * found-content methods share summary() and differ in what they ask of each page.
 */
#include "pdf/SmartPDFDocument.h"

#include "pdf/SmartPDFWorkers_p.h"
#include "platform/foundation/VelLogger.h"
#include "platform/pdf/PdfWriter.h"

#include <QFile>

SmartPDFDocument::SmartPDFDocument() = default;

SmartPDFDocument::~SmartPDFDocument() = default;

std::shared_ptr<SmartPDFDocument> SmartPDFDocument::fromFile(std::shared_ptr<const PdfFile> file)
{
    auto document = std::make_shared<SmartPDFDocument>();
    document->m_file = file;
    // An empty dictionary leaves m_attributes unset, so documentAttributes() answers nothing
    // instead of an empty set.
    const Value::Dictionary info = file->info();
    if (!info.isEmpty())
        document->m_attributes = info;
    document->m_pages.reserve(file->pageCount());
    // The pages share ownership of the file and keep it alive even after they leave this document.
    for (int i = 0; i < file->pageCount(); ++i)
        document->m_pages.append(std::make_shared<SmartPDFPage>(file, i));
    return document;
}

std::shared_ptr<SmartPDFDocument> SmartPDFDocument::fromData(const QByteArray& data)
{
    Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(data);
    if (!file)
        return nullptr;
    return fromFile(file.value());
}

std::shared_ptr<SmartPDFDocument> SmartPDFDocument::fromUrl(const QUrl& url)
{
    // Remote addresses are refused here; nothing is fetched.
    if (!url.isLocalFile()) {
        logWarn(QStringLiteral("A PDF can only be read from a local file"));
        return nullptr;
    }
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        logWarn(QStringLiteral("PDF file cannot be opened: ") + file.errorString());
        return nullptr;
    }
    return fromData(file.readAll());
}

std::shared_ptr<SmartPDFPage> SmartPDFDocument::page(qsizetype index) const
{
    if (index < 0 || index >= m_pages.size())
        return nullptr;
    return m_pages[index];
}

qsizetype SmartPDFDocument::index(const SmartPDFPage* page) const
{
    // Compares addresses, not content: an equal page that is another object is not found, and an
    // object inserted twice answers its first index.
    for (qsizetype i = 0; i < m_pages.size(); ++i)
        if (m_pages[i].get() == page)
            return i;
    return notFound;
}

void SmartPDFDocument::insertPage(std::shared_ptr<SmartPDFPage> page, qsizetype index)
{
    // The page count itself is a valid index and appends. The page object is shared, not copied,
    // so changes made to it elsewhere show here as well.
    if (!page || index < 0 || index > m_pages.size())
        return;
    m_pages.insert(index, std::move(page));
}

void SmartPDFDocument::removePage(qsizetype index)
{
    if (index < 0 || index >= m_pages.size())
        return;
    m_pages.removeAt(index);
}

QString SmartPDFDocument::textAttribute(const QString& key) const
{
    if (!m_attributes)
        return QString(QLatin1String(""));
    const auto it = m_attributes->constFind(key);
    // A missing entry and one of another type, such as a date, are treated alike.
    if (it == m_attributes->cend() || !it->isString())
        return QString(QLatin1String(""));
    return it->stringValue();
}

void SmartPDFDocument::setTextAttribute(const QString& key, const QString& text)
{
    // Starts from the existing attributes, or from an empty dictionary when there are none, so the
    // first text set also creates the dictionary.
    Value::Dictionary attributes = m_attributes.value_or(Value::Dictionary());
    attributes.insert(key, text);
    m_attributes = std::move(attributes);
}

std::optional<QByteArray> SmartPDFDocument::dataRepresentation(bool pdfA) const
{
    QList<PdfWritePage> pages;
    pages.reserve(m_pages.size());
    for (const std::shared_ptr<SmartPDFPage>& page : m_pages) {
        PdfWritePage part;
        // File and index come from the page, not from m_file, so pages taken from other documents
        // are written from their own source.
        part.file = page->file();
        part.index = page->fileIndex();
        part.rotation = page->rotation();
        part.overlay = page->invisibleTextLayer();
        // Only the annotations added to the page are listed here, each by its reference.
        for (const PDFAnnotation& annotation : page->addedAnnotations())
            part.addedAnnotations.append(annotation.reference());
        pages.append(std::move(part));
    }
    PdfWriteOptions options;
    options.info = m_attributes.value_or(Value::Dictionary());
    // Attachments come from the file this document was read from, whatever files its pages belong
    // to. For a document made empty this is null.
    options.attachmentsFrom = m_file;
    options.pdfA = pdfA;
    Result<QByteArray> data = PdfWriter::write(pages, options);
    if (!data) {
        logWarn(data.error().message);
        return std::nullopt;
    }
    // Moves the bytes out of the result instead of copying the whole PDF.
    return std::move(data).value();
}

namespace {

// Fills in what the three found-content methods have in common. The page list is set to an empty
// one here, and each caller replaces it.
SmartFoundDocument summary(const SmartPDFDocument& document)
{
    SmartFoundDocument found;
    found.author = document.author();
    found.creator = document.creator();
    found.source = QStringLiteral("pdf");
    found.pages = QList<SmartFoundPage>();
    return found;
}

}  // namespace

SmartFoundDocument SmartPDFDocument::foundDocumentByWords() const
{
    SmartFoundDocument found = summary(*this);
    // The function passed captures nothing and works on its page alone.
    found.pages = mapPages<SmartFoundPage>(m_pages, [](const std::shared_ptr<SmartPDFPage>& page) {
        return page->foundPageByWords();
    });
    return found;
}

SmartFoundDocument SmartPDFDocument::foundDocumentByLines() const
{
    SmartFoundDocument found = summary(*this);
    found.pages = mapPages<SmartFoundPage>(m_pages, [](const std::shared_ptr<SmartPDFPage>& page) {
        return page->foundPageByLines();
    });
    return found;
}

SmartFoundDocument SmartPDFDocument::foundDocument() const
{
    SmartFoundDocument found = summary(*this);
    found.pages = mapPages<SmartFoundPage>(m_pages, [](const std::shared_ptr<SmartPDFPage>& page) {
        // Found content can be absent, can lack an item list, or can have an empty one. In each of
        // these cases the page's lines are used, so one document can mix both sources.
        const std::optional<SmartFoundPage>& own = page->foundPage();
        if (own && own->items && !own->items->isEmpty())
            return *own;
        return page->foundPageByLines();
    });
    return found;
}
