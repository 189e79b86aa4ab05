#pragma once

// Lookups of the type table that the file helpers use to tell the type of a file or folder.

#include <QString>

namespace veltypes {

// The type identifier that a file (folder false) or folder (folder true) with this name
// extension has; nothing when the table has none. The extension is matched without case.
QString utiForFilenameExtension(const QString& extension, bool folder);

// True for folder types that stand for one document (libraries, hand-off packages).
bool isPackageType(const QString& uti);

}  // namespace veltypes
