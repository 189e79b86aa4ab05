#include "platform/ocr/OcrEngine.h"

#include "platform/foundation/VelLogger.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtGlobal>

#include <dlfcn.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <memory>
#include <mutex>

namespace {

// Short words that are common in one of the languages we read and rare in the other. The
// recognizer credits a word to the first model of its list whenever both read it alike, so on
// its own it leans to that language; these words decide first, its credits only on a tie.
const QHash<QString, QSet<QString>>& tellingWords()
{
    static const QHash<QString, QSet<QString>> words = {
        {QStringLiteral("deu"),
         {"der", "die", "das", "und", "für", "mit", "von", "bitte", "ihre", "ihr", "wir", "sie", "ist", "nicht",
          "auf", "den", "dem", "des", "ein", "eine", "einen", "zu", "zum", "zur", "im", "bei", "oder", "vom",
          "rechnung", "datum", "summe", "gesamt", "gesamtbetrag", "betrag", "netto", "brutto", "mwst", "ust",
          "zahlbar", "tage", "tagen", "innerhalb", "vielen", "dank", "kunde", "menge", "preis", "zuzüglich",
          "inklusive", "inkl", "zzgl", "überweisen", "rechnungsnummer", "rechnungsdatum", "steuer"}},
        {QStringLiteral("eng"),
         {"the", "and", "for", "with", "from", "please", "your", "our", "we", "you", "is", "not", "on", "of",
          "to", "at", "or", "by", "this", "invoice", "date", "total", "due", "amount", "tax", "sales", "days",
          "within", "thank", "thanks", "customer", "number", "quantity", "price", "paid", "payment", "receipt",
          "subtotal", "including", "excluding", "pay", "order"}},
    };
    return words;
}

// The language whose telling words occur most often in the lines; nothing on a tie.
QString languageOfWords(const QList<OcrLine>& lines, const QStringList& languages)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}]+"));
    QHash<QString, int> hits;
    for (const OcrLine& line : lines)
        for (const QString& token : line.text.toLower().split(separators, Qt::SkipEmptyParts))
            for (const QString& language : languages)
                if (tellingWords().value(language).contains(token))
                    hits[language] += 1;
    QString best;
    int bestHits = 0;
    bool tie = false;
    for (const QString& language : languages) {
        const int count = hits.value(language);
        if (count > bestHits) {
            best = language;
            bestHits = count;
            tie = false;
        } else if (count == bestHits && count > 0) {
            tie = true;
        }
    }
    return tie ? QString() : best;
}

// Tesseract's LSTM runs some loops on OpenMP teams of its own. With one engine per thread and
// many threads those teams would oversubscribe the cores, so each engine thread runs its
// parallel regions on itself alone. libgomp reads OMP_THREAD_LIMIT only when it is loaded; the
// per-thread controls work at any time. They are looked up at run time because libgomp comes
// in with Tesseract, not as a library of ours.
void holdOpenMPToOneThread()
{
    using SetInt = void (*)(int);
    static const SetInt setMaxActiveLevels =
        reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    static const SetInt setNumThreads = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    static const SetInt setDynamic = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
    if (setDynamic)
        setDynamic(0);
    if (setNumThreads)
        setNumThreads(1);
    if (setMaxActiveLevels)
        setMaxActiveLevels(0);
}

// Every page allocates and frees buffers of tens of megabytes (the page picture, its grey copy,
// the engine's own images). Above glibc's mmap threshold (at most 32 MiB by default) each of them
// is mapped and unmapped again, and unmapping in a process whose other threads recognise too
// stops all of them for TLB shootdowns and queues their page faults behind the address-space
// lock: parallel recognition then scales far worse than separate processes do. Served from the
// heap instead, a freed buffer is reused by the next page.
void keepLargeBuffersInTheHeap()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

struct ThreadEngine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    QString languages;  // "deu+eng"
    bool failed = false;
};

// One engine per thread and language set; destroyed with its thread.
thread_local QHash<QString, std::shared_ptr<ThreadEngine>> threadEngines;

