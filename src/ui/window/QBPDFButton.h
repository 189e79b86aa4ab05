#pragma once

// A found-value overlay on the PDF pane: a small rounded frame over a value of the page, which
// tells the detail pane when the pointer enters and leaves it and when it is clicked. It counts
// one entry until its exit, whichever of the platform or the pane reported the entry.

#include "import/analyze/QBFoundDate.h"
#include "import/analyze/QBFoundNumber.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>

#include <memory>

class QBPDFDetailViewController;

// The value an overlay stands for: a found amount, a found date or an IBAN text. Two elements
// are the same when they come from the same overlay.
struct QBPDFElement {
    enum class Kind { none, amount, date, iban };
    Kind kind = Kind::none;
    std::shared_ptr<const QBFoundNumber> number;
    std::shared_ptr<const QBFoundDate> date;
    QString iban;
    quint64 serial = 0;

    bool isNull() const { return kind == Kind::none; }
    bool operator==(const QBPDFElement& other) const { return kind == other.kind && serial == other.serial; }
};

class QBPDFButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit QBPDFButton(QWidget* parent = nullptr);
    ~QBPDFButton() override;

    QBPDFDetailViewController* delegate() const;
    void setDelegate(QBPDFDetailViewController* delegate);
    const QBPDFElement& representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QBPDFElement& element) { m_representedObject = element; }

    // Layer look: corner radius, border width and colour, fill.
    double cornerRadius = 3;
    double borderWidth = 0;
    QColor borderColor;
    QColor backgroundColor;
    // Whether the value is already in the document (framed).
    bool applied = false;
    // The page the overlay lies on.
    int page = 0;

    // Whether the pointer counts as inside (entered, not yet exited).
    bool isInside() const { return m_inside; }
    // The entry and exit, from the platform's events or from the pane.
    void pointerEntered();
    void pointerExited();
    // The action: hands the value to the delegate's didClick.
    void handleClick();
    // Drops the delegate and the value; no further report reaches anyone.
    void detach();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointer<QBPDFDetailViewController> m_delegate;
    QBPDFElement m_representedObject;
    bool m_inside = false;
};
