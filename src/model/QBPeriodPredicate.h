#pragma once

#include "platform/store/Predicate.h"

// The filter of a run of calendar months: "%K >= %@ AND %K < %@" over `paymentDate` when the user
// default "PaymentDateSignificant" is on, over `date` otherwise, from the first day of `month`
// (1 to 12) of `year` to the first day of the month `numberOfMonths` later (a count below 2
// counts as 1).
PredicatePtr predicateWithYear(int year, int month, int numberOfMonths);
