#include "config/foldersettings.h"
#include "engine/history.h"
#include "engine/outcomes.h"
#include "engine/processingservice.h"
#include "engine/searchfolderwatch.h"
#include "support/fakes.h"
#include "support/programfolderfixture.h"
#include "support/testfolders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using TestFolders::entries;

namespace {

// A processing service over a program folder with two rules, real folders, a recording
// launcher and a clock the test sets.
struct Service : ProgramFolderFixture {
    explicit Service(const Rules &rules = {{text("*.txt"), text("prog-text")}, {text("*.csv"), text("prog-csv")}})
        : ProgramFolderFixture(rules)
        , settings{search, work, 0}
        , service(dir.path(), database, settings, {files, launcher, clock, profile, &watcher})
    {
    }
    // One tick at this second of the clock's minute.
    void tickAt(int second)
    {
        clock.set(QTime(10, 15, second));
        service.tick();
    }
    void passAtTheNextMinute()
    {
        tickAt(59);
        tickAt(0);
    }
    [[nodiscard]] PassOutcome lastPass(const QSignalSpy &passes) const
    {
        return passes.last().at(0).value<PassOutcome>();
    }

    FolderSettings settings;
    PosixFileSystem files;
    FakeProcessLauncher launcher;
    FakeClock clock;
    IniProfileFile profile;
    FakeFolderWatcher watcher;
    ProcessingService service;
};

// How many of the outcomes a spy caught tell of a caution with this reason.
int cautionsTold(const QSignalSpy &spy, const QString &reason)
{
    int told = 0;
    for (const QList<QVariant> &signal : spy) {
        for (const PassFailure &failure : signal.at(0).value<PassOutcome>().news.failures) {
            told += failure.step == PassFailure::Step::Caution && failure.reason == reason ? 1 : 0;
        }
    }
    return told;
}

} // namespace

class tst_ProcessingService : public QObject {
    Q_OBJECT
private slots:
    void switchMarkerAndMinute();
    void rulesAreReadAtEachPass();
    void editHeldByTheFrontEndIsWrittenBeforeThePass();
    void endsAreFollowedAsTheLauncherTellsOfThem();
    void problemsAreToldOnce();
    void reloadReadsTheConfigurationAgain();
    void failedStartIsMadeAgainByHand();
    void failedProgramIsTriedAgainByItself();
    void failedFileIsSetAsideAndTakenBackToTryAgain();
    void watchPassesABurstOnce();
    void watchLooksAgainOnceAFileMayHaveSettled();
    void minutePassCatchesWhatTheWatchMissed();
    void watchThatCannotBeSetIsToldOnce();
};

void tst_ProcessingService::switchMarkerAndMinute()
{
    Service s;
    QSignalSpy switched(&s.service, &ProcessingService::switched);
    QSignalSpy marker(&s.service, &ProcessingService::markerChanged);
    QSignalSpy passes(&s.service, &ProcessingService::passFinished);
    s.drop({u"a.txt"_s});

    s.service.switchOn();
    QCOMPARE(switched.takeFirst().at(0).toBool(), true);
    QVERIFY(s.service.isOn());
    QVERIFY(s.service.tickTimer().isActive());
    QCOMPARE(s.service.lastTickSecond(), qint16(-1)); // no pass at the first tick
    for (int second : {58, 59}) {
        s.tickAt(second);
        QCOMPARE(marker.takeFirst().at(0).toBool(), second % 2 == 0);
    }
    QVERIFY(passes.isEmpty());
    s.tickAt(0); // the second wrapped: a new minute
    QCOMPARE(passes.size(), 1);
    QCOMPARE(entries(s.work), QStringList{u"a.txt"_s});
    QCOMPARE(s.launcher.launched, QStringList{u"prog-text"_s});

    s.service.switchOff();
    QCOMPARE(switched.takeFirst().at(0).toBool(), false);
    QVERIFY(!s.service.tickTimer().isActive());
    // A tick that still comes notes its second, and neither blinks nor passes.
    s.drop({u"b.txt"_s});
    marker.clear();
    s.passAtTheNextMinute();
    QVERIFY(marker.isEmpty());
    QCOMPARE(passes.size(), 1);
    QCOMPARE(s.service.lastTickSecond(), qint16(0));
}

