// The "kit" section: the interface kit's containers and controls.
#include "Gallery.h"

#include "platform/foundation/Localization.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/QBImageDrawing.h"
#include "ui/kit/QBLabel.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBPopUpButton.h"
#include "ui/kit/QBSplitViewCollapsable.h"
#include "ui/kit/QBTableView.h"
#include "ui/kit/QBTextField.h"
#include "ui/kit/QBConfirmTintButton.h"
#include "ui/kit/QBTintButton.h"
#include "ui/kit/QBView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// German texts of the sample content that the program's own tables do not hold (sample data, not
// interface texts of the kit).
void addSampleTexts()
{
    // Keys are the English texts used in the samples below. Entries whose German is the same word,
    // such as "Software", are listed too, so that their lookup finds a text. A new sample caption
    // needs its entry here unless the program already translates it.
    const QHash<QString, QString> german = {
        {QStringLiteral("Documents"), QStringLiteral("Dokumente")},
        {QStringLiteral("Inspector"), QStringLiteral("Inspektor")},
        {QStringLiteral("Senders"), QStringLiteral("Absender")},
        {QStringLiteral("Categories"), QStringLiteral("Kategorien")},
        {QStringLiteral("Top and bottom border"), QStringLiteral("Rand oben und unten")},
        {QStringLiteral("Left border, radius 12"), QStringLiteral("Rand links, Radius 12")},
        {QStringLiteral("No colour"), QStringLiteral("Ohne Farbe")},
        {QStringLiteral("Date"), QStringLiteral("Datum")},
        {QStringLiteral("Sender"), QStringLiteral("Absender")},
        {QStringLiteral("Amount"), QStringLiteral("Betrag")},
        {QStringLiteral("Category"), QStringLiteral("Kategorie")},
        {QStringLiteral("Tags"), QStringLiteral("Schlagwörter")},
        {QStringLiteral("Pay"), QStringLiteral("Bezahlen")},
        {QStringLiteral("Paid"), QStringLiteral("Bezahlt")},
        {QStringLiteral("Confirm"), QStringLiteral("Bestätigen")},
        {QStringLiteral("Normal"), QStringLiteral("Normal")},
        {QStringLiteral("Pressed"), QStringLiteral("Gedrückt")},
        {QStringLiteral("Disabled"), QStringLiteral("Deaktiviert")},
        {QStringLiteral("Off"), QStringLiteral("Aus")},
        {QStringLiteral("On"), QStringLiteral("Ein")},
        {QStringLiteral("Starred"), QStringLiteral("Markiert")},
        {QStringLiteral("Day"), QStringLiteral("Tag")},
        {QStringLiteral("Month"), QStringLiteral("Monat")},
        {QStringLiteral("Quarter"), QStringLiteral("Quartal")},
        {QStringLiteral("Year"), QStringLiteral("Jahr")},
        {QStringLiteral("All documents"), QStringLiteral("Alle Dokumente")},
        {QStringLiteral("Search"), QStringLiteral("Suchen")},
        {QStringLiteral("Title"), QStringLiteral("Titel")},
        {QStringLiteral("Reference"), QStringLiteral("Referenz")},
        {QStringLiteral("Notes"), QStringLiteral("Notizen")},
        {QStringLiteral("Invoice number"), QStringLiteral("Rechnungsnummer")},
        {QStringLiteral("Add notes..."), QStringLiteral("Notizen hinzufügen...")},
        {QStringLiteral("Proportional"), QStringLiteral("Proportional")},
        {QStringLiteral("Not scaled up"), QStringLiteral("Nicht vergrößert")},
        {QStringLiteral("Scaled up"), QStringLiteral("Vergrößert")},
        {QStringLiteral("Tiled"), QStringLiteral("Gekachelt")},
        {QStringLiteral("Tinted"), QStringLiteral("Eingefärbt")},
        {QStringLiteral("Office supplies"), QStringLiteral("Büromaterial")},
        {QStringLiteral("Travel"), QStringLiteral("Reisen")},
        {QStringLiteral("Software"), QStringLiteral("Software")},
        {QStringLiteral("Phone"), QStringLiteral("Telefon")},
    };
    Localization& tables = *Localization::shared();
    for (auto it = german.cbegin(); it != german.cend(); ++it) {
        // A key that already resolves is left alone, so the program's own translation wins over
        // the sample one.
        if (!localizedString(it.key()))
            tables.insert(QStringLiteral("de"), it.key(), it.value());
    }
}

