#pragma once

// The library's exporter in the windowed program: the options sheet on the library's window, then
// the save dialog, then the run on a worker behind a busy window that shows the progress and can
// cancel; at the end one alert names whatever could not be written.
//
// installExportRun() makes it every library's exporter (installExportInterface() calls it).

#include "model/library/QBExport.h"

#include "export/ExportRun.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QBExportController;
#include <QProgressDialog>
struct ExportJobProgress;

class QBExportUI : public QBExport {
public:
    QBExportUI();
    ~QBExportUI() override;

    // Shows the options sheet on the window (nullptr: the library's own) and, when started,
    // the save dialog; always true.
    bool exportForPositions(const QList<DocumentEntity*>& documents, QObject* parentWindow = nullptr) override;

    // The run of the documents into `target` (a folder, or with `zip` a ZIP archive) behind a busy
    // window on `parent`; `finished` (if any) gets the outcome on the main thread.
    void exportForPositions(const QList<DocumentEntity*>& documents, const QString& target, bool zip, QWidget* parent,
                            std::function<void(const ExportOutcome&)> finished = {});

    // The options sheet, made on first use.
    QBExportController* controller();

    // The window a sheet of this library goes on: the given one's window, else the library's.
    QWidget* windowFor(QObject* parentWindow) const;

    // The suggested name of the save dialog.
    static QString suggestedName(bool zip);

    // Whether a run is going on (the busy window is up).
    bool isRunning() const { return m_running; }
    QProgressDialog* busyWindow() const { return m_busy; }

protected:
    // Asks for the target: a save dialog on `parent`; `completion` gets the chosen path, or
    // nothing when cancelled.
    virtual void chooseTarget(QWidget* parent, bool zip, std::function<void(std::optional<QString>)> completion);

private:
    void finish(const ExportOutcome& outcome, QWidget* parent, const std::function<void(const ExportOutcome&)>& finished);

    std::unique_ptr<QBExportController> m_controller;
    QPointer<QProgressDialog> m_busy;
    std::shared_ptr<ExportJobProgress> m_progress;
    bool m_running = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Makes QBExportUI the exporter of every library opened from now on, and the token preview a
// transformer the bindings find by name. The export's paper comes from the print system's
// catalogue, which installExportInterface() installs.
void installExportRun();
