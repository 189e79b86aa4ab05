#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <optional>

// Operations on texts.
//
// White space, wherever these functions speak of it, is every Unicode space separator (the blank,
// the non-breaking space U+00A0, the narrow no-break space U+202F, the ideographic space U+3000
// ...), the line and paragraph separators U+2028/U+2029, tab, line feed, vertical tab, form feed,
// carriage return and U+0085. Receipts and PDF text put non-breaking spaces between amount and
// currency or inside names, and they must collapse like blanks. Zero-width characters (U+200B,
// U+FEFF) are not white space.

// The text without white space at both ends.
QString strip(const QString& text);
// Every run of white space replaced by one blank, and none at both ends.
QString collapse(const QString& text);
// One line per non-blank line of the text: each line collapsed, empty lines left out, lines joined
// with "\n". Line breaks are "\n", "\r\n", "\r", U+2028 and U+2029.
QString collapseLines(const QString& text);
// The text without any white space ("DE12 3456 7890" gives "DE1234567890").
QString stripAllBlanks(const QString& text);
// The words of the text: the pieces between runs of white space, empty pieces left out.
QStringList split(const QString& text);

// The part from `start` up to, not including, `end`. An end of 0 means the end of the text, a
// negative end counts back from the end (-1 leaves out the last character), and a negative start
// counts back from the end as well; both are then clamped to the text. Nothing when no character
// is left ("abc" from 1 to 1, from 5, from 2 to -1).
std::optional<QString> sliceFrom(const QString& text, qsizetype start, qsizetype end = 0);

// Whether `part` occurs in the text (case matters). An empty part is never contained.
bool contains(const QString& text, const QString& part);
// Every occurrence of `from` replaced by `to`, left to right without overlaps. An empty `from`
// changes nothing.
QString replace(const QString& text, const QString& from, const QString& to);
// The pieces between occurrences of `separator`, empty pieces kept ("a,,b" gives "a", "", "b").
// An empty separator gives the whole text as one piece; an empty text gives one empty piece.
QStringList splitBy(const QString& text, const QString& separator);
// The texts joined with `separator` between them.
QString join(const QStringList& texts, const QString& separator);

// The text as XML character data, safe in element content and in attribute values of either quote:
// "&", "<", ">", "\"" and "'" become entity references. Characters that XML 1.0 cannot hold at
// all (control characters other than tab, line feed and carriage return, lone surrogates, U+FFFE
// and U+FFFF) are left out.
QString escape(const QString& text);

// The text percent-encoded as UTF-8 for one component of a URL query (or path): every byte except
// letters, digits and "-", ".", "_", "~" becomes "%XX". A blank becomes "%20", "+" becomes "%2B".
QString urlEncode(const QString& text);
// The entries of a query text ("a=1&b=x%20y", a leading "?" is allowed). Keys and values are
// percent-decoded as UTF-8; "+" stays a plus sign (base64 texts travel in queries). An entry
// without "=" has the empty value; empty entries are skipped; when a key occurs twice the last
// value wins.
QMap<QString, QString> parseQuery(const QString& query);
// The entries of a URL's query.
QMap<QString, QString> parseQuery(const QUrl& url);
// The URL text with the entries appended to its query, in the order of their keys, each key and
// value encoded with urlEncode(). The separator is "?" when the text has no query yet, "&"
// otherwise; a fragment ("#...") stays at the end.
QString addQuery(const QString& urlText, const QMap<QString, QString>& entries);

// Standard base64 (RFC 4648, alphabet "+/"), as found in settings and property lists: white space
// between the characters (line breaks) is skipped, the "=" padding may be left out. Nothing when
// the text holds any other character or has an impossible length.
std::optional<QByteArray> dataFromBase64(const QString& text);
// Base64 as handed over in a link: the standard or the URL-safe alphabet ("-_"), padding optional,
// no white space or any other character. Nothing when the text is not such base64.
std::optional<QByteArray> dataFromCanonicalBase64(const QString& text);

// A text safe as one part of a file name on Linux, in folders that other systems synchronise, and
// as one path component: "/", "\", ":", "*", "?", "\"", "<", ">" and "|" become `replacement`;
// tabs and line breaks become blanks; other control characters and lone surrogates are left out.
// A text that is exactly "." or ".." has each point replaced. `replacement` is cleaned the same way
// first, so it can never bring in a separator.
QString stringBySanitizingFileNameWithReplacement(const QString& name, const QString& replacement);
// A relative path safe as file and folder names, "/" kept as the folder separator: every folder
// name and the file name are cleaned as above (with "-"), trimmed of white space, and rid of
// trailing points and blanks (which other systems drop or refuse); names that end up empty, and
// with them "." and "..", are left out, so the path never climbs out of its folder or starts at
// the root. Names are shortened to 240 bytes of UTF-8 (whole characters), leaving room for a
// number and an extension within the 255 bytes a name may have.
QString stringBySanitizingFileNameAcceptFolderSlashes(const QString& path);

// The leading integer of the text: white space, an optional sign and decimal digits ("  -12 kg"
// gives -12). 0 when the text does not start with a number; clamped to the range of int.
int toInt(const QString& text);
// The leading decimal number of the text with a point as decimal separator and an optional
// exponent ("3.5cm" gives 3.5, ".5" gives 0.5). 0 when the text does not start with a number.
double toDouble(const QString& text);
float toFloat(const QString& text);
// True when the text, after white space, an optional sign and leading zeros, starts with "y", "Y",
// "t", "T" ("YES", "true") or a digit 1 to 9 ("1", "-2", "007"). False otherwise ("no", "0", "0.5",
// the empty text).
bool toBool(const QString& text);
// True for a text that is not empty.
bool isTrue(const QString& text);
