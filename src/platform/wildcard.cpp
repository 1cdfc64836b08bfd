#include "platform/wildcard.h"

#include "platform/filenames.h"

#include <QDir>

#include <algorithm>
#include <vector>

namespace {

// The wildcards, as tokens above every code point.
constexpr char32_t kAnyRun = 0x110000; // "*"
constexpr char32_t kAnyOne = 0x110001; // "?" of a Unix glob
constexpr char32_t kDosStar = 0x110002; // "*" before "." (home rules)
constexpr char32_t kDosQm = 0x110003; // "?" (home rules)
constexpr char32_t kDosDot = 0x110004; // "." before "?", "*" or the end (home rules)

bool isWildcard(char32_t token)
{
    return token >= kAnyRun;
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A literal of the pattern against a name's character: never an escaped byte of the name.
bool same(char32_t literal, char32_t c)
{
    return literal == c && !(c >= 0xDC80 && c <= 0xDCFF);
}

char32_t asciiFolded(char c)
{
    return (c >= 'A' && c <= 'Z') ? char32_t(c - 'A' + 'a') : char32_t(static_cast<unsigned char>(c));
}

// The text's characters as code points, case-folded. A lone surrogate (an escaped byte of a
// name) stays itself, so it stays apart from every character a pattern can hold.
std::u32string foldedCodePoints(const QString &text)
{
    std::u32string points;
    points.reserve(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.push_back(QChar::toCaseFolded(QChar::surrogateToUcs4(unit, text[i + 1].unicode())));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            points.push_back(unit);
        } else {
            points.push_back(QChar::toCaseFolded(char32_t(unit)));
        }
    }
    return points;
}

std::u32string tokensOf(const std::u32string &pattern, WildcardPattern::Dialect dialect)
{
    std::u32string tokens;
    tokens.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char32_t c = pattern[i];
        const char32_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (dialect == WildcardPattern::Dialect::Posix) {
            tokens.push_back(c == '*' ? kAnyRun : c == '?' ? kAnyOne : c);
        } else if (c == '?') {
            tokens.push_back(kDosQm);
        } else if (c == '*') {
            tokens.push_back(next == '.' ? kDosStar : kAnyRun);
        } else if (c == '.' && (next == '?' || next == '*' || next == 0)) {
            tokens.push_back(kDosDot);
        } else {
            tokens.push_back(c);
        }
    }
    return tokens;
}

// Which tokens a match may stand before: a set of positions in the pattern, one bit each.
class Positions {
public:
    explicit Positions(std::size_t count)
        : m_words((count + 63) / 64)
    {
    }
    void clear() { std::fill(m_words.begin(), m_words.end(), 0); }
    void add(std::size_t at) { m_words[at / 64] |= std::uint64_t(1) << (at % 64); }
    [[nodiscard]] bool has(std::size_t at) const { return (m_words[at / 64] >> (at % 64)) & 1U; }
    [[nodiscard]] bool empty() const
    {
        return std::all_of(m_words.begin(), m_words.end(), [](std::uint64_t word) { return word == 0; });
    }
    void swap(Positions &other) noexcept { m_words.swap(other.m_words); }

private:
    std::vector<std::uint64_t> m_words;
};

} // namespace

WildcardPattern::WildcardPattern(const QString &pattern, Dialect dialect)
    : m_text(pattern)
{
    m_matchesAll = pattern == QLatin1String("*") || pattern == QLatin1String("*.*");
    m_matchesNothing = pattern.contains(u'/') || pattern.contains(QDir::separator());
    m_tokens = tokensOf(foldedCodePoints(pattern), dialect);
    m_runEnds.assign(m_tokens.size(), 0);
    for (std::size_t i = m_tokens.size(); i-- > 0;) {
        if (m_tokens[i] == kDosQm) {
            m_runEnds[i] = i + 1 < m_tokens.size() && m_tokens[i + 1] == kDosQm ? m_runEnds[i + 1] : char32_t(i + 1);
        }
    }
    const auto size = qsizetype(m_tokens.size());
    while (m_literalHead < size && !isWildcard(m_tokens[std::size_t(m_literalHead)])) {
        ++m_literalHead;
    }
    while (m_literalTail < size - m_literalHead && !isWildcard(m_tokens[std::size_t(size - 1 - m_literalTail)])) {
        ++m_literalTail;
    }
    m_asciiOnly = std::all_of(m_tokens.begin(), m_tokens.end(), [](char32_t t) { return isWildcard(t) || t < 0x80; });
}

