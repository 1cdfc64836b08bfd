#include "cli/fenlowctl.h"
#include "platform/filenames.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fenlowctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FENLOW_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // Arguments as bytes, as file names are: a name that is not UTF-8 (--file with a code page 932
    // name) keeps its bytes.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(FileNames::decode(argv[i]));
    }
    return Fenlowctl::run(arguments, out, err);
}
