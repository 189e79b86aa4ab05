#pragma once

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QByteArrayView>

// Compressed resources: the application's scripts are stored gzip-compressed.

// The bytes of gzip or zlib data (the header is detected); empty input gives empty output.
// Data that is neither, or is cut short, gives an error.
Result<QByteArray> gunzipData(QByteArrayView data);

// The bytes as gzip data (best compression), as the build compresses the scripts.
Result<QByteArray> gzipData(QByteArrayView data);
