#pragma once
#include "ui/kit/QBViewController.h"

#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

class DocumentEntity;
class QBUserDefaults;
class QPushButton;
class QBInfoViewController;

// The flipped stacking view the panes' views sit in, one under another from the top, without gaps;
// it is as high as their sum and packs again whenever a pane changes its height.
class QBViewControllersListedBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit QBViewControllersListedBackgroundView(QWidget* parent = nullptr);
    // Packs the panes now.
    void pack();
    // Packs on the next turn of the event loop (what a pane asks for after changing its height).
    Q_INVOKABLE void setNeedsLayout();

protected:
    bool event(QEvent* event) override;

private:
    bool m_packQueued = false;
};

// The pane stack: a scroll area over the stacking view, holding the pane controllers in display
// order, each one's represented object bound to the owner's.
class QBViewControllersListedView : public QWidget {
    Q_OBJECT
public:
    explicit QBViewControllersListedView(QWidget* parent = nullptr);
    ~QBViewControllersListedView() override;

    // Replaces all panes: the former ones are unbound and given nothing, then released later (never
    // inside one of their own signals); a name without a registered class is skipped.
    void setViewControllersByNames(const QStringList& names);
    // Unbinds and releases every pane.
    void removeAllViewControllers();

    const QList<QBViewController*>& viewControllers() const { return m_viewControllers; }
    QBViewController* viewController() const { return m_owner; }
    void setViewController(QBViewController* owner) { m_owner = owner; }
    QBViewControllersListedBackgroundView* documentView() const { return m_documentView; }
    QScrollArea* scrollView() const { return m_scrollView; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* m_scrollView = nullptr;
    QBViewControllersListedBackgroundView* m_documentView = nullptr;
    QList<QBViewController*> m_viewControllers;
    QPointer<QBViewController> m_owner;
};

// The document inspector: the shown document as a stack of panes chosen by the user defaults and
// the kind of document. It rebuilds the stack when view options change or the document is
// imported again, keeps the keyboard focus on the same field, and never loses an edit in progress.
class QBInfoViewController : public QBViewController {
    Q_OBJECT
public:
    QBInfoViewController();
    ~QBInfoViewController() override;

    // The names of the panes for a document (none without one), in display order.
    static QStringList paneNames(const DocumentEntity* document, const QBUserDefaults& defaults);

    DocumentEntity* document() const;
    void setRepresentedObject(const QVariant& object) override;

    // Rebuilds the pane list now (a change of document; tests).
    void handleUpdateView();
    // Asks for a rebuild: coalesced into one per turn of the event loop, and held back while a
    // text control of the inspector holds text typed since its last commit.
    void requestUpdateView();
    // "NOTIFICATION_didImportItem": rebuilds when its "docID" is the shown document.
    void handleUpdateBusy(const QVariantMap& info);
    // "NOTIFICATION_shouldUpdateConfirmButton": the confirm title follows the Alt key while
    // "showPayment" is on.
    void handleFlagsChanged();

    QBViewControllersListedView* listViewController() const { return m_listView; }
    QPushButton* confirmButton() const { return m_confirmButton; }
    QPushButton* rejectButton() const { return m_rejectButton; }
    // How many times the pane list was built (for tests of coalescing).
    int rebuildCount() const { return m_rebuildCount; }

    // The focus tag of a widget: its "tag" property, -1 without one.
    static qint64 tagOfWidget(const QWidget* widget);
    // The tag to give the focus back to: from the focus widget up to the first ancestor inside
    // `root` with a tag of 0 or more; -1 when none.
    static qint64 focusTag(QWidget* root);
    // The widget inside `root` with the tag, or nullptr.
    static QWidget* viewWithTag(QWidget* root, qint64 tag);

protected:
    void configure() override;
    QWidget* makeView() override;
    void viewDidLoad() override;

private:
    void addObservers();
    void removeObservers();
    void runRequestedUpdate();
    bool editInProgress() const;
    void restoreFocus(qint64 tag);

    QPointer<QBViewControllersListedView> m_listView;
    QPointer<QPushButton> m_confirmButton;
    QPointer<QPushButton> m_rejectButton;
    bool m_observing = false;
    bool m_updateQueued = false;
    bool m_updateWaiting = false;
    int m_rebuildCount = 0;
    QMetaObject::Connection m_focusConnection;
};
