#pragma once

#include <QByteArray>

// What the scan view hands its scans to.
class VelScanViewDelegate {
public:
    virtual ~VelScanViewDelegate() = default;
    // One finished page as PNG data, on the main thread.
    virtual void handleScanData(const QByteArray& data) = 0;
    // Whether a scan would have somewhere to go now; the Scan button is off while it has not.
    virtual bool scannerHasTarget() const { return true; }
};
