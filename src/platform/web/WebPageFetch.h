#pragma once

// Reading a web resource by URL: http and https only, with a time-out and a size cap, and
// never from the local machine unless the caller allows it (a URL the user handed over
// directly). Redirects are followed under the same rules, a few at most.
//
// fetchWebResource() blocks the calling thread, on which it runs an event loop of its own; it
// may be called from any thread that has no event loop running it (an import thread), and on
// the main thread.

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>

struct WebFetchOptions {
    // The whole read, redirects included.
    std::chrono::milliseconds timeout{30000};
    // Larger answers fail.
    qint64 maxBytes = 32 * 1024 * 1024;
    // True only for a URL the user handed over directly (dropped, pasted, opened).
    bool allowLocalHost = false;
    int maxRedirects = 5;
};

struct WebFetchResult {
    QByteArray data;
    // The answer's MIME type, lower case, without parameters; empty when the server gave none.
    QString mimeType;
    // The answer's Content-Type header as given.
    QString contentType;
    // The URL finally read (after redirects).
    QUrl url;
};

Result<WebFetchResult> fetchWebResource(const QUrl& url, const WebFetchOptions& options = {});

// True for http and https URLs with a host.
bool isWebUrl(const QUrl& url);

// True when the URL's host names the local machine by itself: "localhost" and its subdomains,
// loopback addresses, the any-address (0.0.0.0, ::), and the addresses of this machine's interfaces. Names
// are not looked up here.
bool isLocalHostName(const QString& host);
