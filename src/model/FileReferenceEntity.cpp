/*
 * Reads and writes the to-one link to a file, the inverse of that file's references list.
 */
#include "model/FileReferenceEntity.h"

#include "model/FileEntity.h"
#include "platform/foundation/VelLogger.h"

FileEntity* FileReferenceEntity::file() const { return entityCast<FileEntity>(objectForKey(QStringLiteral("file"))); }

void FileReferenceEntity::setFile(FileEntity* object) { putObject(QStringLiteral("file"), object); }

