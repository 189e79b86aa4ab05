#pragma once

#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QBBillvaneLibraryBase;

// What the library asks of its windows and alerts. The window subsystem installs its own at
// start-up; the plain one has no windows: it shows nothing, answers every question with "no
// answer" (so nothing is done that needs the user's consent) and, once a library is shown,
// starts its imports at once since there is no main view to wait for.
class QBLibraryUI {
public:
    virtual ~QBLibraryUI();

    // Shows the error's message in an application-modal alert.
    virtual void presentError(const Error& error);
    // Asks in a modal alert; answers the index of the chosen button (0 is the first), or -1 when
    // nobody answered.
    virtual int runAlert(const QString& message, const QString& informative, const QStringList& buttons);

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
    // The files and folders chosen to import; nothing when cancelled.
    virtual std::optional<QStringList> chooseFilesToImport(QBBillvaneLibraryBase& library);
    // Opens a web page in the browser.
    virtual void openUrl(const QUrl& url);

    static QBLibraryUI& shared();
    // nullptr puts the plain one back.
    static void setShared(std::shared_ptr<QBLibraryUI> ui);
};
