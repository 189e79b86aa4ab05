#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// One frame as a scanner delivers it: the parameters read after its start and the bytes read
// until its end. Kept free of the scanner library's types so the assembly can be tested alone.
struct VelScanFrame {
    enum class Format { Gray, RGB, Red, Green, Blue };

    Format format = Format::Gray;
    bool lastFrame = true;
    int bytesPerLine = 0;
    int pixelsPerLine = 0;
    // -1 when the device did not know the height in advance (hand scanners): the bytes decide.
    int lines = 0;
    // 1, 8 or 16 bits per sample; 16-bit samples are in the host's byte order.
    int depth = 8;
    QByteArray data;
};

// Turns the frames of one page into an image: grey frames become 8-bit grey (line art: a set bit
// is black, the most significant bit first; 16-bit samples keep their high byte), an RGB frame
// or three single-colour frames become 24-bit colour. Padding at the end of each line is skipped;
// a last line that is incomplete is dropped. Nothing (with `error` set) when the frames do not
// make a page.
QImage velAssembleScanPage(const QList<VelScanFrame>& frames, QString* error = nullptr);

// The image as PNG bytes; empty when it cannot be encoded.
QByteArray velEncodePng(const QImage& image);
