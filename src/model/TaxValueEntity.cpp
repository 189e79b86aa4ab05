/*
 * Reads and stores a tax value's link to its document under the single key "document".
 */
#include "model/TaxValueEntity.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/VelLogger.h"

DocumentEntity* TaxValueEntity::document() const { return entityCast<DocumentEntity>(objectForKey(QStringLiteral("document"))); }

void TaxValueEntity::setDocument(DocumentEntity* object) { putObject(QStringLiteral("document"), object); }

