#pragma once

// The formatted report's sheet: the title, the sum, sign, landscape and attach options, the
// columns, a live preview and the Cancel, Print and Save buttons. Every change of an option, of
// the columns or of the documents stores the options in the library settings and renders a new
// print document; changes within one event-loop turn make one rendering. The rows are made once
// per set of documents and sign (QBReportRowLoader) and re-paginated from there.

#include "export/print/QBReportLayout.h"
#include "export/print/QBReportRows.h"
#include "export/print/ZPPrintDocument.h"
#include "model/library/QBReport.h"
#include "ui/export/QBPrintPreviewView.h"
#include "ui/kit/QBWindowController.h"

#include <QFont>
#include <QList>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>

class DocumentEntity;
class QBLibraryAccess;
class QWidget;

class QBReportController : public QBWindowController, public ZPPrintDocumentDelegate {
    Q_OBJECT
public:
    explicit QBReportController(QObject* parent = nullptr);
    ~QBReportController() override;

    // The library whose settings keep the options (read now) and whose report prints.
    void setLibrary(const std::shared_ptr<QBLibraryAccess>& library, QBReport* report);
    std::shared_ptr<QBLibraryAccess> libraryAccess() const { return m_library.lock(); }

    // Shows the sheet on the parent window with the documents.
    void present(const QList<DocumentEntity*>& documents, QWidget* parentWindow);
    // The documents; the rows are made anew and the preview renders.
    void setDocuments(const QList<DocumentEntity*>& documents);

    const QBReportOptions& options() const { return m_options; }
    void setTitleString(const QString& title);
    void setShowSum(bool on);
    void setShowSign(bool on);
    void setShowLandscape(bool on);
    void setAttach(bool on) { m_options.attach = on; }
    void setAttachFormatted(bool on) { m_options.attachFormatted = on; }
    // The column list (the editor's, hidden columns included).
    Value::Array columns() const;
    void setColumns(const Value::Array& columns);
    void didChangeColConfig() { update(); }

    QFont baseFont() const { return m_baseFont; }
    ZPPrintDocument* printDocument() const { return m_printDocument.get(); }
    QBPrintPreviewView* preview() const { return m_preview; }

    // Writes the options into the library settings (and the file when they changed), then
    // renders in the next event-loop turn.
    void update();
    // Renders now.
    void render();

    // --- Sheet actions ------------------------------------------------------------------
    Q_INVOKABLE void doCancel();
    Q_INVOKABLE void doPrintReport();
    Q_INVOKABLE void doSaveDocument();
    // Asks for the file; with one chosen, writes the report there. `done` says whether it was.
    void saveDocumentAs(std::function<void(bool written)> done);
    // Saves (a path) or prints (none, `print`) the report; `done` once the file is written or
    // handed to the print service, false on a failure (shown) or cancel.
    void doPDFToURL(const std::optional<QString>& path, bool print, std::function<void(bool ok)> done = {});
    void endSheetWithReturnCode(int code);

    // The save panel: the default is QFileDialog::open on the sheet; tests answer at once.
    using SavePanel = std::function<void(QWidget* window, const QString& proposedName,
                                         std::function<void(std::optional<QString>)> answer)>;
    static void setSavePanel(SavePanel panel);
    // Shown when the user asks to edit the columns (the export's column editor installs it).
    using ColumnEditor = std::function<void(QBReportController& controller, QWidget* window)>;
    static void setColumnEditor(ColumnEditor editor);
    // The moving of an existing file out of the way (the Trash unless set).
    using Trash = std::function<Result<QString>(const QString& path)>;
    static void setTrash(Trash trash);

    // The return code the sheet last ended with; -1 while it has not.
    int lastReturnCode() const { return m_lastReturnCode; }

    // ZPPrintDocumentDelegate
    bool printDocumentPresentProgressWindow(ZPPrintDocument& document, ZPPrintBusyWindow& window) override;

signals:
    void rendered();

protected:
    QWidget* makeWindow() override;
    void setupInterface(QWidget* window) override;

private:
    void scheduleRender();
    void reloadRows();
    bool filenameShown() const;
    void rowsArrived(const QList<Value::Dictionary>& rows, bool last);
    void showFailure(const QString& message, const QString& detail);
    Value::Array defaultColumns() const;
    void syncControls();

    std::weak_ptr<QBLibraryAccess> m_library;
    QBReport* m_report = nullptr;
    QBReportOptions m_options;
    QFont m_baseFont;
    QList<DocumentEntity*> m_documents;
    QBReportRowLoader m_rows;
    bool m_rowsSign = false;
    bool m_rowsValid = false;
    bool m_rowsWithNames = false;
    std::unique_ptr<ZPPrintDocument> m_printDocument;
    std::shared_ptr<QBPrintDocumentSectionDefault> m_section;
    bool m_renderScheduled = false;
    int m_lastReturnCode = -1;
    QPointer<QWidget> m_parentWindow;

    QPointer<QLineEdit> m_title;
    QPointer<QCheckBox> m_sum;
    QPointer<QCheckBox> m_sign;
    QPointer<QCheckBox> m_landscape;
    QPointer<QCheckBox> m_attach;
    QPointer<QCheckBox> m_attachFormatted;
    QPointer<QPushButton> m_columnsButton;
    QPointer<QBPrintPreviewView> m_preview;
};
