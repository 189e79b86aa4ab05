#pragma once

// The settings popover of a contact, category or tag row: its title and notes, edited in place
// (each committed field is one undo step), and the archive toggle, which closes the popover and
// leaves the change for the library's next save.

#include "ui/kit/QBViewController.h"

#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

class BaseEntity;

class QBSettingsPopoverViewController : public QBViewController {
    Q_OBJECT
public:
    explicit QBSettingsPopoverViewController(BaseEntity* entity);
    ~QBSettingsPopoverViewController() override;

    BaseEntity* entity() const { return m_entity; }
    // Shows the popover beside the rectangle (global coordinates) of the widget.
    void showRelativeTo(QWidget* anchor, const QRect& rect);
    QFrame* popover() const { return m_popover; }
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* notesField() const { return m_notes; }
    QPushButton* archiveButton() const { return m_archive; }

    Q_INVOKABLE void doToggleArchive(QObject* sender = nullptr);
    Q_INVOKABLE void doOK(QObject* sender = nullptr);

private:
    void close();

    BaseEntity* m_entity;
    QPointer<QFrame> m_popover;
    QPointer<QLineEdit> m_title;
    QPointer<QPlainTextEdit> m_notes;
    QPointer<QPushButton> m_archive;
};
