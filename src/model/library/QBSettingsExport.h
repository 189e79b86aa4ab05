#pragma once

#include <QByteArray>

#include <optional>

// The archived default token templates a library writes into its settings when it first loads.
class QBSettingsExport {
public:
    QBSettingsExport() = delete;

    // Category / date (ISO) - contact - unique id (short).
    static std::optional<QByteArray> defaultExportPatternForLibrary();
    // The reference (name).
    static std::optional<QByteArray> defaultTopLeftPatternForLibrary();
    // The date (ISO).
    static std::optional<QByteArray> defaultTopRightPatternForLibrary();
    // The title.
    static std::optional<QByteArray> defaultBottomLeftPatternForLibrary();
    // The gross amount.
    static std::optional<QByteArray> defaultBottomRightPatternForLibrary();
};