void tst_ProcessingService::rulesAreReadAtEachPass()
{
    Service s;
    s.service.switchOn();
    s.drop({u"a.log"_s});
    s.passAtTheNextMinute();
    QVERIFY(s.launcher.launched.isEmpty());
    // Saved elsewhere (an editor, fenlowctl rules): used at the next pass, without a restart.
    TestFolders::execute(s.database, u"insert into FileList values ('*.log', 'prog-log')"_s);
    TestFolders::execute(s.database, u"delete from FileList where FileName = '*.txt'"_s);
    s.drop({u"b.txt"_s});
    s.passAtTheNextMinute();
    QCOMPARE(s.launcher.launched, QStringList{u"prog-log"_s});
    QCOMPARE(entries(s.search), QStringList{u"b.txt"_s});
}

void tst_ProcessingService::editHeldByTheFrontEndIsWrittenBeforeThePass()
{
    Service s;
    QSignalSpy passes(&s.service, &ProcessingService::passFinished);
    s.service.setBeforePass([&s] {
        TestFolders::execute(s.database, u"update FileList set BatFile = 'prog-typed' where FileName = '*.csv'"_s);
        return Result<>::success();
    });
    s.drop({u"a.csv"_s});
    (void)s.service.passNow();
    QCOMPARE(s.launcher.launched, QStringList{u"prog-typed"_s});

    // A write the table refuses is the pass's to tell; the pass goes on with the table's rules.
    s.service.setBeforePass([] { return Result<>::failure(u"row changed by another window"_s); });
    s.drop({u"b.txt"_s});
    const PassOutcome refused = s.service.passNow();
    QCOMPARE(refused.attention, PassOutcome::Attention::Raise);
    QCOMPARE(refused.news.failures.size(), 1);
    QCOMPARE(refused.news.failures[0].step, PassFailure::Step::Store);
    QVERIFY(describe(refused.news).contains(u"row changed by another window"_s));
    QCOMPARE(s.launcher.launched.last(), u"prog-text"_s);
    QCOMPARE(passes.size(), 2);
}

void tst_ProcessingService::endsAreFollowedAsTheLauncherTellsOfThem()
{
    Service s;
    s.settings.maxPrograms = 1;
    QSignalSpy followed(&s.service, &ProcessingService::programsFollowed);
    QSignalSpy ended(&s.service, &ProcessingService::programsEnded);
    QVERIFY(followed.wait(5000)); // the first look, at start-up, at what ended processes left
    s.drop({u"a.txt"_s, u"b.txt"_s});
    const PassOutcome pass = s.service.passNow();
    QCOMPARE(pass.report.programsLaunched, 1);
    QCOMPARE(pass.report.programsQueued, 1);
    followed.clear();
    ended.clear();

    // No timer: the launcher's descriptor wakes the service, and the freed slot is used at once.
    s.launcher.end(0, 0);
    QVERIFY(followed.wait(5000));
    QCOMPARE(s.launcher.launched.size(), 2);
    int ends = 0;
    for (const QList<QVariant> &signal : std::as_const(followed)) {
        ends += signal.at(0).value<PassOutcome>().report.programsEnded;
    }
    QCOMPARE(ends, 1);
    QVERIFY(ended.isEmpty());
    s.launcher.end(0, 3);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    const PassOutcome last = followed.last().at(0).value<PassOutcome>();
    QCOMPARE(last.programsFailed, 1);
    QVERIFY(s.service.programsIdle());
}

