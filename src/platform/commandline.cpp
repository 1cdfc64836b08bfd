#include "platform/commandline.h"

#include "platform/filenames.h"

#include <glib.h>

using namespace Qt::StringLiterals;

namespace CommandLine {

Result<QStringList> split(const QString &commandLine)
{
    const QByteArray bytes = FileNames::encode(commandLine);
    if (bytes.contains('\0')) {
        return Result<QStringList>::failure(u"コマンドラインに NUL 文字があります"_s);
    }
    if (bytes.trimmed().isEmpty()) {
        return Result<QStringList>::failure(u"コマンドラインが空です"_s);
    }
    gint count = 0;
    gchar **words = nullptr;
    GError *error = nullptr;
    if (!g_shell_parse_argv(bytes.constData(), &count, &words, &error)) {
        const QString reason = error && error->code == G_SHELL_ERROR_EMPTY_STRING
            ? u"コマンドラインが空です"_s
            : u"コマンドラインを語に分けられません (引用符が閉じていないなど): %1"_s.arg(
                error ? QString::fromUtf8(error->message) : QString());
        g_clear_error(&error);
        return Result<QStringList>::failure(reason);
    }
    QStringList split;
    for (gint i = 0; i < count; ++i) {
        split.append(FileNames::decode(words[i]));
    }
    g_strfreev(words);
    return split;
}

QString quote(const QString &word)
{
    gchar *quoted = g_shell_quote(FileNames::encode(word).constData());
    const QString result = FileNames::decode(quoted);
    g_free(quoted);
    return result;
}

} // namespace CommandLine
