#pragma once

#include "platform/result.h"

#include <QString>

// A file of Fenlow's own in the program folder (the history, and the journal SQLite keeps beside
// it), where other users may be able to make names (a shared folder with the sticky bit): made
// by Fenlow's user when it is missing, and used only when it is a plain file of that user. Write
// permission for group or others on one of ours is taken away; a link, a FIFO, a folder or
// another user's file is refused, with the operator's reason, and left as it is.
[[nodiscard]] Result<> makeOwnFile(const QString &path);
