/*
 * Drives the scan view: it searches for devices, opens the selected one, fills the option boxes
 * from its capabilities and runs a scan batch. Device work is posted to VelScanThread, and the
 * results come back through onMain(), so widgets and members are touched on the main thread only.
 * Because answers can arrive late, opening is tagged with m_generation and scanning with m_scanId,
 * and a result with an old number is ignored. The flags m_deviceOpen, m_busy, m_searching and
 * m_scanCancelled describe the current state, and updateControls() derives the enabled widgets
 * from them.
 */
#include "app/scanner/VelScanViewController.h"

#include "app/scanner/VelScanThread.h"
#include "app/scanner/VelScanViewDelegate.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLog.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Runs `call` on the main thread after what was posted before it.
template <typename F>
void onMain(F call)
{
    // Queued on the application object, not the controller, so the call still runs after the
    // controller is gone; callers therefore capture a QPointer and test it inside. Calls from the
    // scanner thread arrive in order, which is why the pages of a batch are handled before its
    // end.
    QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
}

QString modeTitle(const QString& mode)
{
    // Only the whole name is matched, ignoring case. A name such as "24bit Color" is shown as it
    // is, though the default selection still recognises it as colour.
    if (mode.compare(QStringLiteral("Color"), Qt::CaseInsensitive) == 0)
        return localize(QB_LOCALIZABLE("Color"));
    if (mode.compare(QStringLiteral("Gray"), Qt::CaseInsensitive) == 0)
        return localize(QB_LOCALIZABLE("Gray"));
    if (mode.compare(QStringLiteral("Lineart"), Qt::CaseInsensitive) == 0)
        return localize(QB_LOCALIZABLE("Line art"));
    return mode;
}

QString sourceTitle(const QString& source)
{
    if (source.compare(QStringLiteral("Flatbed"), Qt::CaseInsensitive) == 0)
        return localize(QB_LOCALIZABLE("Flatbed"));
    // Just the visible title changes; the item's data keeps the device's own source name, which is
    // what goes back to it.
    if (velScanIsFeederSource(source))
        return localize(QB_LOCALIZABLE("Document feeder"));
    return source;
}

QString deviceTitle(const VelScanDeviceInfo& device)
{
    QStringList parts;
    for (const QString& part : {device.vendor, device.model}) {
        if (!part.trimmed().isEmpty())
            parts.append(part.trimmed());
    }
    // A blank vendor with the model " X1 " gives "X1"; if both are blank, the device name keeps
    // the entry from being empty.
    return parts.isEmpty() ? device.name : parts.join(u' ');
}

QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Device texts come from the network: never rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

VelScanViewController::VelScanViewController(QObject* parent) : QBViewController(parent) {}

VelScanViewController::~VelScanViewController()
{
    releaseDevice();
}

void VelScanViewController::releaseDevice()
{
    // May be called repeatedly: with no device there is nothing to cancel or close.
    if (!m_device)
        return;
    // Cancelling comes first because the close waits in the queue behind a running scan, which
    // would otherwise have to finish its batch.
    m_device->cancel();
    // Closed on the scanner thread, after whatever still uses it there.
    VelScanThread::shared().post([device = std::move(m_device)] { device->close(); });
    m_device.reset();
    // The thread holds cancellers weakly, so dropping the token is what unregisters this one.
    m_cancelToken.reset();
}

void VelScanViewController::closeDevice()
{
    // Has to happen while m_device is still set. The view stays busy until scanEnded() arrives,
    // since m_scanId is left unchanged and that call is still accepted.
    if (m_busy)
        cancel();
    releaseDevice();
    m_deviceOpen = false;
    // Makes the answer of an open still under way stale; otherwise deviceOpened() would mark a
    // released device as open.
    ++m_generation;
    updateControls();
}

void VelScanViewController::setDelegate(VelScanViewDelegate* delegate)
{
    m_delegate = delegate;
    updateControls();
}

