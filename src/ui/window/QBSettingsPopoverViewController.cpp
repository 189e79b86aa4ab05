/*
 * Edits an entity's title and notes in a small popup and toggles its archived state.
 * showRelativeTo fills the form from the entity's current values. The title is written back when
 * its field finishes editing; OK runs close, which writes title and notes if they differ and then
 * closes the frame. Closing also deletes the frame, after which the guarded pointers to it and its
 * fields are null.
 */
#include "ui/window/QBSettingsPopoverViewController.h"

#include "model/BaseEntity.h"
#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

QBSettingsPopoverViewController::QBSettingsPopoverViewController(BaseEntity* entity)
    : m_entity(entity)
{
}

QBSettingsPopoverViewController::~QBSettingsPopoverViewController()
{
    // The frame is a child of the anchor widget, not of this controller, so it has to be deleted
    // here. Once a closed frame is gone the pointer is null and delete does nothing.
    delete m_popover.data();
}

void QBSettingsPopoverViewController::showRelativeTo(QWidget* anchor, const QRect& rect)
{
    if (!m_entity)
        return;
    m_popover = new QFrame(anchor, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("settingsPopover"));
    m_popover->setAttribute(Qt::WA_DeleteOnClose);
    m_popover->setFrameShape(QFrame::StyledPanel);
    auto* form = new QFormLayout(m_popover);
    m_title = new QLineEdit(m_entity->title(), m_popover);
    m_title->setObjectName(QStringLiteral("popoverTitle"));
    form->addRow(lc(QStringLiteral("Title")), m_title);
    m_notes = new QPlainTextEdit(m_entity->notes(), m_popover);
    m_notes->setObjectName(QStringLiteral("popoverNotes"));
    m_notes->setFixedHeight(70);
    form->addRow(lc(QStringLiteral("Notes")), m_notes);
    auto* buttons = new QHBoxLayout;
    m_archive = new QPushButton(m_entity->archived().value_or(false) ? lc(QStringLiteral("Unarchive"))
                                                                     : lc(QStringLiteral("Archive")),
                                m_popover);
    m_archive->setObjectName(QStringLiteral("popoverArchive"));
    auto* ok = new QPushButton(lc(QStringLiteral("OK")), m_popover);
    ok->setDefault(true);
    buttons->addWidget(m_archive);
    buttons->addStretch();
    buttons->addWidget(ok);
    form->addRow(buttons);
    BaseEntity* entity = m_entity;
    connect(m_title, &QLineEdit::editingFinished, this, [this, entity] {
        // editingFinished also fires when the field merely loses focus; the comparison avoids
        // writing an unchanged title.
        if (m_title && m_title->text() != entity->title())
            entity->setTitle(m_title->text());
    });
    connect(m_archive, &QPushButton::clicked, this, [this] { doToggleArchive(m_archive); });
    connect(ok, &QPushButton::clicked, this, [this, ok] { doOK(ok); });
    m_popover->adjustSize();
    // Centres the popover on the rectangle's height, which needs the size set by adjustSize. For a
    // rectangle at y 200 with height 20 and a popover 160 high, y is 200 - 80 + 10 = 130, and both
    // have their middle at 210.
    m_popover->move(rect.topRight() + QPoint(4, -m_popover->height() / 2 + rect.height() / 2));
    m_popover->show();
}

void QBSettingsPopoverViewController::close()
{
    if (m_popover) {
        if (m_title && m_title->text() != m_entity->title())
            m_entity->setTitle(m_title->text());
        if (m_notes && m_notes->toPlainText() != m_entity->notes())
            m_entity->setNotes(m_notes->toPlainText());
        m_popover->close();
    }
}

// A missing archived value counts as not archived, so the first toggle sets it to true.
void QBSettingsPopoverViewController::doToggleArchive(QObject* sender)
{
    Q_UNUSED(sender);
    // Toggled in the entity's context and not saved: the library's next save stores it.
    if (m_entity)
        m_entity->setArchived(!m_entity->archived().value_or(false));
    if (m_popover)
        m_popover->close();
}

void QBSettingsPopoverViewController::doOK(QObject* sender)
{
    Q_UNUSED(sender);
    close();
}
