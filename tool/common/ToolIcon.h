// Icons of MovraTools: the desktop theme's icon of a freedesktop (or Breeze) name when the theme
// has one, otherwise the copy bundled in the program's resources (":/icons/<name>.svg").
#pragma once

#include <QIcon>
#include <QString>

QIcon toolIcon(const QString& name);
