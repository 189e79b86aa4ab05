#pragma once

// The PDF pane of the detail view: it loads the shown document's PDF file into the PDF view
// (off the main thread, QBPDFLoader), follows the document's file (a page edit or a new import
// stores another one), and lays clickable overlays over the amounts, dates and IBANs that the
// extraction script found on the pages: framed in the value's colour when the document already
// holds the value, else a faint fill that shows only while the pointer is over the PDF. The found
// list is worked out once per loaded file; laying the overlays only reads it. Main thread.

#include "platform/store/KeyObservation.h"
#include "ui/kit/QBViewController.h"
#include "ui/window/QBPDFButton.h"
#include "ui/window/QBPDFLoader.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class DocumentEntity;
class QBPDFDetailViewController;
class QBPDFView;
class SmartPDFDocument;

class QBPDFController : public QBViewController {
    Q_OBJECT
public:
    QBPDFController();
    ~QBPDFController() override;

    // The overlay colours, shared by every controller.
    static QColor amountColor();
    static QColor taxColor();
    static QColor dateColor();
    static QColor ibanColor();

    QBPDFView* pdfView();
    const std::shared_ptr<SmartPDFDocument>& pdfDoc() const { return m_pdfDoc; }
    QBPDFDetailViewController* delegate() const { return m_delegate; }
    void setDelegate(QBPDFDetailViewController* delegate) { m_delegate = delegate; }
    const QUrl& pdfFileUrl() const { return m_pdfFileUrl; }
    // The same URL again changes nothing; another one empties the view and loads the file.
    void setPdfFileUrl(const QUrl& url);

    DocumentEntity* document() const;
    void setRepresentedObject(const QVariant& object) override;
    // After an import: reads the document's file again when it is not the one shown.
    void handleDidImportItem();

    // Lays the overlays for the shown document; expects the old ones to be gone.
    void render();
    // Removes every overlay; the detail pane forgets the hover.
    void removeAllOverlays();
    QBPDFButton* makeOverlayButton(const QRectF& frame, const QColor& color, const QBPDFElement& element,
                                   const QString& toolTip, bool applied);
    QList<QBPDFButton*> overlays() const;

    // The found list of the loaded file; nothing before it arrived or when the script failed.
    const std::optional<QList<QBPDFFoundEntry>>& foundEntries() const { return m_found; }
    QBPDFLoader* loader() const { return m_loader; }
    // How many files and contents arrived from the loader (tests: only the newest ever does).
    int loadedFiles() const { return m_loadedFiles; }
    int loadedContents() const { return m_loadedContents; }
    // Whether the newest file request was answered, with its content.
    bool isLoaded() const { return m_contentReady || (m_fileReady && !m_pdfDoc); }

signals:
    void documentLoaded();
    void contentLoaded();

protected:
    QWidget* makeView() override;

private:
    void applyFile(const QBPDFLoadedFile& file);
    void applyContent(const QBPDFLoadedContent& content);
    void relay();
    static QStringList tipsOf(const std::optional<QList<QBPDFFoundEntry>>& found);

    QPointer<QBPDFView> m_view;
    std::shared_ptr<SmartPDFDocument> m_pdfDoc;
    QPointer<QBPDFDetailViewController> m_delegate;
    QUrl m_pdfFileUrl;
    QBPDFLoader* m_loader = nullptr;
    std::optional<QList<QBPDFFoundEntry>> m_found;
    QStringList m_tips;
    KeyObservation m_fileObservation;
    bool m_observing = false;
    bool m_fileReady = false;
    bool m_contentReady = false;
    int m_loadedFiles = 0;
    int m_loadedContents = 0;
};