void VelScanViewController::setShowsFileType(bool detailed)
{
    // Also decides where currentSettings() takes its values from: the boxes when set, fixed
    // defaults when not. Before the view exists only the flag is stored, and setupInterface()
    // applies it.
    m_showsFileType = detailed;
    if (m_details)
        m_details->setVisible(detailed);
}

bool VelScanViewController::isReady() const
{
    // Says nothing about the delegate's target; scan() and updateControls() check that separately.
    return m_deviceOpen && !m_busy;
}

void VelScanViewController::setupInterface(QWidget* view)
{
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 16, 16, 16);

    m_status = plainLabel(view);
    m_status->setObjectName(QStringLiteral("scanStatus"));
    layout->addWidget(m_status);

    auto* form = new QFormLayout;
    m_deviceBox = new QComboBox(view);
    m_deviceBox->setObjectName(QStringLiteral("scanDevice"));
    m_deviceBox->setAccessibleName(QB_LOCALIZABLE("Scanner"));
    m_deviceBox->setMinimumContentsLength(24);
    form->addRow(QB_LOCALIZABLE("Scanner:"), m_deviceBox);
    m_deviceLabel = plainLabel(view);
    m_deviceLabel->setObjectName(QStringLiteral("scanDeviceInfo"));
    form->addRow(QString(), m_deviceLabel);
    layout->addLayout(form);

    m_details = new QWidget(view);
    m_details->setObjectName(QStringLiteral("scanDetails"));
    auto* details = new QFormLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    m_sourceBox = new QComboBox(m_details);
    m_sourceBox->setObjectName(QStringLiteral("scanSource"));
    m_sourceBox->setAccessibleName(QB_LOCALIZABLE("Source"));
    details->addRow(QB_LOCALIZABLE("Source:"), m_sourceBox);
    m_modeBox = new QComboBox(m_details);
    m_modeBox->setObjectName(QStringLiteral("scanMode"));
    m_modeBox->setAccessibleName(QB_LOCALIZABLE("Mode"));
    details->addRow(QB_LOCALIZABLE("Mode:"), m_modeBox);
    m_resolutionBox = new QComboBox(m_details);
    m_resolutionBox->setObjectName(QStringLiteral("scanResolution"));
    m_resolutionBox->setAccessibleName(QB_LOCALIZABLE("Resolution"));
    details->addRow(QB_LOCALIZABLE("Resolution:"), m_resolutionBox);
    m_details->setVisible(m_showsFileType);
    layout->addWidget(m_details);

    layout->addStretch(1);
    m_progress = new QProgressBar(view);
    m_progress->setObjectName(QStringLiteral("scanProgress"));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    layout->addWidget(m_progress);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(QB_LOCALIZABLE("Cancel"), view);
    m_cancelButton->setObjectName(QStringLiteral("scanCancel"));
    buttons->addWidget(m_cancelButton);
    m_scanButton = new QPushButton(QB_LOCALIZABLE("Scan"), view);
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_scanButton->setDefault(true);
    buttons->addWidget(m_scanButton);
    layout->addLayout(buttons);

    connect(m_scanButton, &QPushButton::clicked, this, &VelScanViewController::scan);
    connect(m_cancelButton, &QPushButton::clicked, this, &VelScanViewController::cancel);
    // Fires for the user's choice. devicesFound() blocks the signal while it fills the box and
    // opens the device itself.
    connect(m_deviceBox, &QComboBox::currentIndexChanged, this, [this](int) { openSelectedDevice(); });

    // The target can come and go (a library opens or closes) without telling the view.
    m_targetTimer = new QTimer(view);
    // Each tick asks the delegate again, so the Scan button follows the target within about half a
    // second. The timer is owned by the view and ends with it.
    m_targetTimer->setInterval(500);
    connect(m_targetTimer, &QTimer::timeout, this, &VelScanViewController::updateControls);
    m_targetTimer->start();
}

void VelScanViewController::viewDidLoad()
{
    QBViewController::viewDidLoad();
    // Called before the search so that the buttons start disabled, with no device open yet.
    updateControls();
    discover();
}

