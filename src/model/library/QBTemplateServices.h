#pragma once

// The token templates the library keeps in its settings (export file name, the four stamps,
// the reference number), as archived data. Tokens belong to the export subsystem, which installs
// its templates and renderer at start-up (installExportServices()). Until then the model's own
// forms serve: the same archives of the same token classes, and a renderer of literal texts and
// counter tokens, so a library opened headless still holds valid templates and reference numbers.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QBTemplateServices {
public:
    virtual ~QBTemplateServices();

    // The archived default template of "exportPattern", "topLeftPattern", "topRightPattern",
    // "bottomLeftPattern", "bottomRightPattern" and "referencePattern"; nothing for other keys.
    virtual std::optional<QByteArray> defaultPatternForKey(const QString& settingKey) const;
    // The archived reference template that continues a numbering: the prefix text, a counter
    // token (title "Counter", key "counter") with the minimum number of digits as its option, and
    // the suffix text. Nothing when it cannot be archived.
    virtual std::optional<QByteArray> referencePattern(const QString& prefix, int digits, const QString& suffix) const;
    // The reference text of an archived template for the counter and today's date; nothing when
    // it renders empty or the data is no template.
    virtual std::optional<QString> renderReference(const QByteArray& templateData, std::int64_t counter,
                                                   const QDateTime& today) const;

    static const QBTemplateServices& shared();
    // nullptr puts the model's own forms back.
    static void install(std::shared_ptr<QBTemplateServices> services);
};
