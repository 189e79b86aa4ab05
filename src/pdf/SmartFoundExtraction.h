#pragma once

#include "pdf/SmartFoundFeature.h"

#include <QList>
#include <QString>

#include <optional>

// The features found in a text, with the text.
struct SmartFoundExtraction {
    std::optional<QList<SmartFoundFeature>> features = std::nullopt;
    std::optional<QString> text = std::nullopt;
};
