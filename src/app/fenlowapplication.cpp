/*
 * Reports any exception that escapes event delivery and keeps the event loop running. notify wraps
 * QApplication::notify. showUnexpected sends the message to the message boxes once setMessageBoxes
 * has given them, and to qWarning before that.
 */
#include "app/fenlowapplication.h"

#include "platform/messageboxes.h"

#include <exception>

using namespace Qt::StringLiterals;

FenlowApplication::FenlowApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

// An exception thrown by a handler would otherwise unwind through Qt's event loop. Here it is
// reported, and the event counts as not handled (false).
bool FenlowApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showUnexpected(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showUnexpected(u"原因のわからないエラーです。"_s);
    }
    return false;
}

void FenlowApplication::showUnexpected(const QString &description)
{
    const QString text = u"予期しないエラーが発生しました。処理は続けます。\n%1"_s.arg(description);
    // No message boxes have been set, as at startup before main calls setMessageBoxes, so the text
    // goes to the log.
    if (m_messages) {
        m_messages->show(text);
    } else {
        qWarning("%s", qPrintable(text));
    }
}
