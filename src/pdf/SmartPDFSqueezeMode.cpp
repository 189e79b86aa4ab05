/*
 * Converts compression presets to and from JSON and keeps the process-wide list of them. The
 * rawValue texts are the JSON form of the colours and methods and the ids of the built-in presets,
 * and reading goes back through the same texts. fromJson reports the first bad field and
 * listFromJson stops at the first bad preset, so a caller gets a complete list or an error. The
 * getter and setter of the process-wide list share one mutex; the list is handed out as a copy,
 * but the preset objects in it are shared.
 */
#include "pdf/SmartPDFSqueezeMode.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"

#include <cmath>
#include <limits>
#include <mutex>

// These texts are written by toJson() and expected by fromJson(), so changing one makes presets
// stored with the old text fail to load.
QString rawValue(SmartPDFSqueezeColors colors)
{
    switch (colors) {
    case SmartPDFSqueezeColors::colors:
        return QStringLiteral("colors");
    case SmartPDFSqueezeColors::graytones:
        return QStringLiteral("graytones");
    case SmartPDFSqueezeColors::blackAndWhite:
        return QStringLiteral("blackAndWhite");
    }
    return {};
}

QString rawValue(SmartPDFSqueezeMethod method)
{
    switch (method) {
    case SmartPDFSqueezeMethod::best:
        return QStringLiteral("best");
    case SmartPDFSqueezeMethod::original:
        return QStringLiteral("original");
    }
    return {};
}

// builtInPresets() uses these texts as ids, so they are also what preset() has to be given to find
// a built-in one.
QString rawValue(SmartPDFSqueezePresetModes mode)
{
    switch (mode) {
    case SmartPDFSqueezePresetModes::strong:
        return QStringLiteral("strong");
    case SmartPDFSqueezePresetModes::medium:
        return QStringLiteral("medium");
    case SmartPDFSqueezePresetModes::low:
        return QStringLiteral("low");
    }
    return {};
}

