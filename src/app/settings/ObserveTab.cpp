/*
 * Switches the page between a hint and a folders pane, depending on whether a library is open.
 * refreshPane runs each time the view is about to appear and makes the pane when needed;
 * libraryWillClose removes it and brings the hint back.
 */
#include "app/settings/ObserveTab.h"

#include "model/library/QBBillvaneLibrary.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"

#include <QBoxLayout>
#include <QLabel>

void ObserveTab::setupInterface(QWidget* view)
{
    view->resize(700, 400);
    QBoxLayout* column = columnOn(view);
    m_hint = new QLabel(QB_LOCALIZABLE("Open a library to choose the folders it watches."), view);
    m_hint->setObjectName(QStringLiteral("noLibraryHint"));
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    column->addWidget(m_hint, 1);
    m_container = new QBView(view);
    m_container->setObjectName(QStringLiteral("foldersContainer"));
    column->addWidget(m_container, 1);
    m_container->hide();
}

void ObserveTab::viewWillAppear()
{
    refreshPane();
}

void ObserveTab::refreshPane()
{
    if (!m_container)
        return;
    QBBillvaneLibrary* open = library();
    // An existing pane is kept and stays tied to the library it was made for, so libraryWillClose
    // has to run before another library gets its own.
    if (open && !m_pane) {
        m_pane = QBClassRegistry::create(QStringLiteral("QBSettingsTrackedFolders"));
        if (m_pane) {
            m_pane->setParent(this);
            m_pane->setRepresentedObject(QVariant::fromValue<QObject*>(open));
        }
    }
    if (!open && m_pane)
        libraryWillClose();
    const bool shown = m_pane != nullptr;
    if (shown)
        m_container->setViewController(m_pane);
    m_container->setVisible(shown);
    m_hint->setVisible(!shown);
}

void ObserveTab::libraryWillClose()
{
    if (m_container)
        m_container->setViewController(nullptr);
    // The container let go of the pane above, before it is deleted. The QPointer then becomes null
    // by itself, and deleting a null pointer does nothing.
    delete m_pane.data();
    if (m_container)
        m_container->hide();
    if (m_hint)
        m_hint->show();
}
