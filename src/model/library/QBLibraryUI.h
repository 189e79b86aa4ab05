#pragma once

#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QBBillvaneLibraryBase;

// What the library asks of its windows and alerts. The window subsystem installs its own at
// start-up; the plain one has no windows: it shows nothing, answers every question with "no
// answer" (so nothing is done that needs the user's consent) and, once a library is shown,
// starts its imports at once since there is no main view to wait for.
//
// Questions are asked on the main thread and answered through a completion, also on the main
// thread: the window shows a sheet and answers when the user has chosen, the plain one answers
// before the call returns. Callers do what follows the answer in the completion, never after the
// call.
class QBLibraryUI {
public:
    virtual ~QBLibraryUI();

    // Shows the error's message in an application-modal alert.
    virtual void presentError(const Error& error);
    // Asks in an alert; `completion` gets the index of the chosen button (0 is the first), or -1
    // when nobody answered.
    virtual void runAlert(const QString& message, const QString& informative, const QStringList& buttons,
                          std::function<void(int)> completion);
    // The plain one's answer: -1, at once.
    int runAlert(const QString& message, const QString& informative, const QStringList& buttons);

    // Makes the library's window; the window's main view starts the imports (kickOffImports)
    // once it is shown.
    virtual void makeWindowControllers(QBBillvaneLibraryBase& library);
    // Lets the views let go of the library; its windows go away.
    virtual void closeWindows(QBBillvaneLibraryBase& library);
    // Commits the field being edited in the library's window.
    virtual void forceEndEditing(QBBillvaneLibraryBase& library);
    // The first read of the library has finished: the loading overlay goes.
    virtual void finishLoading(QBBillvaneLibraryBase& library);
    // Makes the library settings window once and brings it to the front.
    virtual void showSettingsWindow(QBBillvaneLibraryBase& library);
    virtual void closeSettingsWindow(QBBillvaneLibraryBase& library);
    // Lets the user choose files and folders to import; `completion` gets them, or nothing when
    // cancelled.
    virtual void chooseFilesToImport(QBBillvaneLibraryBase& library,
                                     std::function<void(std::optional<QStringList>)> completion);
    // The plain one's answer: nothing, at once.
    std::optional<QStringList> chooseFilesToImport(QBBillvaneLibraryBase& library);
    // Opens a web page in the browser.
    virtual void openUrl(const QUrl& url);

    static QBLibraryUI& shared();
    // nullptr puts the plain one back.
    static void setShared(std::shared_ptr<QBLibraryUI> ui);
};