// A small picture to draw: a document with a folded corner on a transparent ground.
QImage documentImage(const QSize& size, const QColor& color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is painted on
    // part of it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    // All points are fractions of the size, so one outline serves icons of 10, 16 and 32 pixels.
    // The slanted edge runs from (0.62, 0.05) to (0.85, 0.28); at 16 by 16 that is about (9.9,
    // 0.8) to (13.6, 4.5).
    QPainterPath page;
    page.moveTo(w * 0.15, h * 0.05);
    page.lineTo(w * 0.62, h * 0.05);
    page.lineTo(w * 0.85, h * 0.28);
    page.lineTo(w * 0.85, h * 0.95);
    page.lineTo(w * 0.15, h * 0.95);
    page.closeSubpath();
    painter.fillPath(page, color);
    // The stroke grows with the picture but never gets thinner than one pixel: 32 wide gives 2,
    // while 10 wide would give 0.625 and is raised to 1.
    painter.setPen(QPen(Qt::white, std::max(1.0, w / 16)));
    for (int line = 0; line < 3; ++line) {
        // The three text lines lie at 45, 60 and 75 percent of the height; in a 32-pixel picture
        // that is 14.4, 19.2 and 24.
        const qreal y = h * (0.45 + line * 0.15);
        painter.drawLine(QPointF(w * 0.28, y), QPointF(w * 0.72, y));
    }
    return image;
}

// A wide picture (2:1) with a sky and a sun.
QImage landscapeImage(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
    sky.setColorAt(1, QColor(0xc8, 0xe2, 0xf8));
    // The sky covers every pixel, so this image needs no clearing beforehand.
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xf5, 0xb8, 0x2e));
    painter.setPen(Qt::NoPen);
    // Both radii come from the height, which keeps the sun round whatever the width. At 100 by 50
    // its centre is (75, 17.5) and its radius 9.
    painter.drawEllipse(QPointF(size.width() * 0.75, size.height() * 0.35), size.height() * 0.18, size.height() * 0.18);
    painter.setBrush(QColor(0x3c, 0x8d, 0x40));
    // The ground takes the lowest 30 percent, at 50 high the rows from 35 down. It is painted
    // after the sky and hides that part of it.
    painter.drawRect(QRectF(0, size.height() * 0.7, size.width(), size.height() * 0.3));
    return image;
}

// A stretchable bar: rounded caps of 12 pixels and a striped middle of 6.
QImage barImage()
{
    QImage image(30, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2e, 0x7d, 0x32));
    painter.setPen(Qt::NoPen);
    // The radius is half the height of 24, so each end is a half circle 12 wide, and the columns
    // from 12 to 18 remain as the middle.
    painter.drawRoundedRect(QRectF(0, 0, 30, 24), 12, 12);
    painter.setBrush(QColor(0x81, 0xc7, 0x84));
    // The stripe fills columns 14 and 15, inside the middle and clear of both caps, so it shows
    // what becomes of the middle when the bar is drawn wider.
    painter.drawRect(QRectF(14, 4, 2, 16));
    return image;
}

