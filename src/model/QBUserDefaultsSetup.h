#pragma once

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QBUserDefaults;

// The user-defaults keys of the defaults set-up, the dump, the sync triggers and the updater,
// named once. Other readers spell their keys out where they read them.
namespace QBDefaultsKey {
inline const QString AppUserDefaultsVersion = QStringLiteral("AppUserDefaultsVersion");
inline const QString SidebarVisible = QStringLiteral("SidebarVisible");
inline const QString VisionBest = QStringLiteral("VisionBest");
inline const QString VisionLangCorrection = QStringLiteral("VisionLangCorrection");
inline const QString VisionLanguage = QStringLiteral("VisionLanguage");
inline const QString OCREngine = QStringLiteral("OCREngine");
inline const QString languages = QStringLiteral("languages");
inline const QString ScreenshotOrderOut = QStringLiteral("ScreenshotOrderOut");
inline const QString SqueezeMode = QStringLiteral("SqueezeMode");
inline const QString SqueezeModeDefinitions = QStringLiteral("SqueezeModeDefinitions");
inline const QString InsertNewPagesOnTop = QStringLiteral("InsertNewPagesOnTop");
inline const QString LimitPageSize = QStringLiteral("LimitPageSize");
inline const QString SaveAsPDFA = QStringLiteral("SaveAsPDFA");
inline const QString SaveAsPDFLinearized = QStringLiteral("SaveAsPDFLinearized");
inline const QString ActionReplace = QStringLiteral("ActionReplace");
inline const QString AppWindowsState = QStringLiteral("AppWindowsState");
inline const QString UseBuildNumber = QStringLiteral("UseBuildNumber");
inline const QString cid = QStringLiteral("cid");
inline const QString SyncIgnoreFileChanges = QStringLiteral("SyncIgnoreFileChanges");
inline const QString SyncIgnoreTimeInterval = QStringLiteral("SyncIgnoreTimeInterval");
inline const QString SyncIgnoreWindowActive = QStringLiteral("SyncIgnoreWindowActive");
}  // namespace QBDefaultsKey

// The defaults set-up: what the program registers and migrates in the user defaults once per
// launch, on the main thread, after the start-up registration (registerApplicationDefaults).
class QBUserDefaultsSetup {
public:
    QBUserDefaultsSetup() = delete;

    // The layout of the stored defaults that the set-up leaves.
    static constexpr int currentVersion = 2;
    // The notification whose object (the text-recognition languages) is stored under "languages".
    static inline const QString languagesDidUpdate = QStringLiteral("VelOCRDidUpdateLanguages");

    // Replaces the program's compression presets with those of a JSON array; fails on any
    // preset it cannot read, leaving the presets as they were. The PDF layer supplies it.
    using SqueezeModeReader = std::function<Result<void>(const QByteArray& definitions)>;

    // Dumps the defaults; moves a stored layout below version 2 to version 2 (storing the
    // effective values of the recognition and sidebar keys, so they no longer follow their
    // defaults); registers the defaults of the preference keys; hands "SqueezeModeDefinitions"
    // to the reader when it holds data (a failure is logged); registers "languages" with its
    // current value; and, once per process, starts storing the languages each
    // "VelOCRDidUpdateLanguages" carries in the standard defaults.
    static void setupDefaults(QBUserDefaults& defaults, const SqueezeModeReader& readSqueezeModes = {});

    // Logs one line per key of the dump list: "  key = value".
    static void dump(const QBUserDefaults& defaults);
    static QStringList dumpLines(const QBUserDefaults& defaults);
};