std::optional<SmartPDFSqueezeColors> squeezeColors(const QString& raw)
{
    // Searching through rawValue keeps both directions in agreement, but a new case must be added
    // to this list to be readable. The comparison is exact: "Colors" gives nothing.
    for (SmartPDFSqueezeColors c :
         {SmartPDFSqueezeColors::colors, SmartPDFSqueezeColors::graytones, SmartPDFSqueezeColors::blackAndWhite})
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

std::optional<SmartPDFSqueezeMethod> squeezeMethod(const QString& raw)
{
    for (SmartPDFSqueezeMethod m : {SmartPDFSqueezeMethod::best, SmartPDFSqueezeMethod::original})
        if (rawValue(m) == raw)
            return m;
    return std::nullopt;
}

std::optional<SmartPDFSqueezePresetModes> squeezePresetMode(const QString& raw)
{
    for (SmartPDFSqueezePresetModes m :
         {SmartPDFSqueezePresetModes::strong, SmartPDFSqueezePresetModes::medium, SmartPDFSqueezePresetModes::low})
        if (rawValue(m) == raw)
            return m;
    return std::nullopt;
}

SmartPDFSqueezeMode::SmartPDFSqueezeMode(int dpi, int quality, SmartPDFSqueezeColors colors,
                                         SmartPDFSqueezeMethod method, QString id, QString title)
    : m_id(std::move(id)), m_title(std::move(title)), m_dpi(dpi), m_quality(quality), m_colors(colors),
      m_method(method)
{
}

Value SmartPDFSqueezeMode::toJson() const
{
    Value::Dictionary d;
    d.insert(QStringLiteral("id"), m_id);
    d.insert(QStringLiteral("title"), m_title);
    d.insert(QStringLiteral("dpi"), m_dpi);
    d.insert(QStringLiteral("quality"), m_quality);
    d.insert(QStringLiteral("colors"), rawValue(m_colors));
    d.insert(QStringLiteral("method"), rawValue(m_method));
    return Value(std::move(d));
}

namespace {

Error missing(const QString& key)
{
    return Error::withMessage(QStringLiteral("keyNotFound: \"%1\"").arg(key));
}

Error mismatch(const QString& key, const QString& expected)
{
    return Error::withMessage(QStringLiteral("typeMismatch at \"%1\": expected %2").arg(key, expected));
}

Result<QString> text(const Value& json, const QString& key)
{
    // A key that is present with a null value is reported as missing, not as a wrong type.
    if (!json.contains(key) || json[key].isNull())
        return missing(key);
    if (!json[key].isString())
        return mismatch(key, QStringLiteral("a text"));
    return json[key].stringValue();
}

Result<int> whole(const Value& json, const QString& key)
{
    if (!json.contains(key) || json[key].isNull())
        return missing(key);
    const Value& v = json[key];
    std::optional<qint64> n;
    if (v.isInteger()) {
        n = v.integerValue();
    } else if (v.isDecimal()) {
        const Decimal d = v.decimalValue();
        const double asDouble = d.toDouble();
        // A decimal such as 72.0 counts as whole and gives 72, while 72.5 does not. Comparing the
        // converted value with d rejects a decimal that became whole only by rounding to double.
        if (std::isfinite(asDouble) && asDouble == std::trunc(asDouble) && Decimal::fromDouble(asDouble) == d)
            n = static_cast<qint64>(asDouble);
    }
    // n is still empty when the value was no whole number. The range is checked before narrowing,
    // so the integer 3000000000 is a mismatch instead of a wrapped int.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return mismatch(key, QStringLiteral("a whole number"));
    return static_cast<int>(*n);
}

std::mutex& presetsMutex()
{
    // A local static is built on first use, and the language makes that thread-safe, so presets
    // may be asked for even while other globals are being initialised.
    static std::mutex mutex;
    return mutex;
}

// Callers must hold presetsMutex() for as long as they use the reference. An unset list means the
// built-in presets have yet to be made; an empty list is a real value and stays empty.
std::optional<SmartPDFSqueezeMode::List>& presetList()
{
    static std::optional<SmartPDFSqueezeMode::List> list;
    return list;
}

}  // namespace

Result<std::shared_ptr<SmartPDFSqueezeMode>> SmartPDFSqueezeMode::fromJson(const Value& json)
{
    if (!json.isDictionary())
        return Error::withMessage(QStringLiteral("typeMismatch: expected an object"));
    Result<QString> id = text(json, QStringLiteral("id"));
    if (!id)
        return id.error();
    Result<QString> title = text(json, QStringLiteral("title"));
    if (!title)
        return title.error();
    Result<int> dpi = whole(json, QStringLiteral("dpi"));
    if (!dpi)
        return dpi.error();
    Result<int> quality = whole(json, QStringLiteral("quality"));
    if (!quality)
        return quality.error();
    Result<QString> colorsText = text(json, QStringLiteral("colors"));
    if (!colorsText)
        return colorsText.error();
    // A text of the right type that names no case gets its own message with the text in it, apart
    // from a missing key or a wrong type.
    const std::optional<SmartPDFSqueezeColors> colors = squeezeColors(colorsText.value());
    if (!colors)
        return Error::withMessage(QStringLiteral("dataCorrupted at \"colors\": no case \"%1\"").arg(colorsText.value()));
    Result<QString> methodText = text(json, QStringLiteral("method"));
    if (!methodText)
        return methodText.error();
    const std::optional<SmartPDFSqueezeMethod> method = squeezeMethod(methodText.value());
    if (!method)
        return Error::withMessage(QStringLiteral("dataCorrupted at \"method\": no case \"%1\"").arg(methodText.value()));
    return std::make_shared<SmartPDFSqueezeMode>(dpi.value(), quality.value(), *colors, *method, id.value(),
                                                 title.value());
}

Result<SmartPDFSqueezeMode::List> SmartPDFSqueezeMode::listFromJson(const QByteArray& jsonData)
{
    Result<Value> parsed = parseJson(jsonData);
    if (!parsed)
        return parsed.error();
    if (!parsed->isArray())
        return Error::withMessage(QStringLiteral("typeMismatch: expected an array"));
    // An empty array is valid and gives an empty list.
    List list;
    for (const Value& element : parsed->arrayValue()) {
        Result<std::shared_ptr<SmartPDFSqueezeMode>> preset = fromJson(element);
        if (!preset)
            return preset.error();
        list.append(preset.value());
    }
    return list;
}

SmartPDFSqueezeMode::List SmartPDFSqueezeMode::builtInPresets()
{
    // Each call makes new preset objects and looks the titles up at that moment, so a list made
    // earlier keeps the titles it got then.
    const auto make = [](int dpi, int quality, SmartPDFSqueezePresetModes mode, const char* title) {
        return std::make_shared<SmartPDFSqueezeMode>(dpi, quality, SmartPDFSqueezeColors::colors,
                                                     SmartPDFSqueezeMethod::best, rawValue(mode),
                                                     lc(QString::fromLatin1(title)));
    };
    return {make(72, 25, SmartPDFSqueezePresetModes::strong, "Strong Compression"),
            make(144, 50, SmartPDFSqueezePresetModes::medium, "Medium Compression"),
            make(300, 75, SmartPDFSqueezePresetModes::low, "Low Compression")};
}

SmartPDFSqueezeMode::List SmartPDFSqueezeMode::defaultPresets()
{
    // The lock covers both the test and the filling, so two threads asking first cannot each build
    // a list and end up with different preset objects.
    std::lock_guard lock(presetsMutex());
    if (!presetList())
        presetList() = builtInPresets();
    // Copied before the lock is released. The copy holds the same shared presets, so a setter
    // called on one of them shows in every list that holds it.
    return *presetList();
}

void SmartPDFSqueezeMode::setDefaultPresets(List presets)
{
    std::lock_guard lock(presetsMutex());
    // Lists handed out earlier are unaffected and keep their old presets alive.
    presetList() = std::move(presets);
}

std::shared_ptr<SmartPDFSqueezeMode> SmartPDFSqueezeMode::preset(const QString& id)
{
    // The search runs on a copy, after the lock has been released.
    return preset(id, defaultPresets());
}

std::shared_ptr<SmartPDFSqueezeMode> SmartPDFSqueezeMode::preset(const QString& id, const List& presets)
{
    // Null entries are skipped, and a preset with a repeated id is hidden by the one before it.
    for (const std::shared_ptr<SmartPDFSqueezeMode>& p : presets)
        if (p && p->id() == id)
            return p;
    return nullptr;
}
