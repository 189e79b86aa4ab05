#pragma once

// A paper of the printing system and the catalogue the papers come from. The catalogue is an
// interface: the window fills it from Qt's print support (CUPS), the command line and tests
// install a fixed one. Without one the locale's paper is the only one known.

#include <QHash>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class ZPPrintPaper {
public:
    ZPPrintPaper() = default;
    ZPPrintPaper(const QString& name, const QString& displayName, QSizeF size);

    QString name;
    QString displayName;

    QSizeF size() const { return m_size; }
    QSizeF landscapeSize() const { return m_landscapeSize; }
    // Portrait: the shorter side first; the landscape size is the same turned.
    void setSize(QSizeF size);
    // Stored as given.
    void setLandscapeSize(QSizeF size) { m_landscapeSize = size; }

    QString description() const;

    // The user's paper: the default printer's, else the locale's (A4; Letter in the US and
    // Canada).
    static ZPPrintPaper defaultPaper();
    // The papers of the generic printer by identifier; nothing without a catalogue.
    static std::optional<QHash<QString, ZPPrintPaper>> papers();
    static std::optional<ZPPrintPaper> paperNamed(const QString& identifier);
    // The papers of the printer of that name (compared ignoring case); nothing when no printer
    // has it.
    static std::optional<QHash<QString, ZPPrintPaper>> paperSizesAndNamesForPrinter(const QString& printerName);

    // The locale's paper.
    static ZPPrintPaper localePaper();

private:
    QSizeF m_size;
    QSizeF m_landscapeSize;
};

// Where the papers come from. Any thread may ask.
class ZPPrintPaperCatalogue {
public:
    virtual ~ZPPrintPaperCatalogue() = default;
    // The default printer's paper; nothing when there is no default printer.
    virtual std::optional<ZPPrintPaper> defaultPaper() const = 0;
    virtual QHash<QString, ZPPrintPaper> papers() const = 0;
    // The printers by name, each with its papers by identifier.
    virtual QHash<QString, QHash<QString, ZPPrintPaper>> printers() const = 0;

    // Installs the catalogue (nothing: none) and lets the export's stamped pages use its paper.
    static void install(std::shared_ptr<const ZPPrintPaperCatalogue> catalogue);
    static std::shared_ptr<const ZPPrintPaperCatalogue> installed();
};

// A catalogue of fixed papers: A4 and Letter, and one printer "Office" with both. The command
// line and tests use it.
class ZPPrintFixedPaperCatalogue : public ZPPrintPaperCatalogue {
public:
    explicit ZPPrintFixedPaperCatalogue(QString defaultPaperName = QStringLiteral("iso-a4"));
    std::optional<ZPPrintPaper> defaultPaper() const override;
    QHash<QString, ZPPrintPaper> papers() const override;
    QHash<QString, QHash<QString, ZPPrintPaper>> printers() const override;

private:
    QString m_default;
};
