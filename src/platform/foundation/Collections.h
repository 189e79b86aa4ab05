#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Operations on collections: QList (and QStringList), std::vector and, where order does not
// matter, QSet. Each returns a new collection and leaves its argument unchanged.

namespace collections_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The same kind of collection with another element type.
template <typename Container, typename U>
struct Rebind;
template <typename T, typename U>
struct Rebind<QList<T>, U> {
    using type = QList<U>;
};
template <typename T, typename A, typename U>
struct Rebind<std::vector<T, A>, U> {
    using type = std::vector<U>;
};
template <typename T, typename U>
struct Rebind<QSet<T>, U> {
    using type = QSet<U>;
};

template <typename T>
struct IsQSet : std::false_type {};
template <typename T>
struct IsQSet<QSet<T>> : std::true_type {};

template <typename Container, typename V>
void add(Container& c, V&& value)
{
    if constexpr (IsQSet<Container>::value)
        c.insert(std::forward<V>(value));
    else
        c.push_back(std::forward<V>(value));
}

template <typename T>
struct IsPointerLike : std::is_pointer<T> {};
template <typename T>
struct IsPointerLike<std::shared_ptr<T>> : std::true_type {};

// Whether a key result names a group: an empty optional and a null pointer do not.
template <typename K>
bool hasKey(const K& key)
{
    if constexpr (IsOptional<K>::value)
        return key.has_value();
    else if constexpr (IsPointerLike<K>::value)
        return key != nullptr;
    else
        return true;
}

template <typename K>
decltype(auto) keyValue(const K& key)
{
    if constexpr (IsOptional<K>::value)
        return *key;
    else
        return (key);
}

}  // namespace collections_detail

// The collections these operations take: a list, a vector or a set (not a text).
template <typename C>
concept QbCollection = requires { typename collections_detail::Rebind<std::remove_cvref_t<C>, int>::type; };
// Those with an order and positions.
template <typename C>
concept QbSequence = QbCollection<C> && !collections_detail::IsQSet<std::remove_cvref_t<C>>::value;

// The results of `block` for each element, in order. A block that answers std::optional leaves the
// element out when it answers nothing. A set gives a set, a list a list, a vector a vector.
template <QbCollection C, typename F>
auto qbMap(const C& elements, F&& block)
{
    using R = std::remove_cvref_t<std::invoke_result_t<F&, const typename C::value_type&>>;
    if constexpr (collections_detail::IsOptional<R>::value) {
        typename collections_detail::Rebind<C, typename R::value_type>::type result;
        for (const auto& element : elements) {
            auto mapped = std::invoke(block, element);
            if (mapped)
                collections_detail::add(result, std::move(*mapped));
        }
        return result;
    } else {
        typename collections_detail::Rebind<C, R>::type result;
        for (const auto& element : elements)
            collections_detail::add(result, std::invoke(block, element));
        return result;
    }
}

// The elements for which `predicate` answers true, in order.
template <QbCollection C, typename P>
C qbFilter(const C& elements, P&& predicate)
{
    C result;
    for (const auto& element : elements) {
        if (std::invoke(predicate, element))
            collections_detail::add(result, element);
    }
    return result;
}

// Whether `predicate` answers true for at least one element.
template <QbCollection C, typename P>
bool qbAny(const C& elements, P&& predicate)
{
    return std::any_of(elements.begin(), elements.end(), [&](const auto& e) { return std::invoke(predicate, e); });
}

// One group of qbGroupBy: its key and its elements in their order.
template <typename K, typename C>
struct QbGroup {
    K key;
    C elements;
};

// The elements grouped by the key `block` gives for each, groups in the order of their first
// element. A block answering std::optional (nothing) or a pointer (null) leaves that element in no
// group. Keys need qHash and ==.
template <QbSequence C, typename F>
auto qbGroupBy(const C& elements, F&& block)
{
    using R = std::remove_cvref_t<std::invoke_result_t<F&, const typename C::value_type&>>;
    using K = std::remove_cvref_t<decltype(collections_detail::keyValue(std::declval<const R&>()))>;
    QList<QbGroup<K, C>> groups;
    QHash<K, qsizetype> index;
    for (const auto& element : elements) {
        const R key = std::invoke(block, element);
        if (!collections_detail::hasKey(key))
            continue;
        const K& k = collections_detail::keyValue(key);
        auto found = index.constFind(k);
        if (found == index.constEnd()) {
            found = index.insert(k, groups.size());
            groups.append(QbGroup<K, C>{k, C()});
        }
        collections_detail::add(groups[*found].elements, element);
    }
    return groups;
}

// The elements sorted by the key `block` gives for each (compared with <), ascending unless
// `ascending` is false; elements with equal keys keep their order. A set gives a list.
template <QbCollection C, typename F>
auto qbSortBy(const C& elements, F&& block, bool ascending = true)
{
    using T = typename C::value_type;
    using Out = std::conditional_t<collections_detail::IsQSet<C>::value, QList<T>, C>;
    Out result(elements.begin(), elements.end());
    std::stable_sort(result.begin(), result.end(), [&](const T& a, const T& b) {
        return ascending ? std::invoke(block, a) < std::invoke(block, b) : std::invoke(block, b) < std::invoke(block, a);
    });
    return result;
}

// The elements sorted ascending (with <); a set gives a list.
template <QbCollection C>
auto sorted(const C& elements)
{
    return qbSortBy(elements, [](const auto& e) -> const auto& { return e; });
}

// The elements as a set.
template <QbCollection C>
QSet<typename C::value_type> set(const C& elements)
{
    return QSet<typename C::value_type>(elements.begin(), elements.end());
}

// The element at `index`, or nothing when the index lies outside the collection.
template <QbSequence C>
std::optional<typename C::value_type> at(const C& elements, qsizetype index)
{
    if (index < 0 || index >= qsizetype(elements.size()))
        return std::nullopt;
    return elements[index];
}

// The elements from `start` up to, not including, `end`, with the rule of texts: an end of 0
// means the end, negative positions count back from the end, both are clamped; an empty
// collection when nothing is left.
template <QbSequence C>
C sliceFrom(const C& elements, qsizetype start, qsizetype end = 0)
{
    const qsizetype size = qsizetype(elements.size());
    if (start < 0)
        start += size;
    if (end <= 0)
        end += size;
    start = std::clamp<qsizetype>(start, 0, size);
    end = std::clamp<qsizetype>(end, 0, size);
    if (start >= end)
        return C();
    return C(elements.begin() + start, elements.begin() + end);
}

// The texts of a collection joined with `separator` (QStringList has its own in Strings.h).
template <QbCollection C>
    requires std::convertible_to<typename C::value_type, QString>
QString join(const C& texts, const QString& separator)
{
    QString result;
    bool first = true;
    for (const auto& text : texts) {
        if (!first)
            result.append(separator);
        result.append(QString(text));
        first = false;
    }
    return result;
}

// Adds one to the counter of `key`, starting from 0.
template <typename Map, typename K>
void incrementCounterForKey(Map& counters, const K& key)
{
    counters[key] += 1;
}