void VelScanViewController::setStatus(const QString& key, const QString& argument)
{
    // Status changes can come before the interface is built; they are then dropped.
    if (!m_status)
        return;
    QString text = localize(key);
    // Tests for null, not empty: an empty argument still replaces %1, while a null one leaves a
    // text without a marker alone, for which arg() would log a warning.
    if (!argument.isNull())
        text = text.arg(argument);
    m_status->setText(text);
}

void VelScanViewController::discover()
{
    // Keeps the device and option boxes disabled until devicesFound() clears it.
    m_searching = true;
    setStatus(QB_LOCALIZABLE("Searching…"));
    updateControls();
    QPointer<VelScanViewController> self(this);
    VelScanThread::shared().post([self] {
        QString error;
        QList<VelScanDeviceInfo> devices;
        // Asked inside the task because the flag is set on the scanner thread, before its first
        // task runs.
        if (VelScanThread::shared().isInitialized())
            devices = VelScanDevice::discover(&error);
        else
            error = QStringLiteral("the scanner library is not available");
        // The results are captured by value, as the task's locals are gone when the main thread
        // gets to them. `self` is tested only there, where the controller lives.
        onMain([self, devices, error] {
            if (self)
                self->devicesFound(devices, error);
        });
    });
}

void VelScanViewController::devicesFound(const QList<VelScanDeviceInfo>& devices, const QString& error)
{
    m_searching = false;
    m_devices = devices;
    {
        // Adding the first item to an empty box selects it and would signal at once, opening the
        // device before the list is complete.
        const QSignalBlocker blocker(m_deviceBox);
        m_deviceBox->clear();
        for (const VelScanDeviceInfo& device : devices)
            m_deviceBox->addItem(deviceTitle(device), device.name);
    }
    // The reason goes to the log only; with an empty list the user sees the same message whether
    // the search failed or found nothing.
    if (!error.isEmpty())
        VelLog::sharedObject()->logLevel(VelLogLevel::Warning, __FILE__, __func__, __LINE__, QStringLiteral("Scanner"),
                                         QStringLiteral("Looking for scanners failed: %1").arg(error));
    if (devices.isEmpty()) {
        setStatus(QB_LOCALIZABLE("No scanner found."));
        updateControls();
        emit stateChanged();
        return;
    }
    m_deviceBox->setCurrentIndex(0);
    // Called directly because index 0 is already current after filling, so the line above emits no
    // signal.
    openSelectedDevice();
}

void VelScanViewController::openSelectedDevice()
{
    const int index = m_deviceBox ? m_deviceBox->currentIndex() : -1;
    // Covers a view without a box, an empty box (index -1) and an index beyond the stored list.
    // Box and m_devices share the same order, so the index fits both.
    if (index < 0 || index >= m_devices.size())
        return;
    const VelScanDeviceInfo info = m_devices.at(index);
    if (m_deviceLabel) {
        QStringList parts;
        for (const QString& part : {info.vendor, info.model, info.type}) {
            if (!part.trimmed().isEmpty())
                parts.append(part.trimmed());
        }
        m_deviceLabel->setText(parts.join(QStringLiteral(" · ")));
    }
    // The old device's close is posted before the new device's open, and the thread keeps that
    // order, so the two are never open together through this view.
    releaseDevice();
    m_deviceOpen = false;
    m_device = std::make_shared<VelScanDevice>();
    // Held weakly so that the registered canceller does not keep the device alive after its
    // release.
    std::weak_ptr<VelScanDevice> weak = m_device;
    m_cancelToken = VelScanThread::shared().addCanceller([weak] {
        if (auto device = weak.lock())
            device->cancel();
    });
    // Choosing A and then B quickly gives them, say, 1 and 2. A's answer arrives with 1 when
    // m_generation is 2 and is dropped, so its options never appear under B.
    const int generation = ++m_generation;
    setStatus(QB_LOCALIZABLE("Opening the scanner…"));
    updateControls();
    QPointer<VelScanViewController> self(this);
    // The task holds its own reference to the device, so it outlives a releaseDevice() made while
    // the open is waiting or running.
    VelScanThread::shared().post([self, device = m_device, name = info.name, generation] {
        QString error;
        const bool ok = device->open(name, &error);
        const VelScanCapabilities caps = ok ? device->capabilities() : VelScanCapabilities{};
        onMain([self, generation, ok, error, caps] {
            if (self)
                self->deviceOpened(generation, ok, error, caps);
        });
    });
}

