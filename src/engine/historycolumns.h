#pragma once

#include "platform/filenames.h"
#include "platform/result.h"

#include <QDateTime>
#include <QSqlError>
#include <QString>
#include <QVariant>

// How the history file stores its columns, for the history and the journal of starts alike.
namespace HistoryColumns {

inline QString timeText(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

// A file name is stored as its bytes, so that a name that is not UTF-8 (Latin-1, code page 932)
// is kept and found as it is; entries written before were stored as text.
inline QVariant nameValue(const QString &name)
{
    return name.isEmpty() ? QVariant(QString()) : QVariant(FileNames::encode(name));
}

inline QString nameOf(const QVariant &stored)
{
    return stored.typeId() == QMetaType::QByteArray ? FileNames::decode(stored.toByteArray()) : stored.toString();
}

inline Result<> failed(const QString &path, const QSqlError &error)
{
    return Result<>::failure(QStringLiteral("処理履歴 %1 に書き込めません: %2").arg(path, error.text()));
}

} // namespace HistoryColumns