void tst_ProcessingService::problemsAreToldOnce()
{
    Service s;
    s.launcher.problems.insert(u"prog-text"_s, u"not found"_s);
    s.drop({u"a.txt"_s});
    QCOMPARE(s.service.passNow().attention, PassOutcome::Attention::Raise);
    QCOMPARE(s.service.passNow().attention, PassOutcome::Attention::Quiet);

    // A rule table that cannot be read: no pass, told once.
    QVERIFY(QFile::remove(s.database));
    const PassOutcome unreadable = s.service.passNow();
    QCOMPARE(unreadable.attention, PassOutcome::Attention::Raise);
    QVERIFY(describe(unreadable.news).contains(u"AttFile.mdb"_s));
    QCOMPARE(s.service.passNow().attention, PassOutcome::Attention::Quiet);
    QCOMPARE(entries(s.search), QStringList{u"a.txt"_s});
}

void tst_ProcessingService::reloadReadsTheConfigurationAgain()
{
    Service s;
    const QString other = s.dir.filePath(u"other"_s);
    QVERIFY(QDir().mkdir(other));
    TestFolders::writeFile(configurationFilePath(s.dir.path()),
                           "[Center]\r\nserch=" + other.toUtf8() + "\r\nremove=" + s.work.toUtf8() + "\r\n");
    const Result<QString> reloaded = s.service.reload();
    QVERIFY(reloaded);
    QVERIFY(reloaded.value().contains(other));
    QCOMPARE(s.settings.SearchFolder, other);
    TestFolders::writeFile(other + u"/a.txt"_s, "a");
    (void)s.service.passNow();
    QCOMPARE(entries(s.work), QStringList{u"a.txt"_s});

    // One that cannot be read says why, and the folders stay as they were.
    QVERIFY(QFile::remove(configurationFilePath(s.dir.path())));
    QVERIFY(QDir().mkdir(configurationFilePath(s.dir.path())));
    const Result<QString> refused = s.service.reload();
    QVERIFY(!refused);
    QVERIFY(refused.reason().contains(u"Fenlow.ini"_s));
    QCOMPARE(s.settings.SearchFolder, other);
}

void tst_ProcessingService::failedStartIsMadeAgainByHand()
{
    Service s;
    s.settings.maxPrograms = 1;
    History history(s.dir.filePath(History::FileName));
    const auto lastEndOf = [&](const QString &file) {
        for (const HistoryEntry &entry : history.entries({}, file).value()) {
            if (entry.kind == Outcome::Ended) {
                return entry.id;
            }
        }
        return qint64(0);
    };
    s.drop({u"a.txt"_s});
    (void)s.service.passNow();
    s.launcher.end(0, 3); // a.txt fails
    s.service.follow();
    QVERIFY(history.open().ok());
    const qint64 failed = lastEndOf(u"a.txt"_s);
    QCOMPARE(history.failedNotRetried().value(), QList<qint64>{failed});

    // Through the same queue as every start: c.txt runs, so the new start waits its turn, and
    // takes the rule's command line as it stands now.
    s.drop({u"c.txt"_s});
    (void)s.service.passNow();
    TestFolders::execute(s.database, u"update FileList set BatFile = 'prog-mended' where FileName = '*.txt'"_s);
    const PassOutcome again = s.service.retry({failed});
    QVERIFY(again.report.failures.isEmpty());
    QCOMPARE(again.report.programsQueued, 1);
    QCOMPARE(again.report.events.last().retryOf, failed);
    QVERIFY(history.failedNotRetried().value().isEmpty());
    s.launcher.end(0, 0); // c.txt ends: the retry starts
    s.service.follow();
    QCOMPARE(s.launcher.launched.last(), u"prog-mended"_s);
    QCOMPARE(s.launcher.environments.last().first().second, s.work + u"/a.txt"_s);
    const QList<HistoryEntry> started = history.entries({}, u"a.txt"_s, 1).value();
    QCOMPARE(started.first().kind, Outcome::Started);
    QCOMPARE(started.first().retryOf, failed);

    // What cannot be made again is told, and nothing starts: a name whose program still runs, an
    // entry that is no failed end, a number the history does not have.
    const qsizetype launches = s.launcher.launched.size();
    const PassOutcome refused = s.service.retry({failed, lastEndOf(u"c.txt"_s), 999999});
    QStringList reasons;
    for (const PassFailure &failure : refused.report.failures) {
        QCOMPARE(failure.step, PassFailure::Step::Retry);
        reasons.append(describe(failure));
    }
    QCOMPARE(reasons.size(), 3);
    QVERIFY2(reasons[0].contains(u"実行中"_s), qPrintable(reasons[0]));
    QVERIFY2(reasons[1].contains(u"失敗したプログラムの終了ではありません"_s), qPrintable(reasons[1]));
    QVERIFY2(reasons[2].contains(u"999999"_s), qPrintable(reasons[2]));
    QCOMPARE(refused.attention, PassOutcome::Attention::Raise);
    // Nor a file gone from the work folder.
    s.launcher.end(0, 3);
    s.service.follow();
    QVERIFY(QFile::remove(s.work + u"/a.txt"_s));
    const PassOutcome gone = s.service.retryEveryFailed();
    QCOMPARE(gone.report.failures.size(), 1);
    QVERIFY2(describe(gone.report.failures[0]).contains(u"作業フォルダ"_s),
             qPrintable(describe(gone.report.failures[0])));
    QCOMPARE(s.launcher.launched.size(), launches);
}

