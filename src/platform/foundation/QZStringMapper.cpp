/*
 * Translates names through two separate hashes, one per direction.
 */
#include "platform/foundation/QZStringMapper.h"

QZStringMapper::QZStringMapper(const std::vector<std::pair<QString, QString>>& pairs)
{
    // With ("a", "x") and then ("b", "x"), toInternal("x") gives "b", while toExternal("a") still
    // gives "x".
    for (const auto& [internalName, externalName] : pairs) {
        m_intToExt.insert(internalName, externalName);
        m_extToInt.insert(externalName, internalName);
    }
}

QZStringMapper::~QZStringMapper() = default;

QString QZStringMapper::toExternal(const QString& internalName) const
{
    return m_intToExt.value(internalName, internalName);
}

QString QZStringMapper::toInternal(const QString& externalName) const
{
    return m_extToInt.value(externalName, externalName);
}
