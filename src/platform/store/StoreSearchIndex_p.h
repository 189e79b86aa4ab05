#pragma once

// The store's search index: for each entity whose model names search-indexed text attributes, an
// FTS5 table "_search_<Entity>" with the trigram tokenizer over the attributes' folded text (case
// and diacritics folded as [cd] comparisons fold them, by the connection's "vfold"), one row per
// object keyed by its primary key. Triggers on the entity's table note each row written, whatever
// writes it (saves, sync merges, migrations), in the queue "_search_<Entity>_queue", in the same
// transaction as the row; catchUp() folds and indexes the noted rows, so the tokenizing stays out
// of the saves, and the store catches up before it answers a search. A store that lacks the index
// gets it, filled, when it is opened.
//
// "_search_<Entity>_words" indexes the same folded copies by words (a token is a word with the
// other characters before it), written beside the trigrams by catchUp; its lexicon of tokens,
// found by their trigrams, names the tokens that hold a word. A substring test of a folded text
// of words (three or more characters in its first word, no other characters at its ends) is
// answered from the word index when few tokens hold its first word: a common word's rows come from
// a few tokens instead of from every trigram of it.
//
// Any other substring test of a folded text of three or more characters is answered from the
// trigram index. Two characters stand at the start of a trigram or at the end of a text: they are answered
// from the index's trigrams that begin with them (its vocabulary) and from "_search_<Entity>_ends",
// the last two characters of each folded text, which triggers on the index's own table of folded
// copies keep current. A single character, and two that begin very many trigrams, scan the folded
// copies. The empty text is contained in nothing.

#include "platform/foundation/Result.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

struct sqlite3;
class EntityDescription;
class ManagedObjectModel;
class StoreSchema;

namespace StoreSearchIndex {

QString tableName(const EntityDescription* entity);
QString queueTableName(const EntityDescription* entity);

// Creates the index tables and triggers that are missing, filling new tables from the rows.
Result<void> create(sqlite3* db, const StoreSchema& schema, const ManagedObjectModel& model);

// Indexes the rows the triggers noted (per entity the first `limit` of them; 0: all), within the
// transaction open on `db` or as statements of their own; true when noted rows remain.
Result<bool> catchUp(sqlite3* db, const StoreSchema& schema, const ManagedObjectModel& model, int limit);

// For each (attributes, folded text): the primary keys of the entity's rows where one of the
// attributes (one name, or several separated by spaces) contains the text, in ascending order.
Result<QList<std::vector<std::int64_t>>> matches(sqlite3* db, const EntityDescription* entity,
                                          const QList<std::pair<QString, QString>>& tests);

// The bytes of the index tables (their pages), for reports.
std::int64_t sizeInBytes(sqlite3* db, const EntityDescription* entity);

}  // namespace StoreSearchIndex
