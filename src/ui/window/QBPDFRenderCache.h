#pragma once

// The pictures of the pane's pages: drawn on up to four worker threads from the document's one
// PdfFile (its crop box, at the pixel size asked for) and kept, at most 256 MB of them, the
// least recently used going first. Asking for a picture never waits: it answers what is kept
// and queues the drawing of what is not; `pageReady` tells the main thread when one arrives.
// Pictures of other files are dropped when the pane shows a new document. Main thread, except
// the drawing itself.

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>

class PdfFile;

class QBPDFRenderCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxBytes = 256LL * 1024 * 1024;

    explicit QBPDFRenderCache(QObject* parent = nullptr);
    ~QBPDFRenderCache() override;

    struct Key {
        const PdfFile* file = nullptr;
        int index = 0;
        int rotation = 0;
        QSize pixels;
        bool operator==(const Key& o) const
        {
            return file == o.file && index == o.index && rotation == o.rotation && pixels == o.pixels;
        }
    };

    // The picture when it is kept; otherwise a null image, and the drawing is queued (once).
    QImage image(const std::shared_ptr<const PdfFile>& file, int index, int rotation, QSize pixels);
    // A kept picture of the same page at any size (a stand-in while the right one is drawn).
    QImage anyImage(const PdfFile* file, int index, int rotation) const;
    // The pictures still worth drawing: a queued drawing whose key is not among them is skipped.
    void setWanted(const QList<Key>& keys);
    // Drops every picture and queued drawing of other files.
    void keepOnly(const PdfFile* file);
    void clear();

    qint64 bytes() const { return m_bytes; }
    int count() const { return int(m_images.size()); }
    // Blocks until every queued drawing ran (tests and benchmarks).
    void waitForIdle();

signals:
    void pageReady(const PdfFile* file, int index);

private:
    void insert(const Key& key, const QImage& image, const std::shared_ptr<const PdfFile>& file);

    struct Entry {
        QImage image;
        quint64 used = 0;
        std::shared_ptr<const PdfFile> file;
    };
    QHash<Key, Entry> m_images;
    QSet<Key> m_pending;
    // Each kept key holds its file, so no other file can come to have its address.
    QHash<Key, std::shared_ptr<const PdfFile>> m_failed;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
    // The wanted keys, read by the workers.
    struct Shared {
        std::mutex mutex;
        QSet<Key> wanted;
        std::atomic<quint64> epoch{0};
    };
    std::shared_ptr<Shared> m_shared;
    QThreadPool m_pool;
};

size_t qHash(const QBPDFRenderCache::Key& key, size_t seed = 0);
