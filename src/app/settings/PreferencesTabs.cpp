/*
 * Runs the preferences window as a tab widget whose window takes on the size of the selected page.
 * m_items runs parallel to the tabs, so a tab index is also an index into it. On a change,
 * tabChanged saves the size of the page left, tabViewWillSelect records the size wanted for the
 * new one, and tabViewDidSelect resizes the window to it. The Debug tab stays in the widget and is
 * merely hidden, which keeps the indexes stable.
 */
#include "app/settings/PreferencesTabs.h"

#include "app/settings/ActionsTab.h"
#include "app/settings/DebugTab.h"
#include "app/settings/GeneralTab.h"
#include "app/settings/ObserveTab.h"
#include "app/settings/SqueezeTab.h"
#include "app/settings/TextRecognitionTab.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBLocalize.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

namespace {

// One value for the whole process, shared by all instances; zero or less turns the animation off
// in tabViewDidSelect.
int& duration()
{
    static int milliseconds = 200;
    return milliseconds;
}

QIcon imageNamed(const QString& name)
{
    if (name.isEmpty())
        return QIcon();
    // A bundled picture wins over the icon theme: "folder" is first looked up as
    // :/images/folder.png, then as the theme icon "folder".
    const QString resource = QStringLiteral(":/images/%1.png").arg(name);
    if (QFile::exists(resource))
        return QIcon(resource);
    return QIcon::fromTheme(name);
}

// Wayland lets no program place its window: only the size is set there.
bool placesWindows()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

struct PreferencesTabs::DebugObservation {
    QBUserDefaults::Observation observation;
};

PreferencesTabs::PreferencesTabs() = default;
// Defined after DebugObservation, because destroying the owned observation needs the complete
// type.
PreferencesTabs::~PreferencesTabs() = default;

const QStringList& PreferencesTabs::identifiers()
{
    // The order is the one in which setupInterface and then viewDidLoad add the tabs.
    static const QStringList list{QStringLiteral("general"), QStringLiteral("actions"), QStringLiteral("squeeze"),
                                  QStringLiteral("observe"), QStringLiteral("debug"),   QStringLiteral("ocr")};
    return list;
}

int PreferencesTabs::animationDuration()
{
    return duration();
}

void PreferencesTabs::setAnimationDuration(int milliseconds)
{
    duration() = milliseconds;
}

// addTab calls this while setupInterface is still running, so view() has to return the new tab
// widget by then.
QTabWidget* PreferencesTabs::tabView() const
{
    return qobject_cast<QTabWidget*>(const_cast<PreferencesTabs*>(this)->view());
}

QWidget* PreferencesTabs::makeView()
{
    auto* tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    tabs->setUsesScrollButtons(false);
    return tabs;
}

int PreferencesTabs::addTab(QBViewController* controller, const QString& label, const QString& imageName,
                            const QString& identifier)
{
    QTabWidget* tabs = tabView();
    controller->setParent(this);
    QWidget* page = controller->view();
    Item item;
    item.controller = controller;
    item.label = label;
    item.identifier = identifier;
    // Taken before the page joins the tab widget, whose layout will resize it. This is the size
    // the tab's own setupInterface chose, such as 640 by 260 for the general page.
    item.lastSize = page->size();
    // Appended in the same order as the tabs; inserting a tab elsewhere than at the end would
    // break the shared index.
    m_items.append(item);
    const int index = tabs->addTab(page, imageNamed(imageName), localize(label));
    ++m_tabIndex;
    updatePolicies(tabs->currentIndex());
    return index;
}

void PreferencesTabs::setupInterface(QWidget* view)
{
    auto* tabs = qobject_cast<QTabWidget*>(view);
    m_building = true;
    m_tabIndexGeneral = addTab(create<GeneralTab>(), QB_LOCALIZABLE("General"), QStringLiteral("preferences-system"),
                               QStringLiteral("general"));
    m_tabIndexActions = addTab(create<ActionsTab>(), QB_LOCALIZABLE("Actions"), QStringLiteral("system-run"),
                               QStringLiteral("actions"));
    m_tabIndexSqueeze = addTab(create<SqueezeTab>(), QB_LOCALIZABLE("Compression"), QStringLiteral("package-x-generic"),
                               QStringLiteral("squeeze"));
    m_tabIndexObserve = addTab(create<ObserveTab>(), QB_LOCALIZABLE("Watched Folders"), QStringLiteral("folder"),
                               QStringLiteral("observe"));
    m_tabIndexDebug = addTab(create<DebugTab>(), QB_LOCALIZABLE("Debug"), QStringLiteral("applications-development"),
                             QStringLiteral("debug"));
    m_building = false;
    m_current = tabs->currentIndex();
    // Connected after the first five tabs exist, because adding the first one already changes the
    // current index. That is why m_current is set by hand above.
    connect(tabs, &QTabWidget::currentChanged, this, &PreferencesTabs::tabChanged);
}

void PreferencesTabs::viewDidLoad()
{
    // The signal is connected by now, so this flag keeps tabChanged from resizing the window while
    // the last tab is added.
    m_building = true;
    m_tabIndexOCR = addTab(create<TextRecognitionTab>(), QB_LOCALIZABLE("Text Recognition"), QStringLiteral("OCRTemplate"),
                           QStringLiteral("ocr"));
    m_building = false;
    m_debugObservation = std::make_unique<DebugObservation>();
    // The guarded pointer turns a callback that arrives after this object is gone into a no-op.
    QPointer<PreferencesTabs> self(this);
    m_debugObservation->observation = QBUserDefaults::standard()->observeKey(QStringLiteral("Debug"), [self] {
        if (self)
            self->followDebug();
    });
    // Sets the tab's visibility at the start, without waiting for the default to change.
    followDebug();
}

void PreferencesTabs::viewWillAppear()
{
    // The pages were translated when they loaded; the labels follow the language each time.
    QTabWidget* tabs = tabView();
    for (int i = 0; i < m_items.size() && i < tabs->count(); ++i)
        tabs->setTabText(i, localize(m_items.at(i).label));
}

void PreferencesTabs::followDebug()
{
    QTabWidget* tabs = tabView();
    const bool debug = QBUserDefaults::standard()->boolForKey(QStringLiteral("Debug"));
    // Leaves the Debug tab before hiding it, so that the general page comes next and not whichever
    // neighbour the tab bar would pick.
    if (!debug && tabs->currentIndex() == m_tabIndexDebug)
        tabs->setCurrentIndex(m_tabIndexGeneral);
    tabs->setTabVisible(m_tabIndexDebug, debug);
}

void PreferencesTabs::selectOCR()
{
    tabView()->setCurrentIndex(m_tabIndexOCR);
}

void PreferencesTabs::selectSqueeze()
{
    tabView()->setCurrentIndex(m_tabIndexSqueeze);
}

void PreferencesTabs::selectActions()
{
    tabView()->setCurrentIndex(m_tabIndexActions);
}

bool PreferencesTabs::selectIdentifier(const QString& identifier)
{
    const int index = indexOfIdentifier(identifier);
    if (index < 0)
        return false;
    tabView()->setCurrentIndex(index);
    // Reads the index back, so true means that the tab really is the current one now.
    return tabView()->currentIndex() == index;
}

QString PreferencesTabs::selectedIdentifier() const
{
    const int index = tabView()->currentIndex();
    // The current index is -1 when no tab is selected, which gives an empty identifier.
    return index >= 0 && index < m_items.size() ? m_items.at(index).identifier : QString();
}

QBViewController* PreferencesTabs::controllerAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).controller.data() : nullptr;
}

