/*
 * Answers requests for page pictures from memory and has the ones it lacks drawn by a small thread
 * pool. A request goes from the pending set through a worker back to the main thread, where the
 * picture is kept and announced or its key is noted as failed. Workers and the main thread share
 * the wanted set, guarded by its mutex, and the epoch counter. Raising the epoch makes the results
 * of older requests worthless, so tasks under way need not be hunted down one by one.
 */
#include "ui/window/QBPDFRenderCache.h"

#include "platform/pdf/PdfFile.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>

size_t qHash(const QBPDFRenderCache::Key& key, size_t seed)
{
    return qHashMulti(seed, quintptr(key.file), key.index, key.rotation, key.pixels.width(), key.pixels.height());
}

QBPDFRenderCache::QBPDFRenderCache(QObject* parent)
    : QObject(parent),
      m_shared(std::make_shared<Shared>())
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    m_pool.setObjectName(QStringLiteral("pdf-render"));
}

QBPDFRenderCache::~QBPDFRenderCache()
{
    // The raised epoch lets tasks give up before they draw, and clear() drops those not yet
    // started. The wait has to end before the QObject base is destroyed, because a running worker
    // still posts its result to this object.
    m_shared->epoch.fetch_add(1);
    m_pool.clear();
    m_pool.waitForDone();
}

QImage QBPDFRenderCache::image(const std::shared_ptr<const PdfFile>& file, int index, int rotation, QSize pixels)
{
    if (!file || pixels.isEmpty())
        return {};
    const Key key{file.get(), index, rotation, pixels};
    if (auto it = m_images.find(key); it != m_images.end()) {
        it->used = ++m_clock;
        return it->image;
    }
    if (m_pending.contains(key) || m_failed.contains(key))
        return {};
    m_pending.insert(key);
    {
        // The key joins the wanted set at once; a worker that starts before the next setWanted()
        // would otherwise find it missing and skip the drawing.
        std::lock_guard lock(m_shared->mutex);
        m_shared->wanted.insert(key);
    }
    const std::shared_ptr<Shared> shared = m_shared;
    const quint64 epoch = shared->epoch.load();
    QPointer<QBPDFRenderCache> self(this);
    m_pool.start([self, shared, epoch, file, key] {
        const auto wanted = [&] {
            if (shared->epoch.load() != epoch)
                return false;
            std::lock_guard lock(shared->mutex);
            return shared->wanted.contains(key);
        };
        QImage drawn;
        bool failed = false;
        if (wanted()) {
            Result<QImage> result = file->renderCropBox(key.index, key.rotation, key.pixels);
            if (result)
                drawn = std::move(result.value());
            else
                failed = true;
        }
        // The file stays alive until the main thread has the picture (or dropped the request).
        QMetaObject::invokeMethod(self.data(), [self, shared, epoch, file, key, drawn, failed] {
            if (!self)
                return;
            self->m_pending.remove(key);
            if (shared->epoch.load() != epoch)
                return;
            if (failed) {
                // A page the reader cannot draw stays blank; it is not asked for again.
                self->m_failed.insert(key, file);
                return;
            }
            if (drawn.isNull()) {
                // Skipped while it was out of view: asked again when it is wanted by now.
                bool wantedNow = false;
                {
                    std::lock_guard lock(shared->mutex);
                    wantedNow = shared->wanted.contains(key);
                }
                // No picture comes with this signal: it makes the view paint again, and that paint
                // asks image() anew, which can queue the key because it is no longer pending.
                if (wantedNow)
                    emit self->pageReady(key.file, key.index);
                return;
            }
            self->insert(key, drawn, file);
            emit self->pageReady(key.file, key.index);
        }, Qt::QueuedConnection);
    });
    return {};
}

void QBPDFRenderCache::insert(const Key& key, const QImage& image, const std::shared_ptr<const PdfFile>& file)
{
    m_images.insert(key, Entry{image, ++m_clock, file});
    m_bytes += image.sizeInBytes();
    // The picture just added is spared, so one that is larger than maxBytes by itself is still
    // kept, as the sole entry. Otherwise the entry with the lowest clock value goes first, found
    // by a walk over the whole table.
    while (m_bytes > maxBytes && m_images.size() > 1) {
        auto oldest = m_images.end();
        for (auto it = m_images.begin(); it != m_images.end(); ++it)
            if (!(it.key() == key) && (oldest == m_images.end() || it->used < oldest->used))
                oldest = it;
        if (oldest == m_images.end())
            break;
        m_bytes -= oldest->image.sizeInBytes();
        m_images.erase(oldest);
    }
}

QImage QBPDFRenderCache::anyImage(const PdfFile* file, int index, int rotation) const
{
    const Entry* best = nullptr;
    for (auto it = m_images.cbegin(); it != m_images.cend(); ++it)
        if (it.key().file == file && it.key().index == index && it.key().rotation == rotation
            && (!best || it->image.width() > best->image.width()))
            best = &it.value();
    return best ? best->image : QImage();
}

void QBPDFRenderCache::setWanted(const QList<Key>& keys)
{
    std::lock_guard lock(m_shared->mutex);
    // A queued drawing that is no longer wanted is skipped by its worker.
    m_shared->wanted = QSet<Key>(keys.begin(), keys.end());
}

// A null file empties the cache: image() refuses a null file, so no key can match it.
void QBPDFRenderCache::keepOnly(const PdfFile* file)
{
    for (auto it = m_failed.begin(); it != m_failed.end();)
        it = it.key().file != file ? m_failed.erase(it) : std::next(it);
    for (auto it = m_images.begin(); it != m_images.end();) {
        if (it.key().file != file) {
            m_bytes -= it->image.sizeInBytes();
            it = m_images.erase(it);
        } else {
            ++it;
        }
    }
    bool others = false;
    for (const Key& key : m_pending)
        others = others || key.file != file;
    if (others) {
        // Every queued drawing of the other files is dropped; the file's own are asked again.
        m_shared->epoch.fetch_add(1);
        m_pending.clear();
    }
}

void QBPDFRenderCache::clear()
{
    m_shared->epoch.fetch_add(1);
    m_pending.clear();
    m_failed.clear();
    m_images.clear();
    m_bytes = 0;
}

void QBPDFRenderCache::waitForIdle()
{
    // This waits for the drawing alone. The results are posted as queued calls, so they arrive
    // once the main thread's event loop runs again.
    m_pool.waitForDone();
}
