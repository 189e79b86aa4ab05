/*
 * Connects a transaction to its category and its document by key. The accessors are defined here
 * because the header only forward-declares both classes; the includes bring their full types.
 */
#include "model/TransactionEntity.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "platform/foundation/VelLogger.h"

CategoryEntity* TransactionEntity::category() const { return entityCast<CategoryEntity>(objectForKey(QStringLiteral("category"))); }

void TransactionEntity::setCategory(CategoryEntity* object) { putObject(QStringLiteral("category"), object); }

DocumentEntity* TransactionEntity::document() const { return entityCast<DocumentEntity>(objectForKey(QStringLiteral("document"))); }

void TransactionEntity::setDocument(DocumentEntity* object) { putObject(QStringLiteral("document"), object); }

