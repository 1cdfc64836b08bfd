#include "engine/searchfolderwatch.h"

#include "platform/folderwatcher.h"

#include <QSocketNotifier>

#include <utility>

using namespace Qt::StringLiterals;

SearchFolderWatch::SearchFolderWatch(FolderWatcher &watcher, QObject *parent)
    : QObject(parent)
    , m_watcher(watcher)
{
    m_burst.setSingleShot(true);
    m_burst.setInterval(BurstMilliseconds);
    m_settle.setSingleShot(true);
    connect(&m_burst, &QTimer::timeout, this, &SearchFolderWatch::burstEnded);
    connect(&m_settle, &QTimer::timeout, this, &SearchFolderWatch::settleEnded);
}

SearchFolderWatch::~SearchFolderWatch()
{
    stop();
}

Result<> SearchFolderWatch::start(const QString &folder)
{
    stop();
    if (const Result<> watching = m_watcher.watch(folder); !watching) {
        return watching;
    }
    m_folder = folder;
    m_notifier = new QSocketNotifier(qintptr(m_watcher.descriptor()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SearchFolderWatch::takeEvents);
    return Result<>::success();
}

void SearchFolderWatch::stop()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_watcher.stop();
    m_folder.clear();
    m_burst.stop();
    m_settle.stop();
}

void SearchFolderWatch::takeEvents()
{
    const FolderWatcher::Events events = m_watcher.takeEvents();
    if ((!events.names.isEmpty() || events.overflowed) && !m_burst.isActive()) {
        m_burst.start();
    }
    if (events.ended) {
        const QString folder = m_folder;
        stop();
        emit ended(u"検索フォルダ %1 が削除または移動されたため、監視をやめました。毎分の処理は続けます"_s.arg(folder));
    }
}

void SearchFolderWatch::burstEnded()
{
    m_burst.stop();
    m_burstPass = true;
    emit passWanted();
}

void SearchFolderWatch::settleEnded()
{
    m_settle.stop();
    emit passWanted();
}

void SearchFolderWatch::passed(bool leftWaiting, int settleSeconds)
{
    m_burst.stop();
    const bool burstPass = std::exchange(m_burstPass, false);
    // Only the settle time needs a timer, once after the burst's pass: a file held open by its
    // writer is told of again when the writer closes it, and one still changing then is left to
    // its next event or the minute, so that nothing makes passes run on and on.
    if (isWatching() && burstPass && leftWaiting && settleSeconds > 0) {
        m_settle.start(settleSeconds * 1000 + BurstMilliseconds);
    } else {
        m_settle.stop();
    }
}
