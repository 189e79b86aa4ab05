#pragma once

#include "platform/store/Predicate.h"

// Filters of documents by the period their significant date lies in: "%K >= %@ AND %K < %@" over
// `paymentDate` when the user default "PaymentDateSignificant" is on at the moment the filter is
// made, over `date` otherwise, from the first instant of the period (in the user's time zone) up
// to, not including, the first instant of the next.

// A run of months from the first day of `month` of `year` to the first day of the month
// `numberOfMonths` later; a count below 1 counts as 1, months above 12 count on into the
// following years.
PredicatePtr predicateWithYear(int year, int month, int numberOfMonths);
// One month.
PredicatePtr predicateWithYear(int year, int month);
// One calendar year.
PredicatePtr predicateWithYear(int year);

// The compound of the two, the first first.
PredicatePtr andPredicate(const PredicatePtr& first, const PredicatePtr& second);
PredicatePtr orPredicate(const PredicatePtr& first, const PredicatePtr& second);
