#pragma once

// The import link ("<scheme>://import?content=<base64>"): any web page or program can make one,
// so its PDF is checked and the user confirms before anything is imported. The check (decoding,
// reading the page count) runs off the main thread.

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QUrl>

#include <functional>

struct QBImportLinkContent {
    QByteArray pdf;
    int pageCount = 0;
};

class QBImportLink {
public:
    QBImportLink() = delete;

    // A PDF larger than this is refused.
    static constexpr qint64 maxBytes = 20 * 1024 * 1024;

    // The link's `content` as canonical base64 of a readable PDF within the size; the error says
    // what is wrong. Runs on any thread.
    static Result<QBImportLinkContent> read(const QUrl& url);
    // read() on a worker; `done` runs on the main thread.
    static void readInBackground(const QUrl& url, std::function<void(Result<QBImportLinkContent>)> done);
};
