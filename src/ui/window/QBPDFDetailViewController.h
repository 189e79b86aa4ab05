#pragma once

// The destination pane of the library window while one document is selected: the document's
// PDF (QBPDFController with its QBPDFView) beside the inspector, joined. Hovering a found value
// on the PDF colours the inspector field the value would fill; a click writes it into the
// document as gross, tax, date or IBAN, in the mode the modifier keys and the focused inspector
// field choose (tax mode: Alt or the focused tax field; add mode: Shift or Ctrl); a file dropped
// on the pane's drop area is imported into the shown document. Main thread, except render().

#include <QPushButton>

#include "ui/inspector/QBDateTextField.h"
#include "ui/inspector/QBInfoViewController.h"
#include "ui/kit/QBTextField.h"
#include "ui/kit/QBTextFieldDelegate.h"
#include "ui/kit/QBView.h"
#include "ui/window/QBPDFController.h"
#include "ui/window/QBPDFDropTargetView.h"
#include "ui/kit/QBViewController.h"
#include "ui/window/QBPDFButton.h"

#include <QColor>
#include <QPushButton>
#include <QPointer>
#include <QString>

#include <functional>

class DocumentEntity;
class QBDateTextField;
class QBInfoViewController;
class QBPDFController;
class QBPDFDropTargetView;
class QBPDFView;
class QBTextField;
class QBView;
class QMimeData;
class QSplitter;

class QBPDFDetailViewController : public QBViewController, public QBTextFieldDelegate {
    Q_OBJECT
public:
    QBPDFDetailViewController();
    ~QBPDFDetailViewController() override;

    static inline const QString shouldUpdateValueHighlights = QStringLiteral("NOTIFICATION_shouldUpdateValueHighlights");

    QBPDFController* pdfController() const { return m_pdfController; }
    QBInfoViewController* infoController() const { return m_infoController; }
    QBTextField* grossTextField() const { return m_grossTextField; }
    void setGrossTextField(QBTextField* field) { m_grossTextField = field; }
    QBDateTextField* dateTextField() const { return m_dateTextField; }
    void setDateTextField(QBDateTextField* field) { m_dateTextField = field; }
    QBView* pdfView() const { return m_pdfView; }
    QBPDFDropTargetView* dropImage() const { return m_dropImage; }
    QBPDFView* pdfPageView() const;

    bool isPointerInsideOfPDFView() const { return m_isPointerInsideOfPDFView; }
    void setIsPointerInsideOfPDFView(bool inside) { m_isPointerInsideOfPDFView = inside; }
    qint64 isPointerInsideOfButton() const { return m_isPointerInsideOfButton; }
    const QBPDFElement& currentElement() const { return m_currentElement; }
    QColor defaultTextFieldBackgroundColor() const { return m_defaultTextFieldBackgroundColor; }
    // The last component of the key path the focused inspector field edits; "-" for none.
    QString currentActiveKeyPath() const { return m_currentActiveKeyPath.isEmpty() ? QStringLiteral("-") : m_currentActiveKeyPath; }

    DocumentEntity* document() const;
    void setRepresentedObject(const QVariant& object) override;

    bool isTaxMode() const;
    bool isAddMode() const;
    // Where the modifier keys are read (tests put a double here).
    using ModifierLookup = std::function<Qt::KeyboardModifiers()>;
    static void setModifierKeysLookup(ModifierLookup lookup);

    void didMouseEnter(const QBPDFElement& element);
    void didMouseExit(const QBPDFElement& element);
    void didClick(const QBPDFElement& element);
    // The overlays are gone: the hover count and the value under the pointer are reset, and a
    // coloured field gets its colour back.
    void overlaysRemoved();

    // Lays the overlays anew: at once on the main thread, else queued there.
    void render();
    void _render();
    void handleFlagsChanged();

    void textFieldDidBecomeFirstResponder(QBTextField* field) override;
    void textFieldWillResignFirstResponder(QBTextField* field) override;
    void handleTextFieldDidBecomeFirstResponder(QObject* field);
    void handleTextFieldWillResignFirstResponder(QObject* field);

    // A drop on the drop area: the first file goes into the shown document.
    bool performDragOperation(const QMimeData* data);
    // The same for the items a pasteboard handler gives (paths, URLs; data is ignored).
    void importDroppedItems(const QList<QVariant>& items);

    // How many times the overlays were laid (tests).
    int renderCount() const { return m_renderCount; }

protected:
    void configure() override;
    QWidget* makeView() override;
    void viewDidAppear() override;

private:
    void addObservers();
    void removeObservers();
    void colourFor(const QBPDFElement& element);
    void enterButtonUnderPointer();

    QPointer<QBPDFController> m_pdfController;
    QPointer<QBInfoViewController> m_infoController;
    QPointer<QBTextField> m_grossTextField;
    QPointer<QBDateTextField> m_dateTextField;
    QPointer<QBView> m_pdfView;
    QPointer<QBPDFDropTargetView> m_dropImage;
    QPointer<QSplitter> m_splitter;
    bool m_isPointerInsideOfPDFView = false;
    qint64 m_isPointerInsideOfButton = 0;
    QBPDFElement m_currentElement;
    QColor m_defaultTextFieldBackgroundColor;
    QString m_currentActiveKeyPath;
    bool m_observing = false;
    int m_renderCount = 0;
};
