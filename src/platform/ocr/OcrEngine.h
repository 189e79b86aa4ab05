#pragma once

// Text recognition of one page image with Tesseract (LSTM models, German and English).
//
// Every thread that recognises keeps one engine of its own, made on its first page and reused
// for every later page, so pages are recognised in parallel on as many threads as the caller
// runs, and each engine stays on one core (OpenMP is held to one thread per engine). Nothing
// is shared between threads except the read-only models.
//
// The result has one line per recognised text line with its box in pixels of the image (origin
// at the top left, y downwards), its text and its confidence, and the language of the page: the
// one whose common words it holds more of, or on a tie the one most of its words were read in.

#include "platform/foundation/Result.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

struct OcrLine {
    QString text;
    QRect box;                // pixels, top-left origin
    double confidence = 0.0;  // 0 to 1
};

struct OcrPage {
    QSize imageSize;
    QList<OcrLine> lines;
    // "deu" or "eng": the model most words were read with; empty when nothing was read.
    QString language;
};

struct OcrOptions {
    // The models to choose from, in order of preference; each word is read with the one that
    // fits it best.
    QStringList languages = {QStringLiteral("deu"), QStringLiteral("eng")};
    // The resolution of the image, for the engine's size heuristics; 0 takes the image's own
    // (its dots per metre), and 300 when it has none.
    int dpi = 0;
};

class OcrEngine {
public:
    OcrEngine() = delete;

    // Images beyond these sizes are refused before anything is allocated for them: an A3 page
    // at 600 dpi has 70 million pixels.
    static constexpr qint64 maxPixels = 100'000'000;
    static constexpr int maxSide = 32'000;

    // Recognises the image on the calling thread with that thread's engine. An image too small
    // to hold text gives a page without lines; an empty or oversized image, or models that
    // cannot be loaded, give an error.
    static Result<OcrPage> recognize(const QImage& image, const OcrOptions& options = {});

    // Whether the models of `languages` are installed and load.
    static bool available(const QStringList& languages = {QStringLiteral("deu"), QStringLiteral("eng")});

    // The folder holding the models (the TESSDATA_PREFIX environment variable when set).
    static QString dataPath();
};
