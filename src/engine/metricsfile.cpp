/*
 * Renders the session's figures as monitoring text and as JSON, and writes the text form to a
 * file. text() walks a fixed table of per-rule counters, giving each a HELP and a TYPE line and
 * then one sample per rule labelled by its pattern, and then four gauges with one unlabelled
 * sample each. json() carries the same figures as an object with a rules array. write() sends
 * text() through QSaveFile, so the file at the path changes only when commit succeeds.
 */
#include "engine/metricsfile.h"

#include <QJsonArray>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace MetricsFile {

namespace {

// A label value as the text format quotes it.
QByteArray labelValue(const QString &text)
{
    QByteArray escaped;
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// value is a pointer to a RuleCounts member, so one loop in text() can read whichever counter a
// row names.
struct Counter {
    const char *name;
    const char *help;
    qint64 Figures::RuleCounts::*value;
};

// The order of rows is the order of the counter families in the output; each row's value must name
// a qint64 field of RuleCounts.
const Counter kCounters[] = {
    {"fenlow_files_moved_total", "Files moved into the work folder, by rule pattern.",
     &Figures::RuleCounts::filesMoved},
    {"fenlow_programs_started_total", "Programs started, by rule pattern.", &Figures::RuleCounts::programsStarted},
    {"fenlow_programs_failed_total", "Programs that ended badly or could not start, by rule pattern.",
     &Figures::RuleCounts::programsFailed},
};

} // namespace

QByteArray text(const Figures &figures)
{
    QByteArray out;
    for (const Counter &counter : kCounters) {
        out += "# HELP "_ba + counter.name + ' ' + counter.help + '\n';
        out += "# TYPE "_ba + counter.name + " counter\n";
        // With no rules, a counter family still gets its HELP and TYPE lines but no samples.
        for (const Figures::RuleCounts &rule : figures.rules) {
            out += counter.name + "{pattern=\""_ba + labelValue(rule.pattern) + "\"} "
                + QByteArray::number(rule.*counter.value) + '\n';
        }
    }
    // Unlike the counters, gauges carry no label, so each has exactly one sample; an invalid
    // lastPass is written as 0, as its help text says.
    const std::pair<const char *, std::pair<const char *, qint64>> gauges[] = {
        {"fenlow_programs_running", {"Programs running now.", figures.programsRunning}},
        {"fenlow_programs_queued", {"Starts waiting for a running program to end.", figures.programsQueued}},
        {"fenlow_last_pass_timestamp_seconds",
         {"When the last pass began, in seconds since the epoch (0: none yet).",
          figures.lastPass.isValid() ? figures.lastPass.toSecsSinceEpoch() : 0}},
        {"fenlow_problems", {"Problems of folders, rules or files that the last pass met.", figures.problems}},
    };
    for (const auto &[name, helpAndValue] : gauges) {
        out += "# HELP "_ba + name + ' ' + helpAndValue.first + '\n';
        out += "# TYPE "_ba + name + " gauge\n";
        out += name + " "_ba + QByteArray::number(helpAndValue.second) + '\n';
    }
    return out;
}

// Mirrors text() field by field, except that an invalid lastPass becomes JSON null here rather
// than 0.
QJsonObject json(const Figures &figures)
{
    QJsonArray rules;
    for (const Figures::RuleCounts &rule : figures.rules) {
        rules.append(QJsonObject{{u"pattern"_s, rule.pattern},
                                 {u"filesMoved"_s, rule.filesMoved},
                                 {u"programsStarted"_s, rule.programsStarted},
                                 {u"programsFailed"_s, rule.programsFailed}});
    }
    return {
        {u"rules"_s, rules},
        {u"programsRunning"_s, figures.programsRunning},
        {u"programsQueued"_s, figures.programsQueued},
        {u"lastPass"_s, figures.lastPass.isValid() ? QJsonValue(figures.lastPass.toSecsSinceEpoch()) : QJsonValue()},
        {u"problems"_s, figures.problems}};
}

Result<> write(const QString &path, const Figures &figures)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Result<>::failure(u"監視用のファイル %1 を書けません: %2"_s.arg(path, file.errorString()));
    }
    // QSaveFile remembers a failed write, and commit then fails and discards the temporary file,
    // so the old file stays whole.
    file.write(text(figures));
    // Readable by the collector, which runs as another user.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    // The failure message repeats the open failure's wording, with the save file's own error text.
    if (!file.commit()) {
        return Result<>::failure(u"監視用のファイル %1 を書けません: %2"_s.arg(path, file.errorString()));
    }
    return Result<>::success();
}

} // namespace MetricsFile