// Follows every way through the pattern at once, one name character at a time: linear in the
// name for any pattern. name[i] is a folded code point (or an escaped byte, which no literal
// matches).
template <typename Name> bool WildcardPattern::matchesText(const Name &name) const
{
    const auto at = [&](qsizetype i) -> char32_t {
        if constexpr (std::is_same_v<Name, QByteArrayView>) {
            return asciiFolded(name[i]);
        } else {
            return name[std::size_t(i)];
        }
    };
    const auto length = qsizetype(name.size());
    const auto count = qsizetype(m_tokens.size());
    // The literal ends decide most names at once.
    if (m_literalHead == count && length != count) {
        return false;
    }
    if (length < m_literalHead + m_literalTail) {
        return false;
    }
    for (qsizetype i = 0; i < m_literalHead; ++i) {
        if (!same(m_tokens[std::size_t(i)], at(i))) {
            return false;
        }
    }
    for (qsizetype i = 1; i <= m_literalTail; ++i) {
        if (!same(m_tokens[std::size_t(count - i)], at(length - i))) {
            return false;
        }
    }
    qsizetype lastDot = -1;
    for (qsizetype i = length; i-- > 0;) {
        if (at(i) == '.') {
            lastDot = i;
            break;
        }
    }
    Positions current(std::size_t(count) + 1);
    Positions next(std::size_t(count) + 1);
    current.add(0);
    // What a position reaches without taking the character at i (or at the end of the name).
    const auto widen = [&](Positions &positions, qsizetype i) {
        const bool atDotOrEnd = i == length || at(i) == '.';
        for (qsizetype p = 0; p < count; ++p) {
            if (!positions.has(std::size_t(p))) {
                continue;
            }
            const char32_t token = m_tokens[std::size_t(p)];
            if (token == kAnyRun || token == kDosStar || (token == kDosDot && i == length)) {
                positions.add(std::size_t(p) + 1);
            } else if (token == kDosQm && atDotOrEnd) {
                positions.add(m_runEnds[std::size_t(p)]);
            }
        }
    };
    for (qsizetype i = 0; i < length; ++i) {
        widen(current, i);
        next.clear();
        const char32_t c = at(i);
        for (qsizetype p = 0; p < count; ++p) {
            if (!current.has(std::size_t(p))) {
                continue;
            }
            const char32_t token = m_tokens[std::size_t(p)];
            if (token == kAnyRun || (token == kDosStar && i != lastDot)) {
                next.add(std::size_t(p));
            } else if (token == kAnyOne || (token == kDosQm && c != '.') || (token == kDosDot && c == '.')
                       || same(token, c)) {
                next.add(std::size_t(p) + 1);
            }
        }
        if (next.empty()) {
            return false;
        }
        current.swap(next);
    }
    widen(current, length);
    return current.has(std::size_t(count));
}

bool WildcardPattern::matches(const QString &name) const
{
    if (m_matchesNothing) {
        return false;
    }
    return m_matchesAll || matchesText(foldedCodePoints(name));
}

bool WildcardPattern::matchesUtf8(QByteArrayView name) const
{
    if (m_matchesNothing) {
        return false;
    }
    if (m_matchesAll) {
        return true;
    }
    if (!m_asciiOnly || !isAscii(name)) {
        return matches(FileNames::decode(name));
    }
    return matchesText(name);
}
