#pragma once

// The preferences window's content: one tab per area (general, actions, compression, watched
// folders, debug, text recognition), each a tab controller's view. Selecting a tab titles the
// window with the tab's label and resizes the window, animated and keeping its top-left corner,
// so that the tab gets the size it had when it was last shown (its interface size the first
// time). Pages other than the current one do not hold the window at their minimum size.
//
// The debug tab is always there and shown only while the user default "Debug" is on, so no
// tab's index moves.

#include "ui/kit/QBViewController.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <optional>

class QBUserDefaultsObservation;
#include <QPropertyAnimation>
#include <QTabWidget>

class PreferencesTabs : public QBViewController {
    Q_OBJECT
public:
    PreferencesTabs();
    ~PreferencesTabs() override;

    // The tabs' identifiers, in their order.
    static const QStringList& identifiers();

    // How long a resize is animated; tests set 0 (no animation).
    static int animationDuration();
    static void setAnimationDuration(int milliseconds);

    QTabWidget* tabView() const;

    // Adds a tab for the controller (the tab holds it) with the translated label and the named
    // image; answers the new tab's index.
    int addTab(QBViewController* controller, const QString& label, const QString& imageName,
               const QString& identifier = QString());

    int tabIndexGeneral() const { return m_tabIndexGeneral; }
    int tabIndexActions() const { return m_tabIndexActions; }
    int tabIndexSqueeze() const { return m_tabIndexSqueeze; }
    int tabIndexObserve() const { return m_tabIndexObserve; }
    int tabIndexDebug() const { return m_tabIndexDebug; }
    int tabIndexOCR() const { return m_tabIndexOCR; }

    void selectOCR();
    void selectSqueeze();
    void selectActions();
    // Selects the tab of the identifier; false for an unknown one.
    bool selectIdentifier(const QString& identifier);

    // The identifier of the selected tab.
    QString selectedIdentifier() const;
    QBViewController* controllerAt(int index) const;
    int indexOfIdentifier(const QString& identifier) const;
    // The size recorded for the tab before it was last selected, or nothing.
    std::optional<QSize> recordedSize(int index) const;

    // Resizes the window to the current tab's recorded size (at once) and titles it.
    void fitWindowToCurrentTab();

protected:
    QWidget* makeView() override;
    void setupInterface(QWidget* view) override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    struct Item {
        QPointer<QBViewController> controller;
        QString label;
        QString identifier;
        // The page's size when it was last left (its interface size before it was first shown).
        QSize lastSize;
    };

    void tabChanged(int index);
    void tabViewWillSelect(int index);
    void tabViewDidSelect(int index, bool animated);
    void updatePolicies(int current);
    void followDebug();

    QList<Item> m_items;
    QHash<int, QSize> m_tabViewSizes;
    int m_tabIndex = -1;
    int m_tabIndexGeneral = 0;
    int m_tabIndexActions = 0;
    int m_tabIndexSqueeze = 0;
    int m_tabIndexObserve = 0;
    int m_tabIndexDebug = 0;
    int m_tabIndexOCR = 0;
    int m_current = -1;
    bool m_building = false;
    QPointer<QPropertyAnimation> m_animation;
    struct DebugObservation;
    std::unique_ptr<DebugObservation> m_debugObservation;
};
