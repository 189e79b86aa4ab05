/*
 * Reads and writes the to-one link to a file, the inverse of that file's single storage.
 */
#include "model/FileStorageEntity.h"

#include "model/FileEntity.h"
#include "platform/foundation/VelLogger.h"

FileEntity* FileStorageEntity::file() const { return entityCast<FileEntity>(objectForKey(QStringLiteral("file"))); }

void FileStorageEntity::setFile(FileEntity* object) { putObject(QStringLiteral("file"), object); }