// The text is set as the English key and stays so until the caller runs localize on the finished
// window. Without a parent, the label gets one from the layout it is added to.
QLabel* caption(const QString& key, QWidget* parent = nullptr)
{
    auto* label = new QBLabel(parent);
    label->setText(key);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A window with a light background of its own, so the shots do not depend on the desktop.
QWidget* newWindow(const QSize& size)
{
    auto* window = new QWidget;
    // Closing the window deletes it together with its children, so callers close it last and do
    // not touch it or its widgets afterwards.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(size);
    return window;
}

void containerViews(Gallery& gallery)
{
    QWidget* window = newWindow({600, 200});
    auto* layout = new QHBoxLayout(window);
    layout->setSpacing(16);
    layout->setContentsMargins(16, 16, 16, 16);
    // One row of the sample table. A null text or a zero corner means that the property is not set
    // at all, so the view keeps its default.
    struct Sample {
        const char* text;
        const char* color;
        double corner;
        const char* border;
    };
    const Sample samples[] = {
        {"Top and bottom border", "#d6e4f5", 0, "top, bottom"},
        {"Left border, radius 12", "#f5dcc0", 12, "left"},
        {"No colour", nullptr, 0, nullptr},
    };
    for (const Sample& sample : samples) {
        auto* view = new QBView(window);
        // setProperty finds the property by its name at run time. A misspelt name still compiles
        // and merely adds a dynamic property, so a change here is best checked in the picture.
        if (sample.color)
            view->setProperty("bgcolor", QString::fromLatin1(sample.color));
        if (sample.corner > 0)
            view->setProperty("cornerRadius", sample.corner);
        if (sample.border)
            view->setProperty("border", QString::fromLatin1(sample.border));
        auto* inner = new QVBoxLayout(view);
        inner->addWidget(caption(QString::fromLatin1(sample.text), view));
        layout->addWidget(view);
    }
    // Runs once all captions are in place, because it can only translate widgets that the window
    // already holds.
    localize(window);
    gallery.shoot(window, QStringLiteral("kit-container-views"));
    window->close();
}

// Takes the same window twice, with the right pane open and then collapsed. The window is shown by
// hand here because the divider is placed between showing it and the first picture.
void splitViews(Gallery& gallery)
{
    QWidget* window = newWindow({640, 320});
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    auto* toggle = new QPushButton(QStringLiteral("Inspector"), window);
    bar->addStretch();
    bar->addWidget(toggle);
    layout->addLayout(bar);

    auto* split = new QBSplitViewCollapsable(Qt::Horizontal, window);
    // The minimum widths have to leave room for the divider position used below. With 640 pixels
    // in all, a left pane of 400 leaves a little under 240 for the right one, above its minimum of
    // 200.
    split->setProperty("minLeft", 240);
    split->setProperty("minRight", 200);
    auto* documents = new QBView;
    documents->setProperty("bg", QStringLiteral("#ffffff"));
    (new QVBoxLayout(documents))->addWidget(caption(QStringLiteral("Documents")));
    auto* inspector = new QBView;
    inspector->setProperty("bg", QStringLiteral("#eef1f5"));
    (new QVBoxLayout(inspector))->addWidget(caption(QStringLiteral("Inspector")));
    // The order of adding decides the sides: documents on the left, the inspector on the right.
    split->addWidget(documents);
    split->addWidget(inspector);
    split->setToggleButton(toggle);
    layout->addWidget(split, 1);
    localize(window);

    // The position is set before showing; shoot places only windows that are not shown yet, so
    // this one stands.
    window->move(40, 40);
    window->show();
    Gallery::settle(100);
    // A position in pixels needs the real widths, which the splitter has only after the window was
    // shown and laid out.
    split->setDividerPosition(400);
    gallery.shoot(window, QStringLiteral("kit-split-expanded"));
    // Calls the collapse directly instead of clicking the button, so the picture does not depend
    // on the mouse or on which window is active.
    split->doToggleCollapse();
    gallery.shoot(window, QStringLiteral("kit-split-collapsed"));
    window->close();
}

// Shows a filled table with its header menu open over it. The menu has to be open while the
// picture is taken, so the window is shown and settled first.
void tableWithHeaderMenu(Gallery& gallery)
{
    QWidget* window = newWindow({620, 300});
    auto* layout = new QVBoxLayout(window);
    auto* table = new QBTableView(window);
    // A view does not own its model; with the window as its parent, the model goes when the window
    // is closed.
    auto* model = new QStandardItemModel(window);
    model->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Sender"), QStringLiteral("Amount"),
                                      QStringLiteral("Category"), QStringLiteral("Tags")});
    struct Row {
        const char* date;
        const char* sender;
        const char* amount;
        const char* category;
    };
    const Row rows[] = {
        {"03.12.2024", "Bürobedarf Schneider", "1.111,11 €", "Office supplies"},
        {"28.11.2024", "Deutsche Bahn", "88,80 €", "Travel"},
        {"15.11.2024", "Telekom", "49,99 €", "Phone"},
        {"02.11.2024", "Softwarehaus Nord", "1.188,00 €", "Software"},
        {"21.10.2024", "Hotel am Markt", "318,18 €", "Travel"},
    };
    for (const Row& row : rows) {
        auto* amount = new QStandardItem(QString::fromUtf8(row.amount));
        amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The model takes over the items. The fifth, empty one belongs to the "Tags" column, so
        // each row has as many cells as there are headers. Only the category is translated, as the
        // other cells are sample data.
        model->appendRow({new QStandardItem(QString::fromUtf8(row.date)), new QStandardItem(QString::fromUtf8(row.sender)),
                          amount, new QStandardItem(localize(QString::fromUtf8(row.category))), new QStandardItem});
    }
    table->setModel(model);
    // The headers show translated titles, as the list's column setup gives them.
    for (int column = 0; column < model->columnCount(); ++column)
        model->setHeaderData(column, Qt::Horizontal, localize(model->headerData(column, Qt::Horizontal).toString()));
    // Hides "Tags", so that the menu is opened on a table with one column missing. The last column
    // still visible, "Category", then takes up the spare width.
    table->setColumnHidden(4, true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
    // Rows count from zero, so this selects the second one, "Deutsche Bahn".
    table->selectRow(1);
    layout->addWidget(table);
    window->move(40, 40);
    window->show();
    Gallery::settle(100);
    QHeaderView* header = table->horizontalHeader();
    // A point 20 pixels into the "Sender" header at half its height. The section's position is
    // asked for, because the width of the first column depends on its contents.
    const QPoint at(header->sectionViewportPosition(1) + 20, header->height() / 2);
    // Emitting the signal stands in for a right click. The menu must open without blocking, as the
    // lines below have to run while it is up.
    emit header->customContextMenuRequested(at);
    Gallery::settle(150);
    gallery.shoot(window, QStringLiteral("kit-table-header-menu"), {table->headerMenu()});
    // The menu is put away before its window closes, so no popup is left open for the next sample.
    table->headerMenu()->hide();
    window->close();
}