std::shared_ptr<ThreadEngine> engineFor(const QStringList& languages)
{
    const QString key = languages.join(QLatin1Char('+'));
    std::shared_ptr<ThreadEngine>& slot = threadEngines[key];
    if (slot)
        return slot;
    // For programs this process starts that use OpenMP themselves; set once, before any engine.
    static std::once_flag environmentSet;
    std::call_once(environmentSet, [] {
        qputenv("OMP_THREAD_LIMIT", "1");
        keepLargeBuffersInTheHeap();
    });
    holdOpenMPToOneThread();
    slot = std::make_shared<ThreadEngine>();
    slot->languages = key;
    slot->api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray path = OcrEngine::dataPath().toLocal8Bit();
    const QByteArray lang = key.toLatin1();
    // Keep the engine's own diagnostics out of the terminal; failures are answered as errors.
    slot->api->SetVariable("debug_file", "/dev/null");
    if (slot->api->Init(path.constData(), lang.constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        slot->failed = true;
        logWarn(QStringLiteral("Text recognition models could not be loaded: %1"), key);
        return slot;
    }
    slot->api->SetVariable("debug_file", "/dev/null");
    slot->api->SetPageSegMode(tesseract::PSM_AUTO);
    return slot;
}

QString takeText(char* text)
{
    if (!text)
        return {};
    QString result = QString::fromUtf8(text);
    delete[] text;
    return result;
}

int resolutionOf(const QImage& image, int requested)
{
    if (requested > 0)
        return requested;
    const int fromImage = qRound(image.dotsPerMeterX() * 0.0254);
    // QImage reports 72 dpi (2835 dots per metre) when nothing was set.
    if (fromImage >= 70 && fromImage <= 1200 && image.dotsPerMeterX() != 2835)
        return fromImage;
    return 300;
}

}  // namespace

QString OcrEngine::dataPath()
{
    const QByteArray prefix = qgetenv("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        return QString::fromLocal8Bit(prefix);
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

bool OcrEngine::available(const QStringList& languages)
{
    if (languages.isEmpty())
        return false;
    return !engineFor(languages)->failed;
}

Result<OcrPage> OcrEngine::recognize(const QImage& image, const OcrOptions& options)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return Error::withMessage(QStringLiteral("The image to recognise is empty."));
    if (image.width() > maxSide || image.height() > maxSide ||
        qint64(image.width()) * image.height() > maxPixels)
        return Error::withMessage(QStringLiteral("The image to recognise is too large (%1 x %2 pixels).")
                                      .arg(image.width())
                                      .arg(image.height()));
    if (options.languages.isEmpty())
        return Error::withMessage(QStringLiteral("No language for text recognition."));

    OcrPage page;
    page.imageSize = image.size();
    // Too small for a single glyph: the engine would only complain.
    if (image.width() < 3 || image.height() < 3)
        return page;

    std::shared_ptr<ThreadEngine> engine = engineFor(options.languages);
    if (engine->failed)
        return Error::withMessage(
            QStringLiteral("The text recognition models (%1) could not be loaded.").arg(engine->languages));
    tesseract::TessBaseAPI& api = *engine->api;

    // Grey is what the engine binarises from; colour would only be converted again inside.
    const QImage grey = image.format() == QImage::Format_Grayscale8
                            ? image
                            : image.convertToFormat(QImage::Format_Grayscale8, Qt::ThresholdDither);
    if (grey.isNull())
        return Error::withMessage(QStringLiteral("The image to recognise could not be converted."));

    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api.SetSourceResolution(resolutionOf(image, options.dpi));
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return Error::withMessage(QStringLiteral("Text recognition failed."));
    }

    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    QHash<QString, int> wordsByLanguage;
    if (it) {
        it->Begin();
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE))
                continue;
            QString text = takeText(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            while (!text.isEmpty() && (text.back() == QLatin1Char('\n') || text.back() == QLatin1Char('\r')))
                text.chop(1);
            if (text.trimmed().isEmpty())
                continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            OcrLine line;
            line.text = text;
            line.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
            const float confidence = it->Confidence(tesseract::RIL_TEXTLINE);
            line.confidence = std::isfinite(confidence) ? qBound(0.0, double(confidence) / 100.0, 1.0) : 0.0;
            page.lines.append(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));

        it->Begin();
        do {
            if (it->Empty(tesseract::RIL_WORD))
                continue;
            if (const char* language = it->WordRecognitionLanguage())
                wordsByLanguage[QString::fromLatin1(language)] += 1;
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();

    page.language = languageOfWords(page.lines, options.languages);
    if (!page.language.isEmpty())
        return page;
    int best = 0;
    for (const QString& language : options.languages) {
        const int count = wordsByLanguage.value(language);
        if (count > best) {
            best = count;
            page.language = language;
        }
    }
    return page;
}
