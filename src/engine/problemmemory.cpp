/*
 * Sorts each pass's problems into news and repeats, so the operator is not pressed by the same
 * problem every minute. take drops folder problems already shown for the same folders, then raises
 * only when a problem was absent from the previous pass or a program-end way is unknown. takeEnds
 * judges program ends between passes and gathers them. The next take folds those gathered ends
 * into the set it keeps. Problems are compared by an identity string, not by their counts.
 */
#include "engine/problemmemory.h"

namespace {

// One problem, apart from counts that change from pass to pass. A program's failure is its
// rule's, the same for every file it fails on the same way.
QString identity(const PassFailure &failure)
{
    if (failure.step == PassFailure::Step::Program) {
        // The file is left out, so a rule failing the same way on many files is one problem.
        return QStringList{QString::number(int(failure.step)), failure.pattern, failure.how}.join(QChar(0));
    }
    return QStringList{QString::number(int(failure.step)), failure.pattern, failure.file, failure.reason}.join(
        QChar(0));
}

} // namespace

ProblemMemory::Decision ProblemMemory::take(const PassReport &report, const QString &searchFolder,
                                            const QString &workFolder)
{
    Decision decision{Attention::None, report};
    const auto folders = std::make_pair(searchFolder, workFolder);
    const bool folderProblem = std::any_of(report.failures.begin(), report.failures.end(),
                                           [](const PassFailure &f) { return f.step == PassFailure::Step::Folders; });
    if (!folderProblem) {
        m_folderProblemShownFor.reset(); // a problem that went away and comes back is news again
    } else if (m_folderProblemShownFor == folders) {
        // Removed before identities are taken, so a report with only repeated folder problems gets
        // Attention::None.
        decision.report.failures.removeIf([](const PassFailure &f) { return f.step == PassFailure::Step::Folders; });
    } else {
        m_folderProblemShownFor = folders;
    }

    QSet<QString> problems;
    QSet<QString> endProblems;
    for (const PassFailure &failure : decision.report.failures) {
        (failure.step == PassFailure::Step::Program ? endProblems : problems).insert(identity(failure));
    }
    const QSet<QString> endsKnown = m_endProblemsBefore + m_endProblemsSince;
    // QSet::contains takes a whole set: an empty endProblems is always contained, so it is never
    // news.
    const bool endNews = !endsKnown.contains(endProblems);
    if (!problems.isEmpty() || !endProblems.isEmpty()) {
        // Example: previous {A}, now {A} → Quiet; now {A,B} → Raise.
        decision.attention = m_previousProblems.contains(problems) && !endNews ? Attention::Quiet : Attention::Raise;
    }
    m_previousProblems = problems;
    // An end way stays known through the next interval and pass, then drops out unless met again.
    m_endProblemsBefore = m_endProblemsSince + endProblems;
    m_endProblemsSince.clear();
    return decision;
}

ProblemMemory::Decision ProblemMemory::takeEnds(const PassReport &report)
{
    Decision decision{Attention::None, report};
    QSet<QString> problems;
    for (const PassFailure &failure : report.failures) {
        problems.insert(identity(failure));
    }
    if (!problems.isEmpty()) {
        const bool known = (m_endProblemsBefore + m_endProblemsSince).contains(problems);
        decision.attention = known ? Attention::Quiet : Attention::Raise;
    }
    // Gathered until the next take folds them in.
    m_endProblemsSince += problems;
    return decision;
}
