#pragma once

#include "app/scanner/VelScanDevice.h"
#include "ui/kit/QBViewController.h"

#include <QList>
#include <QPointer>

#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
class VelScanViewDelegate;

// The scan view: finds the scanners, shows the chosen device's controls, scans on the scanner
// thread and hands every finished page to its delegate on the main thread.
//
// Two modes: the plain one shows the device and Scan and scans in colour from the flatbed at the
// resolution nearest 300 dpi; the detailed one (setShowsFileType) also shows the source, the mode
// and the resolution. busy() is true from the start of a scan until its last page was handed over
// or it was cancelled; scanStopped() then tells that the scanner thread is done with it.
class VelScanViewController : public QBViewController {
    Q_OBJECT
public:
    explicit VelScanViewController(QObject* parent = nullptr);
    ~VelScanViewController() override;

    VelScanViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(VelScanViewDelegate* delegate);

    bool showsFileType() const { return m_showsFileType; }
    // Before the view is made: which mode it is built in.
    void setShowsFileType(bool detailed);

    bool busy() const { return m_busy; }
    // Whether a device is open and no scan runs.
    bool isReady() const;
    // Stops the running scan: pages not yet handed over are dropped. Never waits.
    void cancel();

    // Cancels what runs and closes the device (on the scanner thread, after the scan there
    // ended), so that another view can open it. The view is done with scanning.
    void closeDevice();

    // Starts a scan with the current settings, as the Scan button does.
    void scan();

    // Options set on the device after the view's own, before each scan (a device's own options
    // the view has no control for); and options set between feeder pages once `afterPages`
    // pages were read (the device may refuse them while a batch runs; that is logged).
    void setExtraOptions(const QList<VelScanOption>& options) { m_extraOptions = options; }
    void setOptionsAfterPages(int afterPages, const QList<VelScanOption>& options)
    {
        m_optionsAfterPages.insert(afterPages, options);
    }

    // Rechecks the delegate's target (the Scan button follows it).
    void updateControls();

signals:
    void busyChanged(bool busy);
    // The scanner thread is done with the scan that ended (finished, failed or cancelled).
    void scanStopped();
    // The device list arrived, a device opened or failed to.
    void stateChanged();

protected:
    void setupInterface(QWidget* view) override;
    void viewDidLoad() override;

private:
    struct Session;

    void discover();
    void devicesFound(const QList<VelScanDeviceInfo>& devices, const QString& error);
    void openSelectedDevice();
    void deviceOpened(int generation, bool ok, const QString& error, const VelScanCapabilities& caps);
    void pageArrived(int scanId, const QByteArray& png);
    void scanEnded(int scanId, const VelScanOutcome& outcome);
    void setBusy(bool busy);
    void setStatus(const QString& key, const QString& argument = QString());
    void releaseDevice();
    VelScanSettings currentSettings() const;

    VelScanViewDelegate* m_delegate = nullptr;
    bool m_showsFileType = false;
    bool m_busy = false;
    bool m_searching = false;
    bool m_deviceOpen = false;
    int m_generation = 0;
    int m_scanId = 0;
    bool m_scanCancelled = false;
    int m_pagesHandedOver = 0;
    std::shared_ptr<VelScanDevice> m_device;
    QList<VelScanDeviceInfo> m_devices;
    VelScanCapabilities m_caps;
    QList<VelScanOption> m_extraOptions;
    QMap<int, QList<VelScanOption>> m_optionsAfterPages;
    std::shared_ptr<void> m_cancelToken;

    QPointer<QLabel> m_status;
    QPointer<QComboBox> m_deviceBox;
    QPointer<QLabel> m_deviceLabel;
    QPointer<QWidget> m_details;
    QPointer<QComboBox> m_sourceBox;
    QPointer<QComboBox> m_modeBox;
    QPointer<QComboBox> m_resolutionBox;
    QPointer<QProgressBar> m_progress;
    QPointer<QPushButton> m_scanButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QTimer> m_targetTimer;
};
