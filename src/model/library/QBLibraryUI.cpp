/*
 * Provides the windowless interface and holds the one currently installed. Notifications are
 * ignored and questions are answered at once with "no answer", so code waiting on a completion
 * still goes on. Showing a library starts its imports directly.
 */
#include "model/library/QBLibraryUI.h"

#include "model/library/QBBillvaneLibraryBase.h"
#include "model/library/QBImport.h"

#include <mutex>

namespace {

// Guards the installed pointer only; calls made on the interface run outside it.
std::mutex uiMutex;

// Built on first use, so shared() has an interface to return even before one is installed. Callers
// must hold uiMutex.
std::shared_ptr<QBLibraryUI>& installed()
{
    static std::shared_ptr<QBLibraryUI> ui = std::make_shared<QBLibraryUI>();
    return ui;
}

}  // namespace

QBLibraryUI::~QBLibraryUI() = default;

void QBLibraryUI::presentError(const Error& error)
{
    Q_UNUSED(error);
}

void QBLibraryUI::runAlert(const QString& message, const QString& informative, const QStringList& buttons,
                           std::function<void(int)> completion)
{
    // Picks the overload without a completion, which returns -1; the completion has therefore run
    // by the time this returns.
    const int answer = runAlert(message, informative, buttons);
    if (completion)
        completion(answer);
}

int QBLibraryUI::runAlert(const QString& message, const QString& informative, const QStringList& buttons)
{
    Q_UNUSED(message);
    Q_UNUSED(informative);
    Q_UNUSED(buttons);
    return -1;
}

void QBLibraryUI::makeWindowControllers(QBBillvaneLibraryBase& library)
{
    // A library without an import controller is skipped; for one that has it, this call resumes
    // the suspended queue.
    if (QBImport* import = library.import())
        import->kickOffImports();
}

void QBLibraryUI::closeWindows(QBBillvaneLibraryBase& library)
{
    Q_UNUSED(library);
}

void QBLibraryUI::forceEndEditing(QBBillvaneLibraryBase& library)
{
    Q_UNUSED(library);
}

void QBLibraryUI::finishLoading(QBBillvaneLibraryBase& library)
{
    Q_UNUSED(library);
}

void QBLibraryUI::showSettingsWindow(QBBillvaneLibraryBase& library)
{
    Q_UNUSED(library);
}

void QBLibraryUI::closeSettingsWindow(QBBillvaneLibraryBase& library)
{
    Q_UNUSED(library);
}

void QBLibraryUI::chooseFilesToImport(QBBillvaneLibraryBase& library,
                                      std::function<void(std::optional<QStringList>)> completion)
{
    // The chosen value is always nothing here, which callers receive just as they would a
    // cancelled dialog.
    std::optional<QStringList> chosen = chooseFilesToImport(library);
    if (completion)
        completion(std::move(chosen));
}

std::optional<QStringList> QBLibraryUI::chooseFilesToImport(QBBillvaneLibraryBase& library)
{
    Q_UNUSED(library);
    return std::nullopt;
}

void QBLibraryUI::openUrl(const QUrl& url)
{
    Q_UNUSED(url);
}

QBLibraryUI& QBLibraryUI::shared()
{
    std::lock_guard lock(uiMutex);
    // Installed once at start-up (tests install theirs for their scope); the reference stays valid
    // while it is installed.
    return *installed();
}

void QBLibraryUI::setShared(std::shared_ptr<QBLibraryUI> ui)
{
    std::lock_guard lock(uiMutex);
    // Null installs a fresh plain interface, so the pointer that shared() dereferences is never
    // null.
    installed() = ui ? std::move(ui) : std::make_shared<QBLibraryUI>();
}