int PreferencesTabs::indexOfIdentifier(const QString& identifier) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).identifier == identifier)
            return i;
    }
    return -1;
}

std::optional<QSize> PreferencesTabs::recordedSize(int index) const
{
    const auto found = m_tabViewSizes.constFind(index);
    if (found == m_tabViewSizes.constEnd())
        return std::nullopt;
    return *found;
}

void PreferencesTabs::tabChanged(int index)
{
    // The page left keeps the size it had, for the next time it is selected.
    if (m_current >= 0 && m_current < m_items.size() && m_current != index) {
        if (QBViewController* left = m_items.at(m_current).controller; left && left->isViewLoaded())
            m_items[m_current].lastSize = left->view()->size();
    }
    // Updated even while building, so that the next change saves the size of the right page.
    m_current = index;
    if (m_building || index < 0)
        return;
    // The order matters: the size is recorded first, then the other pages stop counting, then the
    // window is resized. Going from General at 640 by 260 to Watched Folders stores 640 by 260 for
    // index 0 and aims for 700 by 400 plus the frame.
    tabViewWillSelect(index);
    updatePolicies(index);
    tabViewDidSelect(index, true);
}

void PreferencesTabs::tabViewWillSelect(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    const Item& item = m_items.at(index);
    // Uses the saved size and not the page's present one, which the tab widget may already have
    // stretched to the old window.
    if (item.controller && item.controller->isViewLoaded())
        m_tabViewSizes.insert(index, item.lastSize);
}

