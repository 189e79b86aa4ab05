#pragma once

// The empty state: a main text, a smaller line below it and a button that opens the help page's
// section on importing. Shown while the library has no documents, and when the listed node has
// none.

#include "ui/kit/QBViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

class QBPlaceholderViewController : public QBViewController {
    Q_OBJECT
public:
    QBPlaceholderViewController();
    ~QBPlaceholderViewController() override;

    QLabel* textField() const { return m_textField; }
    QLabel* sublineTextField() const { return m_sublineTextField; }
    QPushButton* helpButton() const { return m_helpButton; }

    // The help page on importing: the help address (a setting) with path "/help", query
    // "ref=vanteo" and fragment "import"; nothing without an address.
    static QUrl helpPageUrl();
    Q_INVOKABLE void doOpenHelpPage(QObject* sender = nullptr);

protected:
    QWidget* makeView() override;
    void viewWillAppear() override;

private:
    QPointer<QLabel> m_textField;
    QPointer<QLabel> m_sublineTextField;
    QPointer<QPushButton> m_helpButton;
};
