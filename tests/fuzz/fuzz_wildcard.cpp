// The wildcard matcher on arbitrary patterns and name bytes: a Unix glob's rules against a
// reference built on QRegularExpression, the home platform's against a plain recursive reading
// of those rules.

#include "fuzzinput.h"
#include "platform/filenames.h"
#include "platform/wildcard.h"

#include <QRegularExpression>

#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Code points of plane 16 stand in the reference for the bytes of a name that are not UTF-8.
constexpr char32_t kStandIn = 0x100000;

bool usesStandIns(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c >= kStandIn) {
            return true;
        }
    }
    return false;
}

// The pattern as a regular expression that cannot backtrack without end: the text before the
// first star is anchored at the start, the text after the last star at the end, and each run
// between two stars is found at its earliest place and kept (an atomic group), which is where a
// wildcard match may always take it.
QString referenceExpression(const QString &pattern)
{
    const auto piece = [](const QString &run) {
        QString expression;
        for (const char32_t c : run.toUcs4()) {
            expression += c == '?' ? u"."_s : QRegularExpression::escape(QStringView(QChar::fromUcs4(c)).toString());
        }
        return expression;
    };
    const QStringList runs = pattern.toCaseFolded().split(u'*');
    if (runs.size() == 1) {
        return u"\\A"_s + piece(runs[0]) + u"\\z"_s;
    }
    QString expression = u"\\A"_s + piece(runs.first());
    for (qsizetype i = 1; i + 1 < runs.size(); ++i) {
        if (!runs[i].isEmpty()) {
            expression += u"(?>.*?"_s + piece(runs[i]) + u')';
        }
    }
    return expression + u".*"_s + piece(runs.last()) + u"\\z"_s;
}

// The name with its escaped bytes as stand-ins, which no character of a pattern equals.
QString subjectOf(const QString &name)
{
    QString subject;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (FileNames::isEscapedByteAt(name, i)) {
            const char32_t standIn = kStandIn + name[i].unicode();
            subject += QString::fromUcs4(&standIn, 1);
        } else {
            subject += name[i];
        }
    }
    return subject;
}

bool posixReference(const QString &pattern, const QString &name)
{
    if (pattern.contains(u'/')) {
        return false;
    }
    if (pattern == QLatin1String("*.*")) {
        return true;
    }
    const QString subject = subjectOf(name);
    const QRegularExpression regex(referenceExpression(pattern), QRegularExpression::DotMatchesEverythingOption);
    if (!regex.isValid()) {
        std::abort();
    }
    return regex.match(subject.toCaseFolded()).hasMatch();
}

// The home platform's rules as they are written: "?" is DOS_QM; "*" before "." is DOS_STAR; "."
// before "?", "*" or the end is DOS_DOT; tried every way, each answer remembered.
class HomeReference {
public:
    HomeReference(const QString &pattern, const QString &name)
        : m_pattern(pattern.toCaseFolded().toUcs4())
        , m_name(subjectOf(name).toCaseFolded().toUcs4())
        , m_known((m_pattern.size() + 1) * (m_name.size() + 1), -1)
    {
        for (qsizetype i = m_name.size(); i-- > 0;) {
            if (m_name[i] == '.') {
                m_lastDot = i;
                break;
            }
        }
    }
    bool matches(qsizetype p = 0, qsizetype i = 0)
    {
        signed char &known = m_known[p * (m_name.size() + 1) + i];
        if (known < 0) {
            known = decide(p, i) ? 1 : 0;
        }
        return known == 1;
    }

private:
    enum Kind { Star, DosStar, DosQm, DosDot, Literal };
    Kind kindAt(qsizetype p) const
    {
        const char32_t next = p + 1 < m_pattern.size() ? m_pattern[p + 1] : 0;
        switch (m_pattern[p]) {
        case '?':
            return DosQm;
        case '*':
            return next == '.' ? DosStar : Star;
        case '.':
            return next == '?' || next == '*' || next == 0 ? DosDot : Literal;
        default:
            return Literal;
        }
    }
    bool decide(qsizetype p, qsizetype i)
    {
        const qsizetype end = m_name.size();
        if (p == m_pattern.size()) {
            return i == end;
        }
        switch (kindAt(p)) {
        case Star:
            return matches(p + 1, i) || (i < end && matches(p, i + 1));
        case DosStar:
            return matches(p + 1, i) || (i < end && i != m_lastDot && matches(p, i + 1));
        case DosQm:
            if (i == end || m_name[i] == '.') {
                qsizetype q = p;
                while (q < m_pattern.size() && kindAt(q) == DosQm) {
                    ++q;
                }
                return matches(q, i);
            }
            return matches(p + 1, i + 1);
        case DosDot:
            return i == end ? matches(p + 1, i) : m_name[i] == '.' && matches(p + 1, i + 1);
        case Literal:
            return i < end && m_name[i] == m_pattern[p] && matches(p + 1, i + 1);
        }
        return false;
    }

    QList<uint> m_pattern;
    QList<uint> m_name;
    std::vector<signed char> m_known;
    qsizetype m_lastDot = -1;
};

bool homeReference(const QString &pattern, const QString &name)
{
    if (pattern.contains(u'/')) {
        return false;
    }
    if (pattern == QLatin1String("*") || pattern == QLatin1String("*.*")) {
        return true;
    }
    return HomeReference(pattern, name).matches();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const QString pattern = QString::fromUtf8(input.field());
    const QByteArray nameBytes = input.rest().left(255);
    const QString name = FileNames::decode(nameBytes);
    if (usesStandIns(pattern) || usesStandIns(name) || pattern.contains(QChar(0))) {
        return 0;
    }
    for (const auto dialect : {WildcardPattern::Dialect::Posix, WildcardPattern::Dialect::Home}) {
        const WildcardPattern wildcard(pattern, dialect);
        const bool expected
            = dialect == WildcardPattern::Dialect::Posix ? posixReference(pattern, name) : homeReference(pattern, name);
        if (wildcard.matches(name) != expected || wildcard.matchesUtf8(nameBytes) != expected) {
            std::abort();
        }
    }
    if (FileNames::encode(name) != nameBytes) {
        std::abort();
    }
    return 0;
}