void tst_ProcessingService::failedProgramIsTriedAgainByItself()
{
    Service s;
    s.settings.retries = 2;
    s.settings.retryDelaySeconds = 30;
    s.clock.set(QTime(10, 0, 0));
    s.drop({u"a.txt"_s});
    (void)s.service.passNow();
    const auto failNow = [&s] {
        s.launcher.end(0, 3, "printer offline\n");
        s.service.follow();
    };
    QSignalSpy followed(&s.service, &ProcessingService::programsFollowed);
    const auto lastFollowed = [&followed] { return followed.last().at(0).value<PassOutcome>(); };
    failNow();
    // While tries are left, a failure is nothing to tell.
    QCOMPARE(lastFollowed().report.programsFailed, 0);
    QVERIFY(lastFollowed().report.failures.isEmpty());
    QVERIFY(!s.service.programsIdle());
    s.clock.set(QTime(10, 0, 29));
    s.service.follow();
    QCOMPARE(s.launcher.launched.size(), 1);
    s.clock.set(QTime(10, 0, 30)); // the first try, 30 seconds on
    s.service.follow();
    QCOMPARE(s.launcher.launched.size(), 2);
    failNow();
    s.clock.set(QTime(10, 1, 29)); // the next waits twice as long
    s.service.follow();
    QCOMPARE(s.launcher.launched.size(), 2);
    s.clock.set(QTime(10, 1, 30));
    s.service.follow();
    QCOMPARE(s.launcher.launched.size(), 3);
    failNow(); // the last try failed too: now it is told
    QCOMPARE(lastFollowed().report.programsFailed, 1);
    QCOMPARE(lastFollowed().programsFailed, 1);
    QCOMPARE(lastFollowed().attention, PassOutcome::Attention::Raise);
    QVERIFY(s.service.programsIdle());

    History history(s.dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    QStringList tries;
    for (const HistoryEntry &entry : history.entries({}, {}).value()) {
        if (entry.kind == Outcome::Started) {
            tries.prepend(u"%1/%2"_s.arg(entry.attempt).arg(entry.attempts));
        }
    }
    QCOMPARE(tries, (QStringList{u"0/0"_s, u"1/2"_s, u"2/2"_s}));
}

void tst_ProcessingService::failedFileIsSetAsideAndTakenBackToTryAgain()
{
    Service s;
    const QString aside = s.dir.filePath(u"failed"_s);
    QVERIFY(QDir().mkpath(aside));
    TestFolders::writeFile(aside + u"/a.txt"_s, "an earlier failure, kept");
    s.settings.failedFolder = aside;
    s.drop({u"a.txt"_s});
    (void)s.service.passNow();
    s.launcher.end(0, 3);
    s.service.follow();
    // Its program failed for the last time: the file goes beside the earlier one, never over it.
    QVERIFY(entries(s.work).isEmpty());
    QCOMPARE(entries(aside), (QStringList{u"a (2).txt"_s, u"a.txt"_s}));
    QCOMPARE(TestFolders::readFile(aside + u"/a.txt"_s), QByteArray("an earlier failure, kept"));
    History history(s.dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    const QList<HistoryEntry> latest = history.entries({}, {}, 2).value();
    QCOMPARE(latest[0].kind, Outcome::SetAside);
    QCOMPARE(latest[0].reason, aside + u"/a (2).txt"_s);
    QCOMPARE(latest[1].kind, Outcome::Ended);

    // Tried again: taken back into the work folder under its own name, and started.
    const PassOutcome again = s.service.retry({latest[1].id});
    QVERIFY2(again.report.failures.isEmpty(), qPrintable(describe(again.report)));
    QCOMPARE(entries(s.work), QStringList{u"a.txt"_s});
    QCOMPARE(entries(aside), QStringList{u"a.txt"_s});
    QCOMPARE(s.launcher.launched.size(), 2);

    // A namesake that came after the failed end is another file: it is never what is tried again.
    s.launcher.end(0, 3); // fails again: set aside again
    s.service.follow();
    const qint64 failedAgain = history.entries({}, {}, 2).value()[1].id;
    s.drop({u"a.txt"_s});
    (void)s.service.passNow();
    s.launcher.end(0, 0);
    s.service.follow();
    const PassOutcome refused = s.service.retry({failedAgain});
    QCOMPARE(refused.report.failures.size(), 1);
    QVERIFY2(describe(refused.report.failures[0]).contains(u"同じ名前のファイル"_s),
             qPrintable(describe(refused.report.failures[0])));
    QCOMPARE(s.launcher.launched.size(), 3);
}

void tst_ProcessingService::watchPassesABurstOnce()
{
    Service s;
    QSignalSpy watching(&s.service, &ProcessingService::watchingChanged);
    QSignalSpy passes(&s.service, &ProcessingService::passFinished);
    // Off by default: the minute's pass only.
    s.service.switchOn();
    QVERIFY(s.watcher.watched.isEmpty() && watching.isEmpty());
    s.service.switchOff();

    s.settings.watch = true;
    s.service.switchOn();
    QCOMPARE(s.watcher.watched, s.search);
    QCOMPARE(watching.size(), 1);
    QVERIFY(watching.last().at(0).toBool());
    SearchFolderWatch &watch = *s.service.searchFolderWatch();
    watch.setBurstMilliseconds(60000); // the test ends the burst itself

    // A burst, told in several reads as the kernel tells it: one pass, for every file.
    s.drop({u"a.txt"_s, u"b.txt"_s});
    s.watcher.arrive({u"a.txt"_s, u"b.txt"_s});
    QTRY_VERIFY(watch.burstTimer().isActive()); // the watcher's descriptor woke the service
    s.drop({u"c.csv"_s});
    s.watcher.arrive({u"c.csv"_s});
    watch.takeEvents();
    QVERIFY(passes.isEmpty());
    watch.burstEnded();
    QCOMPARE(passes.size(), 1);
    QCOMPARE(s.lastPass(passes).report.programsLaunched, 3);
    QVERIFY(entries(s.search).isEmpty());
    QVERIFY(!watch.burstTimer().isActive());

    // Events lost in a full queue: a whole pass all the same.
    s.drop({u"d.txt"_s});
    s.watcher.overflow();
    watch.takeEvents();
    QVERIFY(watch.burstTimer().isActive());
    watch.burstEnded();
    QCOMPARE(passes.size(), 2);
    QCOMPARE(entries(s.work), (QStringList{u"a.txt"_s, u"b.txt"_s, u"c.csv"_s, u"d.txt"_s}));

    s.service.switchOff();
    QVERIFY(s.watcher.watched.isEmpty());
    QCOMPARE(watching.size(), 2);
    QVERIFY(!watching.last().at(0).toBool());
}

void tst_ProcessingService::watchLooksAgainOnceAFileMayHaveSettled()
{
    Service s;
    s.settings.watch = true;
    s.settings.settleSeconds = 2;
    s.clock.set(QTime(10, 15, 10));
    s.service.switchOn();
    SearchFolderWatch &watch = *s.service.searchFolderWatch();
    watch.setBurstMilliseconds(60000);
    QSignalSpy passes(&s.service, &ProcessingService::passFinished);
    // Closed after writing at the clock's now, told of, and its burst ended.
    const auto arriveNow = [&](const QString &name) {
        s.drop({name});
        QFile written(QDir(s.search).filePath(name));
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(s.clock.now(), QFileDevice::FileModificationTime));
        written.close();
        s.watcher.arrive({name});
        watch.takeEvents();
        watch.burstEnded();
    };

    // Just now: not yet settled.
    arriveNow(u"a.txt"_s);
    QCOMPARE(entries(s.search), QStringList{u"a.txt"_s});
    QVERIFY(watch.settleTimer().isActive());
    QCOMPARE(watch.settleTimer().interval(), 2000 + SearchFolderWatch::BurstMilliseconds);

    // Once it may have settled, it is passed, without waiting for the minute.
    s.clock.set(QTime(10, 15, 13));
    watch.settleEnded();
    QCOMPARE(passes.size(), 2);
    QCOMPARE(entries(s.work), QStringList{u"a.txt"_s});
    QVERIFY(!watch.settleTimer().isActive());

    // A file still changing when looked at again (here: the clock stands still) is left to the
    // minute or to its next event: nothing makes passes run on and on.
    arriveNow(u"b.txt"_s);
    QVERIFY(watch.settleTimer().isActive());
    watch.settleEnded();
    QCOMPARE(entries(s.search), QStringList{u"b.txt"_s});
    QVERIFY(!watch.settleTimer().isActive() && !watch.burstTimer().isActive());
}

void tst_ProcessingService::minutePassCatchesWhatTheWatchMissed()
{
    Service s;
    s.settings.watch = true;
    s.service.switchOn();
    SearchFolderWatch &watch = *s.service.searchFolderWatch();
    // Dropped where no event tells of it (another machine on a network share).
    s.drop({u"a.txt"_s});
    QCoreApplication::processEvents();
    QVERIFY(!watch.burstTimer().isActive());
    s.passAtTheNextMinute();
    QCOMPARE(entries(s.work), QStringList{u"a.txt"_s});
}

void tst_ProcessingService::watchThatCannotBeSetIsToldOnce()
{
    Service s;
    s.settings.watch = true;
    const QString network = u"検索フォルダはネットワーク上のファイルシステム (FUSE) にあります"_s;
    s.watcher.failure = network;
    QSignalSpy followed(&s.service, &ProcessingService::programsFollowed);
    QSignalSpy watching(&s.service, &ProcessingService::watchingChanged);
    s.service.switchOn();
    QCOMPARE(cautionsTold(followed, network), 1);
    s.passAtTheNextMinute();
    s.passAtTheNextMinute();
    QCOMPARE(cautionsTold(followed, network), 1); // tried again at each pass, told once
    QVERIFY(!s.service.isWatching() && watching.isEmpty());

    // Once it can be set, it is, at the next pass.
    s.watcher.failure.clear();
    s.passAtTheNextMinute();
    QVERIFY(s.service.isWatching());
    QCOMPARE(watching.size(), 1);

    // The folder removed or moved away: told, and watched again at the next pass where it can be.
    s.watcher.end();
    QTRY_VERIFY(!s.service.isWatching());
    QCOMPARE(watching.size(), 2);
    QCOMPARE(followed.size() > 0, true);
    const PassOutcome told = followed.last().at(0).value<PassOutcome>();
    QVERIFY(told.news.failures.first().reason.contains(s.search));
    s.passAtTheNextMinute();
    QVERIFY(s.service.isWatching());
}

QTEST_GUILESS_MAIN(tst_ProcessingService)
#include "tst_processingservice.moc"
