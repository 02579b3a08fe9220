/*
 * Looks an icon up by name, falling back to a bundled SVG.
 */
#include "ToolIcon.h"

QIcon toolIcon(const QString& name) {
    return QIcon::fromTheme(name, QIcon(":/icons/" + name + ".svg"));
}
