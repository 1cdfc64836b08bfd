/*
 * Splits a command line into words and quotes a word back for sh. `split` encodes the text to
 * bytes, rejects NUL or blank input, and hands the bytes to GLib's `g_shell_parse_argv`. It
 * decodes each word back and frees GLib's array. A parse failure other than an empty string is
 * explained by `whyUnsplittable`, which rescans the bytes itself.
 */
#include "platform/commandline.h"

#include "platform/filenames.h"

#include <glib.h>

using namespace Qt::StringLiterals;

namespace CommandLine {

namespace {

// Why sh would not take bytes, in Fenlow's words: which quote is left open, or the backslash
// at the end. GLib's own words are English and name no position.
QString whyUnsplittable(const QByteArray &bytes)
{
    char open = 0;
    qsizetype openedAt = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Inside single quotes a backslash is literal, so this test must come before the backslash
        // one.
        if (open == '\'') {
            open = c == '\'' ? 0 : open;
        } else if (c == '\\') {
            if (i + 1 == bytes.size()) {
                return u"コマンドラインが \\ で終わっています (\\ のあとに文字が要ります)"_s;
            }
            // Skips the escaped character, so `\"` opens no quote.
            ++i;
        } else if (open == '"') {
            open = c == '"' ? 0 : open;
        } else if (c == '\'' || c == '"') {
            open = c;
            openedAt = i;
        }
    }
    if (open != 0) {
        // At most 20 bytes from the open quote: for `echo "abc` the excerpt is `"abc`.
        const QString rest = FileNames::decode(bytes.mid(openedAt, 20));
        return u"コマンドラインの引用符 %1 が閉じていません (%2…)"_s.arg(QChar::fromLatin1(open), rest);
    }
    return u"コマンドラインを語に分けられません"_s;
}

} // namespace

Result<QStringList> split(const QString &commandLine)
{
    const QByteArray bytes = FileNames::encode(commandLine);
    // GLib reads a C string, so a NUL would silently cut the line short.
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
        const QString reason
            = error && error->code == G_SHELL_ERROR_EMPTY_STRING ? u"コマンドラインが空です"_s : whyUnsplittable(bytes);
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
