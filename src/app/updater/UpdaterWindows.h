#pragma once

// The updater's windows: the consent question and the results as alerts, the progress and the
// new version as sheets of the window the updater found. Notes are shown as plain text.

#include "app/updater/Updater.h"

#include <QPointer>

class QDialog;

class UpdaterWindows : public UpdaterPresenter {
public:
    UpdaterWindows() = default;
    ~UpdaterWindows() override;

    void askConsent(QWidget* window, const QString& host, std::function<void(std::optional<bool>)> done) override;
    void showProgress(QWidget* window) override;
    void hideProgress() override;
    void showResult(QWidget* window, UpdateOutcome outcome, const UpdateInfo& info, std::function<void()> done) override;

    // The sheet that tells of a new version; "Open Download Page" opens `info.page` through
    // the desktop's opener. Shown with open(); deletes itself when closed.
    static QDialog* makeNewVersionSheet(QWidget* window, const UpdateInfo& info, std::function<void()> done);
    static QDialog* makeProgressSheet(QWidget* window);

    // Opens the page (https only); tests replace the opener.
    using Opener = std::function<bool(const QUrl&)>;
    static void setOpener(Opener opener);

private:
    QPointer<QDialog> m_progress;
};
