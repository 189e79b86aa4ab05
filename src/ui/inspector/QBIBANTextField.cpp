/*
 * Keeps an IBAN edit open until its text is empty or passes the check, and puts back the earlier
 * placeholder when the edit ends. The field and the combo box share the validator's test and each
 * remember the placeholder at the first focus. Their m_editingStarted flag marks an open edit, so
 * its start and its end are each handled once.
 */
#include "ui/inspector/QBIBANTextField.h"

#include "model/QBIBANTransformer.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QTimer>

bool QBIBANValidator::isAcceptable(const QString& text)
{
    // Text of blanks alone counts as empty and may end the edit.
    if (text.trimmed().isEmpty())
        return true;
    return QBIBANTransformer().reverseTransformedValue(Value(text)).ok();
}

QValidator::State QBIBANValidator::validate(QString& input, int&) const
{
    // Typing goes on whatever the text; only ending the edit needs an acceptable one.
    return isAcceptable(input) ? Acceptable : Intermediate;
}

// --- QBIBANTextField -------------------------------------------------------------------------

QBIBANTextField::QBIBANTextField(QWidget* parent) : QBTextField(parent)
{
    // QLineEdit does not report the end of editing while its validator answers Intermediate, which
    // is what makes Return do nothing.
    setValidator(new QBIBANValidator(this));
    // Connected after the field's own end of editing, so it runs once the value is committed.
    connect(this, &QLineEdit::editingFinished, this, [this] { restorePlaceholder(); });
}

void QBIBANTextField::focusInEvent(QFocusEvent* event)
{
    // The focus can come back in mid-edit, after a popup or a refused end. Reading the placeholder
    // again would then replace the remembered one.
    if (!m_editingStarted) {
        m_oldPlaceholderString = placeholderText();
        m_editingStarted = true;
    }
    QBTextField::focusInEvent(event);
}

void QBIBANTextField::focusOutEvent(QFocusEvent* event)
{
    // Opening a context menu or switching windows takes the focus but does not end the edit.
    const bool ends = event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
    if (ends && !QBIBANValidator::isAcceptable(text())) {
        // The edit cannot end with this text: the field takes the focus back.
        QLineEdit::focusOutEvent(event);
        // Queued because the focus is still moving now. The window is checked when the timer
        // fires, so the field does not pull the focus away from another window.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && window()->isActiveWindow())
                setFocus(Qt::OtherFocusReason);
        });
        return;
    }
    QBTextField::focusOutEvent(event);
    if (ends)
        restorePlaceholder();
}

void QBIBANTextField::commitEditing()
{
    if (!QBIBANValidator::isAcceptable(text()))
        return;
    QBTextField::commitEditing();
    // While the field keeps the focus the edit is still open, so the placeholder is left alone.
    if (!hasFocus())
        restorePlaceholder();
}

void QBIBANTextField::restorePlaceholder()
{
    // Commit, editingFinished and focus loss can all lead here for one edit; only the first may
    // act, or a placeholder set later would be overwritten.
    if (!m_editingStarted)
        return;
    m_editingStarted = false;
    setPlaceholderText(m_oldPlaceholderString);
}

// --- QBIBANComboBox --------------------------------------------------------------------------

QBIBANComboBox::QBIBANComboBox(QWidget* parent) : QComboBox(parent)
{
    // Must come first: lineEdit() is null until the box is editable.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setValidator(new QBIBANValidator(this));
    // Focus events can reach the box or its line edit, so both are watched, and the flag keeps the
    // pair from counting as two edits.
    installEventFilter(this);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // Return and the later focus loss both report an end, but the signal goes out once for
        // each edit.
        if (!m_editingStarted)
            return;
        m_editingStarted = false;
        lineEdit()->setPlaceholderText(m_oldPlaceholderString);
        emit ibanEditingFinished(lineEdit()->text());
    });
}

QString QBIBANComboBox::placeholderText() const { return lineEdit()->placeholderText(); }

void QBIBANComboBox::setPlaceholderText(const QString& text) { lineEdit()->setPlaceholderText(text); }

bool QBIBANComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit() || watched == this) {
        if (event->type() == QEvent::FocusIn && !m_editingStarted) {
            m_oldPlaceholderString = lineEdit()->placeholderText();
            m_editingStarted = true;
        } else if (event->type() == QEvent::FocusOut) {
            auto* focus = static_cast<QFocusEvent*>(event);
            const bool ends = focus->reason() != Qt::PopupFocusReason && focus->reason() != Qt::ActiveWindowFocusReason;
            if (ends && !QBIBANValidator::isAcceptable(lineEdit()->text())) {
                QTimer::singleShot(0, this, [this] {
                    if (isVisible() && window()->isActiveWindow())
                        setFocus(Qt::OtherFocusReason);
                });
            }
        }
    }
    return QComboBox::eventFilter(watched, event);
}