void VelScanViewController::deviceOpened(int generation, bool ok, const QString& error, const VelScanCapabilities& caps)
{
    if (generation != m_generation)
        return;
    m_deviceOpen = ok;
    // Stored even on failure, when it is empty, so no capabilities of the previous device remain.
    m_caps = caps;
    if (!ok) {
        setStatus(QB_LOCALIZABLE("The scanner could not be opened: %1"), error);
        updateControls();
        emit stateChanged();
        return;
    }
    {
        const QSignalBlocker sources(m_sourceBox);
        m_sourceBox->clear();
        for (const QString& source : caps.sources)
            m_sourceBox->addItem(sourceTitle(source), source);
        // A current source that is not in the list gives -1, which becomes the first entry.
        const int current = int(caps.sources.indexOf(caps.currentSource));
        m_sourceBox->setCurrentIndex(std::max(current, 0));
    }
    {
        const QSignalBlocker modes(m_modeBox);
        m_modeBox->clear();
        // Each item carries the mode name and a line-art flag, a pair that currentSettings()
        // unpacks. The extra entry below reuses "Gray" with the flag set, so the name alone would
        // not tell it from real grey.
        for (const QString& mode : caps.modes)
            m_modeBox->addItem(modeTitle(mode), QVariantList{mode, false});
        if (caps.lineArtByDepth)
            m_modeBox->addItem(localize(QB_LOCALIZABLE("Line art")), QVariantList{QStringLiteral("Gray"), true});
        // Colour is preferred over the device's own current mode: Lineart, Gray, Color with Gray
        // current selects index 2. Without a colour mode the current one is taken, or else the
        // first. The fragment "Colo" matches both "Color" and "Colour".
        int color = -1;
        for (int i = 0; i < caps.modes.size(); ++i) {
            if (caps.modes.at(i).contains(QStringLiteral("Colo"), Qt::CaseInsensitive)) {
                color = i;
                break;
            }
        }
        m_modeBox->setCurrentIndex(color >= 0 ? color : std::max(int(caps.modes.indexOf(caps.currentMode)), 0));
    }
    {
        const QSignalBlocker resolutions(m_resolutionBox);
        m_resolutionBox->clear();
        int nearest = -1;
        for (int i = 0; i < caps.resolutions.size(); ++i) {
            const int dpi = caps.resolutions.at(i);
            m_resolutionBox->addItem(localize(QB_LOCALIZABLE("%1 dpi")).arg(dpi), dpi);
            // The strict comparison keeps the earlier entry on a tie, and the list is ascending:
            // 200 and 400 are both 100 away, so 200 wins. With no resolutions the index stays -1
            // and nothing is selected.
            if (nearest < 0 || std::abs(dpi - 300) < std::abs(caps.resolutions.at(nearest) - 300))
                nearest = i;
        }
        m_resolutionBox->setCurrentIndex(nearest);
    }
    setStatus(QB_LOCALIZABLE("Ready to scan."));
    updateControls();
    emit stateChanged();
}

