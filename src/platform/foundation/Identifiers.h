#pragma once

// Short names and file layout of a library: identifiers, content checksums and numbered paths.
//
// Everything here is written into the library folder (info.json, transaction files, asset URLs
// and file names) and read back by other machines, so the exact texts are part of the library
// format. The functions hold no state and may be called from any thread.
//
// Paths are absolute QString paths with "/" separators, the path type of the whole project.

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>

// Base32 text of the bytes in the alphabet "0123456789abcdefghjkmnpqrtuvwxyz" (no i, l, o, s),
// five bits at a time from the most significant bit, the last group filled with zero bits, no
// padding: ceil(8·n/5) characters for n bytes.
QString base32String(const QByteArray& bytes);

// The 16 bytes of a UUID in the order of its textual form.
QByteArray uuidData(const QUuid& uuid);

// A new workspace or client identifier: base32 of the 16 bytes of a new random UUID, always 26
// characters.
QString newIdentifier();

// A new short unique text (26 base32 characters from 128 random bits), unique across machines.
// Used for document uids and generated file stems.
QString uuidShort();

// Whether the text has the form of newIdentifier() and uuidShort(): 26 characters of the
// base32 alphabet.
bool isIdentifierText(QStringView text);

// SHA-256 of the bytes in URL-safe base64 without "=": always 43 characters. The checksum of
// asset contents and transaction files.
QString sha256Base64Url(const QByteArray& bytes);

// SHA-256 of the bytes in the base32 alphabet above: always 52 characters. Names the per-machine
// storage folder of a library.
QString sha256Base32(const QByteArray& bytes);

// sha256Base64Url() of a file's contents, read in chunks so large files never sit in
// memory; the same text as sha256Base64Url() of the same bytes. Fails when the file cannot be
// read to its end.
Result<QString> sha256Base64UrlOfFile(const QString& path);

// Number path of n >= 0: the count of base-1000 groups, then the groups from the most
// significant one, each in plain decimal (1005 gives "2", "1", "5"). A negative number is
// refused with "Only numbers >= 0 supported".
Result<QStringList> numberPathComponents(std::int64_t number);

// The file of number n under the folder baseUrl: every component of n's number path but the
// last is a folder, the last is the file name (n = 1234567 under B is B/3/1/234/567). Unless
// noCreate is set the folders are created; a failure to create them is not reported (the
// caller's later read or write fails there). A negative number is refused as above.
Result<QString> numberedFileUrl(const QString& baseUrl, std::int64_t number, bool noCreate);
