/*
 * Builds a message box from an alert's fields, opens it without blocking and turns the button that
 * ended it into a number for the caller's completion. While a responder is installed no box is
 * made: its number goes to the completion from the event loop instead. The responder and the
 * translator for the details button are shared by the whole process. The alert object itself is
 * not needed once the call has returned.
 */
#include "ui/kit/QBAlert.h"

#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBLocalize.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

namespace {

QBAlert::Responder& responder()
{
    static QBAlert::Responder instance;
    return instance;
}

QMessageBox::Icon iconFor(QBAlert::Style style)
{
    switch (style) {
    case QBAlert::Style::Informational:
        return QMessageBox::Information;
    case QBAlert::Style::Warning:
        return QMessageBox::Warning;
    case QBAlert::Style::Critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}

// The alert's details button is labelled by Qt's own message box; its two texts come from our
// tables like every other text the alert shows.
class DetailsButtonTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    // With no file loaded the base class would call this translator empty, and installTranslator()
    // checks for that.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "QMessageBox") != 0 ||
            (qstrcmp(source, "Show Details...") != 0 && qstrcmp(source, "Hide Details...") != 0))
            return QString();
        // Qt's source text has three dots while our keys have the ellipsis character, so "Show
        // Details..." is looked up as "Show Details…". A null result, given when our tables have
        // no other text, lets Qt ask the next translator.
        QString key = QString::fromLatin1(source);
        key.replace(QStringLiteral("..."), QStringLiteral("…"));
        const QString text = localize(key);
        return text == key ? QString() : text;
    }
};

void installDetailsButtonTexts()
{
    static bool installed = false;
    // Without an application the flag stays unset, so a later alert can still install the
    // translator.
    if (installed || !qApp)
        return;
    installed = true;
    QCoreApplication::installTranslator(new DetailsButtonTexts(qApp));
}

}  // namespace

void QBAlert::setResponder(Responder answer)
{
    responder() = std::move(answer);
}

void QBAlert::beginSheetModalForWindow(QWidget* window, std::function<void(int)> completion) const
{
    velAssertMain();
    if (const Responder& answer = responder()) {
        const int response = answer(*this);
        // Answered like a sheet: after the caller has returned.
        QTimer::singleShot(0, qApp, [completion = std::move(completion), response] {
            if (completion)
                completion(response);
        });
        return;
    }
    QWidget* parent = window ? window->window() : nullptr;
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(iconFor(style));
    box->setText(localize(messageText));
    box->setInformativeText(localize(informativeText));
    if (!detailedText.isEmpty()) {
        // Must come before setDetailedText(), which creates the button and reads its label.
        installDetailsButtonTexts();
        box->setDetailedText(detailedText);
    }
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    const QStringList titles = buttons.isEmpty() ? QStringList{QB_LOCALIZABLE("OK")} : buttons;
    QList<QAbstractButton*> made;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // Three titles get the roles accept, action and reject; a single one is accept, because
        // the first test wins. The box may arrange buttons by role, so the list keeps the order of
        // the titles for the answer.
        const auto role = i == 0 ? QMessageBox::AcceptRole
                                 : (i + 1 == titles.size() ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        made.append(box->addButton(localize(titles.at(i)), role));
    }
    if (accessoryView)
        if (QWidget* accessory = accessoryView()) {
            // Between the texts and the buttons, as wide as the texts.
            auto* grid = qobject_cast<QGridLayout*>(box->layout());
            QDialogButtonBox* buttonBox = box->findChild<QDialogButtonBox*>();
            const int at = grid && buttonBox ? grid->indexOf(buttonBox) : -1;
            if (at >= 0) {
                int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
                // The position has to be read before removeWidget() makes the index stale. The
                // accessory takes the button box's row, leaving column 0 to the icon.
                grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
                grid->removeWidget(buttonBox);
                grid->addWidget(accessory, row, 1, 1, grid->columnCount() - 1);
                grid->addWidget(buttonBox, row + 1, column, rowSpan, columnSpan);
            } else if (grid) {
                grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
            } else {
                accessory->setParent(box);
            }
        }
    box->setDefaultButton(qobject_cast<QPushButton*>(made.first()));
    box->setEscapeButton(made.last());
    // Copied so that the closure does not capture the alert, which may be gone when the box
    // finishes.
    const bool answersDismissal = this->answersDismissal;
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, made, answersDismissal, completion = std::move(completion)](int) {
        // The second button has index 1 and answers 1001. Without a clicked button the index is
        // -1: that gives abortReturn if asked for, else the last button, so 1002 for three
        // buttons.
        int index = int(made.indexOf(box->clickedButton()));
        if (index < 0 && answersDismissal) {
            if (completion)
                completion(abortReturn);
            return;
        }
        if (index < 0)
            index = int(made.size()) - 1;
        if (completion)
            completion(firstButtonReturn + index);
    });
    box->open();
}