VelScanSettings VelScanViewController::currentSettings() const
{
    VelScanSettings settings;
    // Passed along in both modes, whether or not the boxes are shown.
    settings.extraOptions = m_extraOptions;
    settings.optionsAfterPages = m_optionsAfterPages;
    if (m_showsFileType) {
        settings.source = m_sourceBox->currentData().toString();
        const QVariantList mode = m_modeBox->currentData().toList();
        // An empty mode box yields an empty list, which leaves the mode name empty and line art
        // off.
        if (mode.size() == 2) {
            settings.mode = mode.at(0).toString();
            settings.lineArt = mode.at(1).toBool();
        }
        settings.resolution = m_resolutionBox->currentData().toInt();
        return settings;
    }
    // The plain mode: colour from the flatbed at the resolution nearest 300 dpi.
    for (const QString& source : m_caps.sources) {
        // Takes the first source that is not a feeder; if there is none, the source stays empty.
        if (!velScanIsFeederSource(source)) {
            settings.source = source;
            break;
        }
    }
    for (const QString& mode : m_caps.modes) {
        if (mode.contains(QStringLiteral("Colo"), Qt::CaseInsensitive)) {
            settings.mode = mode;
            break;
        }
    }
    // Zero means none found yet, and remains the result when the device lists no resolutions. The
    // tie rule is the one used for the box in deviceOpened().
    int nearest = 0;
    for (int dpi : m_caps.resolutions) {
        if (nearest == 0 || std::abs(dpi - 300) < std::abs(nearest - 300))
            nearest = dpi;
    }
    settings.resolution = nearest;
    return settings;
}

void VelScanViewController::scan()
{
    velAssertMain();
    // The button is disabled in these states, but scan() can also be called directly, so it checks
    // for itself.
    if (m_busy || !m_deviceOpen || !m_device)
        return;
    if (m_delegate && !m_delegate->scannerHasTarget()) {
        // The target may have gone since the last timer tick; this disables the button and sets
        // its tooltip at once.
        updateControls();
        return;
    }
    // Read on the main thread and copied into the task, so later changes in the boxes do not
    // affect a running batch.
    const VelScanSettings settings = currentSettings();
    const int scanId = ++m_scanId;
    // Cleared before setBusy(), whose updateControls() enables Cancel only when this is false. In
    // the other order, Cancel would stay disabled after an earlier cancelled scan.
    m_scanCancelled = false;
    m_pagesHandedOver = 0;
    m_device->resetCancel();
    setBusy(true);
    setStatus(QB_LOCALIZABLE("Scanning…"));
    if (m_progress) {
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
    }
    QPointer<VelScanViewController> self(this);
    VelScanThread::shared().post([self, device = m_device, settings, scanId] {
        // Occupies the scanner thread for the whole batch, so a close or open posted meanwhile
        // waits behind it. The two callbacks touch no widget themselves and pass their values on
        // through onMain().
        const VelScanOutcome outcome = device->scan(
            settings,
            [self, scanId](const QByteArray& png) {
                onMain([self, scanId, png] {
                    if (self)
                        self->pageArrived(scanId, png);
                });
            },
            [self, scanId](const VelScanDevice::Progress& step) {
                onMain([self, scanId, step] {
                    // Drops steps of an earlier scan and those arriving when the view is no longer
                    // busy, which would overwrite the final status.
                    if (!self || !self->m_progress || scanId != self->m_scanId || !self->m_busy)
                        return;
                    if (step.expected > 0) {
                        self->m_progress->setRange(0, 100);
                        // Multiplied in 64 bits, since 50 MB times 100 exceeds an int. The cap
                        // handles more data than announced: 30 MB of an expected 26 MB would be
                        // 115.
                        self->m_progress->setValue(int(std::min<qint64>(100, step.bytes * 100 / step.expected)));
                    } else {
                        // An empty range turns the bar into Qt's moving busy indicator, used when
                        // the size is unknown.
                        self->m_progress->setRange(0, 0);
                    }
                    self->setStatus(QB_LOCALIZABLE("Scanning page %1…"), QString::number(step.page));
                });
            });
        onMain([self, scanId, outcome] {
            if (self)
                self->scanEnded(scanId, outcome);
        });
    });
}

void VelScanViewController::pageArrived(int scanId, const QByteArray& png)
{
    velAssertMain();
    // A cancelled scan hands over nothing more, even pages already read.
    if (scanId != m_scanId || m_scanCancelled)
        return;
    // Counted here and not taken from the outcome, so that the final message reflects the pages
    // this view passed on.
    ++m_pagesHandedOver;
    if (m_delegate)
        m_delegate->handleScanData(png);
}

