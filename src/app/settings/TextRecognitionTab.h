#pragma once

// Text recognition: the language of the installed recognition data, the accurate level and the
// language correction, and the help page. Without any installed language it says so instead.

#include "app/settings/BaseTab.h"

#include <QPointer>
#include <QStringList>

#include "app/settings/QBValuePopUp.h"
#include <QPushButton>
#include <QStackedWidget>

class TextRecognitionTab : public BaseTab {
    Q_OBJECT
public:
    // The language codes with recognition data in the folder, sorted ("osd" and "equ" are no
    // languages).
    static QStringList installedLanguages(const QString& dataPath);

    QBValuePopUp* languagesButton() const { return m_languagesButton; }
    QWidget* notAvailable() const { return m_notAvailable; }
    QStackedWidget* tabView() const { return m_tabView; }
    QPushButton* helpButton() const { return m_helpButton; }

    Q_INVOKABLE void doOpenHelp(QObject* sender = nullptr);

protected:
    void setupInterface(QWidget* view) override;
    void viewWillAppear() override;

private:
    void fillLanguages();

    QPointer<QBValuePopUp> m_languagesButton;
    QPointer<QWidget> m_notAvailable;
    QPointer<QStackedWidget> m_tabView;
    QPointer<QWidget> m_controls;
    QPointer<QPushButton> m_helpButton;
};
