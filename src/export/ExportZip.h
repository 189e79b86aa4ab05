#pragma once

// ZIP archives of a folder's contents: names relative to the folder, flagged as UTF-8, never
// absolute and never with a ".." component; symbolic links are left out. The archive is written
// under a temporary name beside the target and renamed into place when complete.

#include "platform/foundation/Result.h"

#include <QString>

#include <functional>

class ExportZip {
public:
    ExportZip() = delete;

    // Fraction done (0..1); answers false to cancel.
    using Progress = std::function<bool(double)>;

    // Archives everything below `folder` into `target`. A cancel or a failure leaves no file at
    // the target (nor the temporary one); a cancel fails with `cancelledCode`.
    static Result<void> zipFolder(const QString& folder, const QString& target, const Progress& progress = {});

    static constexpr int cancelledCode = 2;
};
