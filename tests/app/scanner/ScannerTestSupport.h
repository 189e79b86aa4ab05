#pragma once

// The scanner tests run against the scanner library's virtual test device only: before the first
// use, SANE_CONFIG_DIR names a private folder whose dll.conf lists nothing but the "test"
// backend, so no test reaches real hardware or the network.

#include "app/scanner/VelScanViewController.h"
#include "app/scanner/VelScanViewDelegate.h"

#include <QByteArray>
#include <QComboBox>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scantest {

// The private configuration folder, made once per process before the scanner thread starts.
const QString& saneConfigFolder();

// Collects the pages handed over.
struct RecordingDelegate : VelScanViewDelegate {
    QList<QByteArray> pages;
    bool target = true;
    void handleScanData(const QByteArray& data) override { pages.append(data); }
    bool scannerHasTarget() const override { return target; }
};

// Waits (seconds, for a loaded machine) until the view has opened the first test device.
bool waitUntilReady(VelScanViewController& view);

// Picks the combo box entry whose data is `data` (a mode's data is [mode, line art]).
bool choose(QWidget* view, const char* box, const QVariant& data);

// Runs scanimage on the test device with the arguments and the output format ("png" or "pnm");
// the image, or a null one (with the reason as a test failure) when it did not finish in time.
QImage scanimage(const QStringList& arguments, const QString& format);

}  // namespace scantest