void tintButtons(Gallery& gallery)
{
    QWidget* window = newWindow({520, 150});
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setHorizontalSpacing(20);
    const QImage icon = documentImage({16, 16}, Qt::black);
    const char* captions[] = {"Normal", "Pressed", "Disabled"};
    // Kept so that the pressed and disabled states can be set after the window is translated.
    QList<QBTintButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* button = new QBTintButton(QStringLiteral("Pay"), window);
        button->setIcon(QIcon(QPixmap::fromImage(icon)));
        button->setIconSize({16, 16});
        button->setFixedSize(120, 30);
        grid->addWidget(button, 0, i, Qt::AlignCenter);
        grid->addWidget(caption(QString::fromLatin1(captions[i]), window), 1, i);
        buttons.append(button);
    }
    auto* confirm = new QBConfirmTintButton(QStringLiteral("Confirm"), window);
    // Sits in the middle column, below the captions of the three buttons above.
    grid->addWidget(confirm, 2, 1, Qt::AlignCenter);
    localize(window);
    // Changes only the look: setDown emits no click, and the button stays down because no mouse
    // release follows.
    buttons.at(1)->setDown(true);
    buttons.at(2)->setEnabled(false);
    gallery.shoot(window, QStringLiteral("kit-tint-buttons"));
    window->close();
}

void flatButtons(Gallery& gallery)
{
    QWidget* window = newWindow({420, 130});
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setHorizontalSpacing(24);
    const char* captions[] = {"Off", "On"};
    // Both buttons get the same settings and differ only in setOn, so the ordinary colours stand
    // next to the active ones.
    for (int i = 0; i < 2; ++i) {
        auto* button = new FlatButton(window);
        button->setText(QStringLiteral("Starred"));
        button->setImage(documentImage({16, 16}, Qt::black));
        button->setImagePosition(FlatButton::ImagePosition::ImageLeft);
        // A momentary button would not suit this sample: the second one has to stay on until its
        // picture is taken.
        button->setMomentary(false);
        button->setCornerRadius(6);
        button->setBorderColor(QColor(0xb0, 0xb0, 0xb0));
        button->setActiveBorderColor(QColor(0x1e, 0x6f, 0xd9));
        button->setButtonColor(Qt::white);
        button->setActiveButtonColor(QColor(0x1e, 0x6f, 0xd9));
        button->setIconColor(QColor(0x70, 0x70, 0x70));
        button->setActiveIconColor(Qt::white);
        button->setTextColor(QColor(0x40, 0x40, 0x40));
        button->setActiveTextColor(Qt::white);
        button->setGlowRadius(4);
        button->setGlowOpacity(0.6);
        button->setFixedSize(150, 34);
        grid->addWidget(button, 0, i, Qt::AlignCenter);
        grid->addWidget(caption(QString::fromLatin1(captions[i]), window), 1, i);
        if (i == 1)
            button->setOn(true);
    }
    localize(window);
    // Buttons translate their titles when localised.
    for (FlatButton* button : window->findChildren<FlatButton*>())
        button->setText(localize(button->text()));
    gallery.shoot(window, QStringLiteral("kit-flat-buttons"));
    window->close();
}

