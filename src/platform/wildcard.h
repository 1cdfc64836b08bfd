#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>

// A file-name pattern of the listing, matched against the whole name without regard to case
// (simple case folding), a character being a code point. "*" and "*.*" match every name, and a
// pattern that holds a path separator matches nothing.
//
// Home: the rules of the platform the rule tables come from. "?" matches one character, and
// at a "." or the end of the name nothing, the rest of its run of "?" skipped with it ("data??.csv"
// takes data.csv, data1.csv and data12.csv). A "*" just before a "." matches any run but never
// the name's last "." ("*.txt" does not take a.txt.bak). A "." before "?", "*" or the end of the
// pattern matches a "." or the end of the name ("README.*" takes README). Every other "*" matches
// any run.
// Posix: "*" any run of characters, "?" exactly one, as a Unix glob.
class WildcardPattern {
public:
    enum class Dialect { Home, Posix };

    explicit WildcardPattern(const QString &pattern, Dialect dialect = Dialect::Home);

    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] bool matches(const QString &name) const;
    // The same test on a name's bytes: quick for plain ASCII names, decoded (FileNames) otherwise.
    [[nodiscard]] bool matchesUtf8(QByteArrayView name) const;

private:
    template <typename Name> [[nodiscard]] bool matchesText(const Name &name) const;

    QString m_text;
    // The pattern as tokens: a wildcard of its own kind, or a literal folded code point.
    std::u32string m_tokens;
    std::u32string m_runEnds; // for each "?" of the home rules, where its run ends
    qsizetype m_literalHead = 0; // tokens before the first wildcard
    qsizetype m_literalTail = 0; // tokens after the last wildcard
    bool m_asciiOnly = true; // every literal is ASCII
    bool m_matchesAll = false;
    bool m_matchesNothing = false;
};
