/*
 * Packs a folder into a ZIP archive with libzip. It lists the entries first, registers them with
 * the archive, and lets the closing call read the files and write the data. Progress and
 * cancelling therefore take effect in that call, through a small state object shared by the two
 * callbacks. The result is built under a temporary name and renamed over the target as the last
 * step, and each failure before that removes the temporary file.
 */
#include "export/ExportZip.h"

#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Localization.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cstdio>

namespace {

Error zipError(const QString& what)
{
    return Error::withMessage(lc(QStringLiteral("Sorry, something went wrong creating the ZIP file")) + QStringLiteral(" (%1)").arg(what));
}

QString archiveError(zip_t* archive)
{
    return QString::fromUtf8(zip_strerror(archive));
}

// State handed to libzip as a plain pointer. It has to outlive the closing of the archive, which
// is when the callbacks run.
struct Callbacks {
    const ExportZip::Progress* progress = nullptr;
    bool cancelled = false;
};

// A false answer is remembered and never reset, because libzip asks about cancelling through a
// separate callback.
void onProgress(zip_t*, double fraction, void* state)
{
    auto* callbacks = static_cast<Callbacks*>(state);
    if (callbacks->progress && *callbacks->progress && !(*callbacks->progress)(fraction))
        callbacks->cancelled = true;
}

int onCancel(zip_t*, void* state)
{
    return static_cast<Callbacks*>(state)->cancelled ? 1 : 0;
}

// A relative entry name that names no place outside the archive's top level.
bool isSafeEntryName(const QString& name)
{
    // For example "a/b.pdf" passes, while "/a", "a//b", "a/" and "../a" are refused.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

}  // namespace

Result<void> ExportZip::zipFolder(const QString& folder, const QString& target, const Progress& progress)
{
    const QDir root(folder);
    if (!root.exists())
        return zipError(lc(QStringLiteral("the folder to archive is missing")));
    const QFileInfo targetInfo(target);
    // The temporary file lies in the target's own folder so that the final rename stays within one
    // file system. "Export.zip" gives ".Export.<id>.zip".
    const QString temporary = targetInfo.absoluteDir().filePath(QStringLiteral(".%1.%2.zip").arg(targetInfo.completeBaseName(), uuidShort()));

    int errorCode = 0;
    zip_t* archive = zip_open(QFile::encodeName(temporary).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        // There is no archive to ask for its error here, so the text is made from the bare code.
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return zipError(reason);
    }

    Callbacks callbacks{&progress, false};
    // Discarding frees the archive without writing it. The reason is passed as finished text,
    // since the archive can't be asked afterwards. A cancel that makes the closing fail is told
    // apart here and gets its own code.
    auto fail = [&](const QString& reason) -> Result<void> {
        zip_discard(archive);
        QFile::remove(temporary);
        return callbacks.cancelled ? Error::withMessage(lc(QStringLiteral("The export was cancelled.")), cancelledCode) : zipError(reason);
    };

    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext()) {
        it.next();
        entries.append(root.relativeFilePath(it.filePath()));
    }
    entries.sort();  // the same folder gives the same archive
    for (const QString& name : entries) {
        const QFileInfo info(root.filePath(name));
        // This test comes first because isDir() and isFile() follow links and would accept a
        // link's destination.
        if (info.isSymLink())
            continue;
        if (!isSafeEntryName(name))
            return fail(lc(QStringLiteral("unsafe name %1")).arg(name));
        const QByteArray utf8 = name.toUtf8();
        if (info.isDir()) {
            // Folders get entries of their own, so empty ones are kept too.
            if (zip_dir_add(archive, utf8.constData(), ZIP_FL_ENC_UTF_8) < 0)
                return fail(archiveError(archive));
            continue;
        }
        if (!info.isFile())
            continue;
        // Start 0 and length -1 take the whole file. Its contents are read when the archive is
        // closed, so the folder must stay unchanged until then.
        zip_source_t* source = zip_source_file_create(QFile::encodeName(info.filePath()).constData(), 0, -1, nullptr);
        if (!source)
            return fail(archiveError(archive));
        const zip_int64_t index = zip_file_add(archive, utf8.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // The archive owns the source only after a successful add; after a failed one it must
            // be freed here.
            zip_source_free(source);
            return fail(archiveError(archive));
        }
        // PDFs and spreadsheets are compressed already; storing them saves time for little space.
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("pdf") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("zip") || suffix == QLatin1String("jpg"))
            if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) < 0)
                return fail(archiveError(archive));
    }
    if (progress) {
        // The step of 0.01 limits progress calls to about one per percent.
        if (zip_register_progress_callback_with_state(archive, 0.01, onProgress, nullptr, &callbacks) < 0
            || zip_register_cancel_callback_with_state(archive, onCancel, nullptr, &callbacks) < 0)
            return fail(archiveError(archive));
    }
    // A failed close leaves the archive open, so discarding it in `fail` is still right.
    if (zip_close(archive) < 0)
        return fail(archiveError(archive));
    // The last progress call may answer false although the close succeeded. The archive is already
    // freed by then, so only the file is removed.
    if (callbacks.cancelled) {
        QFile::remove(temporary);
        return Error::withMessage(lc(QStringLiteral("The export was cancelled.")), cancelledCode);
    }
    // The POSIX rename replaces an existing target in one step.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return zipError(lc(QStringLiteral("the archive could not be put in place")));
    }
    return {};
}
