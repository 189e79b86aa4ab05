#pragma once

#include <QList>
#include <QUrl>

#include <memory>

// What the library asks of the application delegate. The application installs its delegate; the
// plain one has no first-launch window and opens a library folder (the last URL given) through
// the shared library controller.
class QBAppDelegateServices {
public:
    virtual ~QBAppDelegateServices();

    // Hides the first-launch window.
    virtual void closeChooseLibraryWindow() {}
    // Handles the URLs as the application does when asked to open them.
    virtual void openURLs(const QList<QUrl>& urls);

    static QBAppDelegateServices& shared();
    // nullptr puts the plain one back.
    static void setShared(std::shared_ptr<QBAppDelegateServices> delegate);
};
