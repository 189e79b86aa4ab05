#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <chrono>
#include <functional>
#include <ostream>

namespace testsupport {

// Runs the main thread's event loop until `done` answers true or `timeout` has passed; answers
// the last value of `done`.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the main thread's event loop for `duration`.
void spinFor(std::chrono::milliseconds duration);

// The folder of shared test data (real public samples), or an empty text when it is not there.
QString sharedCorpusDir();

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Writes the file anew, making its folder first; false when that fails.
bool writeFile(const QString& path, const QByteArray& bytes);

// What the process writes to its standard error (the descriptor itself, so the log's echo and
// Qt's messages too) while `run` runs.
QString standardErrorOf(const std::function<void()>& run);

}  // namespace testsupport

// Readable QString values in GoogleTest failure messages (found by argument-dependent lookup).
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Tests that read the shared corpus skip, saying why, when this checkout has no such folder beside it.
#define REQUIRE_SHARED_CORPUS()                                                                    \
    do {                                                                                           \
        if (testsupport::sharedCorpusDir().isEmpty())                                              \
            GTEST_SKIP() << "the shared corpus folder was not found (set VANTEO_SHARED_DIR)";      \
    } while (0)
