#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// An alert shown as a window-modal sheet of a window (application-modal without one); it never
// runs an event loop of its own: the answer arrives through the completion. The answer is 1000
// for the first button (OK), 1001 for the second, and so on; closing it with Escape answers the
// last button when there are several, the first otherwise.
//
// The texts are keys, translated when the alert is shown. Tests install a responder that answers
// at once instead of showing anything.
class QBAlert {
public:
    enum Response {
        // The alert went without any button pressed (its window closed, the program quit), for an
        // alert that asks to tell this apart (answersDismissal).
        abortReturn = -1001,
        firstButtonReturn = 1000,
        secondButtonReturn = 1001,
        thirdButtonReturn = 1002
    };
    enum class Style { Informational, Warning, Critical };

    QString messageText;
    QString informativeText;
    // Shown, untranslated, behind the alert's "Show Details…" button; none when empty.
    QString detailedText;
    // "OK" when empty.
    QStringList buttons;
    Style style = Style::Warning;
    // Without a button pressed the answer is the last button's, as Escape gives; with this set,
    // it is abortReturn (for a question whose every answer is stored, so none may be guessed).
    bool answersDismissal = false;
    // Makes the widget shown below the informative text, when the alert is shown; the alert
    // owns it. Nothing: none.
    std::function<QWidget*()> accessoryView;

    // Shows the alert on `window` and calls `completion` with the answer once the user chose.
    void beginSheetModalForWindow(QWidget* window, std::function<void(int)> completion) const;

    using Responder = std::function<int(const QBAlert& alert)>;
    // Answers every alert at once with the responder's answer; nothing shows alerts again.
    static void setResponder(Responder responder);
};