void VelScanViewController::scanEnded(int scanId, const VelScanOutcome& outcome)
{
    // Only the latest scan may reset the view; an earlier one would end the busy state of its
    // successor.
    if (scanId != m_scanId)
        return;
    if (m_progress) {
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
    }
    setBusy(false);
    // The user's cancel wins over the reported outcome: if the device had just finished its last
    // page, the outcome may be Done, yet the pages still queued were dropped.
    const bool cancelled = m_scanCancelled || outcome.kind == VelScanOutcome::Kind::Cancelled;
    if (cancelled) {
        setStatus(QB_LOCALIZABLE("The scan was cancelled."));
    } else if (outcome.kind == VelScanOutcome::Kind::Failed) {
        setStatus(QB_LOCALIZABLE("The scan failed: %1"), outcome.status);
        QBAlert alert;
        alert.messageText = QB_LOCALIZABLE("A page could not be scanned");
        // Pages handed over before the failure are kept, and the text says so only when there were
        // some. The missing page itself never reached pageArrived().
        alert.informativeText = m_pagesHandedOver > 0
                                    ? localize(QB_LOCALIZABLE("The scanner reported: %1. The pages scanned before it are imported.")).arg(outcome.status)
                                    : localize(QB_LOCALIZABLE("The scanner reported: %1.")).arg(outcome.status);
        // A window on its way out tells nobody.
        if (m_delegate && view()->window()->isVisible())
            alert.beginSheetModalForWindow(view()->window(), {});
    } else if (m_pagesHandedOver == 0) {
        // Reached when the batch ended normally without a page, so it is reported without an
        // alert.
        setStatus(QB_LOCALIZABLE("The scanner delivered no page."));
    } else {
        // The singular text has no marker, so it gets a null argument, which makes setStatus()
        // skip the replacement.
        setStatus(m_pagesHandedOver == 1 ? QB_LOCALIZABLE("1 page scanned.") : QB_LOCALIZABLE("%1 pages scanned."),
                  m_pagesHandedOver == 1 ? QString() : QString::number(m_pagesHandedOver));
    }
    // Sent last, for completed, cancelled and failed scans alike, when the view is no longer busy.
    emit scanStopped();
}

void VelScanViewController::cancel()
{
    if (!m_busy)
        return;
    // Takes effect at once for pages already queued to the main thread, while the device may need
    // a moment to stop. The view stays busy until scanEnded() arrives.
    m_scanCancelled = true;
    if (m_device)
        m_device->cancel();
    setStatus(QB_LOCALIZABLE("Cancelling…"));
    updateControls();
}

void VelScanViewController::setBusy(bool busy)
{
    // Listeners hear of real changes only, and after the controls have been updated.
    if (m_busy == busy)
        return;
    m_busy = busy;
    updateControls();
    emit busyChanged(busy);
}

void VelScanViewController::updateControls()
{
    // The Scan button is the last widget created in setupInterface(), so its presence means the
    // others used below exist too.
    if (!m_scanButton)
        return;
    // Without a delegate nothing can refuse the scan, so a target is assumed.
    const bool target = !m_delegate || m_delegate->scannerHasTarget();
    m_scanButton->setEnabled(m_deviceOpen && !m_busy && target);
    m_scanButton->setToolTip(target ? QString() : localize(QB_LOCALIZABLE("Open a library to import scans")));
    // Disabled after the first click, though the scan is still winding down.
    m_cancelButton->setEnabled(m_busy && !m_scanCancelled);
    const bool idle = !m_busy && !m_searching;
    // Does not require an open device, so another one can be chosen after a failed open. While a
    // scan runs it is locked, since a change would release the device in use.
    m_deviceBox->setEnabled(idle && !m_devices.isEmpty());
    // A box with a single entry offers no choice and stays disabled; its value is still used by
    // currentSettings().
    m_sourceBox->setEnabled(idle && m_deviceOpen && m_sourceBox->count() > 1);
    m_modeBox->setEnabled(idle && m_deviceOpen && m_modeBox->count() > 1);
    m_resolutionBox->setEnabled(idle && m_deviceOpen && m_resolutionBox->count() > 1);
}
