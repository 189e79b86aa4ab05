/*
 * Checks the PDF carried by an import link in steps that go from cheap to costly: text length,
 * base64, decoded size, file signature, then a real load that yields the page count. The first
 * step that fails ends the check with a message. The background variant runs the same check on a
 * worker and brings the result back through the main queue.
 */
#include "app/shell/QBImportLink.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Strings.h"
#include "platform/pdf/PdfFile.h"

#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

Result<QBImportLinkContent> QBImportLink::read(const QUrl& url)
{
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("content")))
        return Error::withMessage(lc(QStringLiteral("The link holds no document.")));
    // Base64 text is ASCII; a size check before decoding keeps a huge link from costing memory.
    const QString text = query.queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded);
    // Four characters carry three bytes: 20971520 / 3 + 1 is 6990507 groups, so up to 27962028
    // characters pass. They can decode to 20971521 bytes, one over the limit, so the exact size is
    // checked again below.
    if (text.size() > (maxBytes / 3 + 1) * 4)
        return Error::withMessage(lc(QStringLiteral("The document of the link is larger than 20 MB.")));
    const std::optional<QByteArray> data = dataFromCanonicalBase64(text);
    if (!data || data->isEmpty())
        return Error::withMessage(lc(QStringLiteral("The link holds no readable document.")));
    if (data->size() > maxBytes)
        return Error::withMessage(lc(QStringLiteral("The document of the link is larger than 20 MB.")));
    if (!data->startsWith("%PDF-"))
        return Error::withMessage(lc(QStringLiteral("The link holds no PDF document.")));
    const Result<std::shared_ptr<const PdfFile>> pdf = PdfFile::load(*data);
    if (!pdf || (*pdf)->pageCount() < 1)
        return Error::withMessage(lc(QStringLiteral("The link holds no readable document.")));
    return QBImportLinkContent{*data, (*pdf)->pageCount()};
}

void QBImportLink::readInBackground(const QUrl& url, std::function<void(Result<QBImportLinkContent>)> done)
{
    (void)QtConcurrent::run([url, done = std::move(done)] {
        auto result = std::make_shared<Result<QBImportLinkContent>>(read(url));
        DispatchQueue::main().async([result, done] { done(*result); });
    });
}