// A stacked widget is as large as its largest page needs. Ignored pages drop out of that
// calculation, so the window can shrink to a small tab after a large one.
void PreferencesTabs::updatePolicies(int current)
{
    QTabWidget* tabs = tabView();
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        page->setSizePolicy(i == current ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred)
                                         : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
    }
}

void PreferencesTabs::tabViewDidSelect(int index, bool animated)
{
    if (index < 0 || index >= m_items.size())
        return;
    QTabWidget* tabs = tabView();
    QWidget* window = tabs->window();
    // The tab view is its own top-level widget here, so there is no surrounding window to title or
    // resize.
    if (window == tabs)
        return;
    window->setWindowTitle(localize(m_items.at(index).label));
    const std::optional<QSize> size = recordedSize(index);
    if (!size)
        return;
    // The window's content is the tab view: the page plus the tab bar and frame around it.
    QSize chrome;
    if (tabs->isVisible() && tabs->currentWidget() && tabs->currentWidget()->isVisible()) {
        const QWidget* stack = tabs->currentWidget()->parentWidget();
        // The page's parent is the stack inside the tab widget. With a tab view of 664 by 300 and
        // a stack of 660 by 262, the surroundings take 4 by 38, so a page of 640 by 230 needs 644
        // by 268.
        chrome = tabs->size() - (stack ? stack->size() : tabs->currentWidget()->size());
    } else {
        // Before the first showing the layout has no real sizes yet, so the tab bar's preferred
        // height stands in for the surroundings.
        chrome = QSize(0, tabs->tabBar()->sizeHint().height());
    }
    const QSize target = (*size + chrome).boundedTo(window->maximumSize());
    // Stops a resize still under way from a quick earlier change; otherwise two animations would
    // set the window's size against each other.
    if (m_animation)
        m_animation->stop();
    const QPoint topLeft = window->pos();
    if (!animated || animationDuration() <= 0 || !window->isVisible()) {
        window->resize(target);
        // Puts a visible window back where it was, so its top left corner stays in place.
        if (placesWindows() && window->isVisible())
            window->move(topLeft);
        return;
    }
    // The window is both target and parent, so the animation cannot outlive it.
    auto* animation = new QPropertyAnimation(window, "size", window);
    animation->setDuration(animationDuration());
    animation->setStartValue(window->size());
    animation->setEndValue(target);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Takes the same three steps as tabChanged, but without a tab change and without animation. The
// size comes from lastSize, which is updated when a tab is left, so resizing the current page by
// hand does not count here.
void PreferencesTabs::fitWindowToCurrentTab()
{
    const int index = tabView()->currentIndex();
    tabViewWillSelect(index);
    updatePolicies(index);
    tabViewDidSelect(index, false);
}
