#pragma once

// The library's windows and alerts in the windowed program: each open library gets its window,
// questions are sheets on it, the import panel is the kit's open panel.

#include "model/library/QBLibraryUI.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QMainWindow;

class QBBillvaneWindowController;

class QBLibraryWindowUI : public QBLibraryUI {
public:
    QBLibraryWindowUI();
    ~QBLibraryWindowUI() override;

    void presentError(const Error& error) override;
    void runAlert(const QString& message, const QString& informative, const QStringList& buttons,
                  std::function<void(int)> completion) override;
    void makeWindowControllers(QBBillvaneLibraryBase& library) override;
    void closeWindows(QBBillvaneLibraryBase& library) override;
    void forceEndEditing(QBBillvaneLibraryBase& library) override;
    void finishLoading(QBBillvaneLibraryBase& library) override;
    void chooseFilesToImport(QBBillvaneLibraryBase& library,
                             std::function<void(std::optional<QStringList>)> completion) override;
    void openUrl(const QUrl& url) override;

    // The library's window controller, or nullptr.
    QBBillvaneWindowController* controllerOf(const QBBillvaneLibraryBase* library) const;
    // The front library window, or nullptr.
    QWidget* frontWindow() const;
    // Called with each new library window before it shows (the application gives it its menus).
    using WindowHook = std::function<void(QMainWindow* window)>;
    void setWindowHook(WindowHook hook) { m_windowHook = std::move(hook); }

private:
    WindowHook m_windowHook;
    QHash<const QBBillvaneLibraryBase*, QPointer<QBBillvaneWindowController>> m_controllers;
};

// Makes the library window the program's face (QBLibraryUI::setShared); answers the one installed.
std::shared_ptr<QBLibraryWindowUI> installLibraryWindowUI();