// Draws the image helpers: proportional drawing, tiles and tints.
class ImageSamples : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Everything is placed at fixed coordinates meant for the 660 by 200 window that images
    // creates; a new sample has to fit in there or the window has to grow. The texts are
    // translated while painting, because no labels exist that localize could reach.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(QColor(0x90, 0x90, 0x90));
        const auto box = [&](const QRect& r) {
            painter.setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 1, Qt::DashLine));
            // An outline one pixel wide is drawn one pixel beyond the right and bottom edges of a
            // QRect. Taking one off both keeps it inside: the box at 20 with a side of 80 has its
            // edges at 20 and 99.
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        };
        const auto label = [&](const QRect& r, const QString& key) {
            painter.setPen(QColor(0x30, 0x30, 0x30));
            // The text area is 20 pixels wider than the box on either side, so longer translations
            // fit. For the first box it starts at x 0, is 120 wide, and begins at y 103, as
            // bottom() is 99.
            painter.drawText(QRect(r.left() - 20, r.bottom() + 4, r.width() + 40, 20), Qt::AlignHCenter | Qt::AlignTop,
                             localize(key));
        };
        // 100 by 50 into 80 by 80; 10 by 10 into 100 by 100 without and with scaling up.
        const QRect wide(20, 20, 80, 80);
        box(wide);
        // The width is the tighter side: 80 / 100 is 0.8, so a proportional fit is 80 by 40, and
        // the box around it shows the space left over.
        drawProportionalInRect(painter, landscapeImage({100, 50}), wide, false);
        label(wide, QStringLiteral("Proportional"));
        const QRect small(130, 10, 100, 100);
        box(small);
        drawProportionalInRect(painter, documentImage({10, 10}, QColor(0x1e, 0x6f, 0xd9)), small, false);
        label(small, QStringLiteral("Not scaled up"));
        const QRect large(260, 10, 100, 100);
        box(large);
        // The same picture and box size as in the sample before; only the last argument differs,
        // so the two can be compared directly.
        drawProportionalInRect(painter, documentImage({10, 10}, QColor(0x1e, 0x6f, 0xd9)), large, true);
        label(large, QStringLiteral("Scaled up"));

        // A 30-wide bar stretched over 320 and 60 pixels.
        const QRect tiled(20, 150, 320, 24);
        drawTiledInRect(painter, barImage(), tiled);
        // With both caps at 12 pixels, this leaves 36 for the middle, against 296 in the bar
        // before.
        drawTiledInRect(painter, barImage(), QRect(360, 150, 60, 24));
        // The label's rectangle runs from 20 to 420, the right end of the second bar, so one
        // caption is centred under both.
        label(QRect(20, 150, 400, 24), QStringLiteral("Tiled"));

        // One shape tinted red and green, as it is, at 40 % opacity, and white on a selected row.
        const QImage shape = documentImage({32, 32}, Qt::black);
        // Each shape is 32 wide and the step is 40, which leaves gaps of 8. The tinted ones stand
        // at 400 and 440, and the loop ends with x at 480 for the untinted shape, followed by the
        // faint one at 520.
        int x = 400;
        for (const QColor& tint : {QColor(0xd3, 0x2f, 0x2f), QColor(0x38, 0x8e, 0x3c)}) {
            painter.drawImage(QPoint(x, 44), imageWithColor(shape, tint, QStringLiteral("gallery-document")));
            x += 40;
        }
        painter.drawImage(QPoint(x, 44), shape);
        painter.drawImage(QPoint(x + 40, 44), imageWithAlpha(shape, 0.4));
        // With x at 480 the row starts at 564 and ends at 628, within the window. The shape at 580
        // then has 16 pixels free on both sides and 14 above and below.
        const QRect selectedRow(x + 84, 30, 64, 60);
        painter.fillRect(selectedRow, palette().color(QPalette::Highlight));
        // Drawn after the highlight, because a white shape would vanish on the window's white
        // ground.
        painter.drawImage(QPoint(selectedRow.x() + 16, 44), imageWithColor(shape, Qt::white, QStringLiteral("gallery-document")));
        painter.setPen(QColor(0x30, 0x30, 0x30));
        painter.drawText(QRect(400, 100, 250, 20), Qt::AlignHCenter | Qt::AlignTop, localize(QStringLiteral("Tinted")));
    }
};

