// Search texts from outside (typed, pasted, dropped from the clipboard): the document search must
// never crash or let an exception escape, and whatever predicate it makes must be valid and
// evaluate on a document. The input is the text in UTF-8.
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/VelLog.h"
#include "ui/window/QBDataSearchPredicate.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Library {
    QTemporaryDir dir;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<ManagedObjectContext> moc;
    DocumentEntity* document = nullptr;

    Library()
    {
        auto log = std::make_shared<VelLog>(QString());
        log->setEchoToStandardError(false);
        log->setMinimumLevel(VelLogLevel::Error);
        VelLog::setSharedObject(log);
        stack = std::make_unique<QBCoreData>(dir.filePath(QStringLiteral("database.sqlite")));
        moc = stack->moc();
        moc->setNotificationCenter(nullptr);
        document = moc->insertNewObject<DocumentEntity>();
        document->setContent(QStringLiteral("Hotel Adler Übernachtung 49,90 EUR"));
        document->setGross(Decimal::fromString(u"49.90"));
        auto* sender = moc->insertNewObject<SenderEntity>();
        sender->setTitle(QStringLiteral("Müller"));
        document->setSender(sender);
        auto* category = moc->insertNewObject<CategoryEntity>();
        category->setTitle(QStringLiteral("Travel"));
        document->setCategory(category);
        auto* tag = moc->insertNewObject<TagEntity>();
        tag->setTitle(QStringLiteral("new york"));
        document->setTags({tag});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Library library;
    if (size > 8192)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    PredicatePtr predicate;
    try {
        predicate = QBDataSearchPredicate().predicateFromSearchString(text);
    } catch (...) {
        std::abort();  // the parser must catch everything itself
    }
    if (!predicate)
        return 0;
    if (!predicate->isValid())
        std::abort();
    if (!predicate->evaluate(library.document).ok())
        std::abort();
    return 0;
}
