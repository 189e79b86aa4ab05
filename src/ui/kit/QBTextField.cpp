/*
 * Tracks one edit at a time through m_editing and ends it in endEditing(), whichever of Return, a
 * focus change or commitEditing() comes first. Ending an edit rewrites the text in canonical form,
 * then commits it through the "value" binding between the delegate's two resign calls. The
 * multi-line field has no such state: it commits directly when the focus leaves or when asked to.
 */
#include "ui/kit/QBTextField.h"

#include "model/QBValueTransformer.h"
#include "platform/foundation/VelLog.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBTextFieldDelegate.h"

#include <QFocusEvent>

#include <exception>

QBTextField::QBTextField(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::editingFinished, this, [this] {
        // QLineEdit also emits this while losing the focus, after focusOutEvent() has already
        // ended the edit; the flag keeps that from committing twice.
        if (m_editing)
            endEditing();
    });
    // After Return the field still has the focus but no open edit, so the next keystroke starts
    // one. Text set by code does not emit textEdited and starts none.
    connect(this, &QLineEdit::textEdited, this, [this] { m_editing = true; });
}

QBTextField::~QBTextField()
{
    m_responderDelegate = nullptr;
}

void QBTextField::doBecomeFirstResponder()
{
    setFocus(Qt::OtherFocusReason);
}

void QBTextField::focusInEvent(QFocusEvent* event)
{
    if (m_responderDelegate)
        m_responderDelegate->textFieldWillBecomeFirstResponder(this);
    QLineEdit::focusInEvent(event);
    m_editing = true;
    if (m_responderDelegate)
        m_responderDelegate->textFieldDidBecomeFirstResponder(this);
}

void QBTextField::focusOutEvent(QFocusEvent* event)
{
    // A popup (the context menu) or another window taking the focus does not end the edit.
    const bool ends = event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
    if (ends && m_editing)
        endEditing();
    QLineEdit::focusOutEvent(event);
}

void QBTextField::commitEditing()
{
    if (!m_editing)
        m_editing = true;
    // Runs even when no edit was open, so an explicit request still normalises, notifies and
    // commits.
    endEditing();
    if (hasFocus()) {
        // The focus stays: the field is first responder again, as after a round trip.
        if (m_responderDelegate)
            m_responderDelegate->textFieldWillBecomeFirstResponder(this);
        m_editing = true;
        if (m_responderDelegate)
            m_responderDelegate->textFieldDidBecomeFirstResponder(this);
    }
}

void QBTextField::endEditing()
{
    // Cleared first, so that a delegate or binding that moves the focus during the steps below
    // does not end the same edit again.
    m_editing = false;
    // Comes before the commit, so the binding reads the canonical text.
    normalize();
    if (m_responderDelegate)
        m_responderDelegate->textFieldWillResignFirstResponder(this);
    QBBinding::commit(this, QStringLiteral("value"));
    if (m_responderDelegate)
        m_responderDelegate->textFieldDidResignFirstResponder(this);
}

void QBTextField::normalize()
{
    try {
        const std::optional<QBBindingInfo> info = QBBinding::infoForBinding(this, QStringLiteral("value"));
        if (!info || !info->valueTransformer)
            return;
        const QBValueTransformer& transformer = *info->valueTransformer;
        const Result<Value> model = transformer.reverseTransformedValue(Value(text()));
        // Text the transformer cannot read is replaced by its form of a default Value.
        const Value shown = transformer.transformedValue(model ? model.value() : Value());
        const QVariant display = QBBinding::toVariant(shown);
        const QString canonical = display.isValid() ? display.toString() : QString();
        if (canonical != text()) {
            // setText() resets the modified flag, so it is saved and put back around the rewrite.
            const bool modified = isModified();
            setText(canonical);
            setModified(modified);
        }
    } catch (const std::exception& exception) {
        VelLog::sharedObject()->logFatal(exception, __FILE__, __func__, __LINE__, QString());
    }
}

QBTextEditorField::QBTextEditorField(QWidget* parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
}

void QBTextEditorField::commitEditing()
{
    QBBinding::commit(this, QStringLiteral("value"));
}

void QBTextEditorField::focusOutEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        commitEditing();
    QPlainTextEdit::focusOutEvent(event);
}
