#pragma once
#include "ui/kit/QBTextField.h"

#include <QComboBox>
#include <QValidator>

// Whether a typed IBAN may end editing: an empty text always may; any other text when the IBAN
// check accepts it (QBIBANTransformer's reverse, so the field and the stored value agree).
class QBIBANValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    static bool isAcceptable(const QString& text);
    State validate(QString& input, int& pos) const override;
};

// An IBAN field. A text the IBAN check refuses keeps the field in editing: Return does nothing,
// the focus stays, and nothing is committed. An empty field ends editing. When editing ends the
// placeholder is the one the field had when editing began, whatever code set meanwhile.
class QBIBANTextField : public QBTextField {
    Q_OBJECT
public:
    explicit QBIBANTextField(QWidget* parent = nullptr);
    // The placeholder the field had when it last became first responder.
    QString oldPlaceholderString() const { return m_oldPlaceholderString; }
    void commitEditing() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restorePlaceholder();
    QString m_oldPlaceholderString;
    bool m_editingStarted = false;
};

// The same rules for an editable combo box of IBANs.
class QBIBANComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit QBIBANComboBox(QWidget* parent = nullptr);
    QString oldPlaceholderString() const { return m_oldPlaceholderString; }
    QString placeholderText() const;
    void setPlaceholderText(const QString& text);

signals:
    // Editing ended with an acceptable text.
    void ibanEditingFinished(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_oldPlaceholderString;
    bool m_editingStarted = false;
};
