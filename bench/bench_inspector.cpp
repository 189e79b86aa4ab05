// The document inspector switching from one document to the next, as the arrow keys in the
// document list make it do: the host gives it nothing, then the next document; the time runs
// until the end of the event-loop turn that has packed the pane stack and given the focus back
// to the notes. Offscreen, in an open library at the registered defaults.
//
// bench_inspector           1,000 documents, 100 contacts, 20 categories, 50 tags
// bench_inspector --full    100,000 documents, 1,000 contacts, 200 categories, 500 tags
// Either way 1,000 switches through neighbours in the list, sorted by date: receipts in several
// currencies with 0 to 3 tax values, and plain documents.
#include "BenchLibrary.h"
#include "BenchOpenLibrary.h"
#include "BenchSupport.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/TaxValueEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/VelLog.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/inspector/QBInfoBank.h"
#include "ui/inspector/QBInfoViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

namespace {

// Receipts in several currencies with 0 to 3 tax values; every fourth document a plain one.
void decorate(ManagedObjectContext* c, DocumentEntity* d, int i)
{
    static const char* const currencies[] = {"EUR", "USD", "CHF", "GBP", "EUR", "JPY", "SEK", "PLN"};
    if (i % 4 == 3) {
        DocumentEntityAccessors::setQzIsDocument(d, true);
        return;
    }
    d->setCurrencyCode(QString::fromLatin1(currencies[(i / 4) % 8]));
    static const char* const percents[] = {"19", "7", "0"};
    const int taxes = (i * 7 / 3) % 4;
    for (int t = 0; t < taxes; ++t) {
        auto* tax = c->insertNewObject<TaxValueEntity>();
        tax->setPercent(Decimal::fromString(QString::fromLatin1(percents[t])));
        tax->setAmount(Decimal::fromParts(false, static_cast<unsigned __int128>(100 + (i * 13 + t) % 900), -2));
        tax->setDocument(d);
    }
}

// The panes sit one under another from the top without gaps.
bool packed(QBInfoViewController* inspector)
{
    QWidget* stack = inspector->listViewController()->documentView();
    int y = 0;
    for (QBViewController* pane : inspector->listViewController()->viewControllers()) {
        QWidget* view = pane->view();
        if (view->parentWidget() != stack || view->y() != y || view->width() != stack->width())
            return false;
        y += view->height();
    }
    return stack->height() >= y;
}

bool focusInNotes(QBInfoViewController* inspector)
{
    return QBInfoViewController::focusTag(inspector->view()) == 200;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int documents = full ? 100000 : 1000;
    const int switches = 1000;

    const std::unique_ptr<bench::OpenLibrary> open = bench::openNewLibrary();
    const std::shared_ptr<QBBillvaneLibrary>& library = open->library;
    ManagedObjectContext* moc = library->moc().get();
    if (UndoManager* undo = moc->undoManager())
        undo->disableUndoRegistration();
    const double generating = bench::seconds([&] {
        bench::generate(moc, documents, full ? 1000 : 100, full ? 200 : 20, full ? 500 : 50, decorate);
    });
    if (UndoManager* undo = moc->undoManager())
        undo->enableUndoRegistration();
    QCoreApplication::processEvents();
    std::fprintf(stderr, "(generated %d documents in %.1f s)\n", documents, generating);

    // Neighbours in the list sorted by date, from the middle of the library.
    FetchRequest request = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
    request.sortDescriptors = {SortDescriptor(QStringLiteral("date"), false)};
    request.fetchOffset = (documents - switches) / 2;
    request.fetchLimit = switches;
    auto fetched = moc->executeFetchRequest(request);
    if (!fetched || fetched->size() < switches) {
        std::fprintf(stderr, "cannot fetch the documents\n");
        return 1;
    }
    QList<DocumentEntity*> list;
    for (ManagedObject* object : *fetched)
        list.append(entityCast<DocumentEntity>(object));

    auto* inspector = QBViewController::create<QBInfoViewController>();
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(inspector->view());
    window->resize(330, 1000);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        std::fprintf(stderr, "the window did not become active\n");
        return 1;
    }

    const auto show = [&](DocumentEntity* doc) {
        inspector->setRepresentedObject(QVariant());
        inspector->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
    };
    show(list.first());
    QCoreApplication::processEvents();
    QWidget* notes = QBInfoViewController::viewWithTag(inspector->view(), 200);
    if (!notes) {
        std::fprintf(stderr, "no notes field\n");
        return 1;
    }
    (notes->focusProxy() ? notes->focusProxy() : notes)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    if (!focusInNotes(inspector)) {
        std::fprintf(stderr, "the notes did not take the focus\n");
        return 1;
    }

    std::vector<double> times;
    int turnsTotal = 0, maxTurns = 0, plain = 0, foreign = 0;
    // The first 20 switches warm the caches; then each of the 1,000 is shown once.
    const int warming = 20;
    for (int i = 1; i < warming + list.size(); ++i) {
        DocumentEntity* doc = list[i < warming ? i : i - warming];
        const auto start = std::chrono::steady_clock::now();
        show(doc);
        int turns = 0;
        do {
            QCoreApplication::processEvents();
            ++turns;
        } while (!(packed(inspector) && focusInNotes(inspector)) && turns < 50);
        const double ms = bench::msSince(start);
        if (turns >= 50 || inspector->document() != doc) {
            std::fprintf(stderr, "switch %d did not settle\n", i);
            return 1;
        }
        if (i < warming)
            continue;
        times.push_back(ms);
        turnsTotal += turns;
        maxTurns = std::max(maxTurns, turns);
        if (DocumentEntityAccessors::qzIsDocument(doc))
            ++plain;
        else if (doc->currencyCode() != QLatin1String("EUR"))
            ++foreign;
    }
    std::fprintf(stderr, "(%d switches: %d plain documents, %d receipts in a foreign currency; %.2f turns on average, "
                         "at most %d)\n",
                 int(times.size()), plain, foreign, double(turnsTotal) / double(times.size()), maxTurns);
    std::printf("documents: %d\n", documents);
    bench::figure("switch p50", bench::percentile(times, 0.5), "ms");
    bench::figure("switch p95", bench::percentile(times, 0.95), "ms");

    // The payment QR code, made while the user waits for its popover: script, payload and image.
    std::vector<double> qrTimes;
    for (int i = 0; i < 50; ++i) {
        const Value payload = QBInfoBank::qrPayload(QStringLiteral("EUR"), Decimal::fromString(u"1234.56"),
                                                    QStringLiteral("Stadtwerke Müllheim"),
                                                    QStringLiteral("DE89370400440532013000"),
                                                    QStringLiteral("Rechnung %1 für Heizöl").arg(i));
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> url = QBInfoBank::qrCodeDataUrl(payload);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!url) {
            std::fprintf(stderr, "the QR code was not made\n");
            return 1;
        }
        qrTimes.push_back(ms);
    }
    bench::figure("qr code p50", bench::percentile(qrTimes, 0.5), "ms");
    bench::figure("qr code p95", bench::percentile(qrTimes, 0.95), "ms");

    show(nullptr);
    delete window;
    delete inspector;
    QCoreApplication::processEvents();
    return 0;
}
