#pragma once

// The scanner library's calls behind the scan view: discovery, a device with its options, and the
// read loop. Everything here except cancel() runs on the scanner thread (VelScanThread).

#include "app/scanner/VelScanPage.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct VelScanDeviceInfo {
    QString name;
    QString vendor;
    QString model;
    QString type;
};

// What a device offers, read from its option descriptors.
struct VelScanCapabilities {
    QStringList modes;
    QString currentMode;
    QStringList sources;
    QString currentSource;
    // Line art as grey at depth 1, for a device without a line-art mode of its own.
    bool lineArtByDepth = false;
    // The resolutions offered, at most the cap, ascending.
    QList<int> resolutions;
    int currentResolution = 0;
};

// An option set by name with a text value ("yes"/"no" for switches).
struct VelScanOption {
    QString name;
    QString value;
};

struct VelScanSettings {
    QString mode;
    bool lineArt = false;
    QString source;
    int resolution = 0;
    // Set after the view's own options, in order, before the batch starts.
    QList<VelScanOption> extraOptions;
    // Set between feeder pages: the options under n once n pages were read.
    QMap<int, QList<VelScanOption>> optionsAfterPages;
};

struct VelScanOutcome {
    enum class Kind { Done, Cancelled, Failed };
    Kind kind = Kind::Done;
    int pages = 0;
    // The status of the failure in the library's words, and what failed.
    QString status;
    QString what;
};

// Resolutions above this are not offered: a 600-dpi colour A4 page is already 100 MB raw.
constexpr int velScanMaximumResolution = 600;

bool velScanIsFeederSource(const QString& source);

class VelScanDevice {
public:
    VelScanDevice() = default;
    ~VelScanDevice();
    VelScanDevice(const VelScanDevice&) = delete;
    VelScanDevice& operator=(const VelScanDevice&) = delete;

    // The devices found; the library's list is copied before any other call frees it.
    static QList<VelScanDeviceInfo> discover(QString* error);

    bool open(const QString& name, QString* error);
    bool isOpen() const;
    VelScanCapabilities capabilities();
    // Sets one option by name; false (with the reason) when the device refuses it.
    bool setOption(const QString& name, const QString& value, QString* error);

    struct Progress {
        int page = 0;
        qint64 bytes = 0;
        // 0 when the size is not known in advance.
        qint64 expected = 0;
    };
    // Scans one batch: one page from the flatbed, pages until the feeder is empty from a feeder.
    // Each page goes to `page` (encoded PNG) as soon as it is read; a page that fails to read is
    // not handed over, and the batch ends with the failure.
    VelScanOutcome scan(const VelScanSettings& settings, const std::function<void(const QByteArray& png)>& page,
                        const std::function<void(const Progress&)>& progress);

    void close();
    // Any thread: stops a running scan (the read loop then ends the batch).
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // Before a new scan is posted (on the caller's thread, so a cancel right after it counts).
    void resetCancel() { m_cancelled = false; }

private:
    mutable std::mutex m_handleMutex;
    void* m_handle = nullptr;
    std::atomic<bool> m_cancelled = false;
};
