#pragma once

#include "ui/kit/QBEditing.h"

#include <QLineEdit>
#include <QPlainTextEdit>

class QBTextFieldDelegate;

// An editable text field. It tells its responder delegate when it gains the focus and when its
// editing ends (Return, Tab, the focus moving away, or forceEndEditing()), and when editing ends
// it shows the text in the canonical form of its "value" binding's transformer ("1,5" becomes
// "1,50 €"), then commits the value through the binding.
class QBTextField : public QLineEdit, public QBEditing {
    Q_OBJECT
public:
    explicit QBTextField(QWidget* parent = nullptr);
    ~QBTextField() override;

    // Held weakly: it must outlive the field or be unset before it goes.
    QBTextFieldDelegate* responderDelegate() const { return m_responderDelegate; }
    void setResponderDelegate(QBTextFieldDelegate* delegate) { m_responderDelegate = delegate; }

    // Ends the edit in progress and commits it; the field keeps the focus (and its delegate hears
    // it resign and become first responder again).
    void commitEditing() override;

    // The action that gives the field the focus.
    Q_INVOKABLE void doBecomeFirstResponder();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // Normalising, will resign, the commit, did resign; once per edit.
    void endEditing();
    // The canonical form of the typed text through the "value" binding's transformer.
    void normalize();

private:
    QBTextFieldDelegate* m_responderDelegate = nullptr;
    bool m_editing = false;
};

// A multi-line text field: Return inserts a line break and editing goes on; Tab and Shift-Tab
// move the focus on. Editing ends (and the "value" binding commits) when the focus moves away or
// with forceEndEditing(). A line edit holds one line only, so this field is a plain-text editor.
class QBTextEditorField : public QPlainTextEdit, public QBEditing {
    Q_OBJECT
public:
    explicit QBTextEditorField(QWidget* parent = nullptr);

    void commitEditing() override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
