#pragma once

#include "platform/store/Predicate.h"

// Whether `left` passes a direct comparison whose right side is a constant ("gross > 100"), as
// Predicate::evaluate() compares the value the comparison's key path reads when that path names
// an attribute.
bool passesComparisonWithConstant(const Predicate& comparison, const PropertyValue& left);
