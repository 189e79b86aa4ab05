#pragma once

// Compression presets: how the pages of a PDF are made smaller (the resolution page images are
// brought to, the JPEG quality, the colour mode and the method). One process-wide list holds
// the presets to choose from: the three built-in ones until the settings replace them with the
// presets stored in the user default "SqueezeModeDefinitions".

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

enum class SmartPDFSqueezeColors { colors, graytones, blackAndWhite };
enum class SmartPDFSqueezeMethod { best, original };
// The ids of the built-in presets.
enum class SmartPDFSqueezePresetModes { strong, medium, low };

// The raw texts of the cases ("colors", "graytones", ...) and the cases of raw texts (nothing
// for a text that is no case).
QString rawValue(SmartPDFSqueezeColors colors);
QString rawValue(SmartPDFSqueezeMethod method);
QString rawValue(SmartPDFSqueezePresetModes mode);
std::optional<SmartPDFSqueezeColors> squeezeColors(const QString& raw);
std::optional<SmartPDFSqueezeMethod> squeezeMethod(const QString& raw);
std::optional<SmartPDFSqueezePresetModes> squeezePresetMode(const QString& raw);

class SmartPDFSqueezeMode {
public:
    using List = QList<std::shared_ptr<SmartPDFSqueezeMode>>;

    SmartPDFSqueezeMode(int dpi, int quality, SmartPDFSqueezeColors colors, SmartPDFSqueezeMethod method, QString id,
                        QString title);

    const QString& id() const { return m_id; }
    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    // Resolution in dots per inch to which page images are brought.
    int dpi() const { return m_dpi; }
    void setDpi(int dpi) { m_dpi = dpi; }
    // JPEG quality in percent.
    int quality() const { return m_quality; }
    void setQuality(int quality) { m_quality = quality; }
    SmartPDFSqueezeColors colors() const { return m_colors; }
    void setColors(SmartPDFSqueezeColors colors) { m_colors = colors; }
    SmartPDFSqueezeMethod method() const { return m_method; }
    void setMethod(SmartPDFSqueezeMethod method) { m_method = method; }

    // Presets are the same preset when their ids are equal; the other fields are not compared.
    bool operator==(const SmartPDFSqueezeMode& other) const { return m_id == other.m_id; }

    // The JSON object {"id", "title", "dpi", "quality", "colors", "method"}.
    Value toJson() const;
    // Reads such an object: every key is required, "dpi" and "quality" are whole numbers,
    // "colors" and "method" raw texts of their cases. Anything else fails.
    static Result<std::shared_ptr<SmartPDFSqueezeMode>> fromJson(const Value& json);
    // A JSON array of presets, read as a whole: one bad preset fails the list.
    static Result<List> listFromJson(const QByteArray& jsonData);

    // The built-in presets, in the order strong, medium, low, with their titles looked up.
    static List builtInPresets();
    // The process-wide list, made from the built-in presets on first use.
    static List defaultPresets();
    static void setDefaultPresets(List presets);
    // The first preset of the list (the process-wide one) whose id is exactly `id`.
    static std::shared_ptr<SmartPDFSqueezeMode> preset(const QString& id);
    static std::shared_ptr<SmartPDFSqueezeMode> preset(const QString& id, const List& presets);

private:
    QString m_id;
    QString m_title;
    int m_dpi;
    int m_quality;
    SmartPDFSqueezeColors m_colors;
    SmartPDFSqueezeMethod m_method;
};
