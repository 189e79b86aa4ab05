#pragma once

// The library's main window and its controller. The window takes what is dropped on it to the
// pasteboard import, lets registered panes answer actions the focus would not reach, keeps its
// title shown or empty as the user chose and tells the inspector when modifier keys change. The
// controller owns the search field (whose text is the library's search text), the import menu
// and the loading overlay that covers the window until the first sync has read the library.

#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBWindow.h"
#include "ui/kit/QBWindowController.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QToolBar>

#include "ui/kit/QBSplitView.h"
#include "ui/kit/QBView.h"
#include "ui/window/QBMainViewController.h"

class QBPasteboard;

namespace Ui {
class QBBillvaneLibrary;
}

class QBLibraryWindow : public QBMainWindow {
    Q_OBJECT
public:
    explicit QBLibraryWindow(QWidget* parent = nullptr);
    ~QBLibraryWindow() override;

    static inline const QString shouldUpdateConfirmButtonNotification =
        QStringLiteral("NOTIFICATION_shouldUpdateConfirmButton");

    // Outlets, set up from the interface file.
    QToolBar* toolbar() const { return m_toolbar; }
    QBView* mainView() const { return m_mainView; }
    QPushButton* shareButton() const { return m_shareButton; }

    // Runs once the interface is set up: the title and the outlets.
    void awakeFromNib(QToolBar* toolbar, QBView* mainView, QPushButton* shareButton);

    // With a sender the title is updated on the event loop's next pass; with none, now: the
    // library's name while "showWindowTitle" is on, empty otherwise (the window manager then
    // shows only the program's name).
    Q_INVOKABLE void doUpdateWindowTitle(QObject* sender = nullptr);
    // The window never shows the edited mark.
    bool isDocumentEdited() const { return false; }

    // Registered panes: asked after the focus chain, before the controller. A pane that left the
    // window is not asked.
    void registerSupplementalTarget(QObject* target);
    void unregisterSupplementalTarget(QObject* target);
    // The first registered target that takes the action and is in this window; nullptr when
    // none.
    QObject* supplementalTargetForAction(const QByteArray& action, QObject* sender = nullptr) const;

    // Services and the continuity camera: offered only while an import menu is open.
    bool allowContinuity() const { return m_allowContinuity; }
    void setAllowContinuity(bool allow) { m_allowContinuity = allow; }
    static const QStringList& conformingTypes();
    // This window when continuity is allowed and the return type conforms; nullptr otherwise.
    QBLibraryWindow* validRequestorForSendType(const QString& sendType, const QString& returnType);
    bool readSelectionFromPasteboard(const QBPasteboard& pasteboard);

    // No menu offers to hide the toolbar.
    QMenu* createPopupMenu() override { return nullptr; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool acceptsDrag(const QMimeData* data) const;
    void noteModifiers(Qt::KeyboardModifiers modifiers);
    void syncSupplementalTarget(QObject* target);
    bool qualifies(QObject* target) const;

    bool m_didInit = false;
    bool m_allowContinuity = false;
    QPointer<QToolBar> m_toolbar;
    QPointer<QBView> m_mainView;
    QPointer<QPushButton> m_shareButton;
    QList<QPointer<QObject>> m_registered;
    Qt::KeyboardModifiers m_modifiers = Qt::NoModifier;
    QBUserDefaults::Observation m_titleObservation;
};

class QBBillvaneWindowController : public QBWindowController {
    Q_OBJECT
public:
    explicit QBBillvaneWindowController(QObject* parent = nullptr);
    ~QBBillvaneWindowController() override;

    QBLibraryWindow* libraryWindow();
    QMenu* importMenu() const { return m_importMenu; }
    QLineEdit* searchField() const { return m_searchField; }
    // Covers the window until finishLoading(); nullptr afterwards.
    QWidget* loadingOverlay() const { return m_loadingOverlay; }
    QProgressBar* loadingSpinner() const { return m_loadingSpinner; }

    void finishLoading();

    // The window's content: the source list, the document list (or the empty state) and the
    // detail pane, side by side.
    QBMainViewController* mainViewController() const { return m_mainViewController; }
    QBSplitView* splitView() const { return m_splitView; }
    QBView* listPane() const { return m_listPane; }
    QBView* detailPane() const { return m_detailPane; }

    Q_INVOKABLE void doShowSearch(QObject* sender = nullptr);
    Q_INVOKABLE void doShowSearchUsingClipboard(QObject* sender = nullptr);
    Q_INVOKABLE void doImportFiles(QObject* sender = nullptr);

    QString searchString() const;
    void setSearchString(const QString& text);

protected:
    QWidget* makeWindow() override;
    void setupInterface(QWidget* window) override;
    void windowDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOverlay();

    std::unique_ptr<Ui::QBBillvaneLibrary> m_ui;
    QPointer<QMenu> m_importMenu;
    QPointer<QLineEdit> m_searchField;
    QPointer<QWidget> m_loadingOverlay;
    QPointer<QProgressBar> m_loadingSpinner;
    QMetaObject::Connection m_searchConnection;
    QPointer<QBMainViewController> m_mainViewController;
    QPointer<QBSplitView> m_splitView;
    QPointer<QBView> m_listPane;
    QPointer<QBView> m_detailPane;
};
