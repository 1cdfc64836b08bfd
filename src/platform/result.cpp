#include "platform/result.h"

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

QString systemErrorText(int error)
{
    // The errors an operator meets most, in Fenlow's own words whatever the locale; the rest
    // as the C library words them in the operator's language (QCoreApplication sets the locale).
    switch (error) {
    case EACCES:
    case EPERM:
        return u"アクセスが許可されていません"_s;
    case ENOENT:
        return u"ファイルまたはフォルダがありません"_s;
    case ENOSPC:
        return u"ディスクに空きがありません"_s;
    case EROFS:
        return u"読み取り専用のファイルシステムです"_s;
    case EXDEV:
        return u"別のファイルシステムへは名前を変えるだけでは移せません"_s;
    case EBUSY:
        return u"使用中です"_s;
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}
