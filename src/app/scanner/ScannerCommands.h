#pragma once

#include "app/scanner/VelScanViewDelegate.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QBBillvaneLibrary;
class ScannerWindowController;

// The application's scanner commands and the delegate of the scan view: the two commands open
// the one scanner window (plain, or with the detailed settings), and every scanned page goes to
// the open library's import.
//
// Switching between the two commands rebuilds the window for the other mode (after asking when
// a scan runs); the same command again only brings it to the front. The user default
// "ScannerShowFileType" keeps which command opened it last. A window that closes while a scan
// runs goes away once the scanner thread has stopped that scan; the main thread never waits.
class ScannerCommands : public QObject, public VelScanViewDelegate {
    Q_OBJECT
public:
    explicit ScannerCommands(QObject* parent = nullptr);
    ~ScannerCommands() override;

    // The plain scanner window.
    void doImportFromScanner();
    // The scanner window with the detailed settings.
    void doImportFromScannerWithFileMode();

    // The current window (nullptr before the first command and after it closed).
    ScannerWindowController* scannerWindowController() const { return m_scannerWindowController; }

    // The two menu items (made on first request, owned by this object).
    QAction* importFromScannerAction();
    QAction* importFromScannerWithFileModeAction();

    // The library that was active last, asked when no library is current (the start-up's
    // `lastActiveDocument`).
    void setLastActiveDocumentLookup(std::function<std::shared_ptr<QBBillvaneLibrary>()> lookup)
    {
        m_lastActiveDocument = std::move(lookup);
    }

    // Where scans go: the current library, else the last active one, else none.
    std::shared_ptr<QBBillvaneLibrary> scanTarget() const;

    void handleScanData(const QByteArray& data) override;
    bool scannerHasTarget() const override;

signals:
    // A window was made (the tests and the screenshots follow it).
    void scannerWindowMade(ScannerWindowController* controller);

private:
    void showScanner(bool showsFileType);
    void retire(ScannerWindowController* controller);

    QPointer<ScannerWindowController> m_scannerWindowController;
    QPointer<QAction> m_plainAction;
    QPointer<QAction> m_fileModeAction;
    std::function<std::shared_ptr<QBBillvaneLibrary>()> m_lastActiveDocument;
    bool m_tellingNoTarget = false;
};
