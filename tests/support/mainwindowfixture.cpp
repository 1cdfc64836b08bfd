/*
 * Builds a loaded main window over the program-folder fixture's real files and fake platform, and
 * drives it as a test would. The constructor fills the stored placement before building the window
 * and switches the current directory to the program folder. The destructor restores the previous
 * directory.
 */
#include "support/mainwindowfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

MainWindowFixture::MainWindowFixture(const Rules &rules, bool withDatabase,
                                     const QHash<QString, QString> &storedPlacement)
    : ProgramFolderFixture(rules, withDatabase)
    , programFolder(dir.path())
    , platform{programFolder, profile, files, launcher, clock, messages, browser, settings, notifications, watcher}
    , folders{search, work}
{
    settings.entries = storedPlacement;
    m_previousDirectory = QDir::currentPath();
    QDir::setCurrent(dir.path()); // as start-up leaves it
    window = std::make_unique<frmMain>(platform, windows, folders);
    window->Load();
    window->setSearchFolderDisplay(search);
    window->setWorkFolderDisplay(work);
}

MainWindowFixture::~MainWindowFixture()
{
    // Unloading the main window closes every editor it opened; none may outlive the fixture.
    window->close();
    // Delivers deferred deletions while the window still exists, so editors closed through
    // deleteLater are destroyed before the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.reset();
    QDir::setCurrent(m_previousDirectory);
}

QPushButton *MainWindowFixture::button(const char *name) const
{
    return find<QPushButton>(QLatin1String(name));
}

void MainWindowFixture::click(const char *name) const
{
    QTest::mouseClick(button(name), Qt::LeftButton);
}

void MainWindowFixture::tickAt(int second)
{
    // The clock always shows 10:15 with the given second.
    clock.set(QTime(10, 15, second));
    window->processing().tick();
}

void MainWindowFixture::passAtTheNextMinute()
{
    // The clock shows 10:15:59 and then 10:15:00; only the seconds change between the two ticks.
    tickAt(59);
    tickAt(0);
}

void MainWindowFixture::followPrograms()
{
    window->processing().follow();
}

void MainWindowFixture::setFolders(const QString &searchFolder, const QString &workFolder)
{
    // Sets both the record the passes read and the window's display, which the window keeps
    // separately.
    folders.SearchFolder = searchFolder;
    folders.WorkFolder = workFolder;
    window->setSearchFolderDisplay(searchFolder);
    window->setWorkFolderDisplay(workFolder);
}