void images(Gallery& gallery)
{
    auto* window = new ImageSamples;
    // This window does not come from newWindow, so it has to ask for deletion on closing itself.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(660, 200);
    gallery.shoot(window, QStringLiteral("kit-images"));
    window->close();
}

// Shows the button with its list open. Like the header menu, the list needs a window that is
// already on screen, as it opens relative to the button.
void popUpWithSeparators(Gallery& gallery)
{
    QWidget* window = newWindow({320, 260});
    auto* layout = new QVBoxLayout(window);
    auto* popUp = new QBPopUpButton(window);
    for (const char* title : {"Day", "---", "Month", "Quarter", "Year", "---", "All documents"})
        popUp->addItem(QString::fromLatin1(title));
    for (int i = 0; i < popUp->count(); ++i) {
        // Separators are entries of the list as well; they are passed over so that their text is
        // not sent through the translation.
        if (!popUp->isSeparator(i))
            popUp->setItemText(i, localize(popUp->itemText(i)));
    }
    // The index counts separators too: "Day" is 0, the first separator 1, and "Month" 2.
    popUp->setCurrentIndex(2);
    layout->addWidget(popUp);
    layout->addStretch();
    window->move(40, 40);
    window->show();
    Gallery::settle(100);
    popUp->showPopup();
    Gallery::settle(200);
    // The view sits inside a popup window of its own; that outer window is what has to be drawn
    // over the picture, frame included.
    QWidget* list = popUp->view() ? popUp->view()->window() : nullptr;
    gallery.shoot(window, QStringLiteral("kit-popup-separators"), {list});
    // Closed before the window, which deletes the button and its list.
    popUp->hidePopup();
    window->close();
}

// Three fields stay empty so that their placeholders show, and one is filled for comparison. The
// placeholders are keys with entries in addSampleTexts, while the title is sample content in
// German already.
void textFields(Gallery& gallery)
{
    QWidget* window = newWindow({420, 180});
    auto* form = new QFormLayout(window);
    form->setContentsMargins(20, 16, 20, 16);
    auto* search = new QBTextField(window);
    search->setPlaceholderText(QStringLiteral("Search"));
    auto* title = new QBTextField(window);
    title->setText(QStringLiteral("Druckerpapier A4"));
    auto* reference = new QBTextField(window);
    reference->setPlaceholderText(QStringLiteral("Invoice number"));
    auto* notes = new QBTextField(window);
    notes->setPlaceholderText(QStringLiteral("Add notes..."));
    // The captions are handed over as widgets, because addRow would make plain labels from
    // strings.
    form->addRow(caption(QStringLiteral("Search"), window), search);
    form->addRow(caption(QStringLiteral("Title"), window), title);
    form->addRow(caption(QStringLiteral("Reference"), window), reference);
    form->addRow(caption(QStringLiteral("Notes"), window), notes);
    localize(window);
    gallery.shoot(window, QStringLiteral("kit-text-fields"));
    window->close();
}

// The sample texts have to be entered first, as all the samples after them look up translations
// while they are built or painted. Those samples open and close windows of their own and share
// nothing else, so their order only decides the order of the pictures.
const GallerySectionRegistration kit(QStringLiteral("kit"), [](Gallery& gallery) {
    addSampleTexts();
    containerViews(gallery);
    splitViews(gallery);
    tableWithHeaderMenu(gallery);
    tintButtons(gallery);
    flatButtons(gallery);
    images(gallery);
    popUpWithSeparators(gallery);
    textFields(gallery);
});

} // namespace
