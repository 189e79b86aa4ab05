#pragma once

// The engine's PDF document: an ordered list of SmartPDFPage, the document attributes (Title,
// Author, Creator, Producer, ...), and a free dictionary of caller information. Every PDF the
// engine works on is one: read from data or a file, edited page by page, written back as PDF
// data.
//
// Reading never crashes and never half-loads: data that is no PDF, needs a password or was cut
// short gives no document (with a warning in the log); damage that can be mended is mended.
//
// A document has no lock; it is changed on one thread at a time (the document manager changes
// its documents on the main queue).

#include "pdf/SmartFoundDocument.h"
#include "pdf/SmartPDFPage.h"
#include "platform/foundation/Value.h"
#include "platform/pdf/PdfFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <limits>
#include <memory>
#include <optional>

class SmartPDFDocument {
public:
    // The index answered for a page that is not in the document.
    static constexpr qsizetype notFound = std::numeric_limits<qsizetype>::max();

    // An empty document: no pages, no attributes.
    SmartPDFDocument();
    ~SmartPDFDocument();

    // The document of PDF data, or of a local file; nothing when it cannot be read as PDF.
    static std::shared_ptr<SmartPDFDocument> fromData(const QByteArray& data);
    static std::shared_ptr<SmartPDFDocument> fromUrl(const QUrl& url);

    // Caller information, empty at creation. The key "sidecar" makes the document manager
    // insert the pages' embedded images instead of the pages.
    const Value::Dictionary& userInfo() const { return m_userInfo; }
    Value::Dictionary& userInfo() { return m_userInfo; }
    void setUserInfo(Value::Dictionary userInfo) { m_userInfo = std::move(userInfo); }

    // --- Pages ---------------------------------------------------------------------------
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    // The page at the index; nothing outside the pages.
    std::shared_ptr<SmartPDFPage> page(qsizetype index) const;
    std::shared_ptr<SmartPDFPage> smartPage(qsizetype index) const { return page(index); }
    // Every page, in order.
    QList<std::shared_ptr<SmartPDFPage>> smartPages() const { return m_pages; }
    // The index of the page object, notFound when it is not in the document.
    qsizetype index(const SmartPDFPage* page) const;
    // Inserts a page before the page at `index` (the page count appends); an index outside
    // 0 ... pageCount() or a missing page changes nothing.
    void insertPage(std::shared_ptr<SmartPDFPage> page, qsizetype index);
    // Removes the page at the index; an index outside the pages changes nothing.
    void removePage(qsizetype index);

    // --- Attributes ----------------------------------------------------------------------
    // The attribute dictionary ("Title", "Author", "Subject", "Keywords", "Creator",
    // "Producer" as texts, "CreationDate" and "ModDate" as dates); nothing when the document
    // has none.
    const std::optional<Value::Dictionary>& documentAttributes() const { return m_attributes; }
    void setDocumentAttributes(std::optional<Value::Dictionary> attributes) { m_attributes = std::move(attributes); }
    // The text attributes: "" when there is no attribute dictionary, no such entry, or the
    // entry is not text. Setting one keeps the other attributes.
    QString author() const { return textAttribute(authorAttribute); }
    void setAuthor(const QString& text) { setTextAttribute(authorAttribute, text); }
    QString creator() const { return textAttribute(creatorAttribute); }
    void setCreator(const QString& text) { setTextAttribute(creatorAttribute, text); }
    QString producer() const { return textAttribute(producerAttribute); }
    void setProducer(const QString& text) { setTextAttribute(producerAttribute, text); }
    QString title() const { return textAttribute(titleAttribute); }
    void setTitle(const QString& text) { setTextAttribute(titleAttribute, text); }

    static inline const QString authorAttribute = QStringLiteral("Author");
    static inline const QString creatorAttribute = QStringLiteral("Creator");
    static inline const QString producerAttribute = QStringLiteral("Producer");
    static inline const QString titleAttribute = QStringLiteral("Title");

    // --- Writing -------------------------------------------------------------------------
    // The document as PDF data: its pages in order with their rotations, annotations and text
    // layers, its attributes, and the attachments of the file it was read from. Nothing when
    // it cannot be written (the reason is logged). With `pdfA` the file is marked and set up as
    // PDF/A-2b (metadata and an sRGB output intent).
    std::optional<QByteArray> dataRepresentation(bool pdfA = false) const;

    // The file the document was read from; nothing for a document made empty.
    const std::shared_ptr<const PdfFile>& file() const { return m_file; }

    // --- Found content -------------------------------------------------------------------
    // author and creator as the attributes give them, source "pdf", one page per page.
    SmartFoundDocument foundDocumentByWords() const;
    SmartFoundDocument foundDocumentByLines() const;
    // A page's own found content when it holds at least one item, else its lines.
    SmartFoundDocument foundDocument() const;

private:
    QString textAttribute(const QString& key) const;
    void setTextAttribute(const QString& key, const QString& text);
    static std::shared_ptr<SmartPDFDocument> fromFile(std::shared_ptr<const PdfFile> file);

    QList<std::shared_ptr<SmartPDFPage>> m_pages;
    std::optional<Value::Dictionary> m_attributes;
    Value::Dictionary m_userInfo;
    std::shared_ptr<const PdfFile> m_file;
};
